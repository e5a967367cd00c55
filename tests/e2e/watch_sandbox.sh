# shellcheck shell=sh
# The link watcher's vocabulary inside the sandbox (scripts/sandbox.sh), for
# its end-to-end tests and its benchmark. Set before sourcing: WATCH (the
# built watcher), OUT (results) and FAKEBIN (the stand-in tools).
#
# The watcher runs `systemctl start`. Its PATH holds the stand-ins alone, and
# cut_off_manager covers the manager's sockets first, so that even a real
# systemctl could not reach the host's systemd from here.

WATCH_PID=
HOLDER=

# Empty tmpfs over /run/systemd and /run/dbus (in the sandbox's own mount
# namespace), and systemctl on the watcher's PATH must be the stand-in.
cut_off_manager() {
  for _dir in /run/systemd /run/dbus; do
    if [ -d "$_dir" ]; then
      mount -t tmpfs tmpfs "$_dir"
    fi
  done
  if [ -e /run/systemd/private ] || [ -e /run/dbus/system_bus_socket ]; then
    echo "the manager's sockets are still reachable" >&2
    exit 1
  fi
  _found=$(env -i PATH="$FAKEBIN" /bin/sh -c 'command -v systemctl') || :
  if [ "$_found" != "$FAKEBIN/systemctl" ]; then
    echo "systemctl on the watcher's PATH is [$_found], not the stand-in" >&2
    exit 1
  fi
}

# The stand-in systemctl: its clock (ns) into OUT/starts first, then its
# words into OUT/calls, as fake_tool records them.
fake_systemctl() {
  cat >"$FAKEBIN/systemctl" <<EOF
#!/bin/sh
/bin/date +%s%N >>'$OUT/starts'
echo "systemctl \$*" >>'$OUT/calls'
exit 0
EOF
  chmod 755 "$FAKEBIN/systemctl"
  : >"$OUT/starts"
  touch "$OUT/calls"
}

# fake_systemctl_pass: the stand-in also starts a "pass" that holds the pass
# lock (hold_pass_lock.sh); end_fake_pass ends it and waits for the lock to
# go.
fake_systemctl_pass() {
  fake_systemctl_with "/bin/sh '$(cd "$(dirname "$SANDBOX_LIB")/../tests/e2e" && pwd)/hold_pass_lock.sh' '$OUT'"
}

end_fake_pass() {
  kill "$(cat "$OUT/fake_pass.pid")"
  wait_for "the pass's end" "! grep -q FLOCK /proc/locks"
}

# fake_systemctl_with BODY: the stand-in records as fake_systemctl's does,
# then runs the shell text BODY, in which $n is its call number (1 for the
# first); tools by their full paths.
fake_systemctl_with() {
  fake_systemctl
  cat >"$FAKEBIN/systemctl" <<EOF
#!/bin/sh
/bin/date +%s%N >>'$OUT/starts'
echo "systemctl \$*" >>'$OUT/calls'
n=\$(/usr/bin/wc -l <'$OUT/starts')
$1
EOF
}

# start_gap_ms A B: milliseconds from start A to start B, by the stand-in's
# clock.
start_gap_ms() {
  awk -v a="$1" -v b="$2" 'NR == a { ta = $1 } NR == b { tb = $1 } END { printf "%d", (tb - ta) / 1000000 }' \
    "$OUT/starts"
}

# wait_for WHAT CONDITION [SECONDS]: evaluates the shell CONDITION every
# 10 ms until it holds, for 30 seconds by default (a limit that only catches
# a hang, generous for a busy host); then fails naming WHAT.
wait_for() {
  _tries=$((${3:-30} * 100))
  while ! eval "$2"; do
    _tries=$((_tries - 1))
    if [ "$_tries" -le 0 ]; then
      echo "timed out waiting for $1" >&2
      return 1
    fi
    sleep 0.01
  done
}

# watch_idle: the watcher has taken and handled every change the kernel has
# queued for it: it sleeps, no report waits on its sockets, and no systemctl
# of its runs. (A change is queued before the ip command that made it ends.)
watch_idle() {
  [ "$(sed 's/^.*) //' "/proc/$WATCH_PID/stat" | cut -d' ' -f1)" = S ] || return 1
  [ -z "$(cat "/proc/$WATCH_PID/task/$WATCH_PID/children")" ] || return 1
  _sockets=$(for _fd in "/proc/$WATCH_PID"/fd/*; do readlink "$_fd"; done |
    sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p' | tr '\n' ' ')
  # /proc/net/netlink: Rmem (bytes queued) is the fifth column, the inode the last.
  awk -v sockets=" $_sockets" 'NR > 1 && index(sockets, " " $NF " ") && $5 != 0 { busy = 1 }
    END { exit busy }' /proc/net/netlink
}

# wait_watch_idle: until watch_idle holds (for up to 20 s).
wait_watch_idle() { wait_for "the watcher to handle every change" watch_idle 20; }

# How many passes the watcher has started so far.
starts() { grep -c '^systemctl ' "$OUT/calls" || :; }

# wait_starts N: until the stand-in has been called N times.
wait_starts() { wait_for "start $1" "[ \"\$(starts)\" -ge $1 ]"; }

# return_and_lose N: veth0's address back, then gone again once the watcher
# has seen it; waits for start N.
return_and_lose() {
  ip addr add 192.0.2.1/24 dev veth0
  wait_watch_idle
  ip addr del 192.0.2.1/24 dev veth0
  wait_starts "$1"
}

# lines FILE PATTERN: how many lines of FILE match.
lines() { grep -c "$2" "$1" || :; }

# veth_connected CIDR: veth0 up with the address; its peer veth1 stays down,
# so veth0 has no carrier and gets no IPv6 link-local address of its own.
veth_connected() {
  ip link add veth0 type veth peer name veth1
  ip addr add "$1" dev veth0
  ip link set veth0 up
}

# start_watch [STDOUT]: the watcher in the background, PATH the stand-ins
# alone, its output in OUT/watch.stdout (or STDOUT, which must end up
# there) and OUT/watch.stderr; waits for its first line.
start_watch() {
  env -i PATH="$FAKEBIN" "$WATCH" >"${1:-$OUT/watch.stdout}" 2>"$OUT/watch.stderr" &
  WATCH_PID=$!
  wait_for "the watcher's first line" "grep -qs 'watching link and address changes' '$OUT/watch.stdout'"
}

# stop_watch: SIGTERM, then the watcher's exit status into OUT/watch.status
# (0: a clean stop, which it says as its last line).
stop_watch() {
  kill -TERM "$WATCH_PID"
  _status=0
  wait "$WATCH_PID" 2>/dev/null || _status=$?
  echo "$_status" >"$OUT/watch.status"
}

# hold_pass_lock: a process that holds the pass's flock, as a running pass
# does (HOLDER); release_pass_lock ends it. The lock table names the process
# that took the lock, so flock(1) keeps it to itself (-o): its sleep must not
# hold it on once flock is gone.
hold_pass_lock() {
  mkdir -p /var/lib/orvelta-network-checker
  flock -o /var/lib/orvelta-network-checker/lock sleep 60 &
  HOLDER=$!
  wait_for "the pass lock" "grep -q 'FLOCK  ADVISORY  WRITE $HOLDER ' /proc/locks"
}

release_pass_lock() {
  kill "$HOLDER"
  wait "$HOLDER" 2>/dev/null || :
}

# The watcher's CPU time in clock ticks (utime + stime of /proc/PID/stat).
watch_ticks() {
  sed 's/^.*) //' "/proc/$WATCH_PID/stat" | awk '{ print $12 + $13 }'
}
