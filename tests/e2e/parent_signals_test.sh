#!/bin/sh
# shellcheck disable=SC2016 # the fake tools expand their own arguments
# A parent that ignores SIGCHLD and blocks SIGTERM before it starts the
# program: both survive exec. The pass must still wait for every command and
# reboot, and no command may inherit either.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  mkdir -p /var/lib/orvelta-network-checker
  printf 1 >/var/lib/orvelta-network-checker/reboots
  # shellcheck disable=SC2034 # read by run_pass
  WRAP="/usr/bin/timeout 60 $LAUNCH --ignore-sigchld --block-sigterm"
  run_pass odd
}

. "$(dirname "$0")/lib.sh"
needs_links
[ -n "$LAUNCH" ] || { echo "LAUNCH must name the launch helper"; exit 1; }

# Every tool notes the signals it was started with blocked.
signals='while read -r key value; do
  case $key in SigBlk:) echo "  $key $value" >>"'$OUT'/calls" ;; esac
done </proc/$$/status'
for tool in rmmod modprobe service reboot; do
  fake_tool $tool "$signals
exit 0"
done
config '{"reboottries": 3, "reloadtries": 1, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
inner runs

expect_status odd 0
expect_stderr odd ""
expect_reboots odd 2
expect_records odd <<RECORDS
$(expected_until_repair 0 reboot)
$(expected_listing)
$(expected_reload 1 1)
WARN Error while finding the physical interface.
INFO Network interface still not detected
INFO Attempting to reboot (2/3)
INFO  - Rebooting
RECORDS
zero='  SigBlk: 0000000000000000'
expect_calls <<CALLS
--- odd
$(reload_calls | while read -r call; do printf '%s\n%s\n' "$call" "$zero"; done)
reboot 
$zero
CALLS
finish
