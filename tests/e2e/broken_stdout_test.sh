#!/bin/sh
# Standard output a pipe whose reader has gone: the program ignores SIGPIPE,
# so every write there fails with EPIPE, each is reported once on standard
# error, and the pass runs to its end with every record in the log file.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  # shellcheck disable=SC2034 # read by run_pass
  WRAP="/usr/bin/timeout 60 $LAUNCH --broken-stdout"
  run_pass broken
}

. "$(dirname "$0")/lib.sh"
needs_links
[ -n "$LAUNCH" ] || { echo "LAUNCH must name the launch helper"; exit 1; }

default_tools
config '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 0, "sleeptime": 0, "reboot": false}'
inner runs

expect_status broken 0
expect_eq "broken stdout" "" "$(cat "$OUT/broken.stdout")"
records_logged=$(records_in "$OUT/broken.logdir/orvelta-network-vuzovur.log")
expect_eq "broken log file" "$(expected_until_repair 0)
$(expected_listing)
$(expected_reload 1 1)
WARN Error while finding the physical interface.
INFO Network interface still not detected
INFO Not rebooting since reboot option was not enabled" "$records_logged"
# One report per record that did not reach standard output.
records_count=$(grep -cE "$RECORD_HEAD" "$OUT/broken.logdir/orvelta-network-vuzovur.log")
expect_eq "broken stderr" "$(i=0; while [ "$i" -lt "$records_count" ]; do
  echo 'orvelta-network-vuzovur logging: Broken pipe (os error 32)'
  i=$((i + 1))
done)" "$(cat "$OUT/broken.stderr")"
finish
