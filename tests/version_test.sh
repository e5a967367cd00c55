#!/bin/sh
# One version: project(VERSION) in CMakeLists.txt. The banner and the man
# page take it from there at build time; debian/changelog must say the same
# upstream version, or the package would ship under another number.
set -eu
SOURCE_DIR=${SOURCE_DIR:?SOURCE_DIR must name the source tree}
BUILD_DIR=${BUILD_DIR:?BUILD_DIR must name the build tree}
. "$(dirname "$0")/expect.sh"

project=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\) .*/\1/p' "$SOURCE_DIR/CMakeLists.txt")
[ -n "$project" ] || fail "no VERSION in project() of CMakeLists.txt"
# "name (EPOCH:UPSTREAM-REVISION) dist; ..." on the first line.
changelog=$(sed -n '1s/^[^ ]* (\([0-9]*:\)\{0,1\}\([^)]*\)).*/\2/p' "$SOURCE_DIR/debian/changelog")
expect_eq "debian/changelog's upstream version" "$project" "${changelog%-*}"
expect_eq "the banner's version" \
  "inline constexpr std::string_view kVersion = \"$project\";" \
  "$(grep 'kVersion =' "$BUILD_DIR/generated/version.h")"
expect_eq "the man page's version" "\"orvelta-network-vuzovur $project\"" \
  "$(sed -n '/^\.TH /s/.*\("orvelta-network-vuzovur [^"]*"\).*/\1/p' "$BUILD_DIR/man/orvelta-network-vuzovur.8")"
finish
