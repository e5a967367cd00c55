#!/bin/sh
# The link watcher's textfile for the node exporter: nothing without its
# directory; with it, each loss and each start systemctl took, as wall clock
# times; a start that fails leaves the loss newer than the start; a textfile
# that cannot be written is said once on standard error, and its return once
# on standard output, and the starts go on. Two of the textfiles are the
# alert rules' fixtures (tests/alerts/textfiles), held here to what the
# watcher writes now.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by watch_inner
runs() {
  dir=/var/lib/prometheus/node-exporter
  textfile=$dir/orvelta-network-vuzovur-watch.prom
  # value NAME: the sample of NAME in the textfile, or nothing.
  value() { awk -v name="orvelta_network_vuzovur_$1" '$1 == name { print $2 }' "$textfile" 2>/dev/null; }

  # 1. No directory: a start, nothing written.
  ip addr del 192.0.2.1/24 dev veth0
  wait_starts 1
  wait_watch_idle
  ls -A /var/lib >"$OUT/nodir.varlib"

  # 2. The directory: the loss, then its start.
  mkdir -p "$dir"
  date +%s >"$OUT/before"
  return_and_lose 2
  wait_for "the start in the textfile" "[ \"\$(value watch_last_start_timestamp_seconds)\" != 0.000 ] && [ -n \"\$(value watch_last_start_timestamp_seconds)\" ]"
  date +%s >"$OUT/after"
  cp "$textfile" "$OUT/fixture-watch_started.prom"
  ls -A "$dir" >"$OUT/started.dir"

  # 3. systemctl fails: the loss is newer than the last start.
  fake_systemctl_with 'exit 1'
  return_and_lose 3
  wait_for "the failed start said" "grep -q 'exited with code 1' '$OUT/watch.stderr'"
  wait_watch_idle
  cp "$textfile" "$OUT/not_started.prom"

  # 4. The textfile cannot be written: said once; then written again.
  fake_systemctl
  ip addr add 192.0.2.1/24 dev veth0
  wait_watch_idle
  mkdir "$textfile.new"
  : >"$OUT/calls"
  ip addr del 192.0.2.1/24 dev veth0
  wait_starts 1
  return_and_lose 2
  wait_watch_idle
  rmdir "$textfile.new"
  return_and_lose 3
  wait_for "the textfile back" "grep -q 'is written again' '$OUT/watch.stdout'"
  wait_watch_idle
  cp "$textfile" "$OUT/again.prom"
  stop_watch
}

. "$(dirname "$0")/lib.sh"
needs_links
FIXTURES=$(cd "$(dirname "$0")/../alerts/textfiles" && pwd)

watch_inner runs

expect_eq "1. no directory: nothing made" "" "$(cat "$OUT/nodir.varlib")"
expect_eq "2. the directory holds the watcher's textfile alone" orvelta-network-vuzovur-watch.prom \
  "$(cat "$OUT/started.dir")"
loss=$(sample "$OUT/fixture-watch_started.prom" orvelta_network_vuzovur_watch_last_loss_timestamp_seconds)
start=$(sample "$OUT/fixture-watch_started.prom" orvelta_network_vuzovur_watch_last_start_timestamp_seconds)
expect_eq "2. the loss and its start, by the wall clock, in order" yes \
  "$(awk -v l="$loss" -v s="$start" -v b="$(cat "$OUT/before")" -v a="$(cat "$OUT/after")" \
    'BEGIN { print (l >= b && s >= l && s <= a + 1) ? "yes" : "no" }')"
loss3=$(sample "$OUT/not_started.prom" orvelta_network_vuzovur_watch_last_loss_timestamp_seconds)
start3=$(sample "$OUT/not_started.prom" orvelta_network_vuzovur_watch_last_start_timestamp_seconds)
expect_eq "3. a failed start: the last start before the loss" "yes $start" \
  "$(awk -v l="$loss3" -v s="$start3" 'BEGIN { print (l > s) ? "yes" : "no" }') $start3"
# The failed write's temporary file is a directory: EISDIR, said once for
# two losses and two starts.
expect_eq "4. the failure said once" \
  "Cannot write the node exporter textfile /var/lib/prometheus/node-exporter/orvelta-network-vuzovur-watch.prom: Is a directory (os error 21); trying again at the next loss" \
  "$(grep 'node exporter textfile' "$OUT/watch.stderr")"
expect_eq "4. its return said once" \
  "The node exporter textfile /var/lib/prometheus/node-exporter/orvelta-network-vuzovur-watch.prom is written again" \
  "$(grep 'node exporter textfile' "$OUT/watch.stdout")"
expect_eq "4. the starts went on" 3 "$(grep -c '^systemctl ' "$OUT/calls")"
[ "$(sample "$OUT/again.prom" orvelta_network_vuzovur_watch_last_loss_timestamp_seconds)" != "$loss3" ] || fail "4. the loss after the return not written"
expect_eq "a clean stop" 0 "$(cat "$OUT/watch.status")"
check_fixtures "$FIXTURES" "$OUT"/fixture-*.prom
finish
