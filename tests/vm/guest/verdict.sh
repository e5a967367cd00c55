# shellcheck shell=sh
# The repair verdict of the VM test, sourced by the guest's scenario and by
# the host's verdict_test.sh (which stubs systemctl, journalctl and ip):
#
#   check_repaired LOG COUNTER NIC VPN_BEFORE [MODULE]
#
# prints "PASS cycle N" when the pass at LOG, reloading MODULE (e1000e when
# not given), brought NIC back in its repair
# cycle N, within its reloadtries, and ended well, else the first thing
# missing. (Which cycle is the host's speed as much as the stack's: a busy
# host may need a second one; the scenario reports it.) VPN_BEFORE is the
# VPN client's invocation id before the pass; the pass must have restarted it.

# The adapter's address under every stack (QEMU's user network leases it too).
VM_ADDRESS=10.0.2.15

# configured NIC: NIC has its IPv4 address.
configured() { ip -o -4 addr show dev "$1" 2>/dev/null | grep -q " $VM_ADDRESS/"; }

# last_cycle LOG: the number of the pass's last reload cycle, empty for none.
last_cycle() {
  sed -n 's/.*attempting to reload drivers (\([0-9]*\)\/[0-9]*)$/\1/p' "$1" | tail -n 1
}

# cycles LOG: the pass's reloadtries, as its cycle records give them.
cycles() {
  sed -n 's/.*attempting to reload drivers ([0-9]*\/\([0-9]*\))$/\1/p' "$1" | tail -n 1
}

check_repaired() {
  for record in "INFO orvelta_network_vuzovur - Unloaded \\[${5:-e1000e}\\]\\.\$" \
    "INFO orvelta_network_vuzovur - Loaded \\[${5:-e1000e}\\]\\.\$" \
    'INFO orvelta_network_vuzovur - Detected a connected network interface after fix!$' \
    'INFO orvelta_network_vuzovur -  - Service orvelta-vpn-client restarted successfully$'; do
    grep -q "$record" "$1" || {
      echo "no record matching '$record'"
      return 0
    }
    # The unit's own output, not only a file someone could have left there.
    journalctl -q -o cat -u orvelta-network-vuzovur.service | grep -q "$record" || {
      echo "the journal has no record matching '$record'"
      return 0
    }
  done
  cycle=$(last_cycle "$1")
  tries=$(cycles "$1")
  if [ -z "$cycle" ] || [ "$cycle" -gt "$tries" ]; then
    echo "repaired in cycle ${cycle:-none}, not within ${tries:-no} reloadtries"
    return 0
  fi
  configured "$3" || {
    echo "$3 is not configured again"
    return 0
  }
  result=$(systemctl show -P Result orvelta-network-vuzovur.service)
  [ "$result" = success ] || {
    echo "the unit's result is $result"
    return 0
  }
  [ ! -e "$2" ] || {
    echo "a counter file is there"
    return 0
  }
  [ "$(systemctl show -P InvocationID orvelta-vpn-client.service)" != "$4" ] || {
    echo "the VPN client was not restarted"
    return 0
  }
  echo "PASS cycle $cycle"
}
