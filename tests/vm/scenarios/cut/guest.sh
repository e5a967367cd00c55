# shellcheck shell=sh
# shellcheck disable=SC2154 # slow, log: the guest's runner and library
# The control file's inode read and all before the pass committed now, so
# that its flush later commits nothing but its own block.
step "commit before the pass"
cat /var/lib/orvelta-network-checker/flushed >/dev/null
sync
# The stand-in reboot resets the guest once the count is stored.
step "start the pass"
systemctl start --no-block orvelta-network-vuzovur.service
say "waiting for the reset"
i=0
while [ "$i" -lt $((300 * slow)) ] && { [ "$i" -lt 3 ] ||
  [ "$(systemctl is-active orvelta-network-vuzovur.service || :)" = activating ]; }; do
  sleep 1
  i=$((i + 1))
done
sed 's/^/VMTEST log: /' "$log" >/dev/ttyS0 || :
result "$current" FAIL "the pass ended (or ran 300 s) without the reset"
