# shellcheck shell=sh
# shellcheck disable=SC2154 # nic, log, counter, vpn_before, figure: the guest's runner and library
# The adapter taken from its driver: the interface is gone, and the
# reload's modprobe binds it again.
step "unbind $nic from e1000e"
pci=$(basename "$(readlink -f "/sys/class/net/$nic/device")")
rm -f "$log"
echo "$pci" >/sys/bus/pci/drivers/e1000e/unbind
[ ! -e "/sys/class/net/$nic" ]
say "unbind: $pci unbound, $nic gone"
watch_pass
verdict=$(check_repaired "$log" "$counter" "$nic" "$vpn_before")
case $verdict in
  "PASS cycle "*) result "$current" PASS "${verdict#PASS }, modprobe-to-connected ${figure:-unknown}" ;;
  *) result "$current" FAIL "$verdict" ;;
esac
