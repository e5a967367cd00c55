#!/bin/sh
# systemd-analyze verify on the installed units. They are installed into a
# scratch DESTDIR; since ExecStart names the binary by its final path, a copy of
# the service for the check names the one in the scratch tree instead, and the
# final path is checked against the tree on its own. MANPATH points into the
# tree so that the Documentation= page is looked up where it was installed.
set -eu

BUILD_DIR=${BUILD_DIR:?BUILD_DIR must name the build tree}

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is missing (Debian package systemd)"
  exit 77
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
