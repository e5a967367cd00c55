#!/bin/sh
# The delays and durations that the README, the man page and the units'
# comments give are the ones the shipped files make: the timer's schedule
# (OnBootSec=, OnUnitActiveSec=, RandomizedDelaySec=) and the example
# configuration's initialwaittries, reloadtries and sleeptime. Each figure is
# derived here and every place that states it must agree; a text that drops a
# figure fails too, so a rewording cannot hide a stale number.
set -eu
SOURCE_DIR=${SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
. "$(dirname "$0")/expect.sh"

timer=$SOURCE_DIR/packaging/orvelta-network-vuzovur.timer
example=$SOURCE_DIR/packaging/orvelta-network-vuzovur.conf
rules=$SOURCE_DIR/packaging/orvelta-network-vuzovur.rules.yml

# span KEY: the timer's KEY= in seconds. A systemd time span: "2min",
# "90s", "1h 30min"; a bare number is seconds.
span() {
  _value=$(sed -n "s/^$1=//p" "$timer")
  [ -n "$_value" ] || { echo "FAIL: no $1= in $timer"; exit 1; }
  printf '%s\n' "$_value" | awk '{
    total = 0
    for (i = 1; i <= NF; i++) {
      n = $i; sub(/[a-z]+$/, "", n); u = substr($i, length(n) + 1)
      if (n !~ /^[0-9.]+$/) { bad = 1; continue }
      if (u == "" || u ~ /^(s|sec|secs|second|seconds)$/) f = 1
      else if (u ~ /^(m|min|mins|minute|minutes)$/) f = 60
      else if (u ~ /^(h|hr|hour|hours)$/) f = 3600
      else if (u == "ms" || u == "msec") f = 0.001
      else { bad = 1; continue }
      total += n * f
    }
    if (bad) exit 1
    print total
  }' || { echo "FAIL: $1=$_value is not a time span this check reads"; exit 1; }
}

# setting KEY: the example configuration's integer KEY.
setting() {
  _value=$(tr -d '\n' <"$example" | sed -n "s/.*\"$1\"[[:space:]]*:[[:space:]]*\([0-9]*\).*/\1/p")
  [ -n "$_value" ] || { echo "FAIL: no $1 in $example"; exit 1; }
  echo "$_value"
}

boot=$(span OnBootSec)
period=$(span OnUnitActiveSec)
spread=$(span RandomizedDelaySec)
initial=$(setting initialwaittries)
reloads=$(setting reloadtries)
sleep_ms=$(setting sleeptime)

# The figures, minutes to one decimal (a whole number without it), seconds whole.
# Passes start `period` plus a uniform 0 to `spread` apart. A loss at a random
# moment falls into a gap with a chance in proportion to its length, and then
# waits a uniform part of it: on average E[gap^2] / (2 E[gap]).
# A pass repairs a fault that its first reload fixes after its initial wait
# and one repair cycle, (initialwaittries + 1) x sleeptime, and lasts at most
# (initialwaittries + reloadtries) x sleeptime; both plus the tools' run time.
figures=$(awk -v boot="$boot" -v period="$period" -v spread="$spread" -v initial="$initial" \
  -v reloads="$reloads" -v sleep_ms="$sleep_ms" '
  function minutes(s,   t) { t = sprintf("%.1f", s / 60); sub(/\.0$/, "", t); return t }
  BEGIN {
    mean_gap = period + spread / 2
    mean_square = mean_gap * mean_gap + spread * spread / 12
    wait_mean = mean_square / (2 * mean_gap)
    repair = (initial + 1) * sleep_ms / 1000
    pass_max = (initial + reloads) * sleep_ms / 1000
    printf "%s %s %s %d ", minutes(boot), minutes(period), minutes(spread), spread
    printf "%s %s %d ", minutes(period), minutes(period + spread), period + spread
    printf "%s %s ", minutes(wait_mean), minutes(period + spread)
    printf "%d %d ", repair, pass_max
    printf "%s %s\n", minutes(wait_mean + repair), minutes(period + spread + repair)
  }')
read -r boot_min period_min spread_min spread_s gap_min gap_max gap_max_s wait_mean wait_max \
  repair_s pass_max_s timer_mean timer_max <<EOF_FIGURES
$figures
EOF_FIGURES

# flat FILE: the text on one line as a reader sees it: roff requests and font
# escapes, quotes, backquotes and comment marks gone, the times sign one sign.
flat() {
  sed 's/^\.[A-Z][A-Z]* //; s/^#[[:space:]]*//' "$1" | tr '\n' ' ' |
    sed 's/\\f[BIRP]//g; s/\\(mu/×/g; s/\\-/-/g; s/["`]//g; s/ x / × /g; s/[[:space:]][[:space:]]*/ /g;
         s/( /(/g; s/ )/)/g'
}

# claims TEXT PATTERN: each match of the basic regular expression PATTERN,
# one a line, its numbers alone (separated by blanks).
claims() {
  printf '%s\n' "$1" | grep -o -- "$2" | sed 's/[^0-9.]\{1,\}/ /g; s/^ //; s/ $//' || :
}

# agree DOC WHAT PATTERN EXPECTED: every claim of PATTERN in DOC has the
# numbers EXPECTED.
agree() {
  claims "$(flat "$SOURCE_DIR/$1")" "$3" | while IFS= read -r _claim; do
    [ "$_claim" = "$4" ] || echo "$_claim"
  done >"$WORK/wrong"
  if [ -s "$WORK/wrong" ]; then
    fail "$1 gives $2 as [$(tr '\n' ';' <"$WORK/wrong" | sed 's/;$//')], the shipped files make it [$4]"
  fi
}

# present DOC WHAT PATTERN: DOC makes a claim of PATTERN (agree checks it).
present() {
  [ -n "$(claims "$(flat "$SOURCE_DIR/$1")" "$3")" ] || fail "$1 no longer gives $2"
}

# A number: digits, a decimal part perhaps (never the full stop after it).
n='[0-9]\{1,\}\(\.[0-9]\{1,\}\)\{0,1\}'
on_average="$n minutes on average,\\{0,1\\} \\(and \\)\\{0,1\\}up to $n"
for doc in README.md man/orvelta-network-vuzovur.8.in packaging/orvelta-network-vuzovur.timer \
  packaging/orvelta-network-vuzovur.service.in packaging/orvelta-network-vuzovur-watch.service.in; do
  # Two figures share this form: the wait for the next pass, and the time to
  # a repair with the timer alone.
  flat "$SOURCE_DIR/$doc" | grep -o -- "$on_average" |
    sed 's/[^0-9.]\{1,\}/ /g; s/^ //; s/ $//' >"$WORK/averages" || :
  while IFS= read -r pair; do
    case $pair in
      "$wait_mean $wait_max" | "$timer_mean $timer_max") ;;
      *) fail "$doc gives [$pair] minutes on average and at most; the shipped files make" \
        "[$wait_mean $wait_max] for the wait and [$timer_mean $timer_max] for a repair" ;;
    esac
  done <"$WORK/averages"
  agree "$doc" "the gap between the timer's passes" "$n"' to '"$n"' minutes apart' "$gap_min $gap_max"
  agree "$doc" "the longest wait for a pass" 'within '"$n"' minutes' "$gap_max"
  agree "$doc" "the longest gap" 'longest gap of '"$n"' minutes' "$gap_max"
  agree "$doc" "the first pass after boot" "$n"' min\(utes\)\{0,1\} after boot' "$boot_min"
  agree "$doc" "the timer's period" "$n"' min\(utes\)\{0,1\} after each start' "$period_min"
  agree "$doc" "the spread" 'random 0 to '"$n"' min' "0 $spread_min"
  agree "$doc" "the spread" 'random delay of up to '"$n"' min' "$spread_min"
  agree "$doc" "the spread" 'spread over [0-9]* s' "$spread_s"
  agree "$doc" "a repair by the first reload" \
    '(initialwaittries + 1) × sleeptime[^0-9]\{0,60\}'"$n"' s with the example' "1 $repair_s"
  agree "$doc" "the longest pass" \
    '(initialwaittries + reloadtries) × sleeptime[^0-9]\{0,120\}'"$n"' s with the example' "$pass_max_s"
  agree "$doc" "a repair by the first reload with the watcher" 'those '"$n"' s after the loss' "$repair_s"
done

# Where each figure must be said.
for doc in README.md man/orvelta-network-vuzovur.8.in; do
  flat "$SOURCE_DIR/$doc" | grep -q -- "$timer_mean minutes on average, up to $timer_max" ||
    fail "$doc no longer gives the time to a repair with the timer alone ($timer_mean minutes on average, up to $timer_max)"
  flat "$SOURCE_DIR/$doc" | grep -q -- "$wait_mean minutes on average and up to $wait_max" ||
    fail "$doc no longer gives the wait for the next pass ($wait_mean minutes on average and up to $wait_max)"
  present "$doc" "a repair by the first reload" \
    '(initialwaittries + 1) × sleeptime[^0-9]\{0,60\}'"$n"' s with the example'
  present "$doc" "the longest pass" \
    '(initialwaittries + reloadtries) × sleeptime[^0-9]\{0,120\}'"$n"' s with the example'
  present "$doc" "the gap between the timer's passes" "$n"' to '"$n"' minutes apart'
done
present packaging/orvelta-network-vuzovur.timer "the longest wait for a pass" 'within '"$n"' minutes'
present packaging/orvelta-network-vuzovur.service.in "the longest pass" \
  '(initialwaittries + reloadtries) × sleeptime[^0-9]\{0,120\}'"$n"' s with the example'
present man/orvelta-network-vuzovur.8.in "the longest gap" 'longest gap of '"$n"' minutes'

# No pass for longer than the alert allows is a pass missed, and more: the
# limit lies beyond two of the longest gaps, and the man page says it.
stale=$(sed -n '/alert: NetworkCheckerNoRecentPass/,/for:/s/.*node_textfile_mtime_seconds.* > \([0-9]*\)$/\1/p' "$rules")
if [ -z "$stale" ]; then
  fail "no limit found in NetworkCheckerNoRecentPass"
else
  [ "$stale" -gt $((2 * gap_max_s)) ] ||
    fail "NetworkCheckerNoRecentPass fires after $stale s, within two gaps of $gap_max_s s"
  for doc in man/orvelta-network-vuzovur.8.in README.md; do
    present "$doc" "the alert's limit" '\(older than\|no pass for\) '"$n"' minutes'
    agree "$doc" "the alert's limit" '\(older than\|no pass for\) '"$n"' minutes' "$((stale / 60))"
  done
fi

echo "the timer's passes: the first ${boot_min} to $((boot / 60 + spread / 60)) minutes after boot, then ${gap_min} to ${gap_max} minutes apart"
echo "a loss waits for the next pass: ${wait_mean} minutes on average, at most ${wait_max}"
echo "a repair by the first reload: ${repair_s} s into the pass; with the timer alone ${timer_mean} minutes on average, at most ${timer_max}"
echo "the longest pass of the example configuration: ${pass_max_s} s"
finish
