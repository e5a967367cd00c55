#!/bin/sh
# The link watcher when systemctl hangs: the first start never ends. The link
# comes back and is lost again meanwhile; the watcher goes on watching, says
# the second loss, kills the hung start at its 30 s limit and then starts the
# pass for the second loss at once.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by watch_inner
runs() {
  # shellcheck disable=SC2016 # expanded where it runs
  fake_systemctl_with '[ "$n" -gt 1 ] || exec /bin/sleep 600'
  ip addr del 192.0.2.1/24 dev veth0
  wait_starts 1
  ip addr add 192.0.2.1/24 dev veth0
  wait_for "the return said" "grep -q '^Connected: veth0$' '$OUT/watch.stdout'"
  ip addr del 192.0.2.1/24 dev veth0
  wait_for "the second loss said" "grep -q 'the start before is still running' '$OUT/watch.stdout'"
  starts >"$OUT/during"
  wait_for "the start after the limit" "[ \"\$(starts)\" -ge 2 ]" 40
  wait_for "the start said" "grep -q ': started orvelta-network-vuzovur.service$' '$OUT/watch.stdout'"
  start_gap_ms 1 2 >"$OUT/gap"
  # Nothing of the hung start is left.
  pgrep -x sleep >"$OUT/sleeps" || :
  stop_watch
}

. "$(dirname "$0")/lib.sh"

watch_inner runs

lost='No connected network interface any more (last: veth0)'
expect_eq "no second start while the first hangs" 1 "$(cat "$OUT/during")"
expect_eq "the starts" "systemctl start --no-block orvelta-network-vuzovur.service
systemctl start --no-block orvelta-network-vuzovur.service" "$(cat "$OUT/calls")"
expect_eq "the hung start, said" "$lost: systemctl start --no-block orvelta-network-vuzovur.service did not end within 30 s and was killed" \
  "$(cat "$OUT/watch.stderr")"
expect_eq "the watcher's standard output" "$WATCH_OPENING
Connected: veth0
$lost; the start before is still running, a new one follows it
$lost: started orvelta-network-vuzovur.service
Stopped by SIGTERM" "$(cat "$OUT/watch.stdout")"
gap=$(cat "$OUT/gap")
echo "from the hung start to the next: $gap ms (the limit: 30000)"
# Only the lower bound is a verdict: a busy host may make it later. The
# stand-in's clock starts after the watcher's (its shell and date start
# first), and a busy host can delay the first one by seconds more than the
# second: the bound leaves 5 s for that, and still tells the limit from a
# retry's 5 s or none.
if [ "$gap" -lt 25000 ]; then
  fail "the next start came after $gap ms, before the 30 s limit"
fi
expect_eq "the hung stand-in, killed" "" "$(cat "$OUT/sleeps")"
expect_eq "a clean stop" 0 "$(cat "$OUT/watch.status")"
finish
