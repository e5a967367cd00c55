#!/bin/sh
# The sandbox refuses to go on when one of its mounts is missing: a mount that
# fails, and one that "succeeds" without mounting anything, for each of /etc,
# /var/log and /var/lib. The script it was given never runs, and the host's
# files stay as they were.
set -u
# shellcheck source=tests/skip.sh
. "$(dirname "$0")/skip.sh"
SANDBOX_LIB=$(cd "$(dirname "$0")/../scripts" && pwd)/sandbox.sh
# shellcheck source=../scripts/sandbox.sh
. "$SANDBOX_LIB"
skip_if_missing "$(sandbox_missing)"
. "$(dirname "$0")/expect.sh"

REAL_MOUNT=$(command -v mount)
TESTS_DIR=$(cd "$(dirname "$0")" && pwd)
host_state() {
  ls -la --time-style=full-iso /etc/orvelta-network-vuzovur.conf /var/log/orvelta-network-checker \
    /var/lib/orvelta-network-checker 2>&1
}
before=$(host_state)
printf '{}' >"$WORK/config.json"

# attempt NAME TARGET MODE: a sandbox whose mount of TARGET is replaced by a
# stand-in that exits with MODE ("fail": 32, "silent": 0 without mounting).
attempt() {
  scratch=$WORK/$1
  mkdir -p "$scratch/bin"
  ln -s "$TESTS_DIR/mount_stand_in.sh" "$scratch/bin/mount"
  # shellcheck disable=SC2016 # expanded by the body, inside the sandbox
  echo ': >"$SCRATCH_MARK"' >"$scratch/body.sh"
  status=0
  PATH="$scratch/bin:$PATH" SCRATCH_MARK="$scratch/body-ran" STAND_IN_TARGET=$2 STAND_IN_MODE=$3 \
    REAL_MOUNT=$REAL_MOUNT sandbox_run "$scratch" "$WORK/config.json" "$scratch/body.sh" 2>"$scratch/stderr" || status=$?
  [ "$status" -ne 0 ] || fail "$1: the sandbox went on (status 0)"
  [ ! -e "$scratch/body-ran" ] || fail "$1: the script ran without its mounts"
}

check_message() {
  grep -q -e "$2" "$WORK/$1/stderr" || {
    fail "$1: no message matching '$2'"
    sed 's/^/    /' "$WORK/$1/stderr"
  }
}

attempt varlog-fails /var/log fail
attempt varlib-fails /var/lib fail
attempt etc-fails /etc fail
attempt varlog-silent /var/log silent
check_message varlog-silent '^sandbox: /var/log is not a mount point; refusing to go on$'
attempt varlib-silent /var/lib silent
check_message varlib-silent '^sandbox: /var/lib is not a mount point; refusing to go on$'
attempt etc-silent /etc silent
check_message etc-silent '^sandbox: /etc is'

# And the whole setup, when nothing is in the way, does run the script in
# its own mounts with the configuration in place.
status=0
SANDBOX_VIEW=$WORK/ok.out sandbox_run "$WORK" "$WORK/config.json" "$TESTS_DIR/sandbox_view.sh" || status=$?
expect_eq "sandbox status" 0 "$status"
expect_eq "sandbox view" "tmpfs
tmpfs
overlayfs
{}
/var/lib:

/var/log:" "$(cat "$WORK/ok.out" 2>/dev/null)"

expect_eq "the host's files" "$before" "$(host_state)"
finish
