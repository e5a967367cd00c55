#!/bin/sh
# The link watcher when systemctl fails: the first start exits 1, which is
# said once, with the tries to come; the next try, 5 s later while the box
# is still without a connected interface, works and says so.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by watch_inner
runs() {
  # shellcheck disable=SC2016 # expanded where it runs
  fake_systemctl_with '[ "$n" -gt 1 ] || exit 1'
  ip addr del 192.0.2.1/24 dev veth0
  wait_starts 1
  wait_for "the second try" "[ \"\$(starts)\" -ge 2 ]" 15
  wait_for "the try said" "grep -q 'started orvelta-network-vuzovur.service (try 2)' '$OUT/watch.stdout'"
  start_gap_ms 1 2 >"$OUT/gap"
  stop_watch
}

. "$(dirname "$0")/lib.sh"

watch_inner runs

lost='No connected network interface any more (last: veth0)'
expect_eq "the starts" "systemctl start --no-block orvelta-network-vuzovur.service
systemctl start --no-block orvelta-network-vuzovur.service" "$(cat "$OUT/calls")"
expect_eq "the failure, said once" "$lost: systemctl start --no-block orvelta-network-vuzovur.service exited with code 1; trying again after 5 s, 30 s, then every 2 min while no interface is connected" \
  "$(cat "$OUT/watch.stderr")"
expect_eq "the watcher's standard output" "$WATCH_OPENING
$lost: started orvelta-network-vuzovur.service (try 2)
Stopped by SIGTERM" "$(cat "$OUT/watch.stdout")"
gap=$(cat "$OUT/gap")
echo "from the failed start to the next try: $gap ms (5000 asked)"
# Only the lower bound is a verdict: a busy host may make it later.
if [ "$gap" -lt 4900 ]; then
  fail "the next try came after $gap ms, before the 5 s backoff"
fi
expect_eq "a clean stop" 0 "$(cat "$OUT/watch.status")"
finish
