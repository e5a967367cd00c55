# shellcheck shell=sh
# Expectations shared by the shell tests: a scratch folder removed on exit,
# fail, expect_eq (a mismatch shown as a diff) and finish.

WORK=$(mktemp -d /tmp/orvelta-test.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
FAILURES=0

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

finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}
