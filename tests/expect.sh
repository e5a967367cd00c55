# shellcheck shell=sh
# Expectations shared by the shell tests: a scratch folder, fail, expect_eq
# (a mismatch shown as a diff) and finish.

# The scratch folder goes when the test passes or skips; a failed test keeps
# it, and says where, for a look at what its runs left.
WORK=$(mktemp -d /tmp/orvelta-test.XXXXXX)
trap 'leave_scratch $?' EXIT
FAILURES=0

leave_scratch() {
  if [ "$1" = 0 ] || [ "$1" = 77 ]; then
    rm -rf "$WORK"
  else
    echo "kept the failed test's scratch folder: $WORK"
  fi
}

fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [ "$2" != "$3" ]; then
    fail "$1 differs"
    printf '%s\n' "$2" >"$WORK/expected"
    printf '%s\n' "$3" >"$WORK/actual"
    diff -u "$WORK/expected" "$WORK/actual" | sed 's/^/    /' || :
  fi
}

# driver_modules: the modules a repair reloads, in order, one word each, as
# the build says (FACTS, tests/build_facts.cpp): the suites derive their
# expected unloads and loads from it.
driver_modules() {
  (
    # shellcheck source=/dev/null # written by the build
    . "${FACTS:?FACTS must name tests/facts.sh of the build}"
    echo "$ORVELTA_MODULES"
  )
}

finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}
