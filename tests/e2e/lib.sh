# shellcheck shell=sh
# Shared harness for end-to-end runs of the built program.
#
# Every run happens inside a throwaway network + mount + PID namespace
# (scripts/sandbox.sh):
# - PATH holds only a folder of fake rmmod/modprobe/service/reboot scripts that
#   record their arguments, so no real system tool can ever be reached;
# - tmpfs over /var/log and /var/lib, and /etc is an overlay whose changes vanish
#   with the namespace; the config file is bind-mounted into place;
# - the network namespace starts with a lone, down loopback interface.
# Nothing is left behind on the host but the scratch folder, removed when the
# test passes and kept (its path said) when it fails.
#
# A test script defines the parts that run inside the sandbox as functions
# before it sources this file: the harness runs the script itself again in
# the sandbox, where sourcing this file runs the part asked for and ends.
#   road() {                  # inside the namespace (inside.sh's words)
#     add_veth_up 192.0.2.1/24
#     run_pass first
#   }
#   . "$(dirname "$0")/lib.sh"
#   config '{"reboottries":2,...}'
#   fake_tool rmmod 'exit 0'
#   inner road
#   expect_records first <<EOF ... EOF

# In the sandbox: the words of SANDBOX_SOURCES, then SANDBOX_PART (see
# in_sandbox), under set -eu.
if [ -n "${SANDBOX_PART:-}" ]; then
  # A part never runs on the host, whatever the environment says.
  # shellcheck source=../../scripts/sandbox.sh
  . "${SANDBOX_LIB:?SANDBOX_LIB must name scripts/sandbox.sh}"
  sandbox_check_inside
  for _source in $SANDBOX_SOURCES; do
    # shellcheck source=/dev/null # inside.sh and the suites' own words
    . "$_source"
  done
  eval "$SANDBOX_PART"
  exit 0
fi

set -u
# shellcheck source=../skip.sh
. "$(dirname "$0")/../skip.sh"

BIN=${BIN:?BIN must name the built program}
[ -x "$BIN" ] || { echo "not executable: $BIN" >&2; exit 1; }
BIN=$(readlink -f "$BIN")
# The helper that starts the program the way an odd parent would (launch.c).
LAUNCH=${LAUNCH:-}

SANDBOX_LIB=$(cd "$(dirname "$0")/../../scripts" && pwd)/sandbox.sh
# shellcheck source=../../scripts/sandbox.sh
. "$SANDBOX_LIB"
skip_if_missing "$(sandbox_missing)"

# needs_links: a test that makes links in its sandbox skips (77) here when the
# machine cannot make them.
needs_links() {
  skip_if_missing "$(sandbox_missing links)"
}

. "$(dirname "$0")/../expect.sh"
FAKEBIN=$WORK/fakebin
OUT=$WORK/out
mkdir -p "$FAKEBIN" "$OUT"
: >"$OUT/calls"
CONFIG_FILE=

# config JSON: the content of /etc/orvelta-network-vuzovur.conf for the runs.
config() {
  CONFIG_FILE=$WORK/config.json
  printf '%s' "$1" >"$CONFIG_FILE"
}

# fake_tool NAME BODY: a stand-in on PATH that logs "NAME ARGS" then runs BODY.
# Tools not given here stay missing.
fake_tool() {
  {
    echo '#!/bin/sh'
    echo "echo \"$1 \$*\" >>'$OUT/calls'"
    printf '%s\n' "$2"
  } >"$FAKEBIN/$1"
  chmod 755 "$FAKEBIN/$1"
}

# The standard stand-ins: every tool succeeds and does nothing else.
default_tools() {
  fake_tool rmmod 'exit 0'
  fake_tool modprobe 'exit 0'
  fake_tool service 'exit 0'
  fake_tool reboot 'exit 0'
}

E2E_DIR=$(cd "$(dirname "$SANDBOX_LIB")/../tests/e2e" && pwd)
TEST_SCRIPT=$(readlink -f "$0")

# in_sandbox SCRATCH SOURCES COMMANDS [NAME=VALUE...]: runs this test script
# again in a fresh sandbox (scripts/sandbox.sh) with its scratch files in
# SCRATCH; there, sourcing lib.sh sources the files of SOURCES and runs
# COMMANDS (words for eval, after set -eu), with OUT, FAKEBIN, BIN, LAUNCH,
# WATCH, CONFIG_FILE, SANDBOX_LIB and the NAME=VALUE pairs set. It stops at the first
# failed command.
in_sandbox() {
  _scratch=$1
  _sources=$2
  _part=$3
  shift 3
  {
    for _pair in "SANDBOX_SOURCES=$_sources" "SANDBOX_PART=$_part" "OUT=$OUT" "FAKEBIN=$FAKEBIN" "BIN=$BIN" \
      "LAUNCH=$LAUNCH" "WATCH=${WATCH:-}" "CONFIG_FILE=$CONFIG_FILE" "SANDBOX_LIB=$SANDBOX_LIB" "$@"; do
      case $_pair in
        *"'"*)
          echo "in_sandbox: a value holds a single quote: $_pair" >&2
          return 1
          ;;
      esac
      echo "export ${_pair%%=*}='${_pair#*=}'"
    done
    echo "exec /bin/sh -eu '$TEST_SCRIPT'"
  } >"$_scratch/part.sh"
  sandbox_run "$_scratch" "$CONFIG_FILE" "$_scratch/part.sh"
}

# inner PART: runs the test script's function PART inside a fresh sandbox,
# with the words of inside.sh.
inner() {
  in_sandbox "$WORK" "$E2E_DIR/inside.sh" "$1" || part_failed "$1" "$?"
}

# part_failed PART STATUS: the test ends at a part that stopped early.
part_failed() {
  echo "FAIL: the sandbox part $1 stopped at a failed command (status $2; see above, and $WORK/part.sh)"
  exit 1
}

# watch_inner PART: runs PART as inner does, with the link watcher ready: the
# watch vocabulary (watch_sandbox.sh), a stand-in systemctl, the manager's
# sockets cut off, veth0 connected with 192.0.2.1/24, and the watcher
# started. WATCH names the built watcher.
watch_inner() {
  needs_links
  WATCH=$(readlink -f "${WATCH:?WATCH must name the built watcher}")
  in_sandbox "$WORK" "$E2E_DIR/inside.sh $E2E_DIR/watch_sandbox.sh" \
    "fake_systemctl; cut_off_manager; veth_connected 192.0.2.1/24; start_watch; $1" || part_failed "$1" "$?"
}

# sample FILE NAME: the value of the textfile's sample NAME (a whole name,
# no labels).
sample() { awk -v name="$2" '$1 == name { print $2 }' "$1"; }

# check_fixtures DIR FILE...: each OUT/fixture-NAME.prom is DIR/NAME.prom,
# times aside (a duration, and a time stamp that is not 0, which means
# "none"); ORVELTA_UPDATE_FIXTURES=1 writes them there instead.
check_fixtures() {
  _fixtures=$1
  shift
  for _file in "$@"; do
    _name=${_file##*/fixture-}
    if [ "${ORVELTA_UPDATE_FIXTURES:-}" = 1 ]; then
      cp "$_file" "$_fixtures/$_name"
    elif [ ! -f "$_fixtures/$_name" ]; then
      fail "no fixture $_fixtures/$_name (ORVELTA_UPDATE_FIXTURES=1 writes it)"
    else
      expect_eq "fixture $_name (ORVELTA_UPDATE_FIXTURES=1 writes it)" "$(untimed "$_fixtures/$_name")" \
        "$(untimed "$_file")"
    fi
  done
}
untimed() {
  sed -E -e 's/^(orvelta_network_vuzovur_[a-z_]*_duration_seconds) .*/\1 T/' \
    -e 's/^(orvelta_network_vuzovur_[a-z_]*_timestamp_seconds) [1-9].*/\1 T/' "$1"
}

# The build's version (FACTS), in the pass's first record and the watcher's
# first line (veth0 connected, as watch_inner has it).
# shellcheck source=/dev/null # written by the build
. "${FACTS:?FACTS must name tests/facts.sh of the build}"
BANNER="INFO Orvelta Network Vuzovur, version $ORVELTA_VERSION"
# shellcheck disable=SC2034 # read by the watcher's tests
WATCH_OPENING="Orvelta Network Vuzovur watch, version $ORVELTA_VERSION, watching link and address changes; connected now: veth0"

# The expected records that open every pass ("LEVEL text" lines): the
# banner, the reboot notice when the second word is "reboot", and the
# announced wait of SECONDS.
#   expected_start SECONDS [reboot]
expected_start() {
  echo "$BANNER"
  [ "${2:-}" != reboot ] || echo "INFO Reboot option enabled; will reboot if we can't fix the network"
  echo "INFO Will attempt to detect a connected network interface for $1 seconds"
}

# The records that open a pass in which nothing connects: the start (an
# announced wait of 0 seconds), the probe of each of WAITS wait cycles and
# the one after them, and the move to repair.
#   expected_until_repair WAITS [reboot]
expected_until_repair() {
  expected_start 0 "${2:-}"
  _probe=0
  while [ "$_probe" -le "$1" ]; do
    echo "WARN Error while finding the physical interface."
    _probe=$((_probe + 1))
  done
  echo "INFO No connected network interface detected after 0 seconds, will try to repair"
}

# A repair cycle's failed probe and its listing of the interfaces: lo alone,
# or with "veth" the pair of add_veth_down (192.0.2.1/24 on veth0).
#   expected_listing [veth]
expected_listing() {
  echo "WARN Error while finding the physical interface."
  echo "INFO lo: flags=8<LOOPBACK>"
  echo "      index: 1"
  echo "      ether: 00:00:00:00:00:00"
  [ "${1:-}" = veth ] || return 0
  echo "INFO veth1: flags=1002<BROADCAST,MULTICAST>"
  echo "      index: 2"
  echo "      ether: 02:00:00:00:00:02"
  echo "INFO veth0: flags=1002<BROADCAST,MULTICAST>"
  echo "      index: 3"
  echo "      ether: 02:00:00:00:00:01"
  echo "       inet: 192.0.2.1/24"
}

# The records of the cycle that finds veth0 back: the probe, the repair, and
# the VPN client's restart, which succeeds.
expected_repaired() {
  echo "INFO Found physical interface [veth0]."
  echo "INFO Detected a connected network interface after fix!"
  echo "INFO Restarting services that may depend on the interface"
  echo "INFO Restarting service: orvelta-vpn-client"
  echo "INFO  - Service orvelta-vpn-client restarted successfully"
}

# The record of a pass that could not take its lock for REASON (an error's
# short form) and runs without it; it follows the banner.
#   expected_lock_warning REASON
expected_lock_warning() {
  echo "WARN Failed to take the pass lock /var/lib/orvelta-network-checker/lock: $1; running without it"
}

# The modules of the program's list, one word each.
MODULES=$(driver_modules)
[ -n "$MODULES" ] || { echo "FAIL: no driver modules in $FACTS" >&2; exit 1; }

# The expected records of repair cycle CYCLE of TOTAL in which the first N
# driver modules (all of them when N is not given) unload and load again.
#   expected_reload CYCLE TOTAL [N]
expected_reload() {
  echo "INFO No network interface detected, attempting to reload drivers ($1/$2)"
  _left=${3:-999}
  for _module in $MODULES; do
    [ "$_left" -gt 0 ] || break
    echo "INFO Unloaded [$_module]."
    echo "INFO Loaded [$_module]."
    _left=$((_left - 1))
  done
}

# The records of one reload of every module in which the commands named
# "rmmod:MODULE" or "modprobe:MODULE" fail (an unload that fails skips its
# load).
#   reload_records [TOOL:MODULE...]
reload_records() {
  for _module in $MODULES; do
    case " $* " in
      *" rmmod:$_module "*) echo "WARN Failed to unload [$_module]" ;;
      *" modprobe:$_module "*) printf 'INFO Unloaded [%s].\nWARN Failed to Load [%s]\n' "$_module" "$_module" ;;
      *) printf 'INFO Unloaded [%s].\nINFO Loaded [%s].\n' "$_module" "$_module" ;;
    esac
  done
}

# The commands the fake tools see in that reload.
#   reload_calls [TOOL:MODULE...]
reload_calls() {
  for _module in $MODULES; do
    echo "rmmod $_module"
    case " $* " in
      *" rmmod:$_module "*) ;;
      *) echo "modprobe $_module" ;;
    esac
  done
}

expect_status() { expect_eq "$1 exit status" "$2" "$(cat "$OUT/$1.status")"; }
expect_reboots() { expect_eq "$1 counter file" "$2" "$(cat "$OUT/$1.reboots")"; }
expect_stderr() { expect_eq "$1 stderr" "$2" "$(cat "$OUT/$1.stderr")"; }

# The head of a record line (extended regex): the time stamp (RFC 3339 with
# 3, 6 or 9 digits of fraction), the level and the target; \1 is the level.
RECORD_HEAD='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?[+-][0-9]{2}:[0-9]{2} (INFO|WARN) orvelta_network_vuzovur - '

# FILE of log lines with the time stamp, level and target taken off each
# record line; continuation lines of multi-line records stay as they are.
records_in() {
  sed -E "s/$RECORD_HEAD/\\2 /" "$1"
}

# The records of run NAME's stdout, as above.
records() { records_in "$OUT/$1.stdout"; }

# expect_records NAME < EXPECTED: the run's records ("LEVEL text" per line).
expect_records() { expect_eq "$1 records" "$(cat)" "$(records "$1")"; }

# expect_calls < EXPECTED: the commands the fake tools saw, in order.
expect_calls() { expect_eq "tool calls" "$(cat)" "$(cat "$OUT/calls")"; }
