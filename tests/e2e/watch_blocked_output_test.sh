#!/bin/sh
# The link watcher when its standard output blocks: a journal pipe whose
# reader has stopped. SIGHUPs, one at a time, each make a line, until far
# more than the pipe holds; then a loss still starts a pass at once. Once the
# reader goes on, the watcher says how many lines it dropped, and every line
# was either written or counted.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by watch_inner
runs() {
  HUPS=1600 # of 46 bytes each: some 74 KiB against the pipe's 64 KiB
  echo "$HUPS" >"$OUT/hups"

  # sighup_pending: SIGHUP (bit 0 of ShdPnd) still waits for the watcher.
  sighup_pending() {
    while read -r _key _value; do
      if [ "$_key" = ShdPnd: ]; then
        case $_value in
          *[13579bdf]) return 0 ;;
          *) return 1 ;;
        esac
      fi
    done <"/proc/$WATCH_PID/status"
    return 1
  }

  # The watcher again, with a pipe for its standard output whose reader stops.
  stop_watch
  mkfifo "$OUT/journal"
  # The first watcher's lines go first: its opening line must not pass for the
  # new one's (a SIGHUP before the new one blocks it would end it).
  : >"$OUT/watch.stdout"
  cat "$OUT/journal" >"$OUT/watch.stdout" &
  READER=$!
  start_watch "$OUT/journal"
  kill -STOP "$READER"
  i=0
  while [ "$i" -lt "$HUPS" ]; do
    kill -HUP "$WATCH_PID"
    wait_for "SIGHUP $i taken" "! sighup_pending"
    i=$((i + 1))
  done

  # The pipe is full and nobody reads it: a loss is started all the same.
  /bin/date +%s%N >"$OUT/lost_at"
  ip addr del 192.0.2.1/24 dev veth0
  wait_starts 1

  # The reader goes on: the count is said, and the watcher goes on writing.
  kill -CONT "$READER"
  wait_for "the count said" "grep -q 'dropped while this output was blocked' '$OUT/watch.stdout'"
  return_and_lose 2
  wait_for "the second start said" "[ \"\$(grep -c ': started orvelta-network-vuzovur.service$' '$OUT/watch.stdout')\" -ge 1 ]"
  stop_watch
  wait "$READER" || :
}

. "$(dirname "$0")/lib.sh"

watch_inner runs

lost='No connected network interface any more (last: veth0)'
HUPS=$(cat "$OUT/hups")
expect_eq "the starts" "systemctl start --no-block orvelta-network-vuzovur.service
systemctl start --no-block orvelta-network-vuzovur.service" "$(cat "$OUT/calls")"
lost_at=$(cat "$OUT/lost_at")
started_at=$(head -n 1 "$OUT/starts")
took=$(((started_at - lost_at) / 1000000))
# The verdict is that the start came while nobody read the pipe (above);
# how soon is a figure, which a busy host changes.
echo "from the loss to the start, standard output blocked: $took ms"
looks=$(grep -c '^Looking again (SIGHUP): connected now: veth0$' "$OUT/watch.stdout")
dropped=$(sed -n 's/^\([0-9]*\) lines dropped while this output was blocked$/\1/p' "$OUT/watch.stdout")
echo "lines written while the reader was stopped: $looks; dropped and counted: $dropped"
# Every SIGHUP's line and the first start's line: written or counted.
expect_eq "written and dropped lines" $((HUPS + 1)) $((looks + ${dropped:-0}))
expect_eq "the watcher's standard output, SIGHUPs aside" "$WATCH_OPENING
$dropped lines dropped while this output was blocked
Connected: veth0
$lost: started orvelta-network-vuzovur.service
Stopped by SIGTERM" "$(grep -v '^Looking again (SIGHUP): ' "$OUT/watch.stdout")"
expect_eq "the watcher's standard error" "" "$(cat "$OUT/watch.stderr")"
expect_eq "a clean stop" 0 "$(cat "$OUT/watch.status")"
finish
