#!/bin/sh
# The man page formats without a single warning from groff.
set -eu

SOURCE_DIR=${SOURCE_DIR:-$(dirname "$0")/..}
page=$SOURCE_DIR/man/orvelta-network-vuzovur.8
# shellcheck source=tests/skip.sh
. "$(dirname "$0")/skip.sh"

if ! command -v groff >/dev/null 2>&1; then
  skip "groff is missing (Debian package groff-base)"
fi

warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$page" 2>&1)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings"
  echo "FAIL: groff warns about $page"
  exit 1
fi
# Every section an operator looks for is there.
for section in NAME SYNOPSIS DESCRIPTION CONFIGURATION ENVIRONMENT FILES 'EXIT STATUS' \
  DIAGNOSTICS CAVEATS; do
  grep -q "^\.SH \"*$section\"*\$" "$page" || {
    echo "FAIL: no section $section"
    exit 1
  }
done
echo "man page formats cleanly"
