# shellcheck shell=sh
# Runs inside the sandbox (see lib.sh): the program under strace, one fault at
# a time, and the checks of each run. Set by the harness: OUT, FAKEBIN, BIN,
# FAULTS_DIR, LIMIT, OLD_COUNT, NEW_COUNT, VERDICTS (this sandbox's file of
# verdicts); the test's setup defines reset_state, which puts the machine
# back into the pass's starting state before every run.
# Thousands of runs: the loop starts as few processes as it can.

STRACE=/usr/bin/strace
SETARCH=/usr/bin/setarch
TIMEOUT=/usr/bin/timeout
LOG_DIR=/var/log/orvelta-network-checker
LOG_FILE=$LOG_DIR/orvelta-network-vuzovur.log
DATA_DIR=/var/lib/orvelta-network-checker
RUNS=$OUT/runs
mkdir -p "$RUNS"
: >"$VERDICTS"

# traced_run NAME [STRACE-OPTION...]: one run of the program under strace,
# from the starting state, with a time limit; its trace, streams and exit
# status go to RUNS/NAME.*
traced_run() {
  name=$1
  shift
  rm -rf "$LOG_DIR" "$DATA_DIR"
  reset_state
  status=0
  # No address space randomisation: the same calls, and the same break for
  # brk, run after run.
  # Raw numbers, but for the calls that name a path: the checks tell the
  # counter's rename and the lock's open from the others by their paths.
  env -i PATH="$FAKEBIN" "$TIMEOUT" -k 2 "$LIMIT" "$SETARCH" -R \
    "$STRACE" -o "$RUNS/$name.trace" -e 'raw=!open,openat,rename,renameat,renameat2,mkdir,mkdirat' \
    "$@" "$BIN" \
    >"$RUNS/$name.stdout" 2>"$RUNS/$name.stderr" || status=$?
}

# The counter file as the run left it: its content, or "absent".
counter_state() {
  if [ -f "$DATA_DIR/reboots" ]; then
    printf '%s' "$(cat "$DATA_DIR/reboots")"
  elif [ -e "$DATA_DIR/reboots" ]; then
    echo "not a file"
  else
    echo absent
  fi
}

# Files in the data directory other than the counter and the pass lock.
stray_count() {
  set -- "$DATA_DIR"/* "$DATA_DIR"/.[!.]*
  strays=0
  for entry; do
    case $entry in
      "$DATA_DIR/reboots" | "$DATA_DIR/lock") ;;
      *) [ -e "$entry" ] && strays=$((strays + 1)) ;;
    esac
  done
  echo "$strays"
}

# check_run NAME MODE SYSCALL: check.awk on the run just made; sets verdict.
check_run() {
  verdict=$(awk -v name="$1" -v mode="$2" -v syscall="$3" \
    -v status="$status" -v ref="$RUNS/ref.stdout" -v run="$RUNS/$1" -v logfile="$LOG_FILE" \
    -v counter="$(counter_state)" -v old="$OLD_COUNT" -v new="$NEW_COUNT" \
    -v strays="$(stray_count)" -f "$FAULTS_DIR/check.awk")
}

# keep_verdict NAME: appends the verdict; a failed run keeps its files for
# the report.
keep_verdict() {
  echo "$verdict" >>"$VERDICTS"
  case $verdict in
    "ok "*) rm -f "$RUNS/$1".* ;;
    *)
      echo "$status" >"$RUNS/$1.status"
      counter_state >"$RUNS/$1.reboots"
      ls -A "$DATA_DIR" >"$RUNS/$1.datadir" 2>&1 || :
      ;;
  esac
}

# run_plan PLAN: one run per line of PLAN, each checked. A fault that
# never came (a rare run with fewer polls than the reference) is tried
# again, four times at most.
run_plan() {
  while read -r index syscall k action; do
    name=$index-$syscall-$k-${action#*=}
    for _ in 1 2 3 4 5; do
      traced_run "$name" -e "inject=$syscall:$action:when=$k"
      check_run "$name" inject "$syscall"
      case $verdict in
        "missed "*) echo "$name" >>"${VERDICTS%.verdicts}.retried" ;;
        *) break ;;
      esac
    done
    keep_verdict "$name"
  done <"$1"
}

# reference: the clean run every plan is made from; its checks are the
# test's own.
# Of three clean runs the one with the fewest calls: a tool's two pipes that
# close together take one poll less, and a plan made from a run with an extra
# poll would aim at a poll that most runs never make.
reference() {
  traced_run ref
  echo "$status" >"$RUNS/ref.status"
  counter_state >"$RUNS/ref.reboots"
  for other in ref2 ref3; do
    traced_run "$other"
    if [ "$(wc -l <"$RUNS/$other.trace")" -lt "$(wc -l <"$RUNS/ref.trace")" ]; then
      for part in trace stdout stderr; do
        mv "$RUNS/$other.$part" "$RUNS/ref.$part"
      done
      echo "$status" >"$RUNS/ref.status"
      counter_state >"$RUNS/ref.reboots"
    fi
    rm -f "$RUNS/$other".*
  done
}

# run_kill_plan PLAN: the program killed at each call of PLAN; the counter
# must hold the old or the new count. Then one clean run from whatever the
# kill left: it must count on from there and leave no stray file.
run_kill_plan() {
  while read -r index syscall k action; do
    name=$index-$syscall-$k-kill
    traced_run "$name" -e "inject=$syscall:$action:when=$k"
    check_run "$name" kill "$syscall"
    case $verdict in
      "ok "*)
        left=$(counter_state)
        status=0
        env -i PATH="$FAKEBIN" "$TIMEOUT" -k 2 "$LIMIT" "$BIN" >/dev/null 2>"$RUNS/$name.next" ||
          status=$?
        after=$(counter_state)
        if [ "$status" != 0 ]; then
          verdict="next $name the run after the kill ended with $status: $(cat "$RUNS/$name.next")"
        elif [ "$after" != $((left + 1)) ]; then
          verdict="next $name the run after the kill left '$after' after '$left'"
        elif [ "$(stray_count)" != 0 ]; then
          verdict="next $name the run after the kill left a stray file"
        fi
        ;;
    esac
    keep_verdict "$name"
  done <"$1"
}
