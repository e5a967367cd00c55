#!/bin/sh
# Arguments never start a pass: on a machine without network, with reboot
# true, --help and --version answer and anything else is refused, and none
# of them reads the configuration, writes a log, runs a tool or touches the
# reboot counter.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  mkdir -p /var/lib/orvelta-network-checker
  printf 1 >/var/lib/orvelta-network-checker/reboots
  for args in --help --version -h now -- "--help --version"; do
    name=$(printf '%s' "$args" | tr -c 'a-z\n' '_')
    # shellcheck disable=SC2034 # read by run_pass
    ARGS=$args
    run_pass "arg$name"
    [ -d /var/log/orvelta-network-checker ] && echo "arg$name" >>"$OUT/logged"
  done
  : >>"$OUT/logged"
}

. "$(dirname "$0")/lib.sh"

default_tools
config '{"reboottries": 3, "reloadtries": 2, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
inner runs

version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
expect_status arg__help 0
expect_eq "--help: first line" "usage: orvelta-network-vuzovur [--help | --version]" \
  "$(head -n 1 "$OUT/arg__help.stdout")"
expect_stderr arg__help ""
expect_status arg__version 0
expect_eq "--version" "orvelta-network-vuzovur $version" "$(cat "$OUT/arg__version.stdout")"
for run in arg_h:-h argnow:now arg__:-- arg__help___version:--version; do
  name=${run%%:*}
  expect_status "$name" 2
  expect_eq "$name stdout" "" "$(cat "$OUT/$name.stdout")"
  expect_stderr "$name" "orvelta-network-vuzovur: unexpected argument '${run#*:}' (it takes none; see --help)"
done
for name in arg__help arg__version arg_h argnow arg__ arg__help___version; do
  expect_reboots "$name" 1
done
expect_eq "log directories made" "" "$(cat "$OUT/logged")"
# No tool ran.
expect_calls <<'CALLS'
--- arg__help
--- arg__version
--- arg_h
--- argnow
--- arg__
--- arg__help___version
CALLS
finish
