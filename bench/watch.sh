#!/bin/sh
# Produces bench/RESULTS.md's table under "The link watcher".
# What the link watcher costs and how fast it reacts, in the project's sandbox
# (scripts/sandbox.sh) with veth links and a stand-in systemctl that records
# its clock; no systemd is reachable from there (tests/e2e/watch_sandbox.sh).
#
# Run as root from anywhere:
#   bench/watch.sh
# Settings (environment):
#   WATCH=path  the watcher (default: build/orvelta-network-vuzovur-watch)
#   LOSSES=n    losses timed, half by address, half by link down (default 20)
#   IDLE=s      seconds of each idle window (default 60)
#   ROUNDS=n    storm rounds of 1,000 additions and 1,000 removals (default 50:
#               100,000 changes a storm)
#
# - reaction: from just before the `ip` command that takes the last connected
#   interface's address away (or sets its link down) to the stand-in's first
#   instruction, both clocks read by date(1): an upper bound, since it holds
#   the start of ip and of the stand-in's shell;
# - idle: the watcher's CPU ticks (utime + stime of /proc/PID/stat) and
#   context switches over one window, then strace -c -f attached for another;
# - storm: ROUNDS x 2,000 address changes on two down veth links while the
#   watcher runs, three times, then a loss: its resident memory and open
#   descriptors before and after each, its CPU time per change, the
#   overflows it said, and the starts (exactly one: the loss).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WATCH=$(readlink -f "${WATCH:-$ROOT/build/orvelta-network-vuzovur-watch}")
LOSSES=${LOSSES:-20}
IDLE=${IDLE:-60}
ROUNDS=${ROUNDS:-50}
[ -x "$WATCH" ] || {
  echo "watch.sh: no watcher at $WATCH (build it first)" >&2
  exit 1
}
for tool in ip strace flock; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "watch.sh: missing tool: $tool" >&2
    exit 1
  }
done
SANDBOX_LIB=$ROOT/scripts/sandbox.sh
# shellcheck source=scripts/sandbox.sh
. "$SANDBOX_LIB"
sandbox_require_links watch.sh
sandbox_scratch watch
WORK=$SCRATCH
mkdir "$WORK/fakebin" "$WORK/out"

cat >"$WORK/inner.sh" <<INNER
WATCH='$WATCH'
OUT='$WORK/out'
FAKEBIN='$WORK/fakebin'
LOSSES='$LOSSES'
IDLE='$IDLE'
ROUNDS='$ROUNDS'
. '$ROOT/tests/e2e/watch_sandbox.sh'
INNER
cat >>"$WORK/inner.sh" <<'INNER'
fake_systemctl
cut_off_manager
veth_connected 192.0.2.1/24
ip link add veth2 type veth peer name veth3
start_watch
sleep 1

# Reaction: each loss, then the network back and a pause.
: >"$OUT/reaction"
i=0
while [ "$i" -lt "$LOSSES" ]; do
  before=$(starts)
  if [ $((i % 2)) = 0 ]; then
    kind=address
    t0=$(date +%s%N)
    ip addr del 192.0.2.1/24 dev veth0
  else
    kind=link
    t0=$(date +%s%N)
    ip link set veth0 down
  fi
  wait_starts $((before + 1))
  t1=$(tail -n 1 "$OUT/starts")
  echo "$kind $(((t1 - t0) / 1000))" >>"$OUT/reaction"
  if [ "$kind" = address ]; then
    ip addr add 192.0.2.1/24 dev veth0
  else
    ip link set veth0 up
  fi
  wait_watch_idle
  i=$((i + 1))
done
starts >"$OUT/reaction.starts"

# Idle: nothing happens on any link.
sleep 1
status() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$WATCH_PID/status"; }
echo "$(watch_ticks) $(status voluntary_ctxt_switches) $(status nonvoluntary_ctxt_switches)" >"$OUT/idle.before"
sleep "$IDLE"
echo "$(watch_ticks) $(status voluntary_ctxt_switches) $(status nonvoluntary_ctxt_switches)" >"$OUT/idle.after"
# strace -c prints nothing for a window without a single call, so this one
# ends with one change (an address on the down peer): the table is then the
# one batch that change made, and nothing else of the window.
strace -c -f -p "$WATCH_PID" -o "$OUT/idle.strace" 2>/dev/null &
tracer=$!
sleep "$IDLE"
ip addr add 10.255.0.1/32 dev veth1
sleep 1
kill -INT "$tracer"
wait "$tracer" || :
ip addr del 10.255.0.1/32 dev veth1

# Storm: two down links, 1,000 addresses added to one and removed, then the
# other, ROUNDS times; the network stays connected through it.
awk -v rounds="$ROUNDS" 'BEGIN {
  for (r = 0; r < rounds; r++) {
    dev = r % 2 ? "veth3" : "veth1"
    for (i = 0; i < 1000; i++) printf "addr add 10.%d.%d.1/32 dev %s\n", int(i / 250), i % 250, dev
    for (i = 0; i < 1000; i++) printf "addr del 10.%d.%d.1/32 dev %s\n", int(i / 250), i % 250, dev
  }
}' >"$OUT/storm.batch"
fds() { find "/proc/$WATCH_PID/fd" -mindepth 1 | wc -l; }
# The watcher's socket in /proc/net/netlink: Rmem (bytes queued) and Drops
# (reports the kernel dropped).
queue() { awk -v pid="$WATCH_PID" '$2 == 0 && $3 == pid { print $5, $9 }' /proc/net/netlink; }
sample() { echo "$(status VmRSS) $(status VmHWM) $(fds) $(watch_ticks) $(queue | cut -d' ' -f2)"; }
before=$(starts)
sample >"$OUT/storm.0"
# The same storm three times: the first shows what its largest interface
# list costs (the heap keeps that high-water mark), the next two whether
# anything grows beyond it.
for round in 1 2 3; do
  t0=$(date +%s%N)
  ip -batch "$OUT/storm.batch"
  t1=$(date +%s%N)
  # Until the watcher has taken every report off its queue.
  wait_for "the queue taken" "[ \"\$(queue | cut -d' ' -f1)\" = 0 ]" 60
  sleep 1
  echo "$(sample) $(((t1 - t0) / 1000000))" >"$OUT/storm.$round"
done
ip addr del 192.0.2.1/24 dev veth0
wait_starts $((before + 1))
sleep 1
echo $(($(starts) - before)) >"$OUT/storm.starts"
lines "$OUT/watch.stderr" ENOBUFS >"$OUT/storm.overflows"
stop_watch
INNER
sandbox_run "$WORK" "" "$WORK/inner.sh"

out=$WORK/out
hz=$(getconf CLK_TCK)
changes=$((ROUNDS * 2000))
# median and max of the numbers on standard input (microseconds) in ms
stats() {
  sort -n | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %.1f ms, max %.1f ms (n=%d)", m / 1000, v[NR] / 1000, NR
  }'
}
echo "=== reaction: loss to the stand-in systemctl's start"
echo "all:      $(awk '{ print $2 }' "$out/reaction" | stats)"
echo "address:  $(awk '$1 == "address" { print $2 }' "$out/reaction" | stats)"
echo "link:     $(awk '$1 == "link" { print $2 }' "$out/reaction" | stats)"
echo "starts:   $(cat "$out/reaction.starts") for $LOSSES losses"
read -r t0 v0 n0 <"$out/idle.before"
read -r t1 v1 n1 <"$out/idle.after"
echo "=== idle, $IDLE s"
echo "CPU ticks: $((t1 - t0)) (1 tick = $((1000 / hz)) ms); context switches: $((v1 - v0)) voluntary, $((n1 - n0)) involuntary"
echo "strace -c -f -p, $IDLE s attached:"
sed 's/^/  /' "$out/idle.strace"
read -r rss0 hwm0 fd0 tk0 drops0 <"$out/storm.0"
read -r rss1 hwm1 fd1 tk1 drops1 ms1 <"$out/storm.1"
read -r rss2 hwm2 fd2 tk2 drops2 ms2 <"$out/storm.2"
read -r rss3 hwm3 fd3 tk3 drops3 ms3 <"$out/storm.3"
per_change() {
  awk -v t="$1" -v hz="$hz" -v n="$changes" 'BEGIN { printf "%.1f", t / hz * 1e6 / n }'
}
echo "=== storm: $changes address changes on veth links, three times ($ms1, $ms2 and $ms3 ms of ip -batch)"
echo "VmRSS: $rss0 kB before; after each storm $rss1, $rss2, $rss3 kB (VmHWM $hwm0 -> $hwm1 -> $hwm2 -> $hwm3 kB)"
echo "open descriptors: $fd0 before; after each storm $fd1, $fd2, $fd3"
echo "CPU: $((tk1 - tk0)), $((tk2 - tk1)), $((tk3 - tk2)) ticks: $(per_change $((tk1 - tk0))), $(per_change $((tk2 - tk1))), $(per_change $((tk3 - tk2))) us per change"
echo "overflows said (ENOBUFS): $(cat "$out/storm.overflows"); reports the kernel dropped: $((drops1 - drops0)), $((drops2 - drops1)), $((drops3 - drops2))"
echo "starts for the loss after the storms: $(cat "$out/storm.starts")"
