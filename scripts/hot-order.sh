#!/bin/sh
# The hot-first layout: the functions a connected pass executes, in the order
# they first run, are linked at the start of the text (link/hot-order.txt, read
# by the linker), so a pass maps a few 64 KiB fault-around windows of code
# instead of all of them.
#
#   scripts/hot-order.sh BIN           trace a connected pass of BIN (built with
#                                      symbols) and write link/hot-order.txt
#   scripts/hot-order.sh --check BIN   fail when the pass executes a function
#                                      that the list lacks (the list is stale)
#
# BIN only ever runs inside the sandbox (scripts/sandbox.sh), under the tracer
# scripts/hot-trace.c, with a link that is up, the stand-in tools on PATH and
# a configuration whose first probe succeeds; it runs twice, so that both the
# very first pass on a machine and every later one are seen. The list is
# written with every instruction stepped (exact, about a minute); the check sets a breakpoint on
# each function instead (a second). Exits 77 where it cannot run (not root, no
# namespaces, no C compiler) and, with HOT_ORDERED=OFF, for a build that does
# not link with the list.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
LIST=${LIST:-$ROOT/link/hot-order.txt}

check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
[ $# = 1 ] || {
  echo "usage: scripts/hot-order.sh [--check] BIN" >&2
  exit 2
}
BIN=$(readlink -f "$1")
[ -x "$BIN" ] || {
  echo "hot-order: not executable: $1" >&2
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

if [ "$check" = 1 ] && [ "${HOT_ORDERED:-ON}" != ON ]; then
  skip "this build does not link with the list (sanitizers, dynamic link or ORVELTA_HOT_ORDER=OFF)"
fi
SANDBOX_LIB=$ROOT/scripts/sandbox.sh
# shellcheck disable=SC1090 # scripts/sandbox.sh
. "$SANDBOX_LIB"
sandbox_available || skip "needs root and permission to make namespaces"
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
mode=
[ "$check" = 1 ] || mode=-s

cat >"$WORK/inner.sh" <<INNER
ip link set lo up
ip link add veth0 type veth peer name veth1
ip addr add 192.0.2.1/24 dev veth0
ip link set veth0 up
env -i PATH='$WORK/fakebin' '$WORK/hot-trace' $mode '$WORK/trace.first' '$BIN' >'$WORK/stdout.first'
env -i PATH='$WORK/fakebin' '$WORK/hot-trace' $mode '$WORK/trace.again' '$BIN' >'$WORK/stdout'
INNER
sandbox_run "$WORK" "$WORK/connected.json" "$WORK/inner.sh"
# A pass on a machine that has run it before (the log directory and file are
# there) comes first; what only the very first pass runs follows.
awk '{ for (i = 1; i <= NF; i++) if ($i in seen) next; print; for (i = 1; i <= NF; i++) seen[$i] = 1 }' \
  "$WORK/trace.again" "$WORK/trace.first" >"$WORK/trace"
grep -q 'Detected connected network interface on load' "$WORK/stdout" || {
  cat "$WORK/stdout"
  echo "hot-order: the traced pass did not find the link up" >&2
  exit 1
}

if [ "$check" = 1 ]; then
  [ -f "$LIST" ] || {
    echo "hot-order: no list at $LIST" >&2
    exit 1
  }
  # A function is listed when any of its names (aliases) is.
  missing=$(awk 'FNR == NR { if ($0 !~ /^#/) listed[$1] = 1; next }
    { for (i = 1; i <= NF; i++) if ($i in listed) next; print "  " $1 }' "$LIST" "$WORK/trace")
  if [ -n "$missing" ]; then
    echo "FAIL: a connected pass runs functions missing from $LIST:"
    echo "$missing"
    echo "Regenerate it: scripts/hot-order.sh $1"
    exit 1
  fi
  echo "PASS: all $(wc -l <"$WORK/trace") functions of a connected pass are in the list"
  exit 0
fi

# glibc picks one variant of its string functions for the CPU at start-up
# (memmove_avx512_..., memmove_evex_..., memmove_sse2_...). The variants of
# the families this CPU ran follow the list, so that the list holds what a
# pass runs on any CPU, and this CPU's own stay among the hot code.
nm --defined-only "$BIN" | awk '$2 ~ /^[Tti]$/ { print $3 }' | sort -u >"$WORK/symbols"
isa='_(sse2|ssse3|sse4_1|sse4_2|avx|avx2|evex|avx512)(_|$)'
awk -v isa="$isa" '
  FNR == NR { symbol[++n] = $1; next }
  { ran[$1] = 1
    for (i = 1; i <= NF; i++) {
      if ($i !~ /^__/ || !match($i, isa)) continue
      family[substr($i, 1, RSTART)] = 1
    }
  }
  END {
    for (i = 1; i <= n; i++) {
      if (symbol[i] in ran || !match(symbol[i], isa)) continue
      if (substr(symbol[i], 1, RSTART) in family) print symbol[i]
    }
  }' "$WORK/symbols" "$WORK/trace" >"$WORK/variants"

{
  echo "# Functions a connected pass runs, in the order they first run; the link"
  echo "# puts them first in the text. Written by scripts/hot-order.sh from a"
  echo "# trace; the test tools.hot_order fails when it goes stale."
  echo "# $(wc -l <"$WORK/trace.again") functions run by a pass, $(($(wc -l <"$WORK/trace") - $(wc -l <"$WORK/trace.again"))) more by the first pass on a"
  echo "# machine, then $(wc -l <"$WORK/variants") variants for other CPUs of the string functions."
  cut -d' ' -f1 "$WORK/trace"
  cat "$WORK/variants"
} >"$LIST"
echo "hot-order: wrote $LIST"
