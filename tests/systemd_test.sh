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

work=$(mktemp -d /tmp/orvelta-units.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$BUILD_DIR" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
}

units=$(find "$root" -path '*/systemd/system/orvelta-network-vuzovur.*' -type f)
service=$(printf '%s\n' "$units" | grep '\.service$')
timer=$(printf '%s\n' "$units" | grep '\.timer$')
if [ -z "$service" ] || [ -z "$timer" ]; then
  echo "FAIL: units not installed: [$units]"
  exit 1
fi

exec_start=$(sed -n 's/^ExecStart=//p' "$service")
[ -x "$root$exec_start" ] || {
  echo "FAIL: ExecStart=$exec_start is not an installed executable"
  exit 1
}

mkdir "$work/units"
sed "s|^ExecStart=|ExecStart=$root|" "$service" >"$work/units/orvelta-network-vuzovur.service"
cp "$timer" "$work/units/orvelta-network-vuzovur.timer"
# Without man, systemd-analyze cannot look the page up: skip just that check.
man_check=--man=yes
command -v man >/dev/null 2>&1 || man_check=--man=no
status=0
MANPATH=$(dirname "$(dirname "$(find "$root" -name 'orvelta-network-vuzovur.8*' | head -n 1)")") \
  systemd-analyze verify "$man_check" "$work/units/orvelta-network-vuzovur.service" \
  "$work/units/orvelta-network-vuzovur.timer" >"$work/verify.log" 2>&1 || status=$?
cat "$work/verify.log"
# Warnings leave the exit status at 0: any word about our units is a failure.
if [ "$status" -ne 0 ] || grep -q 'orvelta-network-vuzovur' "$work/verify.log"; then
  echo "FAIL: systemd-analyze verify (exit status $status)"
  exit 1
fi
echo "units verified: $(basename "$service"), $(basename "$timer")"

# The sandbox. --offline reads the file alone, not the running manager.
systemd-analyze security --offline=true "$work/units/orvelta-network-vuzovur.service" \
  >"$work/security.log" 2>&1 || {
  cat "$work/security.log"
  echo "FAIL: systemd-analyze security"
  exit 1
}
exposure=$(sed -n 's/^.*Overall exposure level for orvelta-network-vuzovur\.service: \([0-9.]*\) .*$/\1/p' \
  "$work/security.log")
if [ -z "$exposure" ]; then
  cat "$work/security.log"
  echo "FAIL: no overall exposure level in the output"
  exit 1
fi
echo "exposure: $exposure (at most 2.5)"
if ! awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }'; then
  grep '✗' "$work/security.log"
  echo "FAIL: exposure $exposure is above 2.5"
  exit 1
fi
# Settings that would break the pass: each absent, each with its reason.
for setting in User DynamicUser PrivateNetwork PrivateUsers ProtectKernelModules ProcSubset; do
  if grep -q "^$setting=" "$service"; then
    echo "FAIL: $setting= is set; the pass cannot work under it"
    exit 1
  fi
  grep -q "^# \(.*/\)*$setting=.*: ..*" "$service" || {
    echo "FAIL: no comment on why $setting= is left out"
    exit 1
  }
done
grep -qx 'KillMode=mixed' "$service" || {
  echo "FAIL: KillMode=mixed is missing: a stop would kill a driver reload halfway"
  exit 1
}

# The link watcher's unit: verified the same way, its exposure at most 2.0
# with no capability and nothing writable, and restarted when it fails.
watch=$(find "$root" -path '*/systemd/system/orvelta-network-vuzovur-watch.service' -type f)
[ -n "$watch" ] || {
  echo "FAIL: orvelta-network-vuzovur-watch.service not installed"
  exit 1
}
watch_exec=$(sed -n 's/^ExecStart=//p' "$watch")
[ -x "$root$watch_exec" ] || {
  echo "FAIL: the watcher's ExecStart=$watch_exec is not an installed executable"
  exit 1
}
watch_unit=$work/units/orvelta-network-vuzovur-watch.service
sed "s|^ExecStart=|ExecStart=$root|" "$watch" >"$watch_unit"
status=0
MANPATH=$(dirname "$(dirname "$(find "$root" -name 'orvelta-network-vuzovur-watch.8*' | head -n 1)")") \
  systemd-analyze verify "$man_check" "$watch_unit" >"$work/verify-watch.log" 2>&1 || status=$?
cat "$work/verify-watch.log"
if [ "$status" -ne 0 ] || grep -q 'orvelta-network-vuzovur' "$work/verify-watch.log"; then
  echo "FAIL: systemd-analyze verify of the watcher's unit (exit status $status)"
  exit 1
fi
systemd-analyze security --offline=true "$watch_unit" >"$work/security-watch.log" 2>&1 || {
  cat "$work/security-watch.log"
  echo "FAIL: systemd-analyze security of the watcher's unit"
  exit 1
}
watch_exposure=$(sed -n \
  's/^.*Overall exposure level for orvelta-network-vuzovur-watch\.service: \([0-9.]*\) .*$/\1/p' \
  "$work/security-watch.log")
if [ -z "$watch_exposure" ]; then
  cat "$work/security-watch.log"
  echo "FAIL: no overall exposure level for the watcher"
  exit 1
fi
echo "watcher exposure: $watch_exposure (at most 2.0)"
if ! awk -v e="$watch_exposure" 'BEGIN { exit !(e <= 2.0) }'; then
  grep '✗' "$work/security-watch.log"
  echo "FAIL: the watcher's exposure $watch_exposure is above 2.0"
  exit 1
fi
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
# Settings that would break the watcher: each absent, each with its reason.
for setting in User DynamicUser PrivateNetwork PrivateUsers ProcSubset; do
  if grep -q "^$setting=" "$watch"; then
    echo "FAIL: $setting= is set; the watcher cannot work under it"
    exit 1
  fi
  grep -q "^# \(.*/\)*$setting=.*: ..*" "$watch" || {
    echo "FAIL: no comment on why $setting= is left out of the watcher's unit"
    exit 1
  }
done
# Enabling the timer enables the watcher too.
grep -qx 'Also=orvelta-network-vuzovur-watch.service' "$timer" || {
  echo "FAIL: the timer's [Install] lacks Also=orvelta-network-vuzovur-watch.service"
  exit 1
}
echo "watcher unit verified: $(basename "$watch")"
