# shellcheck shell=sh
# shellcheck disable=SC2154 # boots, counter, nic, log, slow: the guest's runner and library
# No carrier from the start (the host's monitor): boots 1 and 2, the timer's
# pass reboots; boot 3, it stops at the limit; then the host gives the
# carrier back and the timer's next pass finds the network.
say "counter at boot $boots: $(cat "$counter" 2>/dev/null || echo none)"
# A carrier here means the host's monitor failed: say so now, not after the
# boot's time limit. (The pass may be reloading the driver meanwhile.)
find_adapter
step "no carrier on $nic once it is up"
i=0
until ip -o link show dev "$nic" 2>/dev/null | grep -q '[<,]UP[,>]' || [ "$i" -ge 60 ]; do
  sleep 1
  i=$((i + 1))
done
if ip -o link show dev "$nic" 2>/dev/null | grep -q 'LOWER_UP'; then exit 1; fi
if [ "$boots" -lt 3 ]; then
  # The timer's pass reboots: the stop of this unit then is no failure.
  trap 'trap - EXIT; exit 0' TERM
  step "the timer's pass reboots"
  wait_until 3000 grep -qs "Attempting to reboot ($boots/2)$" "$log" || :
  sleep 120
  sed 's/^/VMTEST log: /' "$log" >/dev/ttyS0 || :
  result "$current" FAIL "boot $boots: no reboot"
  systemctl poweroff
  exit 0
fi
step "the timer's pass stops at the limit"
wait_until 3000 grep -qs 'Already tried maximum number of reboots (2), not trying again$' "$log"
step "the pass at the limit ends"
while [ "$(systemctl is-active orvelta-network-vuzovur.service || :)" = activating ]; do sleep 1; done
say "counter after the stop: $(cat "$counter" 2>/dev/null || echo none)"
# No reboot follows the stop while the carrier is still gone.
sleep 10
carrier on
step "the timer's next pass finds the adapter connected"
wait_until 2400 grep -q 'Detected connected network interface on load$' "$log"
while [ "$(systemctl is-active orvelta-network-vuzovur.service || :)" = activating ]; do sleep 1; done
sed 's/^/VMTEST log: /' "$log" >/dev/ttyS0
if [ "$(grep -c 'Attempting to reboot (1/2)$' "$log")" != 1 ] ||
  [ "$(grep -c 'Attempting to reboot (2/2)$' "$log")" != 1 ] ||
  [ "$(grep -c 'Already tried maximum number of reboots (2), not trying again$' "$log")" != 1 ]; then
  result "$current" FAIL "the log does not hold one attempt 1/2, one 2/2 and one stop at the limit"
elif [ "$(grep -c 'Detected connected network interface on load$' "$log")" != 1 ]; then
  result "$current" FAIL "not one pass found the network on load"
elif [ -e "$counter" ]; then
  result "$current" FAIL "the counter is there after the recovery: $(cat "$counter")"
else
  result "$current" PASS "reboots 1/2 and 2/2, the stop at the limit, then connected on load, no counter; $boots boots"
fi
