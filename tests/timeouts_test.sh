#!/bin/sh
# Every test of the build has a time limit, so that no test can hang a run:
# ctest's own listing (json-v1) names each test and its properties.
set -eu
BUILD_DIR=${BUILD_DIR:?BUILD_DIR must name the build directory}
listing=$(ctest --test-dir "$BUILD_DIR" --show-only=json-v1)
# A test's name sits at six spaces of indentation, its properties' at ten.
without=$(printf '%s\n' "$listing" | awk '
  /^      "name" : "/ { if (test != "" && !limited) print "  " test
                        test = $0; sub(/^[^:]*: "/, "", test); sub(/",?$/, "", test); limited = 0 }
  /^          "name" : "TIMEOUT"/ { limited = 1 }
  END { if (test != "" && !limited) print "  " test }')
count=$(printf '%s\n' "$listing" | grep -c '^      "name" : "')
if [ -n "$without" ]; then
  echo "FAIL: tests without a TIMEOUT:"
  echo "$without"
  exit 1
fi
echo "PASS: all $count tests have a TIMEOUT"
