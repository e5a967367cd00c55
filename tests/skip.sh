# shellcheck shell=sh
# skip REASON: a test that cannot run on this machine ends with status 77,
# which ctest reports as skipped. In CI (CI=true) everything a test checks
# must be checked, so there it fails instead.
skip() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $* (CI=true, where no test may skip)"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

# skip_if_missing TEXT: skips with TEXT as the reason unless TEXT is empty
# (for checks that print what is missing, such as sandbox_missing).
skip_if_missing() {
  [ -z "$1" ] || skip "$1"
}
