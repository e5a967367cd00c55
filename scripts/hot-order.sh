#!/bin/sh
# The hot-first layout: the functions a connected pass executes, in the order
# they first run, are linked at the start of the text (link/hot-order.txt, read
# by the linker), so a pass maps a few 64 KiB fault-around windows of code
# instead of all of them.
#
#   scripts/hot-order.sh               build the program the two ways it ships
#                                      (the default build; the Debian package's
#                                      flags) in build-hot-order/, and write the
#                                      list from both, as below
#   scripts/hot-order.sh BIN [BIN...]  trace a connected pass of each BIN (built
#                                      with symbols) and write the list: the
#                                      first BIN's functions, then what the
#                                      others add (the same code built with
#                                      other flags, say a packager's)
#   scripts/hot-order.sh --check BIN   fail when the pass executes a function
#                                      that the list lacks (the list is stale)
#
# BIN only ever runs inside the sandbox (scripts/sandbox.sh), under the tracer
# scripts/hot-trace.c, with a link that is up, the stand-in tools on PATH and
# a configuration whose first probe succeeds; it runs twice, so that both the
# very first pass on a machine and every later one are seen. The list is
# written with every instruction stepped (exact, some seconds a pass); the
# check sets a breakpoint on each function instead (quicker). Exits 77 where
# it cannot run (not root, no namespaces, no C compiler; in CI, 1).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
LIST=${LIST:-$ROOT/link/hot-order.txt}

check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
if [ "$check" = 1 ] && [ $# != 1 ]; then
  echo "usage: scripts/hot-order.sh BIN [BIN...] | --check BIN" >&2
  exit 2
fi
if [ $# = 0 ]; then
  builds=$ROOT/build-hot-order
  echo "hot-order: the default build in $builds/default"
  cmake -S "$ROOT" -B "$builds/default" -G Ninja -DORVELTA_TESTS=OFF -DORVELTA_BENCH=OFF >/dev/null
  cmake --build "$builds/default" -j2 --target orvelta-network-vuzovur >/dev/null
  set -- "$builds/default/orvelta-network-vuzovur"
  if command -v dpkg-buildflags >/dev/null 2>&1; then
    # What dh's cmake build does: build type None, the flags from
    # dpkg-buildflags (stack protector and fortified calls change what runs).
    echo "hot-order: the Debian package's flags in $builds/debian"
    export DEB_BUILD_MAINT_OPTIONS="${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}"
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
      cmake -S "$ROOT" -B "$builds/debian" -G Ninja -DCMAKE_BUILD_TYPE=None -DORVELTA_TESTS=OFF \
      -DORVELTA_BENCH=OFF >/dev/null
    cmake --build "$builds/debian" -j2 --target orvelta-network-vuzovur >/dev/null
    set -- "$@" "$builds/debian/orvelta-network-vuzovur"
  fi
fi
for bin in "$@"; do
  [ -x "$bin" ] || {
    echo "hot-order: not executable: $bin" >&2
    exit 1
  }
done

# shellcheck source=tests/skip.sh
. "$ROOT/tests/skip.sh"

SANDBOX_LIB=$ROOT/scripts/sandbox.sh
# shellcheck disable=SC1090 # scripts/sandbox.sh
. "$SANDBOX_LIB"
skip_if_missing "$(sandbox_missing links)"
CC=${CC:-cc}
command -v "$CC" >/dev/null 2>&1 || skip "no C compiler ($CC)"
command -v nm >/dev/null 2>&1 || skip "no nm"

WORK=$(mktemp -d /tmp/orvelta-hot-order.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/fakebin"
"$CC" -O2 -o "$WORK/hot-trace" "$ROOT/scripts/hot-trace.c"
for tool in rmmod modprobe service reboot; do
  printf '#!/bin/sh\nexit 0\n' >"$WORK/fakebin/$tool"
  chmod 755 "$WORK/fakebin/$tool"
done
printf '%s' '{"reboottries": 3, "reloadtries": 5, "initialwaittries": 10, "sleeptime": 0, "reboot": true}' \
  >"$WORK/connected.json"
printf '%s' '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 1, "sleeptime": 0, "reboot": true}' \
  >"$WORK/repair.json"
mode=
[ "$check" = 1 ] || mode=-s
# glibc chooses a variant of each string function for the CPU it starts on
# (an IFUNC: __strstr_avx512, __strstr_sse2_unaligned, __strstr_generic, ...);
# the GLIBC_TUNABLES of the caller, if any, reach the traced pass, so that
# other choices can be traced on one machine. family(NAME) is what the
# variants of one function share (__strstr_), or "" for any other function.
tunables=
[ -z "${GLIBC_TUNABLES:-}" ] || tunables="GLIBC_TUNABLES=$GLIBC_TUNABLES"
family='function family(name) {
  if (name ~ /^__/ && match(name, /_(sse2|ssse3|sse4_1|sse4_2|sse42|avx|avx2|evex|avx512|generic|erms)(_|$)/))
    return substr(name, 1, RSTART)
  return ""
}'

# first_seen FILE...: the lines of the traces in order, each function (a line
# of aliases) once.
first_seen() {
  awk '{ for (i = 1; i <= NF; i++) if ($i in seen) next
         print; for (i = 1; i <= NF; i++) seen[$i] = 1 }' "$@"
}

# beyond BASE FILE...: what the FILEs (- for standard input) add to BASE,
# each function once, in the order first_seen gives.
beyond() {
  first_seen "$@" | tail -n +"$(($(wc -l <"$1") + 1))"
}

# trace BIN OUT: OUT gets the functions of a connected pass of BIN, a pass on
# a machine that has run it before (log directory and file there) first, then
# what only the very first pass runs. When writing the list, OUT.repair gets
# what a repair cycle (no link; driver reload, service restart and reboot
# step, with stand-ins) runs beyond those: it follows the hot code, so that
# a repair does not fault in the whole text either (the children it spawns
# are traced up to their exec: they run the program's code until then).
trace() {
  cat >"$WORK/inner.sh" <<INNER
ip link set lo up
ip link add veth0 type veth peer name veth1
ip addr add 192.0.2.1/24 dev veth0
ip link set veth0 up
env -i PATH='$WORK/fakebin' $tunables '$WORK/hot-trace' $mode '$WORK/trace.first' '$1' >'$WORK/stdout.first'
env -i PATH='$WORK/fakebin' $tunables '$WORK/hot-trace' $mode '$WORK/trace.again' '$1' >'$WORK/stdout'
if [ '$check' = 0 ] && [ -z '$tunables' ]; then
  ip link del veth0
  cp '$WORK/repair.json' '$WORK/config.json'
  env -i PATH='$WORK/fakebin' $tunables '$WORK/hot-trace' -s '$WORK/trace.repair' '$1' >'$WORK/stdout.repair'
fi
INNER
  cp "$WORK/connected.json" "$WORK/config.json"
  sandbox_run "$WORK" "$WORK/config.json" "$WORK/inner.sh"
  grep -q 'Detected connected network interface on load' "$WORK/stdout" || {
    cat "$WORK/stdout"
    echo "hot-order: the traced pass of $1 did not find the link up" >&2
    exit 1
  }
  first_seen "$WORK/trace.again" "$WORK/trace.first" >"$2"
  [ "$check" = 1 ] || [ -n "$tunables" ] && return
  grep -q 'Attempting to reboot (1/1)' "$WORK/stdout.repair" || {
    cat "$WORK/stdout.repair"
    echo "hot-order: the traced repair cycle of $1 did not reach the reboot step" >&2
    exit 1
  }
  beyond "$2" "$WORK/trace.repair" >"$2.repair"
}

if [ "$check" = 1 ]; then
  [ -f "$LIST" ] || {
    echo "hot-order: no list at $LIST" >&2
    exit 1
  }
  trace "$(readlink -f "$1")" "$WORK/trace"
  # A function is listed when any of its names (aliases) is, and a variant of
  # a string function when any variant of it is: the CPU chose it, not the code.
  missing=$(awk "$family"'
    FNR == NR { if ($0 !~ /^#/) { listed[$1] = 1; if (family($1) != "") families[family($1)] = 1 }
                next }
    { for (i = 1; i <= NF; i++) if ($i in listed || family($i) in families) next
      print "  " $1 }' "$LIST" "$WORK/trace")
  if [ -n "$missing" ]; then
    echo "a connected pass runs functions missing from $LIST:"
    echo "$missing"
    # A stale list costs speed, not correctness: the pass still runs as it
    # should, but its code is no longer packed first. That is for the
    # project to mend (CI fails here), never a reason to fail a user's build.
    skip "the hot-first list is stale for this code; regenerate and commit it: sudo scripts/hot-order.sh"
  fi
  echo "PASS: all $(wc -l <"$WORK/trace") functions of a connected pass are in the list${tunables:+ ($tunables)}"
  exit 0
fi

n=0
: >"$WORK/symbols.all"
: >"$WORK/names"
for bin in "$@"; do
  n=$((n + 1))
  case "$bin" in
    */build-hot-order/default/*) echo "the default build" ;;
    */build-hot-order/debian/*) echo "the build with the Debian package's flags" ;;
    *) echo "a build (${bin#"$ROOT"/})" ;;
  esac >>"$WORK/names"
  trace "$(readlink -f "$bin")" "$WORK/trace.$n"
  printf '%s\n' "$bin" >"$WORK/trace.$n.bin"
  nm --defined-only "$bin" | awk '$2 ~ /^[Tti]$/ { print $3 }' >>"$WORK/symbols.all"
  set -- "$@" "$WORK/trace.$n"
done
shift "$n"
first_seen "$@" >"$WORK/trace"
# What the pass runs where glibc chooses otherwise: the same builds traced
# with the CPU's newer features hidden, one level at a time (no AVX-512; no
# AVX2, which leaves SSE4.2; SSE2 alone), so that the list holds what a pass
# runs on those CPUs too, next after this CPU's: each level's variants in
# turn, so that each CPU's choice lands in as few 64 KiB windows as the hot
# code leaves room for, the newest (and commonest) level first. A setting
# that hides nothing (the name NONE, which glibc ignores) shows what glibc
# runs only to read GLIBC_TUNABLES (_dl_tunable_set_hwcaps, __minimal_malloc,
# the memcmp it calls): no real CPU runs that, so it goes last, where it
# pushes no CPU's variants into a window more.
: >"$WORK/cpus.all"
: >"$WORK/reader.all"
for setting in glibc.cpu.hwcaps=-NONE glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-AVX512BW \
  glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-AVX512BW,-AVX2 \
  glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-AVX512BW,-AVX2,-AVX,-SSE4_2,-SSE4_1,-SSSE3,-ERMS; do
  tunables="GLIBC_TUNABLES=$setting"
  for bin in "$@"; do
    trace "$(readlink -f "$(cat "$bin.bin")")" "$WORK/cpu"
    case "$setting" in
      *=-NONE) cat "$WORK/cpu" >>"$WORK/reader.all" ;;
      *) cat "$WORK/cpu" >>"$WORK/cpus.all" ;;
    esac
  done
done
tunables=
beyond "$WORK/trace" "$WORK/reader.all" >"$WORK/reader"
beyond "$WORK/trace" "$WORK/cpus.all" |
  awk 'FNR == NR { reader[$1] = 1; next }
       $1 in reader { last[++n] = $0; next }
       { print }
       END { for (i = 1; i <= n; i++) print last[i] }' "$WORK/reader" - >"$WORK/cpus"
cat "$WORK/trace" "$WORK/cpus" >"$WORK/trace.cpus"
for trace in "$@"; do
  cat "$trace.repair"
done | beyond "$WORK/trace.cpus" - >"$WORK/repair"
sort -u "$WORK/symbols.all" >"$WORK/symbols"

# glibc picks one variant of its string functions for the CPU at start-up
# (memmove_avx512_..., memmove_evex_..., memmove_sse2_...). The variants of
# the families this CPU ran follow the list, so that the list holds what a
# pass runs on any CPU, and this CPU's own stay among the hot code.
awk "$family"'
  FNR == NR { symbol[++n] = $1; next }
  { for (i = 1; i <= NF; i++) {
      ran[$i] = 1
      if (family($i) != "") families[family($i)] = 1
    }
  }
  END {
    for (i = 1; i <= n; i++)
      if (!(symbol[i] in ran) && family(symbol[i]) in families) print symbol[i]
  }' "$WORK/symbols" "$WORK/trace.cpus" "$WORK/repair" >"$WORK/variants"

{
  echo "# Functions a connected pass runs, in the order they first run; the link"
  echo "# puts them first in the text. Written by scripts/hot-order.sh from a"
  echo "# trace of each build below; the test tools.hot_order says when the"
  echo "# list goes stale (and fails in CI): then run scripts/hot-order.sh again."
  i=0
  for trace in "$@"; do
    i=$((i + 1))
    echo "# $(wc -l <"$trace") functions run by $(sed -n "${i}p" "$WORK/names")"
  done
  echo "# $(wc -l <"$WORK/trace") in all; then $(wc -l <"$WORK/cpus") more that a pass runs where glibc"
  echo "# chooses for an older CPU; then $(wc -l <"$WORK/repair") more that a repair cycle runs; then"
  echo "# $(wc -l <"$WORK/variants") other variants of the string functions run."
  cut -d' ' -f1 "$WORK/trace"
  cut -d' ' -f1 "$WORK/cpus"
  cut -d' ' -f1 "$WORK/repair"
  cat "$WORK/variants"
} >"$LIST"
echo "hot-order: wrote $LIST"
