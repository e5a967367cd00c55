#!/bin/sh
# The reboot counter across runs, and the two ways the data directory fails.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  run_pass run1
  run_pass run2
  run_pass run3
  run_pass run4
  rm -f /var/lib/orvelta-network-checker/reboots
  printf '5' >/var/lib/orvelta-network-checker/reboots
  run_pass above
  rm -rf /var/lib/orvelta-network-checker
  printf 'x' >/var/lib/orvelta-network-checker
  run_pass datafile
  rm -f /var/lib/orvelta-network-checker
  mkdir -p /var/lib/orvelta-network-checker
  mount --bind /var/lib/orvelta-network-checker /var/lib/orvelta-network-checker
  mount -o remount,bind,ro /var/lib/orvelta-network-checker
  run_pass readonly
  umount /var/lib/orvelta-network-checker
  rm -rf /var/lib/orvelta-network-checker
  ln -s /var/lib/nowhere /var/lib/orvelta-network-checker
  run_pass dangling
  rm -f /var/lib/orvelta-network-checker
  rm -f "$FAKEBIN/reboot"
  run_pass noreboot
}

. "$(dirname "$0")/lib.sh"

default_tools
config '{"reboottries": 2, "reloadtries": 0, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
inner runs

head="$(expected_start 0 reboot)"'
WARN Error while finding the physical interface.
INFO No connected network interface detected after 0 seconds, will try to repair
WARN Error while finding the physical interface.
INFO Network interface still not detected'

# Where the data directory is broken, the lock is too: the pass says so
# after the banner and runs on, up to the counter.
lock_warnings='datafile:Not a directory (os error 20)
readonly:Read-only file system (os error 30)
dangling:No such file or directory (os error 2)'
# pass_records RUN: the run's records without its lock warning, if it has one.
pass_records() {
  if printf '%s\n' "$lock_warnings" | grep -q "^$1:"; then
    records "$1" | sed 2d
  else
    records "$1"
  fi
}
printf '%s\n' "$lock_warnings" | while IFS=: read -r run reason; do
  expect_eq "$run lock warning" "$(expected_lock_warning "$reason")" "$(records "$run" | sed -n 2p)"
done
for run in run1 run2 run3 run4 above datafile readonly dangling noreboot; do
  expect_eq "$run first records" "$head" "$(pass_records $run | head -n 7)"
done

expect_status run1 0
expect_reboots run1 1
expect_eq "run1 tail" 'INFO Attempting to reboot (1/2)
INFO  - Rebooting' "$(records run1 | tail -n +8)"

expect_status run2 0
expect_reboots run2 2
expect_eq "run2 tail" 'INFO Attempting to reboot (2/2)
INFO  - Rebooting' "$(records run2 | tail -n +8)"

expect_status run3 0
expect_reboots run3 absent
expect_eq "run3 tail" 'INFO Already tried maximum number of reboots (2), not trying again' \
  "$(records run3 | tail -n +8)"

expect_status run4 0
expect_reboots run4 1
expect_eq "run4 tail" 'INFO Attempting to reboot (1/2)
INFO  - Rebooting' "$(records run4 | tail -n +8)"

expect_status above 0
expect_reboots above 6
expect_eq "above tail" 'INFO Attempting to reboot (6/2)
INFO  - Rebooting' "$(records above | tail -n +8)"

expect_status datafile 101
expect_stderr datafile 'Failed to create data directory: Os { code: 17, kind: AlreadyExists, message: "File exists" }'
expect_eq "datafile tail" 'INFO Attempting to reboot (1/2)' "$(pass_records datafile | tail -n +8)"

expect_status readonly 101
expect_stderr readonly 'Failed to create reboots file: Os { code: 30, kind: ReadOnlyFilesystem, message: "Read-only file system" }'
expect_eq "readonly tail" 'INFO Attempting to reboot (1/2)' "$(pass_records readonly | tail -n +8)"

# mkdir says the path exists; the check that it is a directory says why not.
expect_status dangling 101
expect_stderr dangling 'Failed to create data directory: Os { code: 2, kind: NotFound, message: "No such file or directory" }'
expect_eq "dangling tail" 'INFO Attempting to reboot (1/2)' "$(pass_records dangling | tail -n +8)"

expect_status noreboot 0
expect_stderr noreboot ""
expect_reboots noreboot absent
expect_eq "noreboot tail" 'INFO Attempting to reboot (1/2)
WARN  - Failed to reboot!' "$(records noreboot | tail -n +8)"

expect_calls <<'CALLS'
--- run1
reboot 
--- run2
reboot 
--- run3
--- run4
reboot 
--- above
reboot 
--- datafile
--- readonly
--- dangling
--- noreboot
CALLS
finish
