#!/bin/sh
# The deployment check, as CI runs it: builds the Debian package from a clean
# copy of the source tree with dpkg-buildpackage -us -uc -b (its tests run
# unless DEB_BUILD_OPTIONS has nocheck), inspects it (package_check.sh, with
# lintian) and proves it under a real systemd in a container
# (container_test.sh, which installs it with the README's install command).
# The README's other Install commands build it once more, word for word, in
# a bare Debian 12 root (readme_build_test.sh). Exits 77 when the tools are
# missing (fails in CI).
# ORVELTA_DEB_OUT=DIR keeps a copy of the built package there.
#
#   tests/deploy/run.sh                      build, check, container
#   tests/deploy/run.sh --deb PACKAGE.deb    an already built package
#   ... [--without SCRIPT]                   a package stripped of a maintainer
#                                            script: the container test must fail
set -eu

here=$(cd "$(dirname "$0")" && pwd)
SOURCE_DIR=$(cd "$here/../.." && pwd)
# shellcheck source=tests/skip.sh
. "$SOURCE_DIR/tests/skip.sh"
# shellcheck source=tests/deploy/cached_root.sh
. "$here/cached_root.sh"
deb=
without=
while [ $# -gt 0 ]; do
  case "$1" in
    --deb) deb=${2:?--deb needs a file}; shift 2 ;;
    --without) without=${2:?--without needs a maintainer script name}; shift 2 ;;
    *) echo "usage: run.sh [--deb PACKAGE.deb] [--without SCRIPT]" >&2; exit 2 ;;
  esac
done

missing=
for tool in dpkg-buildpackage dh lintian mmdebstrap systemd-nspawn nsenter; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  skip "the deployment check needs$missing (scripts/install-deps.sh --ci installs them)"
fi

work=$(mktemp -d /var/tmp/orvelta-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ -z "$deb" ]; then
  # A clean checkout: the files git knows (or the whole tree without build
  # output when this is not a git tree).
  clean_copy "$SOURCE_DIR" "$work/src"
  case " ${DEB_BUILD_OPTIONS:-} " in
    *" parallel="*) ;;
    *) DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)" ;;
  esac
  export DEB_BUILD_OPTIONS
  echo "=== dpkg-buildpackage -us -uc -b (DEB_BUILD_OPTIONS=$DEB_BUILD_OPTIONS)"
  started=$(date +%s)
  if ! (cd "$work/src" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
    tail -n 60 "$work/build.log"
    echo "FAIL: dpkg-buildpackage"
    exit 1
  fi
  grep -E '^(100% tests passed|[0-9]+% tests passed)|tests failed out of' "$work/build.log" || :
  # As root with namespaces and every Build-Depends, no test of the package
  # may skip (without root or namespaces some do: the README says which).
  skipped=$(grep -cE '\*\*\*Skipped|Not Run' "$work/build.log" || :)
  echo "skipped in the package build: $skipped"
  if [ "$skipped" != 0 ] && [ "${CI:-}" = true ]; then
    grep -E '\*\*\*Skipped|Not Run' "$work/build.log"
    echo "FAIL: the package build skipped tests"
    exit 1
  fi
  echo "built in $(($(date +%s) - started)) s: $(cd "$work" && ls ./*.deb)"
  deb=$(ls "$work"/orvelta-network-vuzovur_*.deb)
  # Kept for the next step when asked (CI's VM test installs the same package).
  [ -z "${ORVELTA_DEB_OUT:-}" ] || cp "$deb" "$ORVELTA_DEB_OUT/"
fi

echo "=== package check"
"$here/package_check.sh" "$deb"

if [ -z "$without" ]; then
  echo "=== the README's Install block on a bare Debian 12 root"
  "$here/readme_build_test.sh"
fi

echo "=== container test"
if [ -n "$without" ]; then
  "$here/container_test.sh" "$deb" --without "$without"
else
  "$here/container_test.sh" "$deb"
fi
