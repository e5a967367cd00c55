#!/bin/sh
# The alert rules (packaging/orvelta-network-vuzovur.rules.yml) under
# promtool. Each case in tests/alerts/cases gives a timeline of a box's
# textfiles and the alerts due at given times; the textfiles are those real
# passes wrote (tests/alerts/textfiles, held to what a pass writes now by
# e2e.metrics_test), and each must pass promtool check metrics.
#
# A timeline is segments NAME:MINUTES, one scrape a minute: a textfile of
# tests/alerts/textfiles (written by a pass at the segment's start), "same"
# (the textfile before it, no pass), or "down" (the box unreachable: up is 0
# and nothing else is scraped). A case may add a watch_timeline: the link
# watcher's textfile, in the same segments, and "none" for none (or a box
# that is down). A textfile's time stamps are its segment's start: the
# fixtures' own are the moments the tests ran.
set -eu
SOURCE_DIR=${SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
# shellcheck source=tests/skip.sh
. "$(dirname "$0")/skip.sh"
# shellcheck source=tests/expect.sh
. "$(dirname "$0")/expect.sh"

command -v promtool >/dev/null 2>&1 || skip "promtool is missing (Debian package prometheus)"
rules=$SOURCE_DIR/packaging/orvelta-network-vuzovur.rules.yml
textfiles=$SOURCE_DIR/tests/alerts/textfiles

for file in "$textfiles"/*.prom; do
  # Status 3 is a lint finding, which counts too.
  promtool check metrics <"$file" >"$WORK/check" 2>&1 || fail "promtool check metrics ${file##*/}: $(cat "$WORK/check")"
done
promtool check rules "$rules" >"$WORK/check" 2>&1 || fail "promtool check rules: $(cat "$WORK/check")"

# input_series TIMELINE [WATCH_TIMELINE]: the case's input series, as
# promtool's YAML.
input_series() {
  awk -v timeline="$1" -v watch_timeline="${2:-}" -v dir="$textfiles" '
    function add(key, value, minutes) {
      if (!(key in seen)) {
        seen[key] = 1
        keys[++nkeys] = key
        # Missing from the start until this segment.
        if (start > 0) values[key] = "_x" start
      } else if (last[key] < start) {
        values[key] = values[key] " _x" (start - last[key])
      }
      values[key] = values[key] " " value "+0x" (minutes - 1)
      last[key] = start + minutes
    }
    # read(NAME): the samples of textfile NAME into sample[], its time
    # stamps set to the segment start; their count.
    function read(name,   file, line, parts, count) {
      file = dir "/" name ".prom"
      count = 0
      while ((getline line < file) > 0) {
        if (line ~ /^#/ || line == "") continue
        split(line, parts, " ")
        if (parts[1] ~ /_timestamp_seconds$/ && parts[2] + 0 != 0) parts[2] = start * 60
        sample[++count] = labelled(parts[1]) SUBSEP parts[2]
      }
      close(file)
      if (count == 0) { print "no samples in " file > "/dev/stderr"; exit 1 }
      return count
    }
    function labelled(series) {
      if (index(series, "{")) return substr(series, 1, index(series, "{")) "instance=\"box:9100\",job=\"node\"," substr(series, index(series, "{") + 1)
      return series "{instance=\"box:9100\",job=\"node\"}"
    }
    BEGIN {
      n = split(timeline, segments, " ")
      start = 0
      mtime = -1
      for (i = 1; i <= n; i++) {
        name = segments[i]; sub(/:.*/, "", name)
        minutes = segments[i]; sub(/.*:/, "", minutes)
        if (name == "down") {
          add("up{instance=\"box:9100\",job=\"node\"}", 0, minutes)
          start += minutes
          continue
        }
        add("up{instance=\"box:9100\",job=\"node\"}", 1, minutes)
        if (name != "same") {
          mtime = start * 60
          count = read(name)
        }
        if (mtime < 0) { print "\"same\" before any textfile" > "/dev/stderr"; exit 1 }
        for (j = 1; j <= count; j++) {
          split(sample[j], kv, SUBSEP)
          add(kv[1], kv[2], minutes)
        }
        add("node_textfile_mtime_seconds{file=\"/var/lib/prometheus/node-exporter/orvelta-network-vuzovur.prom\",instance=\"box:9100\",job=\"node\"}", mtime, minutes)
        start += minutes
      }
      n = split(watch_timeline, segments, " ")
      start = 0
      count = 0
      for (i = 1; i <= n; i++) {
        name = segments[i]; sub(/:.*/, "", name)
        minutes = segments[i]; sub(/.*:/, "", minutes)
        if (name == "none") { count = 0; start += minutes; continue }
        if (name != "same") count = read(name)
        if (count == 0) { print "\"same\" without a watcher textfile" > "/dev/stderr"; exit 1 }
        for (j = 1; j <= count; j++) {
          split(sample[j], kv, SUBSEP)
          add(kv[1], kv[2], minutes)
        }
        start += minutes
      }
      for (k = 1; k <= nkeys; k++) {
        print "      - series: '\''" keys[k] "'\''"
        print "        values: '\''" substr(values[keys[k]], 1 + (substr(values[keys[k]], 1, 1) == " ")) "'\''"
      }
    }'
}

{
  echo "rule_files: ['$rules']"
  echo "evaluation_interval: 1m"
  echo "tests:"
} >"$WORK/tests.yml"
cases=0
for case_file in "$SOURCE_DIR"/tests/alerts/cases/*.yml; do
  timeline=$(sed -n 's/^timeline: *//p' "$case_file")
  watch_timeline=$(sed -n 's/^watch_timeline: *//p' "$case_file")
  [ -n "$timeline" ] || fail "${case_file##*/}: no timeline"
  {
    echo "  - name: ${case_file##*/}"
    echo "    interval: 1m"
    echo "    input_series:"
    input_series "$timeline" "$watch_timeline" || fail "${case_file##*/}: bad timeline"
    grep -v -e '^timeline:' -e '^watch_timeline:' -e '^#' "$case_file" | sed 's/^/    /'
  } >>"$WORK/tests.yml"
  cases=$((cases + 1))
done
if ! promtool test rules "$WORK/tests.yml" >"$WORK/test" 2>&1; then
  cat "$WORK/test"
  [ -z "${ORVELTA_KEEP:-}" ] || cp "$WORK/tests.yml" "$ORVELTA_KEEP/"
  fail "promtool test rules (the test file: ORVELTA_KEEP=DIR keeps it)"
fi
[ -z "${ORVELTA_KEEP:-}" ] || cp "$WORK/tests.yml" "$ORVELTA_KEEP/"
echo "$cases cases, $(grep -c '^ *- eval_time' "$WORK/tests.yml") evaluations"
finish
