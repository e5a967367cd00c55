#!/bin/sh
# shellcheck disable=SC2016 # the fake tools expand their own arguments
# Repair cycles on the real kernel with stand-in driver tools.
. "$(dirname "$0")/lib.sh"

# A hung driver: reloading e1000e brings the link back.
fake_tool rmmod 'case "$1" in r8125) exit 1 ;; esac; exit 0'
fake_tool modprobe 'case "$1" in e1000e) /usr/sbin/ip link set veth0 up ;; iwlmvm) exit 3 ;; esac; exit 0'
fake_tool service 'exit 0'
fake_tool reboot 'exit 0'
config '{"reboottries": 2, "reloadtries": 5, "initialwaittries": 1, "sleeptime": 10, "reboot": true}'
inner <<'INNER'
ip link add veth0 address 02:00:00:00:00:01 type veth peer name veth1 address 02:00:00:00:00:02
ip addr add 192.0.2.1/24 dev veth0
run_pass road
INNER

expect_status road 0
expect_stderr road ""
expect_reboots road absent
expect_records road <<RECORDS
$(expected_start 0 reboot)
WARN Error while finding the physical interface.
WARN Error while finding the physical interface.
INFO No connected network interface detected after 0 seconds, will try to repair
WARN Error while finding the physical interface.
INFO lo: flags=8<LOOPBACK>
      index: 1
      ether: 00:00:00:00:00:00
INFO veth1: flags=1002<BROADCAST,MULTICAST>
      index: 2
      ether: 02:00:00:00:00:02
INFO veth0: flags=1002<BROADCAST,MULTICAST>
      index: 3
      ether: 02:00:00:00:00:01
       inet: 192.0.2.1/24
INFO No network interface detected, attempting to reload drivers (1/5)
$(reload_records rmmod:r8125 modprobe:iwlmvm)
INFO Found physical interface [veth0].
INFO Detected a connected network interface after fix!
INFO Restarting services that may depend on the interface
INFO Restarting service: orvelta-vpn-client
INFO  - Service orvelta-vpn-client restarted successfully
INFO Found physical interface [veth0].
RECORDS
expect_calls <<CALLS
--- road
$(reload_calls rmmod:r8125)
service orvelta-vpn-client restart
CALLS
finish
