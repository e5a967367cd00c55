#!/bin/sh
# shellcheck disable=SC2016 # the fake tools expand their own arguments
# One pass at a time: of two passes started together one repairs and the
# other only says who runs; a holder killed with SIGKILL, or a daemon that a
# restarted service leaves behind, blocks nothing.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  quick=$(cat /etc/orvelta-network-vuzovur.conf)
  ip link add veth0 type veth peer name veth1
  ip addr add 192.0.2.1/24 dev veth0

  run_pass together_a &
  run_pass together_b &
  wait
  cp "$OUT/rmmod.parent" "$OUT/together.parent"
  cp /var/log/orvelta-network-checker/orvelta-network-vuzovur.log "$OUT/together.log"

  # A holder in its initial wait, killed with SIGKILL.
  set_config '{"reboottries": 2, "reloadtries": 2, "initialwaittries": 200, "sleeptime": 100, "reboot": false}'
  env -i PATH="$FAKEBIN" "$BIN" >"$OUT/holder.stdout" 2>&1 &
  holder=$!
  echo "$holder" >"$OUT/holder.pid"
  i=0
  while ! grep -qs 'Will attempt' "$OUT/holder.stdout" && [ "$i" -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  run_pass while_held
  kill -KILL "$holder"
  wait "$holder" 2>/dev/null || :
  set_config "$quick"
  run_pass after_kill

  # The link comes back at the reload; the restart leaves its daemon behind.
  touch "$OUT/link-comes-back"
  run_pass daemon_left
  for fd in /proc/"$(cat "$OUT/daemon.pid")"/fd/*; do
    readlink "$fd"
  done >"$OUT/daemon.fds"
  run_pass after_daemon
}

. "$(dirname "$0")/lib.sh"
needs_links

# The fake rmmod notes which pass called it (its parent) and takes a moment,
# so that the two passes overlap.
fake_tool rmmod 'echo "$PPID" >"'"$OUT"'/rmmod.parent"; /bin/sleep 0.05; exit 0'
fake_tool modprobe 'case "$1" in e1000e) [ ! -e "'"$OUT"'/link-comes-back" ] || /usr/sbin/ip link set veth0 up ;; esac; exit 0'
# A service whose restart leaves a daemon running, with whatever the pass
# let it inherit.
fake_tool service '/bin/sleep 60 & echo "$!" >"'"$OUT"'/daemon.pid"; exit 0'
fake_tool reboot 'exit 0'
config '{"reboottries": 2, "reloadtries": 2, "initialwaittries": 1, "sleeptime": 100, "reboot": false}'
inner runs

busy_line() { echo "orvelta-network-vuzovur: another pass is running (PID $1); this one does nothing"; }
# The records of a pass on this box with no link, reboot false, up to its
# first cycle's listing (the veth pair's names come after lo).
no_link="$(expected_until_repair 1)
$(expected_listing)"

# 1. Started together: one ran, the other said who and did nothing.
winner=together_a loser=together_b
[ -s "$OUT/together_a.stderr" ] && winner=together_b loser=together_a
expect_status "$winner" 0
expect_stderr "$winner" ""
expect_eq "together: the winner's cycles" 2 "$(records "$winner" | grep -c 'attempting to reload drivers')"
expect_status "$loser" 0
expect_stderr "$loser" "$(busy_line "$(cat "$OUT/together.parent")")"
expect_eq "together: the loser's stdout" "" "$(cat "$OUT/$loser.stdout")"
expect_eq "together: the log holds the winner's records alone" "$(records "$winner")" \
  "$(records_in "$OUT/together.log")"
expect_eq "together: the first records" "$no_link" "$(records "$winner" | head -n 9)"
expect_eq "together: one pass's calls" "$(reload_calls && reload_calls)" "$(sed '/^--- while_held$/q' "$OUT/calls" | grep -v '^--- ')"

echo "  together: $winner ran $(records "$winner" | grep -c 'attempting to reload drivers') cycles; $loser said: $(cat "$OUT/$loser.stderr")"

# 2. While the holder lives, a pass names it; once it is killed, a pass runs.
expect_status while_held 0
expect_stderr while_held "$(busy_line "$(cat "$OUT/holder.pid")")"
expect_status after_kill 0
expect_stderr after_kill ""
expect_eq "after_kill: its cycles" 2 "$(records after_kill | grep -c 'attempting to reload drivers')"

echo "  while held: $(cat "$OUT/while_held.stderr")"
echo "  after SIGKILL: status $(cat "$OUT/after_kill.status"), $(records after_kill | grep -c 'attempting to reload drivers') cycles"

# 3. The daemon holds nothing of the pass, and the next pass runs.
expect_status daemon_left 0
expect_eq "daemon_left: the restart" "INFO  - Service orvelta-vpn-client restarted successfully" \
  "$(records daemon_left | grep 'restarted successfully')"
expect_eq "the daemon's descriptors: no lock" "" "$(grep 'orvelta-network-checker' "$OUT/daemon.fds")"
expect_status after_daemon 0
expect_stderr after_daemon ""
expect_eq "after_daemon: records" "$(expected_start 0)
INFO Found physical interface [veth0].
INFO Detected connected network interface on load" "$(records after_daemon)"
echo "  the daemon left by the restart holds $(wc -l <"$OUT/daemon.fds") descriptors, none of the pass's; the next pass: status $(cat "$OUT/after_daemon.status")"
finish
