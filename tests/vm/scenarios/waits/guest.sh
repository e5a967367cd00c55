# shellcheck shell=sh
# shellcheck disable=SC2154 # nic, log, counter, sleeptime, slow: the guest's runner and library
# The watcher under its unit: for each initial wait, the fault twice, from
# the fault to the VPN client restarted (the pass's record of it); then a
# 10 s blip, and the reloads it caused. The pass runs under the unit the
# watcher starts.
start_watcher
watcher_on_failure
wait_values=$(sed -n 's/.*orvelta\.waits=\([0-9,]*\).*/\1/p' /proc/cmdline | tr , ' ')
faults=$(sed -n 's/.*orvelta\.faults=\([0-9]*\).*/\1/p' /proc/cmdline)
table=
for waits in ${wait_values:-10 5 3 2}; do
  printf '{"reboottries": 1, "reloadtries": 3, "initialwaittries": %s, "sleeptime": %s, "reboot": false}' \
    "$waits" "$sleeptime" >/etc/orvelta-network-vuzovur.conf
  times=
  run=1
  while [ "$run" -le "${faults:-2}" ]; do
    step "initialwaittries $waits, fault $run"
    systemctl reset-failed orvelta-network-vuzovur.service 2>/dev/null || :
    vpn_before=$(systemctl show -P InvocationID orvelta-vpn-client.service)
    rm -f "$log"
    faulted=$(date +%s.%N)
    ip addr flush dev "$nic"
    ip link set "$nic" down
    pass_started
    pass_ended
    verdict=$(check_repaired "$log" "$counter" "$nic" "$vpn_before")
    [ "${verdict#PASS cycle }" != "$verdict" ] || {
      result "$current" FAIL "initialwaittries $waits, fault $run: $verdict"
      systemctl poweroff
      exit 0
    }
    restarted=$(record_time 'Service orvelta-vpn-client restarted successfully')
    times="$times $(difference "$faulted" "$(seconds "$restarted")")"
    run=$((run + 1))
  done
  step "initialwaittries $waits, a 10 s blip"
  systemctl reset-failed orvelta-network-vuzovur.service 2>/dev/null || :
  rm -f "$log"
  ip link set "$nic" down
  pass_started
  sleep 10
  ip link set "$nic" up
  pass_ended
  reloads=$(grep -c 'INFO orvelta_network_vuzovur - Unloaded \[e1000e\]\.$' "$log" || :)
  i=0
  while ! configured "$nic" && [ "$i" -lt $((600 * slow)) ]; do
    sleep 0.1
    i=$((i + 1))
  done
  configured "$nic"
  # shellcheck disable=SC2086 # one figure per word
  mean=$(printf '%s\n' $times | awk '{ t += $1 } END { printf "%.1f", t / NR }')
  say "waits initialwaittries $waits: fault to VPN client restarted$times s (mean $mean s); 10 s blip: $reloads reload(s)"
  table="$table; initialwaittries $waits: mean $mean s, blip $reloads reload(s)"
done
result "$current" PASS "${table#; }"
