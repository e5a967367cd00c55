#!/bin/sh
# Faults in a pass that finds its interface connected at once.

# In each sandbox, before its runs: reset_state puts the box back into
# the pass's starting state before every run.
# shellcheck disable=SC2317 # run in the sandbox by the faults harness
setup() {
  ip link add veth0 type veth peer name veth1
  ip addr add 192.0.2.1/24 dev veth0
  ip link set veth0 up
  reset_state() { :; }
}

. "$(dirname "$0")/lib.sh"
needs_links

quiet_tool rmmod 'exit 0'
quiet_tool modprobe 'exit 0'
quiet_tool service 'exit 0'
quiet_tool reboot 'exit 0'
config '{"reboottries": 2, "reloadtries": 2, "initialwaittries": 2, "sleeptime": 1, "reboot": true}'
faults_pass "${FAULTS_MODE:-errors}" setup

expect_eq "reference exit status" 0 "$(cat "$RUNS/ref.status")"
expect_eq "reference stderr" "" "$(cat "$RUNS/ref.stderr")"
expect_records runs/ref <<RECORDS
$(expected_start 0 reboot)
INFO Found physical interface [veth0].
INFO Detected connected network interface on load
RECORDS
faults_report connected
finish
