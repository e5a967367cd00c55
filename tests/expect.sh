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

# The driver modules a repair reloads, in order, as the program lists them
# (src/drivers.h): the suites derive their expected unloads and loads from it.
driver_modules() {
  _dir=$(dirname "$0")
  while [ ! -f "$_dir/src/drivers.h" ] && [ "$(cd "$_dir" && pwd)" != / ]; do
    _dir=$_dir/..
  done
  sed -n '/kModules =/,/;/p' "$_dir/src/drivers.h" 2>/dev/null |
    tr -d '\n' | sed 's/.*({\(.*\)});.*/\1/' | tr -d '",'
}

finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}
