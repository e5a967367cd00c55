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
# Nothing is left behind on the host but the scratch folder, removed on exit.
#
# Usage in a test script:
#   . "$(dirname "$0")/lib.sh"
#   config '{"reboottries":2,...}'
#   fake_tool rmmod 'exit 0'
#   inner <<'INNER'           # runs inside the namespace
#   add_veth_up 192.0.2.1/24
#   run_pass first
#   INNER
#   expect_records first <<'EOF' ... EOF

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

# inner < SCRIPT: runs SCRIPT inside a fresh sandbox (scripts/sandbox.sh); it
# stops at the first failed command.
inner() {
  cat >"$WORK/inner.sh" <<INNER_PRELUDE
OUT='$OUT'
FAKEBIN='$FAKEBIN'
BIN='$BIN'
LAUNCH='$LAUNCH'
WRAP=
ARGS=

# set_config TEXT: replaces the configuration for the following runs (the
# bind mount shows the same file).
set_config() {
  printf '%s' "\$1" >'$CONFIG_FILE'
}

# add_veth_down CIDR: a veth pair (veth0 02:00:00:00:00:01, veth1
# 02:00:00:00:00:02), left down, veth0 with the address; as expected_listing
# veth lists it.
add_veth_down() {
  ip link add veth0 address 02:00:00:00:00:01 type veth peer name veth1 address 02:00:00:00:00:02
  ip addr add "\$1" dev veth0
}

# add_veth_up CIDR: the same pair, veth0 up.
add_veth_up() {
  add_veth_down "\$1"
  ip link set veth0 up
}

# run_pass NAME [VAR=VALUE...]: one run of the program, started through the
# words of WRAP when set (a time limit, LAUNCH and its options), with the
# words of ARGS as its arguments (none by default); keeps its stdout,
# stderr, exit status, the counter file and the log directory under OUT/NAME.*
run_pass() {
  name=\$1; shift
  echo "--- \$name" >>"\$OUT/calls"
  status=0
  # shellcheck disable=SC2086 # WRAP and ARGS are lists of words
  env -i PATH="\$FAKEBIN" "\$@" \$WRAP "\$BIN" \$ARGS >"\$OUT/\$name.stdout" 2>"\$OUT/\$name.stderr" || status=\$?
  echo \$status >"\$OUT/\$name.status"
  if [ -d /var/lib/orvelta-network-checker/reboots ]; then
    echo directory >"\$OUT/\$name.reboots"
  elif [ -e /var/lib/orvelta-network-checker/reboots ]; then
    cat /var/lib/orvelta-network-checker/reboots >"\$OUT/\$name.reboots"
  else
    echo absent >"\$OUT/\$name.reboots"
  fi
  if [ -d /var/log/orvelta-network-checker ]; then
    rm -rf "\$OUT/\$name.logdir"
    cp -a /var/log/orvelta-network-checker "\$OUT/\$name.logdir"
  fi
}
INNER_PRELUDE
  cat >>"$WORK/inner.sh"
  if ! sandbox_run "$WORK" "$CONFIG_FILE" "$WORK/inner.sh"; then
    echo "FAIL: the run inside the sandbox stopped early (see above)"
    exit 1
  fi
}

# watch_inner < SCRIPT: runs SCRIPT as inner does, with the link watcher
# ready: the watch vocabulary (watch_sandbox.sh), a stand-in systemctl, the
# manager's sockets cut off, veth0 connected with 192.0.2.1/24, and the
# watcher started. WATCH names the built watcher.
watch_inner() {
  needs_links
  _watch=$(readlink -f "${WATCH:?WATCH must name the built watcher}")
  {
    echo "WATCH='$_watch'"
    echo ". '$(cd "$(dirname "$0")" && pwd)/watch_sandbox.sh'"
    printf '%s\n' fake_systemctl cut_off_manager 'veth_connected 192.0.2.1/24' start_watch
    cat
  } | inner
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

# The expected records that open every pass ("LEVEL text" lines): the
# banner, the reboot notice when the second word is "reboot", and the
# announced wait of SECONDS.
#   expected_start SECONDS [reboot]
expected_start() {
  echo "INFO Orvelta Network Vuzovur, version 0.0.4"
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

# The modules of the program's list (tests/expect.sh), one word each.
MODULES=$(driver_modules)
[ -n "$MODULES" ] || { echo "FAIL: no driver modules in src/drivers.h" >&2; exit 1; }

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
