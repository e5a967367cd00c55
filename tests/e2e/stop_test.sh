#!/bin/sh
# shellcheck disable=SC2016 # the fake tools expand their own arguments
# A stop (SIGTERM) that arrives while a driver is being unloaded: the driver
# is loaded again before the stop takes effect, no later driver is touched,
# and the program then ends by the signal. Once after a good unload, once
# after a failed one (no load follows).

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  # The shell that waits for a run killed by a signal may write a notice of it
  # ("Terminated") to the run's standard error: the program's own goes to
  # OUT/NAME.own-stderr.
  printf '#!/bin/sh\nexec 2>"$1"\nshift\nexec "$@"\n' >"$OUT/stderr-to"
  chmod 755 "$OUT/stderr-to"
  WRAP="$OUT/stderr-to $OUT/loaded.own-stderr /usr/bin/timeout 60"
  run_pass loaded
  printf '#!/bin/sh\necho "rmmod $*" >>"%s/calls"\n[ "$1" = r8125 ] && kill -TERM "$PPID" && exit 1\nexit 0\n' \
    "$OUT" >"$FAKEBIN/rmmod"
  # shellcheck disable=SC2034 # read by run_pass
  WRAP="$OUT/stderr-to $OUT/failed.own-stderr /usr/bin/timeout 60"
  run_pass failed
}

. "$(dirname "$0")/lib.sh"
needs_links

fake_tool rmmod '[ "$1" = e1000e ] && kill -TERM "$PPID"
exit 0'
fake_tool modprobe 'exit 0'
fake_tool service 'exit 0'
fake_tool reboot 'exit 0'
config '{"reboottries": 3, "reloadtries": 2, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
inner runs

# 143: ended by SIGTERM (timeout passes the signal on); 124 would be a hang.
# The program itself writes nothing on standard error.
for run in loaded failed; do
  expect_status $run 143
  expect_eq "$run: the program's stderr" "" "$(cat "$OUT/$run.own-stderr")"
  expect_reboots $run absent
done
head="$(expected_until_repair 0 reboot)
$(expected_listing)"
expect_records loaded <<RECORDS
$head
$(expected_reload 1 2 2)
RECORDS
expect_records failed <<RECORDS
$head
$(expected_reload 1 2 2)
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
