# shellcheck shell=sh
# shellcheck disable=SC2154 # nic, log, counter, sleeptime, slow: the guest's runner and library
start_watcher
watcher_on_failure
# 1. Reaction: 20 losses (the link set down), each answered by a pass
# that only looks (no wait, no reload), from the loss to its banner.
printf '{"reboottries": 1, "reloadtries": 0, "initialwaittries": 0, "sleeptime": 1000, "reboot": false}' \
  >/etc/orvelta-network-vuzovur.conf
reactions=
n=1
while [ "$n" -le 20 ]; do
  step "loss $n of 20: a pass starts"
  # Twenty passes in a minute would meet systemd's start limit (5 in
  # 10 s); in the field a pass lasts its initial wait, and none starts
  # while one runs.
  systemctl reset-failed orvelta-network-vuzovur.service 2>/dev/null || :
  rm -f "$log"
  lost=$(date +%s.%N)
  ip link set "$nic" down
  pass_started
  step "loss $n of 20: the pass ends"
  pass_ended
  banner=$(record_time 'INFO orvelta_network_vuzovur - Orvelta Network Vuzovur, version')
  [ -n "$banner" ]
  reactions="$reactions $(difference "$lost" "$(seconds "$banner")")"
  step "loss $n of 20: the link back"
  ip link set "$nic" up
  wait_until 600 configured "$nic"
  step "loss $n of 20: the watcher sees the return"
  i=0
  until [ "$(watcher | grep -c "^Connected: $nic\$" || :)" -ge "$n" ] || [ "$i" -ge $((300 * slow)) ]; do
    sleep 0.1
    i=$((i + 1))
  done
  [ "$(watcher | grep -c "^Connected: $nic\$" || :)" -ge "$n" ]
  n=$((n + 1))
done
# shellcheck disable=SC2086 # one figure per word
reaction=$(printf '%s\n' $reactions | sort -n | awk '{ v[NR] = $1 } END { printf "median %.2f s, max %.2f s", (v[10] + v[11]) / 2, v[NR] }')
say "watch reaction over 20 losses: $reaction (each:$reactions)"
starts=$(watcher | grep -c ': started orvelta-network-vuzovur.service$' || :)
# 2. Time to repair with the watcher: from the fault (address gone, link
# down) to the address back, the pass's initial wait at the shipped 2
# cycles, then at 10, of 10 s each.
mttr=
for waits in 2 10; do
  step "repair with initialwaittries $waits"
  printf '{"reboottries": 1, "reloadtries": 3, "initialwaittries": %s, "sleeptime": %s, "reboot": false}' \
    "$waits" "$sleeptime" >/etc/orvelta-network-vuzovur.conf
  vpn_before=$(systemctl show -P InvocationID orvelta-vpn-client.service)
  rm -f "$log"
  faulted=$(date +%s.%N)
  ip addr flush dev "$nic"
  ip link set "$nic" down
  pass_started
  back=
  i=0
  while [ "$(systemctl is-active orvelta-network-vuzovur.service || :)" = activating ] && [ "$i" -lt $((3000 * slow)) ]; do
    if [ -z "$back" ] && configured "$nic"; then back=$(date +%s.%N); fi
    sleep 0.1
    i=$((i + 1))
  done
  pass_ended
  [ -n "$back" ] || { configured "$nic" && back=$(date +%s.%N); }
  sed 's/^/VMTEST log: /' "$log" >/dev/ttyS0
  verdict=$(check_repaired "$log" "$counter" "$nic" "$vpn_before")
  if [ "${verdict#PASS cycle }" = "$verdict" ]; then
    result "$current" FAIL "initialwaittries $waits: $verdict"
    systemctl poweroff
    exit 0
  fi
  mttr="$mttr, initialwaittries $waits: $(difference "$faulted" "$back") s"
  say "watch time-to-repair initialwaittries $waits: $(difference "$faulted" "$back") s"
done
if [ "$starts" != 20 ]; then
  result "$current" FAIL "$starts starts for 20 losses"
else
  result "$current" PASS "reaction $reaction over 20 losses; fault to address back$mttr"
fi
