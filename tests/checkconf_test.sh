#!/bin/sh
# shellcheck disable=SC2016 # the backquotes belong to the expected messages
# orvelta-network-vuzovur-checkconf on valid, invalid and missing files. The
# checker only reads (the file it is given, then /sys, /run and the network
# stacks' files under /etc) and runs nothing, so it runs here directly. The
# error descriptions checked here are the examples of the man page.
set -eu

CHECKCONF=${CHECKCONF:?CHECKCONF must name the built checker}
. "$(dirname "$0")/expect.sh"
work=$WORK

# the_file STREAM: what the checker wrote to STREAM (out or err) about the
# file, without its lines about this host (what a pass sees, the adapters,
# warnings other than the pause's): those depend on the box and have rows of
# their own at the end.
the_file() {
  awk '/^(connected now|untouched by a reload|reload|carrier loss): / { next }
    /: warning: / && !/: warning: sleeptime [0-9]+ ms is shorter than a driver reload/ { next }
    { print }' "$work/$1"
}

# check NAME STATUS STDOUT STDERR [ARG...]: runs the checker with ARGs and
# compares its exit status and both streams.
check() {
  name=$1 status=$2 out=$3 err=$4
  shift 4
  actual_status=0
  # A checker that blocks or reads forever shows as 124.
  timeout 10 "$CHECKCONF" "$@" >"$work/out" 2>"$work/err" || actual_status=$?
  [ "$actual_status" = "$status" ] || fail "$name: exit status $actual_status, expected $status"
  expect_eq "$name: stdout" "$out" "$(the_file out)"
  expect_eq "$name: stderr" "$err" "$(the_file err)"
}

# refused PATH REASON [STOP]: the two lines of a refusal: the file's name
# with what is wrong, then the line a pass would stop with.
refused() {
  printf '%s: %s' "$1" "$2"
  [ $# -lt 3 ] || printf '\n%s' "$3"
}
lead='unexpected error result reading the configuration: '

# conf NAME CONTENT: writes CONTENT (no line end added) and names the path.
conf() {
  printf '%s' "$2" >"$work/$1"
  echo "$work/$1"
}

valid_object='{
  "reboottries": 3,
  "reloadtries": 5,
  "initialwaittries": 10,
  "sleeptime": 5000,
  "reboot": false
}
'
check "object form" 0 'OK
reboottries: 3
reloadtries: 5
initialwaittries: 10
sleeptime: 5000
reboot: false' '' "$(conf object.conf "$valid_object")"

check "array form, largest values" 0 'OK
reboottries: 255
reloadtries: 0
initialwaittries: 7
sleeptime: 18446744073709551615
reboot: true' '' "$(conf array.conf '[255, 0, 7, 18446744073709551615, true]')"

check "extra keys are ignored" 0 'OK
reboottries: 1
reloadtries: 0
initialwaittries: 3
sleeptime: 4
reboot: true' '' "$(conf extra.conf '{"comment": {"a": [1, 2]}, "reboot": true, "sleeptime": 4,
 "initialwaittries": 3, "reloadtries": 0, "reboottries": 1, "comment": null}')"

# A pause too short for a reloaded driver to bring its link back: valid, with
# a warning (a repair would unload the adapter again every cycle). Without
# repair cycles the pause matters less, and there is no warning.
warning_for() {
  echo "$1: warning: sleeptime $2 ms is shorter than a driver reload takes to bring a link back" \
    "(5000 ms or more: driver load, link negotiation, address); the next repair cycle may unload the" \
    "adapter again before it is up"
}
check "a short pause before the next repair cycle" 0 'OK
reboottries: 3
reloadtries: 5
initialwaittries: 10
sleeptime: 4999
reboot: true' "$(warning_for "$work/short-pause.conf" 4999)" "$(conf short-pause.conf '[3, 5, 10, 4999, true]')"
check "the shortest pause without a warning" 0 'OK
reboottries: 3
reloadtries: 5
initialwaittries: 10
sleeptime: 5000
reboot: true' '' "$(conf floor.conf '[3, 5, 10, 5000, true]')"

check "the example config" 0 'OK
reboottries: 3
reloadtries: 5
initialwaittries: 2
sleeptime: 10000
reboot: false' '' "${SOURCE_DIR:-$(dirname "$0")/..}/packaging/orvelta-network-vuzovur.conf"

check "value out of range" 1 '' \
  "$(refused "$work/range.conf" 'line 1, column 19: invalid value: integer `300`, expected u8' "$lead"'Error("invalid value: integer `300`, expected u8", line: 1, column: 19)')" \
  "$(conf range.conf '{"reboottries":300,"reloadtries":5,"initialwaittries":10,"sleeptime":1000,"reboot":true}')"

check "floating point" 1 '' \
  "$(refused "$work/float.conf" 'line 1, column 8: invalid type: floating point `5.0`, expected u8' "$lead"'Error("invalid type: floating point `5.0`, expected u8", line: 1, column: 8)')" \
  "$(conf float.conf '[3, 5.0, 10, 1000, true]')"

check "string for a number" 1 '' \
  "$(refused "$work/string.conf" 'line 1, column 7: invalid type: string "5", expected u8' "$lead"'Error("invalid type: string \"5\", expected u8", line: 1, column: 7)')" \
  "$(conf string.conf '[3, "5", 10, 1000, true]')"

check "short array" 1 '' \
  "$(refused "$work/short.conf" 'line 1, column 9: invalid length 3, expected struct Config with 5 elements' "$lead"'Error("invalid length 3, expected struct Config with 5 elements", line: 1, column: 9)')" \
  "$(conf short.conf '[1, 2, 3]')"

check "missing field" 1 '' \
  "$(refused "$work/missing-field.conf" 'line 6, column 1: missing field `reboot`' "$lead"'Error("missing field `reboot`", line: 6, column: 1)')" \
  "$(conf missing-field.conf '{
  "reboottries": 3,
  "reloadtries": 5,
  "initialwaittries": 10,
  "sleeptime": 1000
}
')"

check "empty file" 1 '' "$(refused "$work/empty.conf" 'line 1, column 0: EOF while parsing a value' \
  "$lead"'Error("EOF while parsing a value", line: 1, column: 0)')" \
  "$(conf empty.conf '')"

printf '\357\273\277%s' "$valid_object" >"$work/bom.conf"
check "byte-order mark" 1 '' "$(refused "$work/bom.conf" 'line 1, column 1: expected value' \
  "$lead"'Error("expected value", line: 1, column: 1)')" "$work/bom.conf"

check "a directory" 1 '' "$(refused "$work" 'is a directory, not a configuration file' \
  "$lead"'Error("Is a directory (os error 21)", line: 0, column: 0)')" "$work"

# Nothing but a regular file: a FIFO without a writer would block the open and
# a device could be read forever.
mkfifo "$work/fifo"
check "a FIFO" 1 '' \
  "$(refused "$work/fifo" 'is a FIFO, not a regular file (a pass could wait or read forever)')" \
  "$work/fifo"
check "a character device" 1 '' "$(refused /dev/zero \
  'is a character device, not a regular file (a pass could wait or read forever)')" /dev/zero

check "missing file" 1 '' "$(refused "$work/absent.conf" 'cannot be opened: No such file or directory' \
  'file should open read only: Os { code: 2, kind: NotFound, message: "No such file or directory" }')" \
  "$work/absent.conf"

# The command line: --help and --version answer; anything else is refused
# with status 2 before any file is read.
check "two files" 2 '' \
  "orvelta-network-vuzovur-checkconf: unexpected argument '$work/b' (it takes one FILE at most; see --help)" \
  "$work/a" "$work/b"
check "an unknown option" 2 '' \
  "orvelta-network-vuzovur-checkconf: unexpected argument '-h' (it takes one FILE at most; see --help)" -h
check "version" 0 "orvelta-network-vuzovur-checkconf $(sed -n 's/^project([^ ]* VERSION \([0-9.]*\) .*/\1/p' \
  "${SOURCE_DIR:-$(dirname "$0")/..}/CMakeLists.txt")" '' --version
timeout 10 "$CHECKCONF" --help >"$work/out"
expect_eq "help's first line" "usage: orvelta-network-vuzovur-checkconf [--help | --version | [--] FILE]" \
  "$(head -n 1 "$work/out")"
printf '[1, 0, 3, 4, false]' >"$work/-dash.conf"
check "a file after --" 0 'OK
reboottries: 1
reloadtries: 0
initialwaittries: 3
sleeptime: 4
reboot: false' '' -- "$work/-dash.conf"

# Without an argument the checker reads the system path. Checked where a
# private mount namespace can put a file there (as root); skipped otherwise.
if [ "$(id -u)" = 0 ] && unshare --mount true 2>/dev/null; then
  conf default.conf '[1, 2, 3, 4, false]' >/dev/null
  mkdir "$work/ovl"
  status=0
  unshare --mount /bin/sh -eu -c '
    mount --make-rprivate /
    mount -t tmpfs tmpfs "$1/ovl"
    mkdir "$1/ovl/upper" "$1/ovl/work"
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/ovl/upper,workdir=$1/ovl/work" /etc
    rm -f /etc/orvelta-network-vuzovur.conf
    : >/etc/orvelta-network-vuzovur.conf
    mount --bind "$1/default.conf" /etc/orvelta-network-vuzovur.conf
    "$2" >"$1/out" 2>"$1/err"' sh "$work" "$CHECKCONF" || status=$?
  [ "$status" = 0 ] || fail "default path: exit status $status ($(cat "$work/err"))"
  [ "$(head -n 2 "$work/out")" = 'OK
reboottries: 1' ] || fail "default path: stdout [$(cat "$work/out")]"
else
  echo "note: the default path is not checked (needs root and mount namespaces)"
fi

# After a valid file's values: one line per interface of this host whose
# driver a repair reloads (the modules of src/drivers.h; iwlmvm's adapters show
# iwlwifi), by name, saying what brings it back; none on a box without one.
# Which manager it names depends on the box (the unit tests cover each), so
# only the interfaces, the wording and the warning per "not brought back" are
# checked here.
modules=$(driver_modules | sed 's/iwlmvm/iwlwifi/')
[ -n "$modules" ] || fail "no module list in $FACTS"
expected=''
for link in /sys/class/net/*/device/driver; do
  [ -L "$link" ] || continue
  driver=$(basename "$(readlink "$link")")
  iface=$(basename "$(dirname "$(dirname "$link")")")
  for module in $modules; do
    [ "$driver" != "$module" ] || expected="$expected$iface ($driver)
"
  done
done
timeout 10 "$CHECKCONF" "$work/floor.conf" >"$work/out" 2>"$work/err" || fail "host adapters: exit status $?"
expect_eq "host adapters: one line each" "$(printf '%s' "$expected" | LC_ALL=C sort)" \
  "$(sed -n 's/^reload: \([^ ]* ([^ ]*)\): .*/\1/p' "$work/out" | LC_ALL=C sort)"
expect_eq "host adapters: what brings each back" "" "$(grep '^reload: ' "$work/out" |
  grep -v -e ': brought back by systemd-networkd$' -e ': brought back by NetworkManager$' \
    -e ': brought back by ifupdown allow-hotplug$' -e ': not brought back$')"
expect_eq "host adapters: a warning for each not brought back" \
  "$(grep -c ': not brought back$' "$work/out")" \
  "$(grep -c "^$work/floor.conf: warning: [^ ]*: nothing configures it again after a driver reload" "$work/err")"
echo "note: adapters the repair reloads on this host: $(printf "%s" "${expected:-none}" | tr "\n" " ")"

# Which interfaces a pass counts as connected now: up, not loopback, with an
# address, no vpn_orvelta in the name; the same set as the kernel's own
# listing says, whatever their kind.
connected=''
if command -v ip >/dev/null; then
  for dir in /sys/class/net/*; do
    iface=$(basename "$dir")
    flags=$(($(cat "$dir/flags")))
    if [ $((flags & 9)) != 1 ]; then continue; fi
    case $iface in *vpn_orvelta*) continue ;; esac
    if [ -n "$(ip -o addr show dev "$iface" 2>/dev/null)" ]; then
      connected="$connected$iface
"
    fi
  done
  expect_eq "connected now: one line" 1 "$(grep -c '^connected now: ' "$work/out")"
  expect_eq "connected now: the kernel's up interfaces with an address" \
    "$(printf '%s' "${connected:-none
}" | LC_ALL=C sort)" \
    "$(sed -n 's/^connected now: //p' "$work/out" | tr ' ' '\n' | LC_ALL=C sort)"
  echo "note: connected on this host: $(printf "%s" "${connected:-none}" | tr "\n" " ")"
else
  echo "note: no ip (iproute2): the connected interfaces are not checked against the kernel's"
fi

# A check whose report cannot be written is no check: status 3, not the
# "refused" of status 1.
if [ -w /dev/full ]; then
  status=0
  timeout 10 "$CHECKCONF" "$work/floor.conf" >/dev/full 2>"$work/err" || status=$?
  expect_eq "a report that cannot be written: exit status" 3 "$status"
else
  echo "note: no /dev/full, the status of an unwritten report is not checked"
fi

finish
