#!/bin/sh
# Produces bench/RESULTS.md's whole-process table under "Many links".
# How a connected pass scales with the number of links (a container host has
# hundreds of veths), side by side with `ip -o addr`, which asks the kernel
# for the same two dumps and prints every address: the dumps are the floor.
#
# Run as root from anywhere:
#   bench/links.sh
# Settings (environment):
#   BIN=path      the program (default: build/orvelta-network-vuzovur)
#   LINKS="..."   link counts to measure, ascending (default "3 203 1003 4003")
#   RUNS=n        timed rounds per count (default 200)
#
# In a throwaway sandbox (scripts/sandbox.sh): lo, then (N - 3) / 2 veth
# pairs that stay down, each end with an IPv4 address, then one pair whose
# first end is up with an address, created last, so the pass's first probe
# walks the whole list before it finds it. The rounds are interleaved
# (bench/interleave.c); each ratio is the median of the per-round ratios.
#
# Targets: pass / ip <= 0.8 at 1,003 and at 4,003 links, and the pass's time
# per link no larger at 4,003 links than at 1,003 (linear, not quadratic).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$(readlink -f "${BIN:-$ROOT/build/orvelta-network-vuzovur}")
LINKS=${LINKS:-3 203 1003 4003}
RUNS=${RUNS:-200}
[ -x "$BIN" ] || {
  echo "links.sh: no program at $BIN (build it first)" >&2
  exit 1
}
SANDBOX_LIB=$ROOT/scripts/sandbox.sh
# shellcheck source=scripts/sandbox.sh
. "$SANDBOX_LIB"
sandbox_require_links links.sh
sandbox_scratch links
WORK=$SCRATCH
gcc -O2 -o "$WORK/interleave" "$ROOT/bench/interleave.c"
mkdir "$WORK/fakebin"
for tool in rmmod modprobe service reboot; do
  printf '#!/bin/sh\nexit 0\n' >"$WORK/fakebin/$tool"
  chmod 755 "$WORK/fakebin/$tool"
done
printf '%s' '{"reboottries": 1, "reloadtries": 0, "initialwaittries": 1, "sleeptime": 0, "reboot": false}' \
  >"$WORK/config.json"

cat >"$WORK/inner.sh" <<INNER
ip=\$(command -v ip)
pairs=0
: >'$WORK/results'
for links in $LINKS; do
  want=\$(((links - 3) / 2))
  # Down pairs up to the count; the connected pair is made again last.
  ip link del up0 2>/dev/null || :
  : >'$WORK/batch'
  while [ "\$pairs" -lt "\$want" ]; do
    echo "link add d\$pairs type veth peer name p\$pairs" >>'$WORK/batch'
    echo "addr add 10.\$((pairs / 250)).\$((pairs % 250)).1/24 dev d\$pairs" >>'$WORK/batch'
    echo "addr add 10.\$((pairs / 250)).\$((pairs % 250)).2/24 dev p\$pairs" >>'$WORK/batch'
    pairs=\$((pairs + 1))
  done
  echo "link add up0 type veth peer name up1" >>'$WORK/batch'
  echo "addr add 192.0.2.1/24 dev up0" >>'$WORK/batch'
  echo "link set up0 up" >>'$WORK/batch'
  ip -batch '$WORK/batch'
  have=\$(ip -o link | wc -l)
  result=\$(env -i PATH='$WORK/fakebin' '$WORK/interleave' '$RUNS' 20 '$BIN' "\$ip -o addr")
  # interleave prints "ratio 1 WALL CPU" (pass / ip) and "time C WALL ...".
  echo "\$have \$(echo "\$result" | awk '\$1 == "time" && \$2 == 0 { print \$3 }') \
    \$(echo "\$result" | awk '\$1 == "time" && \$2 == 1 { print \$3 }') \
    \$(echo "\$result" | awk '\$1 == "ratio" { print \$3 }')" >>'$WORK/results'
done
INNER
sandbox_run "$WORK" "$WORK/config.json" "$WORK/inner.sh"

# links pass_us ip_us pass/ip (the median of per-round ratios)
echo "links  pass (us)  ip -o addr (us)  pass / ip  pass per link (us)"
status=0
while read -r links pass ip ratio; do
  per_link=$(awk -v t="$pass" -v n="$links" 'BEGIN { printf "%.3f", t / n }')
  printf '%5s  %9s  %15s  %9s  %18s\n' "$links" "$pass" "$ip" "$ratio" "$per_link"
  if [ "$links" -ge 1003 ] && awk -v r="$ratio" 'BEGIN { exit !(r > 0.8) }'; then
    echo "MISSED: pass / ip above 0.8 at $links links"
    status=1
  fi
done <"$WORK/results"
exit "$status"
