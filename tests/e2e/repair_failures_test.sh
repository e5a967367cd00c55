#!/bin/sh
# shellcheck disable=SC2016 # the fake tools expand their own arguments
# A driver tool that cannot start stops the run; a failing service is logged.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  mkdir -p /var/lib/orvelta-network-checker
  printf 1 >/var/lib/orvelta-network-checker/reboots
  run_pass normmod

  # Now with rmmod: reloading alx brings the link up; the service dies by a signal.
  printf '#!/bin/sh\nexit 0\n' >"$FAKEBIN/rmmod"
  chmod 755 "$FAKEBIN/rmmod"
  add_veth_down 192.0.2.1/24
  run_pass killed
  /usr/sbin/ip link set veth0 down
  printf '#!/bin/sh\nexit 1\n' >"$FAKEBIN/service"
  run_pass exitone
  /usr/sbin/ip link set veth0 down
  rm -f "$FAKEBIN/service"
  run_pass noservice
}

. "$(dirname "$0")/lib.sh"
needs_links

fake_tool modprobe 'case "$1" in alx) /usr/sbin/ip link set veth0 up ;; esac; exit 0'
fake_tool service 'kill -TERM $$'
fake_tool reboot 'exit 0'
config '{"reboottries": 2, "reloadtries": 3, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
inner runs

expect_status normmod 101
expect_stderr normmod 'Failed to execute process: No such file or directory (os error 2)'
expect_reboots normmod 1
expect_records normmod <<RECORDS
$(expected_until_repair 0 reboot)
$(expected_listing)
INFO No network interface detected, attempting to reload drivers (1/3)
RECORDS

for run in killed exitone noservice; do
  expect_status $run 0
  expect_stderr $run ""
  expect_reboots $run absent
done
service_records() {
  records "$1" | sed -n '/^INFO Detected a connected network interface after fix!/,$p'
}
expect_eq "service killed" "INFO Detected a connected network interface after fix!
INFO Restarting services that may depend on the interface
INFO Restarting service: orvelta-vpn-client
WARN  - Attempt to restart service orvelta-vpn-client returned error code None
INFO Found physical interface [veth0]." "$(service_records killed)"
expect_eq "service exit 1" "INFO Detected a connected network interface after fix!
INFO Restarting services that may depend on the interface
INFO Restarting service: orvelta-vpn-client
WARN  - Attempt to restart service orvelta-vpn-client returned error code Some(1)
INFO Found physical interface [veth0]." "$(service_records exitone)"
expect_eq "service missing" "INFO Detected a connected network interface after fix!
INFO Restarting services that may depend on the interface
INFO Restarting service: orvelta-vpn-client
WARN  - Failed to restart service orvelta-vpn-client: No such file or directory (os error 2)
INFO Found physical interface [veth0]." "$(service_records noservice)"
finish
