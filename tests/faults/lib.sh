# shellcheck shell=sh
# Fault injection: one pass of the program, taken first as a clean reference
# trace of its main process, then run again once for every fault that
# plan.awk derives from that trace, each run checked by check.awk. Builds on
# the end-to-end harness (config, fake_tool, expect_*); every run goes
# through scripts/sandbox.sh.
#
#   quiet_tool NAME BODY      a stand-in that closes its output first
#   faults_pass MODE SETUP    the reference, then the plan's runs, in
#                             FAULTS_JOBS sandboxes at once; the test's
#                             function SETUP runs first in each and defines
#                             reset_state
#   counter_may_hold OLD NEW  what the counter file may hold after a run
#   faults_report PASS        the figures of the verdicts; fails on any fault
#
# MODE is errors (every call fails once with each error of its list),
# sampled (every call fails once, the errors taken in turn) or kill.

# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/../e2e/lib.sh"
FAULTS_DIR=$(cd "$(dirname "$0")" && pwd)

if ! [ -x /usr/bin/strace ] || ! [ -x /usr/bin/setarch ]; then
  skip "strace or setarch is missing"
fi

# A run that takes longer than this has hung; a clean one takes milliseconds.
LIMIT=${FAULTS_LIMIT:-20}
JOBS=${FAULTS_JOBS:-2}
OLD_COUNT=absent
NEW_COUNT=absent

# counter_may_hold OLD NEW: the counter file's contents the pass may leave,
# before and after its write; absent for the passes that never write it.
counter_may_hold() {
  OLD_COUNT=$1
  NEW_COUNT=$2
}
RUNS=$OUT/runs
mkdir -p "$RUNS"

# quiet_tool NAME BODY: a stand-in that closes its standard output, then its
# standard error, before BODY. The program reads both pipes until both
# close; closing them one after the other makes its polls and reads the same
# in nearly every run (run_plan copes with the rest).
quiet_tool() {
  fake_tool "$1" "exec >&-
exec 2>&-
$2"
}

# faults_sandbox NAME SETUP ACTION: runs the test's function SETUP, then
# ACTION, in a sandbox of its own (scratch folder WORK/NAME) after
# inner_lib.sh.
faults_sandbox() {
  mkdir -p "$WORK/$1"
  in_sandbox "$WORK/$1" "$FAULTS_DIR/inner_lib.sh" "$2; $3" "FAULTS_DIR=$FAULTS_DIR" "LIMIT=$LIMIT" \
    "OLD_COUNT=$OLD_COUNT" "NEW_COUNT=$NEW_COUNT" "VERDICTS=$OUT/$1.verdicts" "PLAN=$OUT/plan.${1#job}"
}

faults_pass() {
  if ! faults_sandbox reference "$2" reference; then
    fail "the reference run stopped early (see above)"
    finish
  fi
  awk -v mode="$1" -f "$FAULTS_DIR/plan.awk" "$RUNS/ref.trace" >"$OUT/plan"
  awk -v mode=kill -f "$FAULTS_DIR/plan.awk" "$RUNS/ref.trace" | wc -l >"$OUT/program_calls"
  action=run_plan
  [ "$1" = kill ] && action=run_kill_plan
  job=1
  pids=
  while [ "$job" -le "$JOBS" ]; do
    awk -v job="$job" -v jobs="$JOBS" 'NR % jobs == job % jobs' "$OUT/plan" >"$OUT/plan.$job"
    faults_sandbox "job$job" "$2" "$action \"\$PLAN\"" >"$OUT/job$job.log" 2>&1 &
    pids="$pids $!"
    job=$((job + 1))
  done
  failed=0
  for pid in $pids; do
    wait "$pid" || failed=1
  done
  cat "$OUT"/job*.log
  [ "$failed" = 0 ] || fail "a sandbox of the runs stopped early (see above)"
  cat "$OUT"/job*.verdicts >"$OUT/verdicts"
}

# faults_report PASS: counts the verdicts by kind and shows the first failures
# in full.
faults_report() {
  total=$(wc -l <"$OUT/verdicts")
  echo "$1: $(cat "$OUT/program_calls") calls of the program, $total runs," \
    "$(cat "$OUT"/job*.retried 2>/dev/null | wc -l) runs again after a missed fault"
  awk '{ print $1 ($1 == "ok" && NF > 2 ? " (" substr($0, length($1 $2) + 3) ")" : "") }' \
    "$OUT/verdicts" | sort | uniq -c | sed 's/^/  /'
  grep -v '^ok ' "$OUT/verdicts" | head -n 5 >"$OUT/shown"
  while read -r what name detail; do
    fail "$name: $what${detail:+ ($detail)}"
    for part in status stderr reboots datadir; do
      echo "    $part: $(tr '\n' '|' <"$RUNS/$name.$part")"
    done
    echo "    last calls:"
    grep -v '^---' "$RUNS/$name.trace" | tail -n 4 | sed 's/^/      /'
  done <"$OUT/shown"
  bad=$(grep -vc '^ok ' "$OUT/verdicts" || :)
  if [ "$bad" -gt 5 ]; then
    fail "$((bad - 5)) more failed runs (see above for the figures)"
  fi
}
