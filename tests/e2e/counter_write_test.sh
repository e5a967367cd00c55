#!/bin/sh
# The counter file when writing the new count fails: a failed write or flush
# leaves the old count in place, and the pass still reboots. A failed rename
# means the counter file cannot be replaced: the fatal stop, no reboot, the
# old count in place. A failed flush of the data directory comes after the
# rename: the new count is in place then. strace (without -f, the program alone) makes the one
# call fail, found by its file in a clean reference trace.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  # A leak check under ptrace cannot stop the world; strace holds the ptrace.
  asan=ASAN_OPTIONS=detect_leaks=0
  start() {
    mkdir -p /var/lib/orvelta-network-checker
    printf 1 >/var/lib/orvelta-network-checker/reboots
  }
  start
  WRAP="/usr/bin/strace -y -o $OUT/reference.trace"
  run_pass reference "$asan"
  while read -r name syscall pattern error _; do
    # The K-th call of SYSCALL is the one strace is told to fail.
    k=$(grep -v '^---\|^+++' "$OUT/reference.trace" |
      awk -v name="$syscall" -v pattern="$pattern" '
      { call = $0; sub(/\(.*/, "", call) }
      call == name { k++ }
      call == name && $0 ~ pattern { print k; exit }')
    echo "$name ${k:-none}" >>"$OUT/found"
    [ -n "$k" ] || continue
    start
    # shellcheck disable=SC2034 # read by run_pass
    WRAP="/usr/bin/strace -o $OUT/$name.trace -e inject=$syscall:error=$error:when=$k"
    run_pass "$name" "$asan"
    ls -A /var/lib/orvelta-network-checker >"$OUT/$name.datadir"
  done <"$OUT/cases"
}

. "$(dirname "$0")/lib.sh"
if ! [ -x /usr/bin/strace ]; then
  skip "strace is missing"
fi

default_tools
config '{"reboottries": 3, "reloadtries": 0, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
data=/var/lib/orvelta-network-checker
# NAME SYSCALL PATTERN ERROR COUNTER STATUS: the first call of SYSCALL whose
# line in the trace matches PATTERN fails with ERROR; COUNTER is what the file
# then holds, STATUS the exit status.
cat >"$OUT/cases" <<CASES
write_nospace write ^write\\([0-9]+<$data/ ENOSPC 1 0
write_io write ^write\\([0-9]+<$data/ EIO 1 0
flush_file fsync ^fsync\\([0-9]+<$data/ EIO 1 0
rename rename ^rename.*"$data/reboots" EIO 1 101
flush_directory fsync ^fsync\\([0-9]+<$data> EIO 2 0
CASES
inner runs

expect_status reference 0
expect_reboots reference 2
# The count is on the disk, and in place, before the reboot starts.
expect_eq "order of the calls that store the count" 'write the new count
flush it
rename it over the counter file
flush the directory
start reboot' "$(awk -v data="$data" '
  index($0, "write(") == 1 && index($0, "<" data "/") { print "write the new count" }
  index($0, "fsync(") == 1 && index($0, "<" data "/") { print "flush it" }
  index($0, "rename") == 1 && index($0, data "/reboots\"") { print "rename it over the counter file" }
  index($0, "fsync(") == 1 && index($0, "<" data ">") { print "flush the directory" }
  /^(clone|clone3|vfork|fork)\(/ { print "start reboot" }' "$OUT/reference.trace")"
while read -r name syscall pattern _ counter status; do
  if grep -q "^$name none$" "$OUT/found"; then
    fail "$name: no $syscall in the reference trace matches $pattern"
    continue
  fi
  expect_eq "$name: the call failed" 1 "$(grep -c "^$syscall(.*(INJECTED)" "$OUT/$name.trace")"
  expect_status "$name" "$status"
  expect_reboots "$name" "$counter"
  expect_eq "$name: data directory" "lock
reboots" "$(cat "$OUT/$name.datadir")"
  if [ "$status" = 0 ]; then
    expect_stderr "$name" ""
    expect_eq "$name: last records" 'INFO Attempting to reboot (2/3)
INFO  - Rebooting' "$(records "$name" | tail -n 2)"
  else
    expect_stderr "$name" 'Failed to create reboots file: Os { code: 5, kind: Uncategorized, message: "Input/output error" }'
    expect_eq "$name: last record" 'INFO Attempting to reboot (2/3)' "$(records "$name" | tail -n 1)"
    expect_eq "$name: reboot calls" 0 "$(sed -n "/^--- $name\$/,/^---/p" "$OUT/calls" | grep -c '^reboot')"
  fi
done <"$OUT/cases"
finish
