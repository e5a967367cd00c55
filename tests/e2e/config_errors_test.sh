#!/bin/sh
# A bad configuration: the exact description on stderr, status 101, and
# nothing logged or created.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  set_config '{"reboottries":300,"reloadtries":1,"initialwaittries":1,"sleeptime":0,"reboot":true}'
  run_pass range
  set_config '{
  "reboottries": 2,
  "reloadtries": 5,
  "initialwaittries": 10,
  "sleeptime": 1000
}'
  run_pass missing
  set_config ''
  run_pass empty
  umount /etc/orvelta-network-vuzovur.conf
  rm -f /etc/orvelta-network-vuzovur.conf
  mkdir /etc/orvelta-network-vuzovur.conf
  run_pass directory
}

. "$(dirname "$0")/lib.sh"

default_tools
config '{}'
inner runs

lead='unexpected error result reading the configuration: '
for run in range missing empty directory; do
  expect_status $run 101
  expect_eq "$run stdout" "" "$(cat "$OUT/$run.stdout")"
  [ ! -e "$OUT/$run.logdir" ] || fail "$run created the log directory"
done
expect_stderr range "${lead}Error(\"invalid value: integer \`300\`, expected u8\", line: 1, column: 19)"
expect_stderr missing "${lead}Error(\"missing field \`reboot\`\", line: 6, column: 1)"
expect_stderr empty "${lead}Error(\"EOF while parsing a value\", line: 1, column: 0)"
expect_stderr directory "${lead}Error(\"Is a directory (os error 21)\", line: 0, column: 0)"
expect_calls <<'CALLS'
--- range
--- missing
--- empty
--- directory
CALLS
finish
