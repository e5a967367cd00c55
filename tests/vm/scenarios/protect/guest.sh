# shellcheck shell=sh
# shellcheck disable=SC2154 # sleeptime, log, counter, nic, vpn_before, scenario_dir: the guest's runner and library
# The check can fail: with ProtectKernelModules=yes (protect.conf, a
# drop-in) every reload fails (one cycle shows it).
config "$sleeptime" 1
step "ProtectKernelModules=yes in a drop-in"
mkdir -p /run/systemd/system/orvelta-network-vuzovur.service.d
cp "$scenario_dir/protect.conf" /run/systemd/system/orvelta-network-vuzovur.service.d/protect.conf
systemctl daemon-reload
fault
watch_pass
verdict=$(check_repaired "$log" "$counter" "$nic" "$vpn_before")
if [ "${verdict#PASS cycle }" != "$verdict" ]; then
  result "$current" FAIL "the repair check passed with ProtectKernelModules=yes"
elif ! grep -q 'WARN orvelta_network_vuzovur - Failed to unload \[e1000e\]$' "$log"; then
  result "$current" FAIL "no failed unload of e1000e under ProtectKernelModules=yes"
else
  result "$current" PASS "the repair check said: $verdict"
fi
step "remove the drop-in"
rm -r /run/systemd/system/orvelta-network-vuzovur.service.d
systemctl daemon-reload
