#!/bin/sh
# The VM test's repair verdict (guest/verdict.sh) on this machine, against a
# pass's log recorded in the guest (repaired.log, from reload-networkd): it
# passes on that log as the guest found it, and each of its checks, broken
# alone, makes it fail with its own reason. systemctl, journalctl and ip are
# stubs here; nothing of this machine is read or changed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/expect.sh
. "$here/../expect.sh"
# shellcheck source=tests/vm/guest/verdict.sh
. "$here/guest/verdict.sh"

nic=ens5
log=$WORK/pass.log
counter=$WORK/reboots
journal=$WORK/journal

# The guest's commands, as the guest answered after the repair unless a row
# changes them.
# shellcheck disable=SC2317 # called by check_repaired
ip() {
  [ "$*" = "-o -4 addr show dev $nic" ] || {
    echo "ip: unexpected arguments: $*" >&2
    return 1
  }
  [ -z "$address" ] ||
    echo "3: $nic    inet $address/24 brd 10.0.2.255 scope global $nic\       valid_lft forever preferred_lft forever"
}
# shellcheck disable=SC2317
journalctl() {
  [ "$*" = "-q -o cat -u orvelta-network-vuzovur.service" ] || {
    echo "journalctl: unexpected arguments: $*" >&2
    return 1
  }
  cat "$journal"
}
# shellcheck disable=SC2317
systemctl() {
  case "$*" in
    "show -P Result orvelta-network-vuzovur.service") echo "$unit_result" ;;
    "show -P InvocationID orvelta-vpn-client.service") echo "$vpn_now" ;;
    *)
      echo "systemctl: unexpected arguments: $*" >&2
      return 1
      ;;
  esac
}

# without PATTERN FILE: FILE less its lines matching PATTERN.
without() {
  grep -v -- "$1" "$2" >"$WORK/without" || :
  mv "$WORK/without" "$2"
}

# One row per check: the change to the repaired guest, and the verdict.
while IFS='|' read -r change expected; do
  cp "$here/repaired.log" "$log"
  # The unit's standard output, in the journal, has the same lines.
  cp "$here/repaired.log" "$journal"
  address=$VM_ADDRESS
  unit_result=success
  vpn_before=vpn-before
  vpn_now=vpn-after
  rm -f "$counter"
  case $change in
    none) ;;
    no-unload-record) without 'Unloaded \[e1000e\]' "$log" ;;
    no-load-record) without ' Loaded \[e1000e\]' "$log" ;;
    no-after-fix-record) without 'after fix!$' "$log" ;;
    no-vpn-record) without 'orvelta-vpn-client restarted' "$log" ;;
    unload-not-in-journal) without 'Unloaded \[e1000e\]' "$journal" ;;
    second-cycle)
      sed 's/attempting to reload drivers (1\/3)$/attempting to reload drivers (2\/3)/' "$here/repaired.log" >"$log"
      ;;
    beyond-reloadtries)
      sed 's/attempting to reload drivers (1\/3)$/attempting to reload drivers (4\/3)/' "$here/repaired.log" >"$log"
      ;;
    no-cycle) without 'attempting to reload drivers' "$log" ;;
    no-address) address= ;;
    result-not-success) unit_result=exit-code ;;
    counter-left) printf 1 >"$counter" ;;
    vpn-not-restarted) vpn_now=$vpn_before ;;
    *)
      fail "unknown change $change"
      continue
      ;;
  esac
  expect_eq "the verdict with $change" "$expected" "$(check_repaired "$log" "$counter" "$nic" "$vpn_before")"
done <<'TABLE'
none|PASS cycle 1
no-unload-record|no record matching 'INFO orvelta_network_vuzovur - Unloaded \[e1000e\]\.$'
no-load-record|no record matching 'INFO orvelta_network_vuzovur - Loaded \[e1000e\]\.$'
no-after-fix-record|no record matching 'INFO orvelta_network_vuzovur - Detected a connected network interface after fix!$'
no-vpn-record|no record matching 'INFO orvelta_network_vuzovur -  - Service orvelta-vpn-client restarted successfully$'
unload-not-in-journal|the journal has no record matching 'INFO orvelta_network_vuzovur - Unloaded \[e1000e\]\.$'
second-cycle|PASS cycle 2
beyond-reloadtries|repaired in cycle 4, not within 3 reloadtries
no-cycle|repaired in cycle none, not within no reloadtries
no-address|ens5 is not configured again
result-not-success|the unit's result is exit-code
counter-left|a counter file is there
vpn-not-restarted|the VPN client was not restarted
TABLE
finish
