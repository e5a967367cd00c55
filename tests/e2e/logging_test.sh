#!/bin/sh
# The log file next to standard output: same records, appending, rolling, the
# level variable.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  LOG=/var/log/orvelta-network-checker/orvelta-network-vuzovur.log
  run_pass first
  run_pass second
  cp "$LOG" "$OUT/after-second.log"

  # An oversized file is rolled right after the first record.
  truncate -s 1024000001 "$LOG"
  run_pass oversized
  stat -c %s "$LOG.0" >"$OUT/oversized.archive-size"
  tail -c +1024000002 "$LOG.0" >"$OUT/oversized.archive-tail"
  cp "$LOG" "$OUT/oversized.live"
  rm -f "$LOG.0"

  # OFF writes nothing anywhere but still creates the file.
  rm -rf /var/log/orvelta-network-checker
  run_pass off ORVELTA_LOG_LEVEL=off
  stat -c %s "$LOG" >"$OUT/off.size"

  rm -rf /var/log/orvelta-network-checker
  run_pass warn ORVELTA_LOG_LEVEL=WARN

  # A log directory that cannot be made: console only, nothing on stderr.
  rm -rf /var/log/orvelta-network-checker
  printf x >/var/log/orvelta-network-checker
  run_pass nodir
}

. "$(dirname "$0")/lib.sh"

default_tools
config '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 0, "sleeptime": 0, "reboot": false}'
inner runs

log=$OUT/first.logdir/orvelta-network-vuzovur.log
[ -f "$log" ] || fail "no log file after the first run"
expect_eq "first run: file and stdout hold the same records" \
  "$(records first)" "$(records_in "$log")"
expect_eq "the listing record has the prefix on its first line only" \
  "INFO lo: flags=8<LOOPBACK>
      index: 1
      ether: 00:00:00:00:00:00" "$(records first | grep -A2 '^INFO lo:')"
bad=$(grep -cvE -e "$RECORD_HEAD" -e '^      (index|ether): ' "$log")
expect_eq "lines that are neither records nor listing continuations" 0 "$bad"

expect_eq "the second run appends" \
  "$(cat "$log" "$OUT/second.stdout" | sed -E 's/^[^ ]+ //')" \
  "$(sed -E 's/^[^ ]+ //' "$OUT/after-second.log")"

first_line=$(head -n 1 "$OUT/oversized.stdout")
expect_eq "archive 0 = the oversized file plus the first record" \
  "$((1024000001 + ${#first_line} + 1))" "$(cat "$OUT/oversized.archive-size")"
expect_eq "the first record ends archive 0" \
  "$BANNER" \
  "$(records_in "$OUT/oversized.archive-tail")"
expect_eq "the second record starts a new file" \
  "INFO Will attempt to detect a connected network interface for 0 seconds" \
  "$(records_in "$OUT/oversized.live" | head -n 1)"

expect_eq "OFF: stdout" "" "$(cat "$OUT/off.stdout")"
expect_eq "OFF: file created empty" 0 "$(cat "$OUT/off.size")"
expect_status off 0

expect_records warn <<'RECORDS'
WARN Error while finding the physical interface.
WARN Error while finding the physical interface.
WARN Error while finding the physical interface.
RECORDS

expect_status nodir 0
expect_stderr nodir ""
expect_eq "console only still logs" "$BANNER" \
  "$(records nodir | head -n 1)"
finish
