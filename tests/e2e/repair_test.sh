#!/bin/sh
# shellcheck disable=SC2016 # the fake tools expand their own arguments
# Repair cycles on the real kernel with stand-in driver tools.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  add_veth_down 192.0.2.1/24
  run_pass road
  # One repair cycle only: its reload is the one that works, and only the
  # final check sees the link back.
  ip link set veth0 down
  set_config '{"reboottries": 2, "reloadtries": 1, "initialwaittries": 1, "sleeptime": 10, "reboot": true}'
  run_pass last_reload
}

. "$(dirname "$0")/lib.sh"
needs_links

# A hung driver: reloading e1000e brings the link back.
fake_tool rmmod 'case "$1" in r8125) exit 1 ;; esac; exit 0'
fake_tool modprobe 'case "$1" in e1000e) /usr/sbin/ip link set veth0 up ;; iwlmvm) exit 3 ;; esac; exit 0'
fake_tool service 'exit 0'
fake_tool reboot 'exit 0'
config '{"reboottries": 2, "reloadtries": 5, "initialwaittries": 1, "sleeptime": 10, "reboot": true}'
inner runs

expect_status road 0
expect_stderr road ""
expect_reboots road absent
expect_records road <<RECORDS
$(expected_until_repair 1 reboot)
$(expected_listing veth)
INFO No network interface detected, attempting to reload drivers (1/5)
$(reload_records rmmod:r8125 modprobe:iwlmvm)
$(expected_repaired)
INFO Found physical interface [veth0].
RECORDS
expect_status last_reload 0
expect_stderr last_reload ""
expect_reboots last_reload absent
expect_records last_reload <<RECORDS
$(expected_until_repair 1 reboot)
$(expected_listing veth)
INFO No network interface detected, attempting to reload drivers (1/1)
$(reload_records rmmod:r8125 modprobe:iwlmvm)
$(expected_repaired)
RECORDS
expect_calls <<CALLS
--- road
$(reload_calls rmmod:r8125)
service orvelta-vpn-client restart
--- last_reload
$(reload_calls rmmod:r8125)
service orvelta-vpn-client restart
CALLS
finish
