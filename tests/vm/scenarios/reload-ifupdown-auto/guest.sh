# shellcheck shell=sh
# shellcheck disable=SC2154 # sleeptime, log, nic, predicted: the guest's runner and library
config "$sleeptime" 2
predict
fault
watch_pass
unloads=$(grep -c 'INFO orvelta_network_vuzovur - Unloaded \[e1000e\]\.$' "$log" || :)
loads=$(grep -c 'INFO orvelta_network_vuzovur - Loaded \[e1000e\]\.$' "$log" || :)
cycles=$(last_cycle "$log")
if grep -q 'Detected a connected network interface after fix!$' "$log"; then
  result "$current" FAIL "repaired after all: the record 'after fix' is there"
elif configured "$nic"; then
  result "$current" FAIL "$nic has its address again"
elif [ "$cycles" != 2 ] || [ "$unloads" != 2 ] || [ "$loads" != 2 ]; then
  result "$current" FAIL "cycles ${cycles:-none}, unloads $unloads, loads $loads; 2 each expected"
elif [ "$predicted" != nothing ]; then
  result "$current" FAIL "not repaired, but the checker predicted: $predicted"
else
  result "$current" PASS "not repaired, as predicted: 2 cycles, each unloaded and loaded e1000e, no 'after fix'"
fi
