#!/bin/sh
# Whole-process cost of one pass of orvelta-network-vuzovur, side by side with
# the floor (an empty, statically linked C program built here) and with the
# nearest everyday tool (`ip -o addr`): wall time, peak resident memory, file
# size, and the system calls of a connected pass and of a repair cycle.
#
# Run as root from anywhere:
#   bench/process.sh
# Settings (environment):
#   BIN=path     the program to measure; default: a build in BUILD made the
#                way the README builds (the default build type, RelWithDebInfo)
#   BUILD=dir    where to make that build (default: <repo>/build-bench)
#   BUILD_TYPE=t another build type for it (Release, MinSizeRel, ...)
#   RUNS=n       timed runs of each command (default 2000)
#   RSS_RUNS=n   peak-memory samples of each command, median taken (default 21)
#
# Everything runs inside a throwaway network + mount + PID namespace, set up
# like the end-to-end tests: PATH is a folder of stand-ins for rmmod, modprobe,
# service and reboot (copies of the empty program: they exit 0 and do nothing
# else), tmpfs over /var/log and /var/lib, /etc an overlay whose changes vanish
# with the namespace, the configuration bind-mounted into place. The timed
# pass sees lo and a veth link that is up with an address, so its first probe
# succeeds; the repair scenario sees lo alone.
#
# Times come from a small timer built here (interleave.c below): it starts
# the commands in turn with posix_spawn and reads the clock and the kernel's
# account of each child's CPU time around every run.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-2000}
RSS_RUNS=${RSS_RUNS:-21}

die() {
  echo "process.sh: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || die "run as root (namespaces, mounts, veth links)"
SANDBOX_LIB=$ROOT/scripts/sandbox.sh
# shellcheck source=../scripts/sandbox.sh
. "$SANDBOX_LIB"
sandbox_available || die "namespaces are not permitted here"
for tool in gcc strace ip /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || die "missing tool: $tool"
done

if [ -z "${BIN:-}" ]; then
  BUILD=${BUILD:-$ROOT/build-bench}
  BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
  echo "=== $BUILD_TYPE build in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DORVELTA_TESTS=OFF \
    -DORVELTA_BENCH=OFF >/dev/null
  cmake --build "$BUILD" --target orvelta-network-vuzovur >/dev/null
  BIN=$BUILD/orvelta-network-vuzovur
fi
[ -x "$BIN" ] || die "not executable: $BIN"
BIN=$(readlink -f "$BIN")
IP=$(command -v ip)
STRACE=$(command -v strace)

WORK=$(mktemp -d /tmp/orvelta-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/fakebin" "$WORK/out"

# The floor: what any process costs on this machine.
printf 'int main(void) { return 0; }\n' >"$WORK/empty.c"
gcc -static -O2 -o "$WORK/empty" "$WORK/empty.c"

# The memory of one process alone, read from /proc at its exit stop: the peak
# resident set (VmHWM, a second opinion beside /usr/bin/time, which takes the
# figure from getrusage), and how much of what is resident then is private
# (RssAnon) and how much is pages of the executable file (RssFile), which the
# page cache shares between every run.
cat >"$WORK/peak_rss.c" <<'EOF'
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

/* Fills kib[0..2] with VmHWM, RssAnon and RssFile of `pid`, in KiB. */
static void memory(pid_t pid, long kib[3]) {
  static const char* const kNames[3] = {"VmHWM:", "RssAnon:", "RssFile:"};
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* file = fopen(path, "r");
  if (file == NULL) return;
  char line[256];
  while (fgets(line, sizeof line, file) != NULL) {
    for (int i = 0; i < 3; ++i) {
      const size_t length = strlen(kNames[i]);
      if (strncmp(line, kNames[i], length) == 0) kib[i] = atol(line + length);
    }
  }
  fclose(file);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return 1;
  ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
  ptrace(PTRACE_CONT, pid, NULL, NULL);
  long kib[3] = {-1, -1, -1};
  for (;;) {
    if (waitpid(pid, &status, 0) != pid) return 1;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    long pass = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      memory(pid, kib);
    } else {
      pass = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, NULL, (void*)pass);
  }
  printf("%ld %ld %ld\n", kib[0], kib[1], kib[2]);
  return 0;
}
EOF
gcc -O2 -o "$WORK/peak_rss" "$WORK/peak_rss.c"

cat >"$WORK/interleave.c" <<'EOF'
/* interleave RUNS WARMUP 'COMMAND A' 'COMMAND B' ...: runs the commands in
   turn, RUNS rounds after WARMUP rounds that are not counted, each round
   starting with the next command so that no command always goes first.
   Every run is timed from just before posix_spawn to just after wait4, and
   its CPU time (user + system) is the kernel's account of the child.
   Prints one line per command, "wall_median cpu_median wall_p10 wall_p90"
   in microseconds, then one line per command after the first with the
   medians of the per-round ratios first/that: "wall_ratio cpu_ratio".
   Commands are split at blanks and started without a shell; their standard
   output and error go to /dev/null. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxCommands = 8, kMaxArgs = 32 };

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

static double quantile(double* values, int n, double q) {
  qsort(values, (size_t)n, sizeof *values, compare);
  return values[(int)(q * (n - 1) + 0.5)];
}

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

int main(int argc, char** argv) {
  if (argc < 4 || argc - 3 > kMaxCommands) {
    fputs("usage: interleave RUNS WARMUP 'COMMAND' ...\n", stderr);
    return 2;
  }
  const int runs = atoi(argv[1]);
  const int warmup = atoi(argv[2]);
  const int n = argc - 3;
  if (runs < 1 || warmup < 0) return 2;

  char* args[kMaxCommands][kMaxArgs + 1];
  for (int c = 0; c < n; ++c) {
    int k = 0;
    for (char* word = strtok(argv[3 + c], " "); word != NULL && k < kMaxArgs;
         word = strtok(NULL, " ")) {
      args[c][k++] = word;
    }
    args[c][k] = NULL;
    if (k == 0) return 2;
  }

  double* wall[kMaxCommands];
  double* cpu[kMaxCommands];
  for (int c = 0; c < n; ++c) {
    wall[c] = calloc((size_t)runs, sizeof(double));
    cpu[c] = calloc((size_t)runs, sizeof(double));
    if (wall[c] == NULL || cpu[c] == NULL) return 1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  for (int round = 0; round < warmup + runs; ++round) {
    for (int j = 0; j < n; ++j) {
      const int c = (round + j) % n;
      pid_t pid;
      struct rusage usage;
      int status;
      const double start = now_us();
      if (posix_spawn(&pid, args[c][0], &actions, NULL, args[c], environ) != 0) {
        fprintf(stderr, "interleave: cannot start %s\n", args[c][0]);
        return 1;
      }
      if (wait4(pid, &status, 0, &usage) != pid) return 1;
      const double end = now_us();
      if (round < warmup) continue;
      wall[c][round - warmup] = end - start;
      cpu[c][round - warmup] = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                               (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }
  }

  double* ratio_wall = calloc((size_t)runs, sizeof(double));
  double* ratio_cpu = calloc((size_t)runs, sizeof(double));
  double* scratch = calloc((size_t)runs, sizeof(double));
  if (ratio_wall == NULL || ratio_cpu == NULL || scratch == NULL) return 1;
  for (int c = 1; c < n; ++c) {
    for (int i = 0; i < runs; ++i) {
      ratio_wall[i] = wall[0][i] / wall[c][i];
      ratio_cpu[i] = cpu[c][i] > 0 ? cpu[0][i] / cpu[c][i] : 0;
    }
    printf("ratio %d %.4f %.4f\n", c, quantile(ratio_wall, runs, 0.5),
           quantile(ratio_cpu, runs, 0.5));
  }
  for (int c = 0; c < n; ++c) {
    memcpy(scratch, cpu[c], (size_t)runs * sizeof(double));
    const double cpu_median = quantile(scratch, runs, 0.5);
    printf("time %d %.1f %.1f %.1f %.1f\n", c, quantile(wall[c], runs, 0.5), cpu_median,
           quantile(wall[c], runs, 0.1), quantile(wall[c], runs, 0.9));
  }
  return 0;
}
EOF
gcc -O2 -o "$WORK/interleave" "$WORK/interleave.c"

# What a system call and a first touch of a page cost here: start-up cost is
# mostly these two, and their price differs a lot between machines.
cat >"$WORK/costs.c" <<'EOF'
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static double now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int main(void) {
  const int calls = 100000;
  double start = now_ns();
  for (int i = 0; i < calls; ++i) syscall(SYS_getppid);
  const double call_ns = (now_ns() - start) / calls;
  const size_t pages = 8192;
  char* memory = mmap(NULL, pages * 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return 1;
  start = now_ns();
  for (size_t i = 0; i < pages; ++i) memory[i * 4096] = 1;
  const double fault_ns = (now_ns() - start) / (double)pages;
  printf("%.0f %.0f\n", call_ns, fault_ns);
  return 0;
}
EOF
gcc -O2 -o "$WORK/costs" "$WORK/costs.c"

for tool in rmmod modprobe service reboot; do
  cp "$WORK/empty" "$WORK/fakebin/$tool"
done
printf '%s' '{"reboottries": 3, "reloadtries": 5, "initialwaittries": 10, "sleeptime": 0, "reboot": true}' \
  >"$WORK/connected.json"
printf '%s' '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 0, "sleeptime": 0, "reboot": false}' \
  >"$WORK/repair.json"

cat >"$WORK/inner.sh" <<INNER
set -eu
WORK='$WORK'
BIN='$BIN'
IP='$IP'
STRACE='$STRACE'
RUNS='$RUNS'
RSS_RUNS='$RSS_RUNS'
INNER
cat >>"$WORK/inner.sh" <<'INNER'
OUT=$WORK/out
FAKEBIN=$WORK/fakebin

"$IP" link set lo up
"$IP" link add veth0 type veth peer name veth1
"$IP" addr add 192.0.2.1/24 dev veth0
"$IP" link set veth0 up

# The program only ever runs like this: no environment but PATH, and PATH
# holds the stand-ins alone.
pass() {
  env -i PATH="$FAKEBIN" "$@"
}

# The first line of a record; the lines of an interface description follow it.
RECORD='^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T'

median() {
  sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

# verdict VALUE OP LIMIT: "met" or "MISSED"
verdict() {
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
    ok = (op == "<=") ? (v <= l) : (v < l)
    print ok ? "met" : "MISSED"
  }'
}

echo "=== sanity: one connected pass"
if ! pass "$BIN" >"$OUT/sanity.stdout" 2>"$OUT/sanity.stderr"; then
  cat "$OUT/sanity.stdout" "$OUT/sanity.stderr"
  echo "the program failed; nothing measured" >&2
  exit 1
fi
sed 's/^/    /' "$OUT/sanity.stdout"
grep -q 'Detected connected network interface on load' "$OUT/sanity.stdout" ||
  { echo "the first probe did not succeed; nothing measured" >&2; exit 1; }

echo
echo "=== wall and CPU time: $RUNS rounds, each command once per round, in turn"
# The timer runs the commands A B C, B C A, C A B, ... and takes each ratio
# round by round, so that drift in the machine's speed favours no command.
# It and its children run at nice -20: the machine's other work gets in the
# way less.
nice -n -20 env -i PATH="$FAKEBIN" "$WORK/interleave" "$RUNS" 50 "$BIN" "$WORK/empty" \
  "$IP -o addr" >"$OUT/times"
set -- $(awk '$1 == "time" { print $3, $4, $5, $6 }' "$OUT/times")
printf '  %-26s %12s %12s %16s\n' "median of $RUNS runs" "wall us" "CPU us" "wall p10..p90" \
  "connected pass" "$1" "$2" "$3..$4" "static empty C program" "$5" "$6" "$7..$8" \
  "ip -o addr" "$9" "${10}" "${11}..${12}"
set -- $(awk '$1 == "ratio" { print $3, $4 }' "$OUT/times")
R_EMPTY=$1
R_IP=$3
T_PASS=$(awk '$1 == "time" && $2 == 0 { print $3 }' "$OUT/times")
printf '  %-26s %12s %12s\n' "median of per-round ratios" "wall" "CPU"
printf '  %-26s %12.3f %12.3f   target <= 1.50 (wall): %s\n' "pass / empty" "$1" "$2" \
  "$(verdict "$R_EMPTY" "<=" 1.5)"
printf '  %-26s %12.3f %12.3f   target <  0.50 (wall): %s\n' "pass / ip -o addr" "$3" "$4" \
  "$(verdict "$R_IP" "<" 0.5)"

echo
echo "=== peak resident set and page faults, median of $RSS_RUNS runs each"
# /usr/bin/time gives the peak resident set (KiB) and the minor page faults;
# the rest is read from /proc as the process exits (see peak_rss.c above).
rss() {
  name=$1
  shift
  : >"$OUT/rss.time.$name"
  : >"$OUT/rss.proc.$name"
  i=0
  while [ "$i" -lt "$RSS_RUNS" ]; do
    pass /usr/bin/time -f '%M %R' -a -o "$OUT/rss.time.$name" "$@" >/dev/null 2>&1 || true
    pass "$WORK/peak_rss" "$@" >>"$OUT/rss.proc.$name" 2>/dev/null || true
    i=$((i + 1))
  done
  for field in 1 2; do
    awk -v f="$field" '{ print $f }' "$OUT/rss.time.$name" >"$OUT/column"
    printf '%s ' "$(median "$OUT/column")"
  done
  for field in 1 2 3; do
    awk -v f="$field" '{ print $f }' "$OUT/rss.proc.$name" >"$OUT/column"
    printf '%s ' "$(median "$OUT/column")"
  done
  echo
}
set -- $(rss pass "$BIN") $(rss empty "$WORK/empty") $(rss ip "$IP" -o addr)
printf '  %-26s %9s %7s %9s %9s %9s\n' "" "%M KiB" "faults" "VmHWM" "RssAnon" "RssFile" \
  "connected pass" "$1" "$2" "$3" "$4" "$5" \
  "static empty C program" "$6" "$7" "$8" "$9" "${10}" \
  "ip -o addr" "${11}" "${12}" "${13}" "${14}" "${15}"
R_RSS=$(ratio "$1" "$6")
printf '  %-26s %9s %7s %9s %9s %9s\n' "pass / empty" "$R_RSS" "$(ratio "$2" "$7")" \
  "$(ratio "$3" "$8")" "$(ratio "$4" "$9")" "$(ratio "$5" "${10}")"
echo "  target peak RSS (%M) <= 1.50 x empty: $(verdict "$R_RSS" "<=" 1.5)"

echo
echo "=== system calls of one connected pass (strace -f -c)"
pass "$STRACE" -f -c -o "$OUT/connected.count" "$BIN" >/dev/null
sed 's/^/  /' "$OUT/connected.count"

# per_record NAME: from NAME.trace (strace -f) and NAME.stdout, the write calls
# of the program (the first process traced) to the log file and to standard
# output, and its stat-family calls from the first record on.
per_record() {
  records=$(grep -c "$RECORD" "$OUT/$1.stdout")
  longest=$(awk -v start="$RECORD" '
    $0 ~ start { if (n > m) m = n; n = 0 }
    { n += length($0) + 1 }
    END { if (n > m) m = n; print m + 0 }' "$OUT/$1.stdout")
  awk '
    NR == 1 { main = $1 }
    $1 != main { next }
    /openat\(.*orvelta-network-vuzovur\.log"/ { fd = $NF }
    / write\(1, / { seen = 1; out++ }
    fd != "" && $0 ~ (" write\\(" fd ", ") { seen = 1; file++ }
    seen && / (stat|fstat|lstat|newfstatat|statx|fstatat64)\(/ { stats++ }
    END { printf "%d %d %d\n", file, out, stats }' "$OUT/$1.trace" >"$OUT/$1.per-record"
  read -r w_file w_out stats <"$OUT/$1.per-record"
  echo "  records written:                  $records (the longest $longest bytes)"
  echo "  write calls to the log file:      $w_file"
  echo "  write calls to standard output:   $w_out"
  echo "  stat-family calls from the first record on: $stats"
  if [ "$w_file" = "$records" ] && [ "$w_out" = "$records" ] && [ "$stats" = 0 ] &&
    [ "$longest" -le 1024 ]; then
    echo "  target one write per appender per record, no stat: met"
  else
    echo "  target one write per appender per record, no stat: MISSED"
  fi
}

echo
echo "=== per log record, connected pass (strace)"
pass "$STRACE" -f -o "$OUT/connected.trace" "$BIN" >"$OUT/connected.stdout"
per_record connected

# loaded_files TRACE: says whether the program (the first process of an
# strace -f log) opened a shared library, the loader's cache, an NSS module,
# a locale or a gconv module. /etc/localtime is data and does not count.
loaded_files() {
  awk 'NR == 1 { main = $1 } $1 == main && /(open|openat|stat|access)[a-z0-9]*\(/' "$1" |
    grep -E 'nss|ld\.so|gconv|locale|\.so[."]' | grep -v '"/etc/localtime"' || true
}

echo
echo "=== files the connected pass touches (NSS, loader, locale or gconv would show here)"
pass "$STRACE" -f -e trace=%file -o "$OUT/files.trace" "$BIN" >/dev/null
grep -v -e '^[0-9]* *execve(' "$OUT/files.trace" | sed 's/^/  /'
found=$(loaded_files "$OUT/files.trace")
echo "  dynamic loading or NSS: ${found:-none}"

echo
echo "=== one repair cycle: no link, reloadtries 1, initialwaittries 0, stand-ins exit 0"
umount /etc/orvelta-network-vuzovur.conf
mount --bind "$WORK/repair.json" /etc/orvelta-network-vuzovur.conf
"$IP" link del veth0
pass "$STRACE" -f -c -o "$OUT/repair.count" "$BIN" >"$OUT/repair.stdout"
sed 's/^/  /' "$OUT/repair.count"
pass "$STRACE" -f -o "$OUT/repair.trace" "$BIN" >"$OUT/repair.stdout"
main_pid=$(awk 'NR == 1 { print $1 }' "$OUT/repair.trace")
echo "  per process (strace -f):"
awk -v main="$main_pid" '
  $2 ~ /^(<\.\.\.|\+\+\+|---)/ { next }
  { calls[$1]++ }
  END {
    for (pid in calls) {
      if (pid == main) { printf "    program:          %4d calls\n", calls[pid]; continue }
      n++; total += calls[pid]
    }
    printf "    %d children:      %4d calls (%.1f each, from spawn to exit)\n", n, total, total / n
  }' "$OUT/repair.trace"
echo "  the program's own calls, by name:"
awk -v main="$main_pid" '$1 == main {
    name = $2; sub(/\(.*/, "", name)
    if (name ~ /^<\.\.\.|^\+\+\+|^---/) next
    count[name]++
  }
  END { for (n in count) printf "    %5d %s\n", count[n], n }' "$OUT/repair.trace" | sort -rn
found=$(loaded_files "$OUT/repair.trace")
echo "  dynamic loading or NSS in the program: ${found:-none}"
echo "  per log record, repair pass:"
per_record repair | sed 's/^/  /'

echo
echo "=== time of the repair pass (eight stand-in runs included), $RUNS rounds"
nice -n -20 env -i PATH="$FAKEBIN" "$WORK/interleave" "$RUNS" 10 "$BIN" "$WORK/empty" \
  >"$OUT/repair.times"
set -- $(awk '$1 == "time" { print $3, $4 }' "$OUT/repair.times")
printf '  %-26s %12s %12s\n' "median" "wall us" "CPU us" "repair pass" "$1" "$2" \
  "static empty C program" "$3" "$4"
# Spread over the eight tool runs, what the repair pass costs beyond the
# connected pass, beside what one run of the empty program costs.
per_tool=$(awk -v r="$1" -v p="$T_PASS" 'BEGIN { printf "%.0f", (r - p) / 8 }')
empty_run=$3
set -- $(awk '$1 == "ratio" { print $3, $4 }' "$OUT/repair.times")
printf '  %-26s %12.2f %12.2f\n' "repair / empty" "$1" "$2"
echo "  (repair - connected pass) / 8 tool runs: $per_tool us; one empty run: $empty_run us"
INNER

sandbox_run "$WORK" "$WORK/connected.json" "$WORK/inner.sh"

echo
echo "=== this machine"
# shellcheck disable=SC2046 # two numbers, split on purpose
set -- $("$WORK/costs")
echo "  one system call (getppid): $1 ns; first touch of an anonymous page: $2 ns"

echo
echo "=== binary"
stripped=$WORK/stripped
strip -o "$stripped" "$BIN"
empty_size=$(stat -c %s "$WORK/empty")
echo "  $BIN"
if command -v file >/dev/null 2>&1; then
  echo "    $(file -b "$BIN" | cut -d, -f1-5)"
fi
echo "    size on disk: $(stat -c %s "$BIN") bytes; stripped: $(stat -c %s "$stripped") bytes"
echo "    static empty C program: $empty_size bytes"
size "$BIN" | sed 's/^/    /'
if readelf -lW "$BIN" | grep -q INTERP || readelf -d "$BIN" 2>/dev/null | grep -q NEEDED; then
  echo "    dynamically linked:"
  readelf -d "$BIN" | grep NEEDED | sed 's/^/      /'
else
  echo "    no program interpreter, no shared libraries"
fi
nss=$(nm "$BIN" 2>/dev/null | awk '$2 ~ /^[TtU]$/ && $3 ~ /^(getpw|getgr|getaddrinfo|gethostby|getservby|__nss_|_nss_|iconv_open)/ { print $3 }')
echo "    NSS or iconv entry points linked: ${nss:-none}"
