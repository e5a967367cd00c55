#!/bin/sh
# One real pass of orvelta-network-vuzovur, safely: run as root on a Debian
# machine, from anywhere.
#
#   demo/demo.sh               a hung e1000e driver that its second reload brings back
#   demo/demo.sh reboot-loop   the network never comes back: two passes reboot,
#                              the third stops at the limit
#
# It builds the program (in build-demo/ of the repository, without the tests), then
# runs it in a throwaway network + mount + PID namespace, where
# - PATH is a folder of fake rmmod, modprobe, service and reboot scripts that
#   only record their calls, so no real tool can be reached;
# - /var/log and /var/lib are empty tmpfs, /etc is an overlay whose changes
#   vanish, and the demo config is bind-mounted on /etc/orvelta-network-vuzovur.conf;
# - the only links are a down loopback and a veth pair whose veth0 has an
#   address but is down, as after a driver hang.
# It prints what the program logged and what the tools were asked to do. The
# namespace dies with the pass and the scratch folder is removed on exit:
# nothing is left on the host but the build directory.
set -eu

scenario=${1:-hung-driver}
case $scenario in
  hung-driver | reboot-loop) ;;
  -h | --help)
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: $0 [reboot-loop]" >&2
    exit 2
    ;;
esac

repo=$(cd "$(dirname "$0")/.." && pwd)

say() { printf '\n=== %s\n' "$*"; }

if [ "$(id -u)" != 0 ]; then
  echo "demo: run me as root (the namespace, the veth link and the mounts need it)" >&2
  exit 1
fi

# What the sandbox needs of the machine, checked before anything is installed
# or built: namespaces, and a veth link made in one (CAP_NET_ADMIN).
SANDBOX_LIB=$repo/scripts/sandbox.sh
# shellcheck source=../scripts/sandbox.sh
. "$SANDBOX_LIB"
cannot_run() {
  echo "demo: cannot run here: $*" >&2
  exit 1
}
if command -v ip >/dev/null 2>&1; then
  sandbox_require_links demo
else
  # No ip tool yet (it is installed below): the capability is read instead.
  missing=$(sandbox_missing)
  cap_net_admin=$((0x$(sed -n 's/^CapEff:[[:space:]]*//p' /proc/self/status) >> 12 & 1))
  if [ -z "$missing" ] && [ "$cap_net_admin" != 1 ]; then
    missing="no CAP_NET_ADMIN to make a veth link (a container needs e.g. systemd-nspawn --capability=CAP_NET_ADMIN)"
  fi
  [ -z "$missing" ] || cannot_run "$missing"
fi

# What the build and the namespace need, installed quietly when missing.
"$repo/scripts/install-deps.sh" --demo
for tool in cmake ninja unshare ip mount; do
  command -v "$tool" >/dev/null 2>&1 || cannot_run "$tool is missing (see scripts/install-deps.sh)"
done
sandbox_require_links demo

# A build of its own, without the tests (their libraries are not needed here).
say "building (cmake -S . -B build-demo -G Ninja -DORVELTA_TESTS=OFF -DORVELTA_BENCH=OFF && cmake --build build-demo --target orvelta-network-vuzovur)"
cd "$repo"
cmake -S . -B build-demo -G Ninja -DORVELTA_TESTS=OFF -DORVELTA_BENCH=OFF >/dev/null
cmake --build build-demo --target orvelta-network-vuzovur
ip=$(command -v ip)

# What the pass could touch if it escaped: compared before and after.
host_state() {
  for path in /etc/orvelta-network-vuzovur.conf /var/log/orvelta-network-checker \
    /var/lib/orvelta-network-checker; do
    if [ -e "$path" ]; then echo "$path present"; else echo "$path absent"; fi
  done
  "$ip" -o link show | sed 's/^[0-9]*: \([^:@]*\).*/\1/' | grep -x 'veth[01]' || :
}
host_before=$(host_state)

sandbox_scratch demo
work=$SCRATCH
trap 'exit 130' INT HUP TERM
mkdir "$work/fakebin" "$work/state"
# A copy, so that a rebuild in the meantime cannot pull it from under the passes.
bin=$work/orvelta-network-vuzovur
cp "$repo/build-demo/orvelta-network-vuzovur" "$bin"
: >"$work/calls"

# fake NAME BODY: a stand-in on PATH that records "NAME ARGS", then runs BODY.
fake() {
  {
    echo '#!/bin/sh'
    echo "echo \"$1 \$*\" >>'$work/calls'"
    printf '%s\n' "$2"
  } >"$work/fakebin/$1"
  chmod 755 "$work/fakebin/$1"
}

if [ "$scenario" = hung-driver ]; then
  # e1000e hung at boot: its first reload does not help, the second one brings
  # the link up again. The other modules are not loaded, so rmmod fails for them.
  # shellcheck disable=SC2016 # expanded by the fake, not here
  fake rmmod 'case "$1" in e1000e) exit 0 ;; esac
echo "rmmod: ERROR: Module $1 is not currently loaded" >&2
exit 1'
  # (PATH holds the fakes alone: only shell builtins and full paths here.)
  fake modprobe "case \"\$1\" in e1000e)
  n=0
  [ ! -f '$work/state/e1000e' ] || read -r n <'$work/state/e1000e'
  n=\$((n + 1))
  echo \$n >'$work/state/e1000e'
  [ \$n -lt 2 ] || '$ip' link set veth0 up ;;
esac
exit 0"
  config='{
  "reboottries": 2,
  "reloadtries": 5,
  "initialwaittries": 5,
  "sleeptime": 200,
  "reboot": true
}'
  passes=1
else
  # Nothing brings the link back; the fake reboot "succeeds" and returns, so the
  # next pass runs in the same namespace with the counter the last one stored.
  fake rmmod 'exit 0'
  fake modprobe 'exit 0'
  config='{
  "reboottries": 2,
  "reloadtries": 1,
  "initialwaittries": 2,
  "sleeptime": 500,
  "reboot": true
}'
  passes=3
fi
fake service 'exit 0'
fake reboot 'echo "(fake reboot: the machine stays up)"; exit 0'
printf '%s\n' "$config" >"$work/config.json"

# The pass (or passes) inside the sandbox (scripts/sandbox.sh): everything
# mounted there vanishes with it, and it stops at the first failed step.
cat >"$work/inner.sh" <<INNER
'$ip' link add veth0 address 02:00:00:00:00:01 type veth peer name veth1 address 02:00:00:00:00:02
'$ip' addr add 192.0.2.1/24 dev veth0
pass=1
while [ \$pass -le $passes ]; do
  echo "--- pass \$pass" >>'$work/calls'
  status=0
  env -i PATH='$work/fakebin' \${ORVELTA_LOG_LEVEL:+ORVELTA_LOG_LEVEL="\$ORVELTA_LOG_LEVEL"} \
    '$bin' >'$work/pass'\$pass.stdout 2>'$work/pass'\$pass.stderr || status=\$?
  echo \$status >'$work/pass'\$pass.status
  cat /var/lib/orvelta-network-checker/reboots >'$work/pass'\$pass.reboots 2>/dev/null ||
    echo absent >'$work/pass'\$pass.reboots
  pass=\$((pass + 1))
done
cp /var/log/orvelta-network-checker/orvelta-network-vuzovur.log '$work/log' 2>/dev/null || :
INNER

if [ "$scenario" = hung-driver ]; then
  say "scenario: e1000e hung at boot; veth0 (192.0.2.1/24) is down until its second reload"
else
  say "scenario: the network never comes back; three passes with reboottries 2"
fi
echo "config (/etc/orvelta-network-vuzovur.conf inside the namespace):"
sed 's/^/  /' "$work/config.json"
sandbox_run "$work" "$work/config.json" "$work/inner.sh"

if [ "$scenario" = hung-driver ]; then
  echo "The WARN lines \"Error while finding the physical interface.\" before the repair are"
  echo "the initial wait (one per probe: 5 waits and one last look), not a fault."
fi

pass=1
while [ "$pass" -le "$passes" ]; do
  say "pass $pass: standard output (exit status $(cat "$work/pass$pass.status"))"
  cat "$work/pass$pass.stdout"
  if [ -s "$work/pass$pass.stderr" ]; then
    echo "standard error:"
    cat "$work/pass$pass.stderr"
  fi
  echo "/var/lib/orvelta-network-checker/reboots after the pass: $(cat "$work/pass$pass.reboots")"
  pass=$((pass + 1))
done

# The log file holds the same records as standard output; each output stamps
# a record with its own time, so the copies differ in that alone.
say "/var/log/orvelta-network-checker/orvelta-network-vuzovur.log"
untimed() { sed 's/^[0-9-]*T[0-9:.]*[+-][0-9:]* //' "$@"; }
if [ ! -f "$work/log" ]; then
  echo "(no log file)"
elif [ "$(untimed "$work/log")" = "$(for pass in $(seq "$passes"); do untimed "$work/pass$pass.stdout"; done)" ]; then
  echo "the same $(grep -c '^[0-9]' "$work/log") records as standard output above (each with a time stamp of its own)"
else
  echo "differs from standard output:"
  cat "$work/log"
fi

say "calls the fake tools received"
cat "$work/calls"

# Say plainly whether the demo showed what it set out to show.
ok=true
check() {
  if ! grep -q -e "$2" "$work/$1"; then
    echo "demo: expected in $1: $2" >&2
    ok=false
  fi
}
if [ "$scenario" = hung-driver ]; then
  check pass1.status '^0$'
  check pass1.stdout 'attempting to reload drivers (2/5)'
  check pass1.stdout 'Detected a connected network interface after fix!'
  check pass1.stdout 'Service orvelta-vpn-client restarted successfully'
  check calls '^service orvelta-vpn-client restart$'
  result="the second reload of e1000e brought veth0 back and the VPN client was restarted"
else
  check pass1.stdout 'Attempting to reboot (1/2)'
  check pass1.reboots '^1$'
  check pass2.stdout 'Attempting to reboot (2/2)'
  check pass2.reboots '^2$'
  check pass3.stdout 'Already tried maximum number of reboots (2), not trying again'
  check pass3.reboots '^absent$'
  for pass in 1 2 3; do check "pass$pass.status" '^0$'; done
  result="two passes rebooted, the third stopped at the limit and removed the counter.
Under the timer the next pass starts a new series from 0: two more reboots,
then the stop again, as long as the network stays away"
fi
if [ "$(host_state)" != "$host_before" ]; then
  echo "demo: the host changed:" >&2
  host_state >&2
  ok=false
fi
if [ "$ok" = true ]; then
  say "done: $result; nothing was left behind"
else
  say "the demo did not go as expected (see above)"
  exit 1
fi
