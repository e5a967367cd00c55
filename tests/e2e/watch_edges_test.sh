#!/bin/sh
# The link watcher against veth links: a loss (address removed, link down,
# the last IPv6 address removed) starts exactly one pass; a return starts
# nothing; a loss while a pass holds its lock starts nothing; a link that
# stays down across many changes starts nothing more; a flapping link starts
# one pass, and none while that pass runs. The stand-in systemctl
# records each start.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by watch_inner
runs() {

  # 1. The address goes: one start.
  ip addr del 192.0.2.1/24 dev veth0
  wait_starts 1
  wait_watch_idle
  starts >"$OUT/loss"

  # 2. It comes back: nothing.
  ip addr add 192.0.2.1/24 dev veth0
  wait_watch_idle
  starts >"$OUT/return"

  # 3. The link goes down, with its address: one more start.
  ip link set veth0 down
  wait_starts 2
  wait_watch_idle
  starts >"$OUT/down"
  ip link set veth0 up

  # 4. A pass holds the lock: the loss is said, nothing is started.
  hold_pass_lock
  echo "$HOLDER" >"$OUT/holder"
  ip addr del 192.0.2.1/24 dev veth0
  wait_for "the running pass named" "grep -q 'a pass is running' '$OUT/watch.stdout'"
  wait_watch_idle
  starts >"$OUT/held"
  release_pass_lock

  # 5. Back, lost again with no pass running: one start; then many changes
  # while it stays down (addresses on the down peer, veth0 up and down without
  # an address, another pair made and removed): nothing more. A return and a
  # loss after them start exactly one, so every change before was handled.
  return_and_lose 3
  i=0
  while [ "$i" -lt 30 ]; do
    ip addr add "10.1.$i.1/24" dev veth1
    ip link set veth0 down
    ip link set veth0 up
    i=$((i + 1))
  done
  ip link add veth2 type veth peer name veth3
  ip addr add 10.2.0.1/24 dev veth2
  ip link del veth2
  ip addr flush dev veth1
  wait_watch_idle
  starts >"$OUT/stays_down"
  return_and_lose 4
  wait_watch_idle
  starts >"$OUT/after_down"

  # 6. The last address is an IPv6 one: its removal is a loss too.
  ip -6 addr add 2001:db8::1/64 dev veth0 nodad
  wait_watch_idle
  ip -6 addr del 2001:db8::1/64 dev veth0
  wait_starts 5
  wait_watch_idle
  starts >"$OUT/ipv6"
  grep -vc '^Connected: ' "$OUT/watch.stdout" >"$OUT/ipv6.lines"

  # 7. A flapping link: the start runs a "pass" that holds the lock, as the
  # real unit would; ten losses while it runs start nothing, and the first
  # loss after it is one start again.
  fake_systemctl_pass
  return_and_lose 6
  i=0
  while [ "$i" -lt 10 ]; do
    ip addr add 192.0.2.1/24 dev veth0
    wait_watch_idle
    ip addr del 192.0.2.1/24 dev veth0
    wait_watch_idle
    i=$((i + 1))
  done
  wait_watch_idle
  end_fake_pass
  starts >"$OUT/flapping"
  return_and_lose 7
  wait_watch_idle
  starts >"$OUT/after_flapping"
  stop_watch
}

. "$(dirname "$0")/lib.sh"
needs_links

watch_inner runs

start_line='No connected network interface any more (last: veth0): started orvelta-network-vuzovur.service'
expect_eq "1. a lost address: one start" 1 "$(cat "$OUT/loss")"
expect_eq "2. a return: nothing" 1 "$(cat "$OUT/return")"
expect_eq "3. a link down: one start" 2 "$(cat "$OUT/down")"
expect_eq "4. a loss while a pass runs: nothing" 2 "$(cat "$OUT/held")"
expect_eq "5. down across many changes: nothing" 3 "$(cat "$OUT/stays_down")"
expect_eq "5. the loss after them: one start" 4 "$(cat "$OUT/after_down")"
expect_eq "6. the last IPv6 address: one start" 5 "$(cat "$OUT/ipv6")"
expect_eq "7. flapping while the pass runs: nothing" 6 "$(cat "$OUT/flapping")"
expect_eq "7. the loss after the pass: one start" 7 "$(cat "$OUT/after_flapping")"
expect_eq "the starts" "$(for _ in 1 2 3 4 5 6 7; do
  echo 'systemctl start --no-block orvelta-network-vuzovur.service'
done)" "$(cat "$OUT/calls")"
# One line per start or held loss, and one per return, none per change.
expect_eq "the returns said, nothing else" "" "$(grep -v -e '^Connected: veth0$' -e '^No connected network interface any more' \
  -e 'watching link and address changes' -e '^Stopped by SIGTERM$' "$OUT/watch.stdout")"
expect_eq "a clean stop, said last" "0 Stopped by SIGTERM" "$(cat "$OUT/watch.status") $(tail -n 1 "$OUT/watch.stdout")"
[ "$(grep -c '^Connected: veth0$' "$OUT/watch.stdout")" -ge 3 ] || fail "fewer than three returns said"
grep -v -e '^Connected: ' -e '^Stopped by SIGTERM$' "$OUT/watch.stdout" >"$OUT/losses.stdout"
expect_eq "the watcher's standard output" "$WATCH_OPENING
$start_line
$start_line
No connected network interface any more (last: veth0); a pass is running (PID $(cat "$OUT/holder")), none started
$start_line
$start_line
$start_line" "$(head -n "$(cat "$OUT/ipv6.lines")" "$OUT/losses.stdout")"
# Row 7: its two starts, and between them only losses that found the pass.
tail -n "+$(($(cat "$OUT/ipv6.lines") + 1))" "$OUT/losses.stdout" >"$OUT/flapping.stdout"
expect_eq "7. the first and last lines" "$start_line
$start_line" "$(sed -n '1p;$p' "$OUT/flapping.stdout")"
expect_eq "7. the lines between" "" "$(sed '1d;$d' "$OUT/flapping.stdout" |
  grep -v '^No connected network interface any more (last: veth0); a pass is running (PID [0-9]*), none started$' || :)"
if [ "$(grep -c 'a pass is running' "$OUT/flapping.stdout")" -lt 1 ]; then
  fail "7. no loss met the running pass"
fi
expect_eq "the watcher's standard error" "" "$(cat "$OUT/watch.stderr")"
finish
