# shellcheck shell=sh
# shellcheck disable=SC2154 # current: the runner's, the scenario under way
# The guest's library for the scenarios of tests/vm/run.sh, sourced by the
# guest's runner (run) before the boot's scenarios: markers on the serial
# console ("VMTEST ..." for progress and figures, "VMTEST-RESULT SCENARIO
# PASS|FAIL why" for verdicts), the adapter, the checker's prediction, the
# fault, a pass under the shipped unit and the repair's verdict.
# shellcheck source=tests/vm/guest/verdict.sh
. /usr/local/lib/orvelta-vm/verdict.sh
# Every marker opens the console afresh: a hang-up of the line (a getty
# starting, say) must not swallow the rest.
say() { echo "VMTEST $*" >/dev/ttyS0; }
result() { echo "VMTEST-RESULT $*" >/dev/ttyS0; }
log=/var/log/orvelta-network-checker/orvelta-network-vuzovur.log
counter=/var/lib/orvelta-network-checker/reboots
# How much slower than a quiet host the host said it is (orvelta.slow=N):
# every wait below that only catches a hang is that much longer.
slow=$(sed -n 's/.*orvelta\.slow=\([0-9]*\).*/\1/p' /proc/cmdline)
slow=${slow:-1}

# stacks_journal: what the network stacks said in this boot, for a failure.
stacks_journal() {
  journalctl -b -q -o short-monotonic --no-pager -u systemd-networkd.service -u NetworkManager.service \
    -u networking.service -u 'ifup@*.service' | tail -n 40 | sed 's/^/VMTEST stacks: /' >/dev/ttyS0 || :
  ip addr | sed 's/^/VMTEST ip: /' >/dev/ttyS0 || :
}

# A setup step that fails ends the scenario under way (current) with FAIL
# and the step's name: set -e stops the script, the trap says why.
step=start
step() { step=$*; }
# on_exit [STATUS]: the script's exit; STATUS when a trap of its own ran first.
on_exit() {
  status=${1:-$?}
  trap - EXIT
  if [ "$status" != 0 ]; then
    stacks_journal
    result "$current" FAIL "step failed: $step (status $status)"
    systemctl poweroff
  fi
}

# seconds TIMESTAMP: an RFC 3339 time stamp as seconds since the epoch.
seconds() { date -d "$1" +%s.%N; }
# record_time TEXT: the time stamp of the log's first record ending in TEXT.
record_time() { grep -F -- "$1" "$log" | head -n 1 | cut -d' ' -f1; }
# difference FROM TO: TO - FROM in seconds, two decimals.
difference() { echo "$1 $2" | awk '{ printf "%.2f", $2 - $1 }'; }

# The shipped example's pause after a reload: the driver's load, the link's
# negotiation and a lease fit in it, also with two guests emulated at once.
sleeptime=10000
# ifupdown with DHCP needs more: see the DHCP boots' timeline.
dhcp_sleeptime=$(sed -n 's/.*orvelta\.dhcp_sleeptime=\([0-9]*\).*/\1/p' /proc/cmdline)
dhcp_sleeptime=${dhcp_sleeptime:-30000}

# config SLEEPTIME RELOADTRIES: the pass's configuration for a reload scenario.
config() {
  printf '{"reboottries": 1, "reloadtries": %s, "initialwaittries": 1, "sleeptime": %s, "reboot": false}' \
    "$2" "$1" >/etc/orvelta-network-vuzovur.conf
}

# find_adapter: the e1000e adapter's name in nic.
# adapter: finds the e1000e adapter and waits for its address from
# the boot's network stack, then reaches network-online.target (the unit's
# start would otherwise wait out the stack's wait-online with the link down,
# as the timer's first start after a boot never does) and starts the VPN
# client's stand-in.
find_adapter() {
  step "find the e1000e adapter"
  nic=
  i=0
  # udev may load the driver after this unit starts, and a pass may be
  # reloading it: the adapter can be gone for a moment at any scan.
  while [ "$i" -lt $((600 * slow)) ]; do
    scan_adapter
    if [ -n "$nic" ]; then
      # Its final name: udev renames it (ethN to ensN) after the kernel made
      # it, and a stack configures it by that name.
      udevadm settle --timeout=60 || :
      scan_adapter
      [ -z "$nic" ] || break
    fi
    sleep 0.1
    i=$((i + 1))
  done
  [ -n "$nic" ]
}

# scan_adapter: nic, the name the e1000e adapter has now.
scan_adapter() {
  nic=
  for dev in /sys/class/net/*; do
    [ "$(basename "$(readlink -f "$dev/device/driver" 2>/dev/null)")" != e1000e ] || nic=$(basename "$dev")
  done
}

adapter() {
  find_adapter
  step "$nic gets its address at boot (within $((120 * slow)) s)"
  until=$(($(date +%s) + 120 * slow))
  while ! configured "$nic" && [ "$(date +%s)" -lt "$until" ]; do
    sleep 0.5
  done
  configured "$nic"
  say "adapter $nic configured"
  step "reach network-online.target"
  systemctl start network-online.target
  step "start the VPN client"
  systemctl start orvelta-vpn-client.service
}

# predict: the checker's output before the fault, on the console; sets
# predicted to the manager its line for the adapter names, "nothing", or what
# is wrong with its output.
predict() {
  step "run the checker"
  mkdir -p /run/orvelta-vm
  checker_status=0
  orvelta-network-vuzovur-checkconf >/run/orvelta-vm/checker.out 2>/run/orvelta-vm/checker.err ||
    checker_status=$?
  sed 's/^/VMTEST checker stdout: /' /run/orvelta-vm/checker.out >/dev/ttyS0
  sed 's/^/VMTEST checker stderr: /' /run/orvelta-vm/checker.err >/dev/ttyS0
  say "checker status: $checker_status"
  read_prediction e1000e
}

# read_prediction DRIVER: sets predicted from the checker's output in
# /run/orvelta-vm (its line for nic, shown as DRIVER's): the manager that
# line names, "nothing", or what is wrong with the output; checker_line is
# the line.
read_prediction() {
  prefix="reload: $nic ($1): "
  lines=$(grep -c "^reload: $nic " /run/orvelta-vm/checker.out || :)
  checker_line=$(grep "^reload: $nic " /run/orvelta-vm/checker.out | head -n 1 || :)
  case "$lines:$checker_line" in
    "1:${prefix}brought back by systemd-networkd") predicted=systemd-networkd ;;
    "1:${prefix}brought back by NetworkManager") predicted=NetworkManager ;;
    "1:${prefix}brought back by ifupdown allow-hotplug") predicted="ifupdown allow-hotplug" ;;
    "1:${prefix}not brought back")
      if grep -q "warning: $nic: nothing configures it again" /run/orvelta-vm/checker.err; then
        predicted=nothing
      else
        predicted="no warning on standard error for $nic"
      fi
      ;;
    *) predicted="$lines line(s) for $nic on standard output" ;;
  esac
}

# fault: the address gone and the link down; the stacks do not undo it.
# (Not "nmcli device disconnect": NetworkManager then blocks the profile's
# autoconnect until someone connects it by hand, for the new device too.)
fault() {
  step "the fault"
  ip addr flush dev "$nic"
  ip link set "$nic" down
  rm -f "$log"
}

# watch_pass: starts the unit and waits for the end of its pass; back is the
# time the adapter had its address again, empty when it never did.
watch_pass() {
  step "start the pass"
  vpn_before=$(systemctl show -P InvocationID orvelta-vpn-client.service)
  systemctl start --no-block orvelta-network-vuzovur.service
  back=
  i=0
  while [ "$i" -lt $((3000 * slow)) ]; do
    if [ -z "$back" ] && configured "$nic"; then back=$(date +%s.%N); fi
    state=$(systemctl is-active orvelta-network-vuzovur.service || :)
    [ "$state" = activating ] || [ "$i" -lt 10 ] || break
    sleep 0.1
    i=$((i + 1))
  done
  step "the pass ends within $((300 * slow)) s"
  [ "$state" != activating ]
  # The pass counts any address (an IPv6 link-local one too): a lease may
  # come after its record of the connection.
  i=0
  while [ -z "$back" ] && [ "$i" -lt $((300 * slow)) ] && grep -q 'after fix!$' "$log"; do
    sleep 0.1
    if configured "$nic"; then back=$(date +%s.%N); fi
    i=$((i + 1))
  done
  step "show the pass's log"
  sed 's/^/VMTEST log: /' "$log" >/dev/ttyS0
  # The figure: from the first reload's modprobe to the address.
  loaded=$(record_time ' INFO orvelta_network_vuzovur - Loaded [e1000e].')
  figure=
  if [ -n "$back" ] && [ -n "$loaded" ]; then
    figure="$(difference "$(seconds "$loaded")" "$back") s"
    say "modprobe-to-connected $current $figure"
  fi
}

# dhcp_timeline: what the pass, ifupdown's ifup@NIC and dhclient said from a
# second before the pass's first modprobe on, in seconds from that modprobe.
dhcp_timeline() {
  loaded=$(record_time ' INFO orvelta_network_vuzovur - Loaded [e1000e].')
  [ -n "$loaded" ] || return 0
  journalctl -b -q -o short-unix --no-pager -u orvelta-network-vuzovur.service -u "ifup@$nic.service" \
    -t dhclient -t ifup -t ifdown -t kernel |
    grep -v -e ' INFO orvelta_network_vuzovur -  - ' -e 'send_packet' -e 'Failed to send' -e 'Copyright' \
      -e 'All rights' -e 'For info' -e 'Sending on' -e 'dhclient\[[0-9]*\]: *$' |
    awk -v t0="$(seconds "$loaded")" '$1 >= t0 - 1 { t = $1; $1 = ""; $2 = ""; sub(/^ +/, "")
      if ($0 ~ /DHCPDISCOVER/ && last ~ /DHCPDISCOVER/) next
      last = $0; printf "VMTEST dhcp-timeline %+.2f %s\n", t - t0, $0 }' | tail -n 60 >/dev/ttyS0 || :
}

# repaired SCENARIO MANAGER: the verdict of a scenario whose stack MANAGER
# must bring the adapter back within the pass's cycles, as the checker said.
repaired() {
  verdict=$(check_repaired "$log" "$counter" "$nic" "$vpn_before")
  case $verdict in
    "PASS cycle "*) ;;
    *)
      stacks_journal
      result "$1" FAIL "$verdict"
      return 0
      ;;
  esac
  if [ "$predicted" != "$2" ]; then
    result "$1" FAIL "repaired by $2, but the checker predicted: $predicted"
  else
    result "$1" PASS "${verdict#PASS }, modprobe-to-connected ${figure:-unknown}, checker: brought back by $2"
  fi
}

# reload MANAGER SLEEPTIME: the scenario under way, a reload on a stack
# (MANAGER) that must bring the adapter back.
reload() {
  config "$2" 3
  predict
  fault
  watch_pass
  repaired "$current" "$1"
}


# prediction: the checker's prediction for a reload scenario, taken at the
# boot's setup, while the adapter is as the stack configured it (a scenario
# before the reload may leave it broken).
prediction() {
  config "$sleeptime" 3
  predict
}

# dhcp_reload: a reload scenario under ifupdown with DHCP, its timeline, and
# when the lease came against the pass's record of the connection (which any
# address makes, an IPv6 link-local one too).
dhcp_reload() {
  reload "ifupdown allow-hotplug" "$dhcp_sleeptime"
  dhcp_timeline
  detected=$(record_time 'INFO orvelta_network_vuzovur - Detected a connected network interface after fix!')
  if [ -n "$back" ] && [ -n "$detected" ]; then
    say "ipv4-after-detected $current $(difference "$(seconds "$detected")" "$back") s"
  fi
}

# watcher: what the link watcher said in this boot.
watcher() { journalctl -b -q -o cat -u orvelta-network-vuzovur-watch.service; }

# start_watcher: the link watcher under its shipped unit, watching the
# connected adapter.
start_watcher() {
  step "start the watcher"
  systemctl start orvelta-network-vuzovur-watch.service
  i=0
  until watcher | grep -q "watching link and address changes; connected now: $nic\$" || [ "$i" -ge $((300 * slow)) ]; do
    sleep 0.1
    i=$((i + 1))
  done
  watcher | grep -q "watching link and address changes; connected now: $nic\$"
}

# wait_until TENTHS COMMAND...: runs COMMAND every 0.1 s until it succeeds,
# for TENTHS tenths of a second at most (times slow); its status is
# COMMAND's last.
wait_until() {
  _tenths=$(($1 * slow))
  shift
  _tried=0
  while ! "$@" && [ "$_tried" -lt "$_tenths" ]; do
    sleep 0.1
    _tried=$((_tried + 1))
  done
  "$@"
}

# pass_active: the pass's unit is running a pass.
pass_active() { [ "$(systemctl is-active orvelta-network-vuzovur.service || :)" = activating ]; }
pass_inactive() { ! pass_active; }

# pass_started: waits up to 30 s for a pass's banner in the log, which each
# loss removed first (an ended pass's unit may be gone already).
pass_started() {
  wait_until 300 grep -qs 'orvelta_network_vuzovur - Orvelta Network Vuzovur, version' "$log"
}

# pass_ended: waits for the end of the pass under way.
pass_ended() {
  wait_until 3000 pass_inactive
}

# watcher_on_failure: on a failure from now on, what the watcher said too.
watcher_on_failure() {
  trap 'status=$?; watcher | tail -n 20 | sed "s/^/VMTEST watcher: /" >/dev/ttyS0 || :; on_exit "$status"' EXIT
}
