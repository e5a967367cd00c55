#!/bin/sh
# shellcheck disable=SC2016 # the fake tools expand their own arguments
# A stop (SIGTERM) that arrives while a driver is being unloaded: the driver
# is loaded again before the stop takes effect, no later driver is touched,
# and the program then ends by the signal. Once after a good unload, once
# after a failed one (no load follows).
. "$(dirname "$0")/lib.sh"

fake_tool rmmod '[ "$1" = e1000e ] && kill -TERM "$PPID"
exit 0'
fake_tool modprobe 'exit 0'
fake_tool service 'exit 0'
fake_tool reboot 'exit 0'
config '{"reboottries": 3, "reloadtries": 2, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
inner <<'INNER'
WRAP="/usr/bin/timeout 60"
run_pass loaded
printf '#!/bin/sh\necho "rmmod $*" >>"%s/calls"\n[ "$1" = r8125 ] && kill -TERM "$PPID" && exit 1\nexit 0\n' \
  "$OUT" >"$FAKEBIN/rmmod"
run_pass failed
INNER

# 143: ended by SIGTERM (timeout passes the signal on); 124 would be a hang.
# "Terminated" is the shell's note of it; the program itself writes nothing.
for run in loaded failed; do
  expect_status $run 143
  expect_stderr $run "Terminated"
  expect_reboots $run absent
done
head='INFO Orvelta Network Vuzovur, version 0.0.4
INFO Reboot option enabled; will reboot if we can'"'"'t fix the network
INFO Will attempt to detect a connected network interface for 0 seconds
WARN Error while finding the physical interface.
INFO No connected network interface detected after 0 seconds, will try to repair
WARN Error while finding the physical interface.
INFO lo: flags=8<LOOPBACK>
      index: 1
      ether: 00:00:00:00:00:00
INFO No network interface detected, attempting to reload drivers (1/2)
INFO Unloaded [alx].
INFO Loaded [alx].'
expect_records loaded <<RECORDS
$head
INFO Unloaded [e1000e].
INFO Loaded [e1000e].
RECORDS
expect_records failed <<RECORDS
$head
INFO Unloaded [e1000e].
INFO Loaded [e1000e].
WARN Failed to unload [r8125]
RECORDS
expect_calls <<'CALLS'
--- loaded
rmmod alx
modprobe alx
rmmod e1000e
modprobe e1000e
--- failed
rmmod alx
modprobe alx
rmmod e1000e
modprobe e1000e
rmmod r8125
CALLS
finish
