#!/bin/sh
# Faults in a pass that ends in a reboot: the counter file holds 1 before it
# and must hold 1 or 2 after it, whatever fails (or be removed, when the
# reboot itself fails).

# In each sandbox, before its runs: reset_state puts the box back into
# the pass's starting state before every run.
# shellcheck disable=SC2317 # run in the sandbox by the faults harness
setup() {
  reset_state() {
    mkdir -p "$DATA_DIR"
    printf 1 >"$DATA_DIR/reboots"
  }
}

. "$(dirname "$0")/lib.sh"

quiet_tool rmmod 'exit 0'
quiet_tool modprobe 'exit 0'
quiet_tool service 'exit 0'
quiet_tool reboot 'exit 0'
config '{"reboottries": 3, "reloadtries": 0, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
counter_may_hold 1 2
faults_pass "${FAULTS_MODE:-errors}" setup

expect_eq "reference exit status" 0 "$(cat "$RUNS/ref.status")"
expect_eq "reference stderr" "" "$(cat "$RUNS/ref.stderr")"
expect_eq "reference counter" 2 "$(cat "$RUNS/ref.reboots")"
expect_records runs/ref <<RECORDS
$(expected_until_repair 0 reboot)
WARN Error while finding the physical interface.
INFO Network interface still not detected
INFO Attempting to reboot (2/3)
INFO  - Rebooting
RECORDS
faults_report reboot
finish
