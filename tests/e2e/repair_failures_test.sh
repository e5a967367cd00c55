#!/bin/sh
# A driver tool that cannot start stops the run; a failing service is logged.
. "$(dirname "$0")/lib.sh"

fake_tool modprobe 'exit 0'
fake_tool service 'kill -TERM $$'
fake_tool reboot 'exit 0'
config '{"reboottries": 2, "reloadtries": 3, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
inner <<'INNER'
mkdir -p /var/lib/orvelta-network-checker
printf 1 >/var/lib/orvelta-network-checker/reboots
run_pass normmod
INNER

expect_status normmod 101
expect_stderr normmod 'Failed to execute process: No such file or directory (os error 2)'
expect_reboots normmod 1
expect_records normmod <<'RECORDS'
INFO Orvelta Network Vuzovur, version 0.0.4
INFO Reboot option enabled; will reboot if we can't fix the network
INFO Will attempt to detect a connected network interface for 0 seconds
WARN Error while finding the physical interface.
INFO No connected network interface detected after 0 seconds, will try to repair
WARN Error while finding the physical interface.
INFO lo: flags=8<LOOPBACK>
      index: 1
      ether: 00:00:00:00:00:00
INFO No network interface detected, attempting to reload drivers (1/3)
RECORDS
finish
