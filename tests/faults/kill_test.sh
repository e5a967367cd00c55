#!/bin/sh
# SIGKILL at every call of a reboot pass: the counter file holds the old count
# (1) or the new one (2), never anything else, and the next run counts on.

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

quiet_tool reboot 'exit 0'
config '{"reboottries": 3, "reloadtries": 0, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
counter_may_hold 1 2
faults_pass kill setup

expect_eq "reference exit status" 0 "$(cat "$RUNS/ref.status")"
expect_eq "reference counter" 2 "$(cat "$RUNS/ref.reboots")"
faults_report kill
finish
