# shellcheck shell=sh
# shellcheck disable=SC2154 # log, slow, counter and current: the guest library's
# The Wi-Fi scenarios' library, sourced by the guest's runner (run; lib.sh
# gives say, result, step, config, fault, stacks_journal and check_repaired):
# the station wlan0 on a simulated radio that iwlmvm's load makes and its
# unload removes (the layer radios), connected by the boot's stack to an
# access point in the namespace "ap". The pass runs under its shipped unit
# and reloads the real iwlmvm module; see the layer's wifi-radios for what
# differs from Intel hardware.
#
# The checker's line beforehand: the checker finds adapters by their driver
# in sysfs, and this one's is mac80211_hwsim: it runs with wlan0 shown as
# iwlwifi's (checkconf-as-iwlwifi).

# shellcheck disable=SC2034 # the two pauses: the scenarios'
# The pause a Wi-Fi box needs after a reload: the supplicant's scan and
# association, then the lease (the checker's floor for Wi-Fi).
wifi_sleeptime=20000
# ifupdown's: the old interface taken down, a new supplicant and DHCP client
# started.
wifi_ifupdown_sleeptime=40000

# station: nic, the station's interface name now, found by its permanent
# address: iwd makes an interface of its own in place of the kernel's wlan0
# and names it after the radio (wlan1, then wlan2 after a reload, ...).
station() {
  nic=wlan0
  for dev in /sys/class/net/*; do
    [ "$(cat "$dev/address" 2>/dev/null)" != 02:00:00:00:01:00 ] || nic=${dev##*/}
  done
}

# associated: the station is associated with the access point.
associated() { iw dev "$nic" link 2>/dev/null | grep -q '^Connected to'; }

# wifi_adapter: wlan0 associated and configured at boot, the network online
# and the VPN client's stand-in started.
wifi_adapter() {
  station
  # The station's lease from the access point's DHCP server.
  # shellcheck disable=SC2034 # configured's (verdict.sh)
  VM_ADDRESS=10.0.3.15
  step "wlan0 gets its address at boot (within $((120 * slow)) s)"
  until=$(($(date +%s) + 120 * slow))
  while ! configured "$nic" && [ "$(date +%s)" -lt "$until" ]; do
    sleep 0.5
    station
  done
  configured "$nic" || {
    wifi_journal
    iw dev | sed 's/^/VMTEST iw: /' >/dev/ttyS0 || :
    false
  }
  associated
  say "adapter $nic associated and configured"
  step "reach network-online.target"
  systemctl start network-online.target
  step "start the VPN client"
  systemctl start orvelta-vpn-client.service
}

# wifi_predict: the checker's output before the fault, with wlan0 shown as
# iwlwifi's (above); sets predicted as predict does, and checker_line.
wifi_predict() {
  step "run the checker (wlan0 shown as iwlwifi's)"
  mkdir -p /run/orvelta-vm
  checker_status=0
  "$lib/checkconf-as-iwlwifi" "$nic" >/run/orvelta-vm/checker.out 2>/run/orvelta-vm/checker.err ||
    checker_status=$?
  sed 's/^/VMTEST checker stdout: /' /run/orvelta-vm/checker.out >/dev/ttyS0
  sed 's/^/VMTEST checker stderr: /' /run/orvelta-vm/checker.err >/dev/ttyS0
  say "checker status: $checker_status"
  # The files the checker read, for its unit tests' fixtures.
  ifindex=$(cat "/sys/class/net/$nic/ifindex")
  for file in "/run/systemd/netif/links/$ifindex" /etc/systemd/network/*.network \
    "/run/NetworkManager/devices/$ifindex" /etc/NetworkManager/system-connections/* \
    /etc/network/interfaces "/run/network/ifstate.$nic"; do
    [ ! -f "$file" ] || sed "s|^|VMTEST fixture $current $file: |" "$file" >/dev/ttyS0
  done
  # shellcheck disable=SC2012 # unit names, plain words
  ls -d /etc/systemd/system/*.wants/wpa_supplicant* /etc/systemd/system/*.wants/iwd* 2>/dev/null |
    sed "s|^|VMTEST fixture $current enabled: |" >/dev/ttyS0 || :
  read_prediction iwlwifi
}

# wifi_pass: starts the unit and waits for the end of its pass; back is when
# wlan0 had its address again, associated_at when it last became associated.
wifi_pass() {
  step "start the pass"
  vpn_before=$(systemctl show -P InvocationID orvelta-vpn-client.service)
  systemctl start --no-block orvelta-network-vuzovur.service
  back=
  associated_at=
  was_associated=no
  i=0
  while [ "$i" -lt $((3000 * slow)) ]; do
    station
    if associated; then
      [ "$was_associated" = yes ] || associated_at=$(date +%s.%N)
      was_associated=yes
    else
      was_associated=no
    fi
    if [ -z "$back" ] && configured "$nic"; then back=$(date +%s.%N); fi
    state=$(systemctl is-active orvelta-network-vuzovur.service || :)
    [ "$state" = activating ] || [ "$i" -lt 10 ] || break
    sleep 0.1
    i=$((i + 1))
  done
  step "the pass ends within $((300 * slow)) s"
  [ "$state" != activating ]
  i=0
  while [ -z "$back" ] && [ "$i" -lt $((300 * slow)) ] && grep -q 'after fix!$' "$log"; do
    sleep 0.1
    station
    if [ -z "$associated_at" ] && associated; then associated_at=$(date +%s.%N); fi
    if configured "$nic"; then back=$(date +%s.%N); fi
    i=$((i + 1))
  done
  step "show the pass's log"
  sed 's/^/VMTEST log: /' "$log" >/dev/ttyS0
  station
  # The figures: from the last modprobe (the cycle that repaired) on.
  loaded=$(grep -F ' INFO orvelta_network_vuzovur - Loaded [iwlmvm].' "$log" | tail -n 1 | cut -d' ' -f1)
  to_associated=unknown
  to_connected=unknown
  if [ -n "$loaded" ]; then
    [ -z "$associated_at" ] || to_associated="$(difference "$(seconds "$loaded")" "$associated_at") s"
    [ -z "$back" ] || to_connected="$(difference "$(seconds "$loaded")" "$back") s"
    say "modprobe-to-associated $current $to_associated"
    say "modprobe-to-connected $current $to_connected"
  fi
}

# wifi_timeline: what the pass, the radios, the supplicants, the stacks and
# the DHCP clients said from a second before the pass's first modprobe on,
# in seconds from that modprobe.
wifi_timeline() {
  loaded=$(record_time ' INFO orvelta_network_vuzovur - Loaded [iwlmvm].')
  [ -n "$loaded" ] || return 0
  journalctl -b -q -o short-unix --no-pager -u orvelta-network-vuzovur.service -t orvelta-vm-station \
    -u 'wpa_supplicant*' -u iwd.service -u systemd-networkd.service -u NetworkManager.service \
    -u 'ifup@wlan0.service' -t dhclient -t ifup -t ifdown -t wpa_supplicant -t systemd |
    grep -v -e ' INFO orvelta_network_vuzovur -  - ' -e 'send_packet' -e 'Copyright' -e 'All rights' \
      -e 'For info' -e 'Sending on' -e 'Listening on' -e 'dhclient\[[0-9]*\]: *$' |
    awk -v t0="$(seconds "$loaded")" '$1 >= t0 - 1 { t = $1; $1 = ""; $2 = ""; sub(/^ +/, "")
      printf "VMTEST wifi-timeline %s %+.2f %s\n", scenario, t - t0, $0 }' scenario="$current" |
    head -n 80 >/dev/ttyS0 || :
}

# supplicant_state: the supplicant unit's state and process of this boot.
supplicant_state() {
  systemctl show -P ActiveState,MainPID "$1" 2>/dev/null | paste -sd' ' || :
}

# wifi_journal: what the radios, the supplicants and the access point said.
wifi_journal() {
  journalctl -b -q -o short-monotonic --no-pager -t orvelta-vm-station -u 'wpa_supplicant*' -u iwd.service \
    -t wpa_supplicant -t dhclient | tail -n 40 | sed 's/^/VMTEST wifi: /' >/dev/ttyS0 || :
  tail -n 20 /run/orvelta-vm/hostapd.log 2>/dev/null | sed 's/^/VMTEST hostapd: /' >/dev/ttyS0 || :
}

# wifi_why: why wlan0 did not come back, as the supplicant's unit and the
# access point tell it.
wifi_why() {
  for unit in wpa_supplicant@wlan0.service wpa_supplicant.service iwd.service; do
    state=$(systemctl is-active "$unit" || :)
    enabled=$(systemctl is-enabled "$unit" 2>/dev/null || :)
    [ "$state:$enabled" = inactive:disabled ] || printf '%s %s (%s); ' "$unit" "$state" "$enabled"
  done
  mismatches=$(grep -c 'AP-STA-POSSIBLE-PSK-MISMATCH' /run/orvelta-vm/hostapd.log || :)
  printf 'the access point: %s association(s), %s possible PSK mismatch(es)' \
    "$(grep -c 'IEEE 802.11: associated' /run/orvelta-vm/hostapd.log || :)" "$mismatches"
}

# wifi_repaired SCENARIO MANAGER: the verdict of a scenario whose stack
# MANAGER must bring wlan0 back, as the checker said.
wifi_repaired() {
  verdict=$(check_repaired "$log" "$counter" "$nic" "$vpn_before" iwlmvm)
  case $verdict in
    "PASS cycle "*) ;;
    *)
      stacks_journal
      wifi_journal
      result "$1" FAIL "$verdict; checker: ${checker_line:-none}; $(wifi_why)"
      return 0
      ;;
  esac
  figures="modprobe-to-associated $to_associated, modprobe-to-connected $to_connected"
  if [ "$predicted" != "$2" ]; then
    result "$1" FAIL "${verdict#PASS }, $figures; repaired by $2, but the checker predicted: $predicted"
  else
    result "$1" PASS "${verdict#PASS }, $figures; checker: ${checker_line#reload: }"
  fi
}

# wifi_not_repaired SCENARIO CYCLES: the verdict of a control whose reload
# nothing repairs, as the checker said.
wifi_not_repaired() {
  unloads=$(grep -c 'INFO orvelta_network_vuzovur - Unloaded \[iwlmvm\]\.$' "$log" || :)
  loads=$(grep -c 'INFO orvelta_network_vuzovur - Loaded \[iwlmvm\]\.$' "$log" || :)
  cycles=$(last_cycle "$log")
  if grep -q 'Detected a connected network interface after fix!$' "$log"; then
    result "$1" FAIL "repaired after all: the record 'after fix' is there; checker: ${checker_line:-none}"
  elif configured "$nic"; then
    result "$1" FAIL "$nic has its address again"
  elif [ "$cycles" != "$2" ] || [ "$unloads" != "$2" ] || [ "$loads" != "$2" ]; then
    result "$1" FAIL "cycles ${cycles:-none}, unloads $unloads, loads $loads; $2 each expected"
  elif [ "$predicted" != nothing ]; then
    result "$1" FAIL "not repaired, but the checker predicted: $predicted"
  else
    result "$1" PASS "not repaired, as predicted: $2 cycles, each unloaded and loaded iwlmvm, no 'after fix'; checker: ${checker_line#reload: }"
  fi
}

# wifi_reload MANAGER SLEEPTIME: the scenario under way, a reload that
# MANAGER must repair.
wifi_reload() {
  config "$2" 3
  wifi_predict
  fault
  wifi_pass
  wifi_repaired "$current" "$1"
}

# wifi_control SLEEPTIME CYCLES: the scenario under way, a reload nothing
# repairs, in CYCLES cycles.
wifi_control() {
  config "$1" "$2"
  wifi_predict
  fault
  wifi_pass
  wifi_not_repaired "$current" "$2"
}

# wifi_connect_again: after a control, wlan0 connected as at boot (ifup by
# hand, or the supplicant started), for the boot's next scenario.
wifi_connect_again() {
  step "wlan0 connected again (within $((180 * slow)) s)"
  until=$(($(date +%s) + 180 * slow))
  while ! configured "$nic" && [ "$(date +%s)" -lt "$until" ]; do
    sleep 0.5
  done
  configured "$nic"
}
