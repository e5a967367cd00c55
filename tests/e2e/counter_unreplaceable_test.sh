#!/bin/sh
# A counter path that no new count can replace: a directory left by a bad
# provisioning run (EISDIR) and a file bind-mounted onto it (EBUSY). The count
# could never be stored there, so every later pass would read 0 and reboot
# again: the pass stops with the fatal stop before the reboot, and leaves no
# temporary file beside the counter.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  data=/var/lib/orvelta-network-checker
  mkdir -p "$data/reboots"
  run_pass directory
  ls -A "$data" >"$OUT/directory.datadir"
  rm -rf "$data"
  mkdir -p "$data"
  printf 1 >"$OUT/mounted-count"
  : >"$data/reboots"
  mount --bind "$OUT/mounted-count" "$data/reboots"
  run_pass mounted
  ls -A "$data" >"$OUT/mounted.datadir"
  umount "$data/reboots"
}

. "$(dirname "$0")/lib.sh"

default_tools
config '{"reboottries": 2, "reloadtries": 0, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
inner runs

for run in directory mounted; do
  expect_status "$run" 101
  expect_eq "$run: nothing beside the counter and the lock" "lock
reboots" "$(cat "$OUT/$run.datadir")"
done
expect_stderr directory 'Failed to create reboots file: Os { code: 21, kind: IsADirectory, message: "Is a directory" }'
expect_stderr mounted 'Failed to create reboots file: Os { code: 16, kind: ResourceBusy, message: "Device or resource busy" }'
# A directory reads as no count; the mounted file's own count is read.
expect_reboots directory directory
expect_reboots mounted 1
expect_eq "mounted file's count" 1 "$(cat "$OUT/mounted-count")"
head="$(expected_start 0 reboot)"'
WARN Error while finding the physical interface.
INFO No connected network interface detected after 0 seconds, will try to repair
WARN Error while finding the physical interface.
INFO Network interface still not detected'
expect_records directory <<EOF
$head
INFO Attempting to reboot (1/2)
EOF
expect_records mounted <<EOF
$head
INFO Attempting to reboot (2/2)
EOF
# No reboot was ever started.
expect_calls <<'EOF'
--- directory
--- mounted
EOF
finish
