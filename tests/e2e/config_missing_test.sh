#!/bin/sh
# Without a configuration file the program stops before logging is set up.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  run_pass missing
}

. "$(dirname "$0")/lib.sh"

default_tools
inner runs

expect_status missing 101
expect_stderr missing 'file should open read only: Os { code: 2, kind: NotFound, message: "No such file or directory" }'
expect_eq "stdout" "" "$(cat "$OUT/missing.stdout")"
[ ! -e "$OUT/missing.logdir" ] || fail "the log directory was created"
expect_reboots missing absent
expect_calls <<'CALLS'
--- missing
CALLS
finish
