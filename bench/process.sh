#!/bin/sh
# Produces bench/RESULTS.md's whole-process figures: the "Targets" and "Whole
# process" tables, "Peak memory on every CPU" (ONLY=cpus), the system call
# and page costs of "Where these figures come from", and the system calls,
# binary size and NSS findings under "Before this work".
# Whole-process cost of one pass of orvelta-network-vuzovur, side by side with
# the floor (an empty, statically linked C program built here) and with the
# nearest everyday tool (`ip -o addr`): wall time, peak resident memory, page
# faults (in all and in code), resident code, file size, and the system calls
# of a connected pass and of a repair cycle.
#
# Run as root from anywhere:
#   bench/process.sh
# Settings (environment):
#   BIN=path      the program to measure; default: a build in BUILD made the
#                 way the README builds (the default build type)
#   OLD=path      an earlier binary to compare with in the same run (connected
#                 pass, memory, repair cycle)
#   ALSO="p q"    more builds of the program beside those (connected pass and
#                 memory only; up to four, named by their file names)
#   BUILD=dir     where to make that build (default: <repo>/build-bench)
#   BUILD_TYPE=t  another build type for it (Release, MinSizeRel, ...)
#   RUNS=n        timed rounds of the connected pass in all (default 2800)
#   SESSIONS=n    how many times the binaries are dropped from the page cache
#                 and read back, the rounds split among them (default 7)
#   REPAIR_RUNS=n timed rounds of the repair cycle (default 300)
#   RSS_RUNS=n    memory samples of each command, median taken (default 21)
#   CPUS="a b"    glibc's choices of string functions to measure the connected
#                 pass under (GLIBC_TUNABLES=glibc.cpu.hwcaps=VALUE for each
#                 VALUE, "-" for the CPU as it is): peak RSS and time against
#                 the empty program, beside OLD when given; default: as is,
#                 as is with the setting read (-NONE, which hides nothing),
#                 AVX-512 off, AVX2 off, SSE2 alone ("" for none)
#   CPU_RUNS=n    timed rounds per CPU setting (one session; default 700)
#   ONLY=cpus     measure the CPU settings alone, then stop
#
# Everything runs inside a throwaway network + mount + PID namespace
# (scripts/sandbox.sh): PATH is a folder of stand-ins for rmmod, modprobe,
# service and reboot (copies of the empty program: they exit 0 and do nothing
# else), tmpfs over /var/log and /var/lib, /etc an overlay whose changes vanish
# with the namespace, the configuration bind-mounted into place. The timed
# pass sees lo and a veth link that is up with an address, so its first probe
# succeeds; the repair scenario sees lo alone.
#
# The meters:
# - time: a small timer built here (interleave.c below) starts the commands in
#   turn with posix_spawn, each round starting with the next command, and
#   reads the clock and the kernel's account of each child's CPU time around
#   every run; ratios are taken round by round and their median reported, so
#   load from elsewhere lands on every command alike. The load average is
#   printed around each timing.
# - before timing, every binary is dropped from the page cache and read back
#   by one run (evict.c), the state of an installed binary after a boot. Where
#   the pages land then moves a binary's time by several per cent (two copies
#   of the same empty program, read back together, differed by up to 5 %, and
#   the faster one changed from one read-back to the next), so this is done
#   SESSIONS times, the rounds split among the sessions, and the median of
#   the sessions' ratios is the figure; each session's ratio is shown;
# - memory: VmHWM and the rest read from /proc at the exit stop (peak_rss.c),
#   never /usr/bin/time's %M;
# - faults in code: perf trace, when perf is installed.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${RUNS:-2800}
SESSIONS=${SESSIONS:-7}
RSS_RUNS=${RSS_RUNS:-21}
REPAIR_RUNS=${REPAIR_RUNS:-300}
AVX512_OFF=-AVX512F,-AVX512VL,-AVX512BW
CPUS=${CPUS-- -NONE $AVX512_OFF $AVX512_OFF,-AVX2 $AVX512_OFF,-AVX2,-AVX,-SSE4_2,-SSE4_1,-SSSE3,-ERMS}
CPU_RUNS=${CPU_RUNS:-700}
ONLY=${ONLY:-}

die() {
  echo "process.sh: $*" >&2
  exit 1
}

SANDBOX_LIB=$ROOT/scripts/sandbox.sh
# shellcheck source=../scripts/sandbox.sh
. "$SANDBOX_LIB"
sandbox_require_links process.sh
for tool in gcc strace ip readelf; do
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
if [ "$SESSIONS" -lt 1 ] || [ "$RUNS" -lt "$SESSIONS" ]; then
  die "need RUNS >= SESSIONS >= 1"
fi
[ -x "$BIN" ] || die "not executable: $BIN"
BIN=$(readlink -f "$BIN")
if [ -n "${OLD:-}" ]; then
  [ -x "$OLD" ] || die "not executable: $OLD"
  OLD=$(readlink -f "$OLD")
fi
OLD=${OLD:-}
ALSO_ARGS=
for also in ${ALSO:-}; do
  [ -x "$also" ] || die "not executable: $also"
  ALSO_ARGS="$ALSO_ARGS $(readlink -f "$also")"
done
# Faults in code are counted with perf when it is there.
PERF=$(command -v perf || true)
IP=$(command -v ip)
STRACE=$(command -v strace)

sandbox_scratch bench
WORK=$SCRATCH
mkdir -p "$WORK/fakebin" "$WORK/out"

# The floor: what any process costs on this machine.
printf 'int main(void) { return 0; }\n' >"$WORK/empty.c"
gcc -static -O2 -o "$WORK/empty" "$WORK/empty.c"

# The memory and page faults of one process alone, read from /proc at its exit
# stop (PTRACE_O_TRACEEXIT: the process is complete but not yet torn down):
# the peak resident set (VmHWM), how much of what is resident then is private
# (RssAnon) and how much is pages of files (RssFile, shared by every run
# through the page cache), the page faults it took from its first
# instruction on (minor + major, from /proc/PID/stat, less what the counter
# held at the stop after the exec), and its resident code (the resident KiB of its executable
# file mappings, from /proc/PID/smaps). Not /usr/bin/time's %M: that folds in
# the image of time's own forked child.
cat >"$WORK/peak_rss.c" <<'EOF'
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kHwm, kAnon, kFile, kFaults, kTextKib, kFields };

static void status_fields(pid_t pid, long kib[kFields]) {
  static const char* const kNames[3] = {"VmHWM:", "RssAnon:", "RssFile:"};
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* file = fopen(path, "re");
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

/* minflt (field 10) + majflt (field 12) of /proc/PID/stat. */
static long faults(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* file = fopen(path, "re");
  if (file == NULL) return -1;
  char line[1024];
  long total = -1;
  if (fgets(line, sizeof line, file) != NULL) {
    const char* p = strrchr(line, ')'); /* the name may hold blanks */
    unsigned long minflt = 0, majflt = 0;
    if (p != NULL &&
        sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %lu %*u %lu", &minflt, &majflt) == 2) {
      total = (long)(minflt + majflt);
    }
  }
  fclose(file);
  return total;
}

/* KiB resident in the executable mappings of files: the code. */
static long text_kib(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/smaps", (int)pid);
  FILE* file = fopen(path, "re");
  if (file == NULL) return -1;
  char line[512];
  int code = 0;
  long total = 0;
  while (fgets(line, sizeof line, file) != NULL) {
    unsigned long start, end, inode;
    char perms[8];
    if (sscanf(line, "%lx-%lx %7s %*x %*s %lu", &start, &end, perms, &inode) == 4) {
      code = perms[2] == 'x' && inode != 0;
    } else if (code && strncmp(line, "Rss:", 4) == 0) {
      total += atol(line + 4);
    }
  }
  fclose(file);
  return total;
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
  /* Stopped after the exec: what the counter holds now is the forked copy
     of this tool and the exec itself, not the program. */
  const long faults_before = faults(pid);
  ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
  ptrace(PTRACE_CONT, pid, NULL, NULL);
  long kib[kFields] = {-1, -1, -1, -1, -1};
  for (;;) {
    if (waitpid(pid, &status, 0) != pid) return 1;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    long pass = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      status_fields(pid, kib);
      kib[kFaults] = faults(pid) - faults_before;
      kib[kTextKib] = text_kib(pid);
    } else {
      pass = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, NULL, (void*)pass);
  }
  printf("%ld %ld %ld %ld %ld\n", kib[kHwm], kib[kAnon], kib[kFile], kib[kFaults], kib[kTextKib]);
  return 0;
}
EOF
gcc -O2 -o "$WORK/peak_rss" "$WORK/peak_rss.c"

# evict FILE...: writes back and drops each file's pages from the page cache
# (posix_fadvise POSIX_FADV_DONTNEED) and says how many stayed. A binary just
# written by the linker starts measurably slower than the same bytes read
# back from disk, which is the state of an installed binary after a boot:
# every binary measured is evicted, then run once, before it is measured.
cat >"$WORK/evict.c" <<'EOF'
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static long resident_pages(int fd, off_t size) {
  if (size == 0) return 0;
  void* map = mmap(NULL, (size_t)size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return -1;
  const size_t pages = ((size_t)size + 4095) / 4096;
  unsigned char* vector = malloc(pages);
  long resident = -1;
  if (vector != NULL && mincore(map, (size_t)size, vector) == 0) {
    resident = 0;
    for (size_t i = 0; i < pages; ++i) resident += vector[i] & 1;
  }
  free(vector);
  munmap(map, (size_t)size);
  return resident;
}

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || fdatasync(fd) != 0 ||
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
      perror(argv[i]);
      status = 1;
      if (fd >= 0) close(fd);
      continue;
    }
    printf("  evicted %s: %ld of %ld pages still cached\n", argv[i],
           resident_pages(fd, st.st_size), (long)((st.st_size + 4095) / 4096));
    close(fd);
  }
  return status;
}
EOF
gcc -O2 -o "$WORK/evict" "$WORK/evict.c"

gcc -O2 -o "$WORK/interleave" "$ROOT/bench/interleave.c"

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
SESSIONS='$SESSIONS'
REPAIR_RUNS='$REPAIR_RUNS'
RSS_RUNS='$RSS_RUNS'
CPUS='$CPUS'
CPU_RUNS='$CPU_RUNS'
ONLY='$ONLY'
AVX512_OFF='$AVX512_OFF'
PERF='$PERF'
OLD_ARG='$OLD'
ALSO_ARGS='$ALSO_ARGS'
INNER
cat >>"$WORK/inner.sh" <<'INNER'
OUT=$WORK/out
FAKEBIN=$WORK/fakebin

"$IP" link set lo up
"$IP" link add veth0 type veth peer name veth1
"$IP" addr add 192.0.2.1/24 dev veth0
"$IP" link set veth0 up

# The program only ever runs like this: no environment but PATH, and PATH
# holds the stand-ins alone; GLIBC_TUNABLES too while a CPU setting below
# (TUNABLES) is measured.
TUNABLES=
pass() {
  env -i PATH="$FAKEBIN" ${TUNABLES:+"GLIBC_TUNABLES=$TUNABLES"} "$@"
}

# The first line of a record; the lines of an interface description follow it.
RECORD='^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T'

median() {
  sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'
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

# Every binary measured is dropped from the page cache and run once to read it
# back; the empty program's copies stand in for the tools.
# shellcheck disable=SC2086 # OLD_ARG is one word or none, ALSO_ARGS a list
read_back() {
  "$WORK/evict" "$BIN" $OLD_ARG $ALSO_ARGS "$WORK/empty" "$IP" "$FAKEBIN/rmmod" \
    "$FAKEBIN/modprobe" "$FAKEBIN/service" "$FAKEBIN/reboot"
  for command in "$BIN" $OLD_ARG $ALSO_ARGS "$WORK/empty" "$FAKEBIN/rmmod" "$FAKEBIN/modprobe" \
    "$FAKEBIN/service" "$FAKEBIN/reboot"; do
    pass "$command" >/dev/null 2>&1 || true
  done
  "$IP" -o addr >/dev/null
}

# peak_rss.c above: VmHWM, RssAnon, RssFile, faults, resident code, read from
# /proc as the process exits.
memory() {
  : >"$OUT/memory"
  sample=0
  while [ "$sample" -lt "$RSS_RUNS" ]; do
    # shellcheck disable=SC2048,SC2086 # "ip -o addr" is three words
    pass "$WORK/peak_rss" $* >>"$OUT/memory" 2>/dev/null || true
    sample=$((sample + 1))
  done
  for field in 1 2 3 4 5; do
    awk -v f="$field" '{ print $f }' "$OUT/memory" >"$OUT/column"
    printf '%s ' "$(median "$OUT/column")"
  done
  echo
}
echo
echo "=== every binary dropped from the page cache, then run once to read it back"
read_back

# cpu_name VALUE: what a glibc.cpu.hwcaps setting stands for.
cpu_name() {
  case "$1" in
    -) echo "as is" ;;
    -NONE) echo "as is, read" ;;
    "$AVX512_OFF") echo "AVX-512 off" ;;
    "$AVX512_OFF,-AVX2") echo "AVX2 off" ;;
    "$AVX512_OFF,-AVX2,-AVX,-SSE4_2,-SSE4_1,-SSSE3,-ERMS") echo "SSE2 alone" ;;
    *) echo "$1" ;;
  esac
}

# glibc picks each string function's variant for the CPU it starts on, and
# where the layout puts each CPU's choice decides how many 64 KiB windows of
# code a pass maps. GLIBC_TUNABLES makes this CPU choose as an older one
# would. What glibc runs to read the setting (_dl_tunable_set_hwcaps,
# __minimal_malloc, __memcmp_sse2; some 4 KiB of code) a real CPU of that kind
# would not: the layout puts it after every variant, where it may cost a
# window of its own, so the setting -NONE (glibc ignores the name; nothing
# changes but the reading) shows that cost alone. The empty program reads the
# setting too.
# over_empty INDEX: the wall time of a command over the empty program's, the
# median of the per-round ratios (the timer gives empty / command).
over_empty() {
  awk -v c="$1" '$1 == "ratio" && $2 == c { printf "%.3f", 1 / $3 }' "$OUT/cpu.times"
}
if [ -n "$CPUS" ]; then
  echo
  echo "=== per CPU setting (GLIBC_TUNABLES=glibc.cpu.hwcaps=...): exact peak RSS, median of"
  echo "    $RSS_RUNS runs (VmHWM, and in brackets the pages of files, RssFile: the stack's pages"
  echo "    move the peak by 4 KiB either way from run to run, the code's do not); time against the"
  echo "    empty program, $CPU_RUNS rounds in turn after a read-back"
  echo "  load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min; $(nproc) CPUs)"
  printf '  %-12s %11s %11s %11s %11s %11s\n' "setting" "pass KiB" "${OLD_ARG:+old KiB}" "empty KiB" \
    "pass/empty" "${OLD_ARG:+old/empty}"
  for cpu in $CPUS; do
    TUNABLES=
    [ "$cpu" = - ] || TUNABLES=glibc.cpu.hwcaps=$cpu
    read_back >/dev/null
    # Empty program first: its per-round ratios (empty / each) are inverted.
    # shellcheck disable=SC2086
    nice -n -20 env -i PATH="$FAKEBIN" ${TUNABLES:+"GLIBC_TUNABLES=$TUNABLES"} "$WORK/interleave" \
      "$CPU_RUNS" 50 "$WORK/empty" "$BIN" $OLD_ARG >"$OUT/cpu.times"
    set -- $(memory "$BIN")
    peak="$1 ($3)"
    old_peak=
    [ -z "$OLD_ARG" ] || { set -- $(memory "$OLD_ARG"); old_peak="$1 ($3)"; }
    set -- $(memory "$WORK/empty")
    printf '  %-12s %11s %11s %11s %11s %11s\n' "$(cpu_name "$cpu")" "$peak" "$old_peak" "$1 ($3)" \
      "$(over_empty 1)" "$([ -z "$OLD_ARG" ] || over_empty 2)"
  done
  TUNABLES=
  echo "  load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
  [ "$ONLY" != cpus ] || exit 0
fi

# The commands compared, first the program; the old binary last when given.
# shellcheck disable=SC2086
set -- "$BIN" "$WORK/empty" "$IP -o addr" $OLD_ARG $ALSO_ARGS
NAMES="connected_pass static_empty_C_program ip_-o_addr${OLD_ARG:+ old_binary}"
for also in $ALSO_ARGS; do
  NAMES="$NAMES $(basename "$also")"
done

ROUNDS=$((RUNS / SESSIONS))
echo
echo "=== wall and CPU time: $SESSIONS sessions of $ROUNDS rounds, each command once per round, in turn"
# The timer runs the commands A B C, B C A, C A B, ... and takes each ratio
# round by round, so that drift in the machine's speed (and the load of
# whatever else runs) favours no command. It and its children run at nice
# -20: the machine's other work gets in the way less. Before every session
# but the first (read back above) the binaries are dropped and read back
# again, so each session sees the pages placed afresh.
echo "  load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min; $(nproc) CPUs)"
session=1
while [ "$session" -le "$SESSIONS" ]; do
  [ "$session" = 1 ] || read_back >/dev/null
  nice -n -20 env -i PATH="$FAKEBIN" "$WORK/interleave" "$ROUNDS" 50 "$@" |
    sed "s/^/$session /" >>"$OUT/times"
  session=$((session + 1))
done
echo "  load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

# median_of KIND INDEX FIELD: the median over the sessions of one figure of
# the timer's output ("time C wall cpu p10 p90", "ratio C wall cpu").
median_of() {
  awk -v kind="$1" -v c="$2" -v f="$3" '$2 == kind && $3 == c { print $f }' "$OUT/times" |
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
# sessions_of INDEX: that ratio (wall) of every session, in order.
sessions_of() {
  awk -v c="$1" '$2 == "ratio" && $3 == c { printf "%s%.3f", (n++ ? " " : ""), $4 }' "$OUT/times"
}

printf '  %-26s %12s %12s %16s\n' "median of the sessions" "wall us" "CPU us" "wall p10..p90"
i=0
for name in $NAMES; do
  printf '  %-26s %12s %12s %16s\n' "$(echo "$name" | tr _ ' ')" "$(median_of time "$i" 4)" \
    "$(median_of time "$i" 5)" "$(median_of time "$i" 6)..$(median_of time "$i" 7)"
  i=$((i + 1))
done
R_EMPTY=$(median_of ratio 1 4)
R_IP=$(median_of ratio 2 4)
T_PASS=$(median_of time 0 4)
printf '  %-26s %12s %12s   %s\n' "per-round ratios, median" "wall" "CPU" \
  "(median of the sessions; each session's wall ratio after it)"
printf '  %-26s %12.3f %12.3f   target <= 1.10 (wall): %s\n' "pass / empty" "$R_EMPTY" \
  "$(median_of ratio 1 5)" "$(awk -v r="$R_EMPTY" 'BEGIN { print (r <= 1.10 ? "met" : "MISSED") }')"
printf '  %-26s %s\n' "" "sessions: $(sessions_of 1)"
printf '  %-26s %12.3f %12.3f   target <  0.40 (wall): %s\n' "pass / ip -o addr" "$R_IP" \
  "$(median_of ratio 2 5)" "$(awk -v r="$R_IP" 'BEGIN { print (r < 0.40 ? "met" : "MISSED") }')"
printf '  %-26s %s\n' "" "sessions: $(sessions_of 2)"
i=0
for name in $NAMES; do
  if [ "$i" -ge 3 ]; then
    printf '  %-26s %12.3f %12.3f\n' "pass / $(echo "$name" | tr _ ' ')" "$(median_of ratio "$i" 4)" \
      "$(median_of ratio "$i" 5)"
    printf '  %-26s %s\n' "" "sessions: $(sessions_of "$i")"
  fi
  i=$((i + 1))
done

echo
echo "=== memory and page faults at the exit stop, median of $RSS_RUNS runs each"
: >"$OUT/memory.all"
for command in "$@"; do
  memory "$command" >>"$OUT/memory.all"
done

# Page faults in code, by the kernel's own account (perf trace): a fault whose
# address lies in the executable segment of a file. With fault-around, each
# maps up to a 64 KiB window of code.
code_faults() {
  if [ -z "$PERF" ]; then
    echo "-"
    return
  fi
  # shellcheck disable=SC2048,SC2086
  pass "$PERF" trace --no-syscalls -F all -o "$OUT/faults" -- $* >/dev/null 2>&1 || true
  sed -n 's/.*fault \[.*\] => \(\/[^@ ]*\)@0x.*/\1/p' "$OUT/faults" | sort -u >"$OUT/fault-files"
  : >"$OUT/code-ranges"
  while read -r file; do
    [ -f "$file" ] || continue
    readelf -lW "$file" 2>/dev/null | awk -v f="$file" '$1 == "LOAD" && ($7 ~ /E/ || $8 ~ /E/) {
      print f, $2, $5 }' >>"$OUT/code-ranges"
  done <"$OUT/fault-files"
  awk '
    function hex(s,   i, c, v) {
      s = tolower(s); sub(/^0x/, "", s); v = 0
      for (i = 1; i <= length(s); i++) {
        c = index("0123456789abcdef", substr(s, i, 1)); if (c == 0) break
        v = v * 16 + c - 1
      }
      return v
    }
    FNR == NR { n++; file[n] = $1; lo[n] = hex($2); hi[n] = hex($2) + hex($3); next }
    / (min|maj)fault \[/ {
      target = $0; sub(/.*=> /, "", target); sub(/ .*/, "", target)
      at = index(target, "@0x"); if (at == 0) next
      f = substr(target, 1, at - 1); offset = hex(substr(target, at + 1))
      for (i = 1; i <= n; i++) if (file[i] == f && offset >= lo[i] && offset < hi[i]) { code++; break }
    }
    END { print code + 0 }' "$OUT/code-ranges" "$OUT/faults"
}
: >"$OUT/codefaults.all"
for command in "$@"; do
  code_faults "$command" >>"$OUT/codefaults.all"
done

printf '  %-24s %7s %7s %7s %7s %11s %11s\n' "" "VmHWM" "RssAnon" "RssFile" "faults" \
  "code faults" "code pages"
i=0
for name in $NAMES; do
  i=$((i + 1))
  set -- $(sed -n "${i}p" "$OUT/memory.all")
  code=$(sed -n "${i}p" "$OUT/codefaults.all")
  printf '  %-24s %7s %7s %7s %7s %11s %11s\n' "$(echo "$name" | tr _ ' ')" "$1" "$2" "$3" "$4" \
    "$code" "$(($5 / 4))"
done
set -- $(sed -n 1p "$OUT/memory.all") $(sed -n 2p "$OUT/memory.all")
R_RSS=$(ratio "$1" "$6")
printf '  %-24s %7s %7s %7s %7s %11s %11s\n' "pass / empty" "$R_RSS" "$(ratio "$2" "$7")" \
  "$(ratio "$3" "$8")" "$(ratio "$4" "$9")" "" "$(ratio "$5" "${10}")"
echo "  (KiB; faults: minor + major from the first instruction on; code pages: resident"
echo "  4 KiB pages of executable mappings)"
echo "  target peak RSS (VmHWM) <= 0.85 x empty: $(verdict "$R_RSS" "<=" 0.85)"

echo
echo "=== system calls of one connected pass (strace -f -c)"
pass "$STRACE" -f -c -o "$OUT/connected.count" "$BIN" >/dev/null
sed 's/^/  /' "$OUT/connected.count"

# per_record NAME: from NAME.trace (strace -f) and NAME.stdout, the write calls
# of the program (the first process traced) to the log file and to standard
# output, and its stat-family calls from the first record on: those of the
# log file (a size check per record would show there) and the others (the
# node exporter's directory, once a pass).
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
    seen && / (stat|fstat|lstat|newfstatat|statx|fstatat64)\(/ {
      if ($0 ~ ("\\(" fd ", ") || /orvelta-network-vuzovur\.log"/) stats++; else others++
    }
    END { printf "%d %d %d %d\n", file, out, stats, others }' "$OUT/$1.trace" >"$OUT/$1.per-record"
  read -r w_file w_out stats others <"$OUT/$1.per-record"
  echo "  records written:                  $records (the longest $longest bytes)"
  echo "  write calls to the log file:      $w_file"
  echo "  write calls to standard output:   $w_out"
  echo "  stat-family calls on the log file from the first record on: $stats"
  echo "  other stat-family calls from the first record on: $others (the node exporter's directory)"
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
echo "=== time of the repair pass (eight stand-in runs included), $REPAIR_RUNS rounds"
echo "  load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# shellcheck disable=SC2086
nice -n -20 env -i PATH="$FAKEBIN" "$WORK/interleave" "$REPAIR_RUNS" 10 "$BIN" "$WORK/empty" \
  $OLD_ARG >"$OUT/repair.times"
echo "  load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %-26s %12s %12s\n' "median" "wall us" "CPU us"
awk '$1 == "time" {
  name = $2 == 0 ? "repair pass" : $2 == 1 ? "static empty C program" : "repair pass, old binary"
  printf "  %-26s %12s %12s\n", name, $3, $4 }' "$OUT/repair.times"
# Spread over the eight tool runs, what the repair pass costs beyond the
# connected pass, beside what one run of the empty program costs.
T_REPAIR=$(awk '$1 == "time" && $2 == 0 { print $3 }' "$OUT/repair.times")
T_EMPTY=$(awk '$1 == "time" && $2 == 1 { print $3 }' "$OUT/repair.times")
per_tool=$(awk -v r="$T_REPAIR" -v p="$T_PASS" 'BEGIN { printf "%.0f", (r - p) / 8 }')
awk '$1 == "ratio" && $2 == 1 { printf "  %-26s %12.3f %12.3f\n", "repair / empty", $3, $4 }' \
  "$OUT/repair.times"
awk '$1 == "ratio" && $2 == 2 {
  verdict = $3 <= 1.00 ? "met" : $3 <= 1.02 ? "met within noise (2 %)" : "MISSED"
  printf "  %-26s %12.3f %12.3f   target no slower (wall): %s\n", "repair / old binary", $3, $4,
    verdict }' "$OUT/repair.times"
echo "  (repair - connected pass) / 8 tool runs: $per_tool us; one empty run: $T_EMPTY us"
echo "  the program's own process at its exit stop, median of $RSS_RUNS runs:"
printf '    %-22s %7s %7s %7s %7s\n' "" "VmHWM" "RssAnon" "faults" "code pages"
for command in "$BIN" $OLD_ARG; do
  set -- $(memory "$command")
  name="repair pass"
  [ "$command" = "$BIN" ] || name="repair pass, old binary"
  printf '    %-22s %7s %7s %7s %7s\n' "$name" "$1" "$2" "$4" "$(($5 / 4))"
done
INNER

sandbox_run "$WORK" "$WORK/connected.json" "$WORK/inner.sh"
[ "$ONLY" != cpus ] || exit 0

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
