#!/bin/sh
# The man page formats without a single warning from groff.
set -eu

BUILD_DIR=${BUILD_DIR:?BUILD_DIR must name the build tree}
page=$BUILD_DIR/man/orvelta-network-vuzovur.8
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
# Every placeholder of the source was filled in.
if grep -n '@[A-Z_]*@' "$page"; then
  echo "FAIL: placeholders left in $page"
  exit 1
fi
echo "man page formats cleanly"
