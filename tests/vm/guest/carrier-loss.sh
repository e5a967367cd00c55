# shellcheck shell=sh
# shellcheck disable=SC2154 # nic, slow, log and current: the guest library's
# The carrier-loss scenarios' library, sourced by the guest's runner (run;
# lib.sh gives say, result, step, adapter, configured, watcher, log, slow,
# nic):
#
#   carrier-loss-networkd          systemd-networkd, static address
#   carrier-loss-networkmanager    NetworkManager, its default DHCP profile
#   carrier-loss-ifupdown-static   ifupdown, allow-hotplug, a static address,
#   carrier-loss-ifupdown-dhcp     then DHCP (one boot)
#
# The adapter is up and configured by the boot's stack, the link watcher runs
# under its shipped unit (carrier_loss_setup); the host takes the carrier away
# (QEMU's monitor, set_link, asked for by a "VMTEST carrier-request N off|on"
# marker). Written down: which addresses stay 5, 30 and 60 s after the
# carrier went, whether a pass under the shipped unit then sees the loss, and
# whether the watcher started a pass or said that it started none. The
# scenario passes when that is what the checker's "carrier loss:" line said
# before the fault.
#
# Where the stack keeps an address, the same boot then carries on with the
# setting that makes it drop them (scenario SCENARIO-fixed): networkd with
# LinkLocalAddressing=no, ifupdown with ifplugd watching the adapter. There
# the checker must say "seen", the pass must see the loss, the watcher must
# start a pass, and the address must come back with the carrier.
#
# The adapter is the e1000e one, loaded with IntMode=1 (MSI) on these boots
# (the layer e1000e-msi): under MSI-X, QEMU's e1000e model does not pass
# set_link on to the running guest (no "NIC Link is Down"); with MSI it does.

# address_kinds: the adapter's addresses by kind, e.g. "IPv4, IPv6, fe80",
# or "none" (IPv6 is any IPv6 address but a link-local one: QEMU's router
# advertisements give a SLAAC one).
address_kinds() {
  ip -o addr show dev "$nic" 2>/dev/null | awk '
    $3 == "inet" { v4 = 1 }
    $3 == "inet6" && $4 ~ /^fe80:/ { ll = 1 }
    $3 == "inet6" && $4 !~ /^fe80:/ { v6 = 1 }
    END {
      s = ""
      if (v4) s = "IPv4"
      if (v6) s = s (s == "" ? "" : ", ") "IPv6"
      if (ll) s = s (s == "" ? "" : ", ") "fe80"
      print (s == "" ? "none" : s)
    }'
}

# wait_for_carrier 0|1: the adapter's carrier, as the kernel has it, is that.
wait_for_carrier() {
  i=0
  while [ "$(cat "/sys/class/net/$nic/carrier" 2>/dev/null || :)" != "$1" ] && [ "$i" -lt $((600 * slow)) ]; do
    sleep 0.1
    i=$((i + 1))
  done
  [ "$(cat "/sys/class/net/$nic/carrier" 2>/dev/null || :)" = "$1" ]
}

# carrier STATE: asks the host for the carrier on or off and waits until the
# guest has it so.
requests=0
carrier() {
  requests=$((requests + 1))
  step "carrier $1 (request $requests)"
  say "carrier-request $requests $1"
  if [ "$1" = on ]; then wait_for_carrier 1; else wait_for_carrier 0; fi
}

# carrier_prediction: the checker's line for the adapter, in line; its
# verdict ("seen", "not seen" or what is wrong) in predicted.
carrier_prediction() {
  step "run the checker"
  mkdir -p /run/orvelta-vm
  orvelta-network-vuzovur-checkconf >/run/orvelta-vm/checker.out 2>/run/orvelta-vm/checker.err || :
  sed 's/^/VMTEST checker stdout: /' /run/orvelta-vm/checker.out >/dev/ttyS0
  sed 's/^/VMTEST checker stderr: /' /run/orvelta-vm/checker.err >/dev/ttyS0
  line=$(grep "^carrier loss: $nic: " /run/orvelta-vm/checker.out || :)
  case $line in
    "carrier loss: $nic: seen "*) predicted=seen ;;
    "carrier loss: $nic: not seen "*) predicted="not seen" ;;
    *) predicted="no line 'carrier loss: $nic: ...' from the checker" ;;
  esac
}

# at SECONDS: sleeps until SECONDS after the carrier went (lost).
at() {
  now=$(date +%s.%N)
  pause=$(echo "$lost $1 $now" | awk '{ d = $1 + $2 - $3; printf "%.2f", (d > 0 ? d : 0) }')
  sleep "$pause"
}

# loss STACK: one carrier loss, measured; sets seen (yes, no or unknown),
# watched (started, no pass started, or nothing), back (yes or no) and row.
loss() {
  starts_before=$(watcher | grep -c ': started orvelta-network-vuzovur.service' || :)
  quiet_before=$(watcher | grep -c ': no pass started$' || :)
  say "carrier-loss $current: before the loss: $(ip -o addr show dev "$nic" | awk '{ printf "%s ", $4 }')"
  carrier off
  lost=$(date +%s.%N)
  at 5
  at5=$(address_kinds)
  at 30
  at30=$(address_kinds)
  at 60
  at60=$(address_kinds)
  say "carrier-loss $current: at +60 s: $(ip -o addr show dev "$nic" | awk '{ printf "%s ", $4 }')"
  starts=$(($(watcher | grep -c ': started orvelta-network-vuzovur.service' || :) - starts_before))
  quiet=$(($(watcher | grep -c ': no pass started$' || :) - quiet_before))
  # A stack that takes the addresses away a few seconds after the carrier:
  # first the watcher's "no pass started", then the start when they are gone.
  watched=nothing
  [ "$quiet" = 0 ] || watched="no pass started"
  [ "$starts" = 0 ] || watched="started"
  watcher | tail -n 6 | sed 's/^/VMTEST watcher: /' >/dev/ttyS0
  step "a pass under the shipped unit"
  pass_ended
  systemctl reset-failed orvelta-network-vuzovur.service 2>/dev/null || :
  rm -f "$log"
  systemctl start orvelta-network-vuzovur.service || :
  sed 's/^/VMTEST log: /' "$log" >/dev/ttyS0 || :
  seen=unknown
  if grep -q 'Detected connected network interface on load$' "$log"; then
    seen=no
  elif grep -q 'No connected network interface detected after' "$log"; then
    seen=yes
  fi
  carrier on
  step "$nic configured again after the carrier came back"
  back=no
  if wait_until 1200 configured "$nic"; then back=yes; fi
  row="$1 | $at5 | $at30 | $at60 | $seen | $watched"
  say "carrier-loss-table $row | back: $back"
}

# judge_default: the default's verdict: what the checker predicted.
judge_default() {
  case "$predicted:$seen:$watched" in
    "seen:yes:started" | "not seen:no:no pass started")
      result "$current" PASS "$row; checker: $line" ;;
    seen:* | "not seen:"*)
      result "$current" FAIL "$row; but the checker said: $line" ;;
    *) result "$current" FAIL "$row; $predicted" ;;
  esac
}

# judge_fixed SETTING: the setting's verdict: the loss seen, a pass started,
# the address back with the carrier, and the checker saying so beforehand.
judge_fixed() {
  if [ "$seen:$watched:$back" != "yes:started:yes" ]; then
    result "$current" FAIL "with $1: $row, back with the carrier: $back"
  elif [ "$predicted" != seen ]; then
    result "$current" FAIL "with $1: $row; but the checker said: $line"
  else
    result "$current" PASS "with $1: $row, back with the carrier; checker: $line"
  fi
}

# settle: waits until the stack has configured the adapter again.
settle() {
  wait_until 1200 configured "$nic"
}

# prediction_and_loss STACK: the checker's line, then one loss.
prediction_and_loss() {
  # RAs from QEMU's user network: the SLAAC address comes within seconds of
  # the link; the table is about the addresses a box has.
  sleep 5
  carrier_prediction
  loss "$1"
}

# fixed_loss STACK SETTING: a SCENARIO-fixed scenario, once SETTING (in
# words) is applied: the adapter configured again, the checker's line, one loss,
# the verdict.
fixed_loss() {
  step "$nic configured with $2"
  settle
  say "carrier-loss $current: with $2: $(ip -o addr show dev "$nic" | awk '{ printf "%s ", $4 }')"
  prediction_and_loss "$1, $2"
  judge_fixed "$2"
}

# ifplugd_watching: ifplugd watching the adapter, as a reboot would have it
# (enabled, INTERFACES set); once started, it stays.
ifplugd_watching() {
  # shellcheck disable=SC2034 # the scenario's, for fixed_loss
  setting="ifplugd (INTERFACES=\"$nic\", enabled)"
  ! ifplugd -c -i "$nic" >/dev/null 2>&1 || return 0
  step "ifplugd watching $nic"
  sed -i "s/^INTERFACES=.*/INTERFACES=\"$nic\"/" /etc/default/ifplugd
  timeout $((60 * slow)) systemctl enable ifplugd.service
  # Its unit's start job would wait for this boot's start-up, which waits
  # for this scenario: the daemon started as its init script starts it.
  # shellcheck disable=SC1091 # the guest's own file
  . /etc/default/ifplugd
  # With -w it exits 2 once it saw the link beat.
  status=0
  # shellcheck disable=SC2086 # one argument per word, as the init script has it
  timeout $((60 * slow)) ifplugd -i "$nic" $ARGS || status=$?
  [ "$status" != 124 ] || say "carrier-loss $current: ifplugd's start hung"
  i=0
  while ! ifplugd -c -i "$nic" >/dev/null 2>&1 && [ "$i" -lt $((300 * slow)) ]; do
    sleep 0.1
    i=$((i + 1))
  done
  ifplugd -c -i "$nic" >/dev/null 2>&1
}

# ifupdown_as METHOD: the adapter's stanza "inet METHOD" (dhcp, or static
# with its address), taken down and up again by ifupdown.
ifupdown_as() {
  step "ifupdown: $nic by $1"
  ifdown "$nic"
  if [ "$1" = dhcp ]; then
    sed -i "s/^iface $nic inet static\$/iface $nic inet dhcp/; /^ *address /d" /etc/network/interfaces
  else
    sed -i "s|^iface $nic inet dhcp\$|iface $nic inet static\\n  address $VM_ADDRESS/24|" /etc/network/interfaces
  fi
  ifup "$nic"
  settle
  pass_ended
}

# carrier_loss_setup: the boot's setup: a pass that only looks (one probe,
# "Detected connected network interface on load" or not; no reload, no
# reboot), and the watcher under its unit.
carrier_loss_setup() {
  printf '{"reboottries": 1, "reloadtries": 0, "initialwaittries": 1, "sleeptime": 1000, "reboot": false}' \
    >/etc/orvelta-network-vuzovur.conf
  start_watcher
}
