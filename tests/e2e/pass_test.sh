#!/bin/sh
# One pass on the real kernel: a link that is up, no link at all, no config.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  run_pass nolink
  add_veth_up 192.0.2.1/24
  run_pass linkup
}

. "$(dirname "$0")/lib.sh"
needs_links

default_tools
config '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 2, "sleeptime": 0, "reboot": false}'
inner runs

expect_status linkup 0
expect_stderr linkup ""
expect_records linkup <<RECORDS
$(expected_start 0)
INFO Found physical interface [veth0].
INFO Detected connected network interface on load
RECORDS

expect_status nolink 0
expect_stderr nolink ""
expect_records nolink <<RECORDS
$(expected_until_repair 2)
$(expected_listing)
$(expected_reload 1 1)
WARN Error while finding the physical interface.
INFO Network interface still not detected
INFO Not rebooting since reboot option was not enabled
RECORDS
expect_calls <<CALLS
--- nolink
$(reload_calls)
--- linkup
CALLS

finish
