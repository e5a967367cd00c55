#!/bin/sh
# shellcheck disable=SC2016 # the fake tools expand their own arguments
# Faults in a repair pass: two reload cycles, the second brings the link back,
# then the service restart.

# In each sandbox, before its runs: reset_state puts the box back into
# the pass's starting state before every run.
# shellcheck disable=SC2317 # run in the sandbox by the faults harness
setup() {
  ip link add veth0 address 02:00:00:00:00:01 type veth peer name veth1 address 02:00:00:00:00:02
  ip addr add 192.0.2.1/24 dev veth0
  reset_state() {
    ip link set veth0 down
    rm -f /var/lib/e1000e.loaded
  }
}

. "$(dirname "$0")/lib.sh"
needs_links

quiet_tool rmmod 'case "$1" in r8125) exit 1 ;; esac; exit 0'
# e1000e brings the link back the second time it is loaded.
quiet_tool modprobe "case \"\$1\" in e1000e)
  [ -e /var/lib/e1000e.loaded ] && /usr/sbin/ip link set veth0 up
  : >/var/lib/e1000e.loaded ;;
esac
exit 0"
quiet_tool service 'exit 0'
quiet_tool reboot 'exit 0'
config '{"reboottries": 2, "reloadtries": 3, "initialwaittries": 1, "sleeptime": 1, "reboot": false}'
faults_pass "${FAULTS_MODE:-sampled}" setup

expect_eq "reference exit status" 0 "$(cat "$RUNS/ref.status")"
expect_eq "reference stderr" "" "$(cat "$RUNS/ref.stderr")"
expect_records runs/ref <<RECORDS
$(expected_until_repair 1)
$(expected_listing veth)
INFO No network interface detected, attempting to reload drivers (1/3)
$(reload_records rmmod:r8125)
$(expected_listing veth)
INFO No network interface detected, attempting to reload drivers (2/3)
$(reload_records rmmod:r8125)
$(expected_repaired)
INFO Found physical interface [veth0].
RECORDS
faults_report repair
finish
