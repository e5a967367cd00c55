#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
# With --demo, only what the demo needs (the program's build and the
# sandbox), quietly: one line says what is installed, apt's own output is
# shown only when it fails. With --ci, also the sanitizer runtime, the
# fuzzer's compiler, the linters, what the deployment check needs
# (dpkg-buildpackage, lintian, a container) and promtool (prometheus) for the
# alert rules.
set -eu

packages="g++ lld cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 util-linux mount procps file dpkg-dev fakeroot systemd groff-base man-db strace"
quiet=0
if [ "${1:-}" = --demo ]; then
  packages="g++ lld cmake ninja-build iproute2 util-linux mount"
  quiet=1
fi
if [ "${1:-}" = --ci ]; then
  packages="$packages clang clang-tidy clang-format cppcheck shellcheck libclang-rt-14-dev
    build-essential debhelper lintian mmdebstrap systemd-container
    qemu-system-x86 qemu-utils ipxe-qemu seabios e2fsprogs prometheus"
fi

missing=
for package in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing="$missing $package" ;;
  esac
done
[ -n "$missing" ] || exit 0

if [ "$(id -u)" != 0 ]; then
  echo "install-deps: missing packages:$missing (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ "$quiet" = 1 ]; then
  echo "install-deps: installing with apt-get:$missing"
  log=$(mktemp)
  # shellcheck disable=SC2086
  if ! { apt-get update && apt-get install -y --no-install-recommends $missing; } >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    echo "install-deps: apt-get failed (above)" >&2
    exit 1
  fi
  rm -f "$log"
  exit 0
fi
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $missing
