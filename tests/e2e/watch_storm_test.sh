#!/bin/sh
# The link watcher after an overflow: it is stopped (SIGSTOP) while tens of
# thousands of address changes flood its socket, far more than its queue
# holds, so the kernel drops reports and says ENOBUFS. Continued, it looks
# afresh: a loss at the end of the storm starts exactly one pass, a loss and
# return inside a storm start none, and afterwards one loss is one start.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by watch_inner
runs() {

  # storm FILE EXTRA...: 8,000 addresses added to the down peer and removed
  # again (16,000 reports, some 10 MiB of queue against the 2 MiB the watcher
  # asks for), then the lines EXTRA, as one ip -batch file.
  storm() {
    _file=$1
    shift
    awk 'BEGIN {
    for (i = 0; i < 8000; i++) printf "addr add 10.%d.%d.1/32 dev veth1\n", int(i / 250), i % 250
    for (i = 0; i < 8000; i++) printf "addr del 10.%d.%d.1/32 dev veth1\n", int(i / 250), i % 250
  }' >"$_file"
    for _line in "$@"; do
      echo "$_line" >>"$_file"
    done
  }

  # 1. Stopped, the storm, then the loss; continued: the overflow is said and
  # exactly one pass starts.
  storm "$OUT/storm1" "addr del 192.0.2.1/24 dev veth0"
  kill -STOP "$WATCH_PID"
  ip -batch "$OUT/storm1"
  kill -CONT "$WATCH_PID"
  wait_starts 1 20
  wait_for "the overflow said" "[ \"\$(lines '$OUT/watch.stderr' ENOBUFS)\" -ge 1 ]"
  wait_watch_idle
  starts >"$OUT/end_loss"
  lines "$OUT/watch.stderr" ENOBUFS >"$OUT/overflows1"

  # 2. Back; stopped, a storm with a loss and a return inside it: the network
  # is there when the watcher looks, so nothing starts.
  ip addr add 192.0.2.1/24 dev veth0
  wait_watch_idle
  storm "$OUT/storm2" "addr del 192.0.2.1/24 dev veth0" "addr add 192.0.2.1/24 dev veth0"
  kill -STOP "$WATCH_PID"
  ip -batch "$OUT/storm2"
  kill -CONT "$WATCH_PID"
  wait_for "the second overflow said" "[ \"\$(lines '$OUT/watch.stderr' ENOBUFS)\" -gt $(cat "$OUT/overflows1") ]" 20
  wait_watch_idle
  starts >"$OUT/inner_loss"

  # 3. The state is still right: one loss, one start.
  ip addr del 192.0.2.1/24 dev veth0
  wait_starts 2
  wait_watch_idle
  starts >"$OUT/after"
  stop_watch
}

. "$(dirname "$0")/lib.sh"
needs_links

watch_inner runs

expect_eq "1. a loss at the end of the storm: one start" 1 "$(cat "$OUT/end_loss")"
expect_eq "2. a loss and return inside the storm: nothing" 1 "$(cat "$OUT/inner_loss")"
expect_eq "3. then one loss: one start" 2 "$(cat "$OUT/after")"
expect_eq "the starts" "systemctl start --no-block orvelta-network-vuzovur.service
systemctl start --no-block orvelta-network-vuzovur.service" "$(cat "$OUT/calls")"
expect_eq "the watcher's standard output" "$WATCH_OPENING
No connected network interface any more (last: veth0): started orvelta-network-vuzovur.service
No connected network interface any more (last: veth0): started orvelta-network-vuzovur.service
Stopped by SIGTERM" \
  "$(grep -v '^Connected: veth0$' "$OUT/watch.stdout")"
expect_eq "a clean stop" 0 "$(cat "$OUT/watch.status")"
# Each storm overflowed the queue at least once, and that is all it said.
if [ "$(grep -c ENOBUFS "$OUT/watch.stderr")" -lt 2 ]; then
  fail "fewer than two overflows said: [$(cat "$OUT/watch.stderr")]"
fi
expect_eq "standard error: overflows alone" "" "$(grep -v '^The kernel dropped link and address changes (ENOBUFS); looking afresh$' "$OUT/watch.stderr")"
finish
