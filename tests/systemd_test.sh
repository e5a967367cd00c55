#!/bin/sh
# systemd-analyze verify on the installed units, and the service's sandbox:
# its exposure by systemd-analyze security at most 2.5, and every setting the
# pass cannot take left out with a comment saying why. They are installed into a
# scratch DESTDIR; since ExecStart names the binary by its final path, a copy of
# the service for the check names the one in the scratch tree instead, and the
# final path is checked against the tree on its own. MANPATH points into the
# tree so that the Documentation= page is looked up where it was installed.
set -eu

BUILD_DIR=${BUILD_DIR:?BUILD_DIR must name the build tree}
# shellcheck source=tests/skip.sh
. "$(dirname "$0")/skip.sh"

if ! command -v systemd-analyze >/dev/null 2>&1; then
  skip "systemd-analyze is missing (Debian package systemd)"
fi

fail() {
  echo "FAIL: $*"
  exit 1
}

work=$(mktemp -d /tmp/orvelta-units.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$BUILD_DIR" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "cmake --install"
}

units=$(find "$root" -path '*/systemd/system/orvelta-network-vuzovur.*' -type f)
service=$(printf '%s\n' "$units" | grep '\.service$')
timer=$(printf '%s\n' "$units" | grep '\.timer$')
if [ -z "$service" ] || [ -z "$timer" ]; then
  fail "units not installed: [$units]"
fi
watch=$(find "$root" -path '*/systemd/system/orvelta-network-vuzovur-watch.service' -type f)
[ -n "$watch" ] || fail "orvelta-network-vuzovur-watch.service not installed"

mkdir "$work/units"
# Without man, systemd-analyze cannot look the page up: skip just that check.
man_check=--man=yes
command -v man >/dev/null 2>&1 || man_check=--man=no

# check_unit UNIT MAX [MORE...]: UNIT's ExecStart= is an installed
# executable; a copy of UNIT naming the binary in the tree (with the units
# MORE beside it) passes systemd-analyze verify without a word about our
# units, and its exposure by systemd-analyze security is at most MAX.
check_unit() {
  unit=$1
  max=$2
  shift 2
  name=$(basename "$unit")
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  [ -x "$root$exec_start" ] || fail "$name: ExecStart=$exec_start is not an installed executable"
  sed "s|^ExecStart=|ExecStart=$root|" "$unit" >"$work/units/$name"
  log=$work/verify-$name.log
  status=0
  MANPATH=$(dirname "$(dirname "$(find "$root" -name "$(basename "$exec_start").8*" | head -n 1)")") \
    systemd-analyze verify "$man_check" "$work/units/$name" "$@" >"$log" 2>&1 || status=$?
  cat "$log"
  # Warnings leave the exit status at 0: any word about our units is a failure.
  if [ "$status" -ne 0 ] || grep -q 'orvelta-network-vuzovur' "$log"; then
    fail "systemd-analyze verify of $name (exit status $status)"
  fi
  # --offline reads the file alone, not the running manager.
  log=$work/security-$name.log
  systemd-analyze security --offline=true "$work/units/$name" >"$log" 2>&1 || {
    cat "$log"
    fail "systemd-analyze security of $name"
  }
  exposure=$(sed -n "s/^.*Overall exposure level for $name: \([0-9.]*\) .*\$/\1/p" "$log")
  [ -n "$exposure" ] || {
    cat "$log"
    fail "no overall exposure level for $name"
  }
  echo "$name: exposure $exposure (at most $max)"
  awk -v e="$exposure" -v max="$max" 'BEGIN { exit !(e <= max) }' || {
    grep '✗' "$log"
    fail "the exposure of $name, $exposure, is above $max"
  }
}

# left_out_with_reason UNIT SETTING...: settings that would break the
# program: each absent from UNIT, each with a comment saying why.
left_out_with_reason() {
  unit=$1
  shift
  for setting in "$@"; do
    if grep -q "^$setting=" "$unit"; then
      fail "$setting= is set in $(basename "$unit"); the program cannot work under it"
    fi
    grep -q "^# \(.*/\)*$setting=.*: ..*" "$unit" ||
      fail "no comment on why $setting= is left out of $(basename "$unit")"
  done
}

cp "$timer" "$work/units/orvelta-network-vuzovur.timer"
check_unit "$service" 2.5 "$work/units/orvelta-network-vuzovur.timer"
echo "units verified: $(basename "$service"), $(basename "$timer")"
left_out_with_reason "$service" User DynamicUser PrivateNetwork PrivateUsers ProtectKernelModules ProcSubset
grep -qx 'KillMode=mixed' "$service" || {
  echo "FAIL: KillMode=mixed is missing: a stop would kill a driver reload halfway"
  exit 1
}

# The link watcher's unit: verified the same way, its exposure at most 2.0
# with no capability and nothing writable, and restarted when it fails.
check_unit "$watch" 2.0
# What it must have: no capability, a read-only file system, netlink and
# AF_UNIX alone, a restart after a failure, and an [Install] to enable.
for line in 'CapabilityBoundingSet=' 'NoNewPrivileges=yes' 'ProtectSystem=strict' \
  'ProtectKernelModules=yes' 'RestrictAddressFamilies=AF_NETLINK AF_UNIX' 'Restart=always' \
  'WantedBy=multi-user.target'; do
  grep -qx "$line" "$watch" || {
    echo "FAIL: the watcher's unit lacks the line $line"
    exit 1
  }
done
# Restarts alone never use up the start limit, whatever the manager's
# defaults: each of the three is set, in seconds, and more starts than
# the limit allows cannot fall in one interval at one per RestartSec=.
seconds() { sed -n "s/^$1=\([0-9][0-9]*\)s\$/\1/p" "$watch"; }
restart_sec=$(seconds RestartSec)
interval=$(seconds StartLimitIntervalSec)
burst=$(sed -n 's/^StartLimitBurst=\([0-9][0-9]*\)$/\1/p' "$watch")
if [ -z "$restart_sec" ] || [ -z "$interval" ] || [ -z "$burst" ]; then
  echo "FAIL: the watcher's unit lacks RestartSec=, StartLimitIntervalSec= or StartLimitBurst= in seconds"
  exit 1
fi
if [ "$restart_sec" -lt 1 ] || [ $((interval / restart_sec + 1)) -ge "$burst" ]; then
  echo "FAIL: restarts every ${restart_sec}s reach the start limit ($burst in ${interval}s)"
  exit 1
fi
echo "watcher restarts: every ${restart_sec}s, at most $((interval / restart_sec + 1)) starts in ${interval}s (limit $burst)"
# Nothing writable but the node exporter's directory (its textfile), and no
# capability brought back.
writable=$(sed -n 's/^ReadWritePaths=//p' "$watch")
if [ "$writable" != "-/var/lib/prometheus/node-exporter" ]; then
  echo "FAIL: the watcher's unit may write [$writable], not just the node exporter's directory"
  exit 1
fi
for setting in StateDirectory LogsDirectory RuntimeDirectory CacheDirectory \
  ConfigurationDirectory AmbientCapabilities; do
  if grep -q "^$setting=" "$watch"; then
    echo "FAIL: the watcher's unit sets $setting="
    exit 1
  fi
done
left_out_with_reason "$watch" User DynamicUser PrivateNetwork PrivateUsers ProcSubset
# Enabling the timer enables the watcher too.
grep -qx 'Also=orvelta-network-vuzovur-watch.service' "$timer" || {
  echo "FAIL: the timer's [Install] lacks Also=orvelta-network-vuzovur-watch.service"
  exit 1
}
echo "watcher unit verified: $(basename "$watch")"
