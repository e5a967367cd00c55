#!/bin/sh
# The package under a real systemd: a minimal Debian 12 root, booted with
# systemd-nspawn --boot --private-network (its own network namespace), and
# every step an operator takes, inside it. Nothing of the package is ever
# installed or started on this machine: every command of the steps goes
# through ct, which enters the container's namespaces and refuses to run when
# they are this machine's own.
#
#   tests/deploy/container_test.sh PACKAGE.deb [--without SCRIPT]
#
# --without prerm (or postinst, postrm) strips that maintainer script from the
# package first: the run must then fail, which shows the steps catch it.
#
# The root is made by mmdebstrap from this machine's apt sources once and kept
# as a tarball in ORVELTA_DEPLOY_CACHE (/var/cache/orvelta-deploy); remove it
# to start from a fresh one.
set -eu

deb=${1:?usage: container_test.sh PACKAGE.deb [--without SCRIPT]}
without=
if [ "${2:-}" = --without ]; then
  without=${3:?--without needs a maintainer script name}
fi
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
cache_dir=${ORVELTA_DEPLOY_CACHE:-/var/cache/orvelta-deploy}
machine=orvelta-deploy-$$
started=$(date +%s)
# shellcheck source=tests/skip.sh
. "$SOURCE_DIR/tests/skip.sh"

for tool in mmdebstrap systemd-nspawn nsenter dpkg-deb flock; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    skip "$tool is missing (Debian packages mmdebstrap, systemd-container, util-linux, dpkg)"
  fi
done
if [ "$(id -u)" != 0 ] || ! unshare --net --mount true 2>/dev/null; then
  skip "needs root and permission to make namespaces"
fi

# shellcheck source=tests/expect.sh
. "$SOURCE_DIR/tests/expect.sh"
work=$(mktemp -d /var/tmp/orvelta-deploy.XXXXXX)
root=$work/root
nspawn_pid=
leader=
cgroups=
# What nspawn leaves under /run when it was not there before: removed at the end.
run_dirs_made=
for dir in /run/systemd /run/systemd/nspawn /run/systemd/nspawn/locks /run/systemd/nspawn/propagate; do
  [ -e "$dir" ] || run_dirs_made="$dir $run_dirs_made"
done

# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  status=$?
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    # nspawn turns SIGTERM into an orderly shutdown of the container.
    kill -TERM "$nspawn_pid" 2>/dev/null || :
    i=0
    while kill -0 "$nspawn_pid" 2>/dev/null && [ "$i" -lt 150 ]; do
      sleep 0.2
      i=$((i + 1))
    done
    kill -KILL "$nspawn_pid" 2>/dev/null || :
    wait "$nspawn_pid" 2>/dev/null || :
  fi
  for dir in $cgroups; do
    [ ! -d "$dir" ] || find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null ||
      echo "warning: cgroup $dir is still there"
  done
  rm -rf "/run/systemd/nspawn/propagate/$machine" "/run/systemd/nspawn/locks/$machine"
  for dir in $run_dirs_made; do
    rmdir "$dir" 2>/dev/null || :
  done
  rm -rf "$work" "$WORK"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

elapsed() { echo "$(($(date +%s) - started))s"; }

# ---------------------------------------------------------------------------
# The root: minbase plus systemd (with systemd-sysv for the real reboot),
# dbus, iproute2 and kmod, from this machine's Debian 12 sources.

# shellcheck source=tests/deploy/cached_root.sh
. "$SOURCE_DIR/tests/deploy/cached_root.sh"

recipe="mmdebstrap --variant=minbase --include=systemd,systemd-sysv,dbus,iproute2,kmod,prometheus-node-exporter,curl --format=tar bookworm"
sources=$(host_sources)
[ -n "$sources" ] || sources=http://deb.debian.org/debian
# shellcheck disable=SC2086 # one path per word
key=$({ echo "$recipe"; cat $sources 2>/dev/null || echo "$sources"; } | sha256sum | cut -c1-12)
tarball=$cache_dir/bookworm-$key.tar
mkdir -p "$cache_dir"
[ -f "$tarball" ] || echo "building the Debian 12 root (cached as $tarball)"
# shellcheck disable=SC2086 # the recipe's words and one path per word
cached "$cache_dir/lock" "$tarball" "$work/mmdebstrap.log" $recipe "$tarball.tmp" $sources
# promtool, to check the textfile as Prometheus reads it: taken out of Debian's
# prometheus package (downloaded, never installed), and cached beside the root.
PROMTOOL=$cache_dir/promtool
if [ ! -x "$PROMTOOL" ]; then
  mkdir "$work/prometheus"
  if (cd "$work/prometheus" && apt-get download prometheus >/dev/null 2>&1) &&
    dpkg-deb -x "$work"/prometheus/prometheus_*.deb "$work/prometheus/x" &&
    [ -x "$work/prometheus/x/usr/bin/promtool" ]; then
    cp "$work/prometheus/x/usr/bin/promtool" "$PROMTOOL.tmp"
    mv "$PROMTOOL.tmp" "$PROMTOOL"
  elif [ "${CI:-}" = true ]; then
    echo "FAIL: promtool could not be had (apt-get download prometheus)"
    exit 1
  else
    echo "note: no promtool (apt-get download prometheus failed); the textfile is checked without it"
    PROMTOOL=
  fi
  rm -rf "$work/prometheus"
fi
mkdir "$root"
tar -C "$root" -xf "$tarball"
echo "root ready ($(elapsed)): $tarball"

# One machine id for every boot, so the journal of a boot before is found.
od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$root/etc/machine-id"
echo >>"$root/etc/machine-id"
echo orvelta-deploy >"$root/etc/hostname"
mkdir -p "$root/var/log/journal"

# The packages: the one given and a rebuild of it with a higher version (a
# binary-only rebuild, as Debian numbers them), for the upgrade.
mkdir "$root/srv/test-packages" "$work/unpacked"
repack() { # repack IN OUT VERSION
  rm -rf "$work/unpacked"
  dpkg-deb -R "$1" "$work/unpacked"
  sed -i "s/^Version: .*/Version: $3/" "$work/unpacked/DEBIAN/control"
  [ -z "$without" ] || rm -f "$work/unpacked/DEBIAN/$without"
  dpkg-deb --root-owner-group -b "$work/unpacked" "$2" >/dev/null
}
version=$(dpkg-deb -f "$deb" Version)
repack "$deb" "$root/srv/test-packages/first.deb" "$version"
repack "$deb" "$root/srv/test-packages/rebuilt.deb" "$version+b1"
[ -z "$without" ] || echo "the package is broken on purpose: no $without"

# Stand-ins. rmmod and modprobe come first on the service's PATH (the kernel
# is this machine's, and the container may not load modules); loading e1000e
# brings the test link up, through a unit of its own, since the pass's sandbox
# rightly may not configure links. service and reboot are the real ones.
fake=$root/usr/local/lib/orvelta-fake
stand_ins=$SOURCE_DIR/tests/deploy/stand-ins
mkdir -p "$fake" "$root/etc/systemd/system/orvelta-network-vuzovur.service.d"
install -m 755 "$stand_ins/rmmod" "$stand_ins/modprobe" "$fake/"
cp "$stand_ins/fake-tools.conf" "$root/etc/systemd/system/orvelta-network-vuzovur.service.d/"
cp "$stand_ins/orvelta-fake-link.service" "$root/etc/systemd/system/"
vpn_stand_in "$root/etc/systemd/system"

# ---------------------------------------------------------------------------
# The container.

# A cgroup of its own in each hierarchy nspawn uses, removed at the end.
if [ "$(stat -f -c %T /sys/fs/cgroup)" = cgroup2fs ]; then
  cgroup_bases=/sys/fs/cgroup
else
  cgroup_bases=
  for base in /sys/fs/cgroup/unified /sys/fs/cgroup/systemd; do
    [ ! -d "$base" ] || cgroup_bases="$cgroup_bases $base"
  done
fi
for base in $cgroup_bases; do
  mkdir "$base/$machine"
  cgroups="$cgroups $base/$machine"
done

boots=0
boot() {
  boots=$((boots + 1))
  echo "--- boot $boots" >>"$work/console.log"
  # shellcheck disable=SC2016 # expanded by the inner shell
  CGROUPS=$cgroups sh -c 'for dir in $CGROUPS; do echo $$ >"$dir/cgroup.procs"; done; exec "$@"' sh \
    systemd-nspawn --quiet --boot --private-network --register=no --keep-unit --link-journal=no \
    --console=read-only --machine="$machine" --directory="$root" >>"$work/console.log" 2>&1 &
  nspawn_pid=$!
  leader=
  i=0
  while [ -z "$leader" ] && [ "$i" -lt 150 ]; do
    sleep 0.2
    i=$((i + 1))
    kill -0 "$nspawn_pid" 2>/dev/null || break
    for pid in $(pgrep -P "$nspawn_pid" || :); do
      [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = systemd ] && leader=$pid
    done
  done
  [ -n "$leader" ] || abort "the container did not start"
  for ns in mnt net pid; do
    [ "$(readlink "/proc/$leader/ns/$ns")" != "$(readlink "/proc/self/ns/$ns")" ] ||
      abort "process $leader shares this machine's $ns namespace"
  done
  # The manager's socket first: before it, systemctl cannot even ask.
  i=0
  while ! ct test -S /run/systemd/private && [ "$i" -lt 150 ]; do
    sleep 0.2
    i=$((i + 1))
  done
  state=$(ct timeout 60 systemctl is-system-running --wait || :)
  case "$state" in
    running | degraded) ;;
    *) abort "boot $boots ended in state '$state'" ;;
  esac
  [ "$state" = running ] || ct systemctl --failed --no-legend | sed 's/^/  failed unit: /'
}

# ct COMMAND...: runs COMMAND inside the container, with a clean environment.
ct() {
  [ -n "$leader" ] || abort "no container to run in"
  nsenter --target "$leader" --mount --uts --ipc --net --pid --cgroup --root --wd \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 SYSTEMD_PAGER= SYSTEMD_COLORS=0 "$@" </dev/null
}

# wait_exit STATUS: the container ends by itself with STATUS (133: reboot).
wait_exit() {
  i=0
  while kill -0 "$nspawn_pid" 2>/dev/null && [ "$i" -lt 450 ]; do
    sleep 0.2
    i=$((i + 1))
  done
  kill -0 "$nspawn_pid" 2>/dev/null && abort "the container did not end within 90 s"
  status=0
  wait "$nspawn_pid" || status=$?
  nspawn_pid=
  leader=
  expect_eq "systemd-nspawn's exit status (133 is a reboot)" "$1" "$status"
}

reboot_container() {
  ct systemctl reboot || :
  wait_exit 133
  boot
}

abort() {
  echo "FAIL: $*"
  echo "last lines of the console:"
  tail -n 20 "$work/console.log" | sed 's/^/  /'
  exit 1
}

# ---------------------------------------------------------------------------
# Steps. Each prints its checks' failures and its result.
results=
step_failures=0
step_name=
step() {
  [ -z "$step_name" ] || step_done
  step_name=$1
  step_failures=$FAILURES
  echo "=== $step_name"
}
step_done() {
  if [ "$FAILURES" -eq "$step_failures" ]; then
    results="$results
  ok      $step_name"
  else
    results="$results
  FAILED  $step_name"
  fi
  echo "--- $step_name: done ($(elapsed))"
}

config() { ct sh -c "printf '%s\n' '$1' >/etc/orvelta-network-vuzovur.conf"; }
unit() { ct systemctl show -P "$2" "$1"; }
# What the pass (or the fake tools) wrote to the journal in this boot. By
# name: the unit of a process that has already gone is not always known.
this_boot() { ct journalctl -q -o cat --boot SYSLOG_IDENTIFIER="$1"; }
# A log record without its time stamp (the two outputs stamp it apart).
untimed() { sed 's/^[0-9]\{4\}-[0-9-]*T[0-9:.]*+00:00 //'; }
log_file() { ct cat /var/log/orvelta-network-checker/orvelta-network-vuzovur.log; }
# settle COMMAND...: the journal may still be reading a pass's last lines;
# waits up to 5 s until COMMAND's records are the log file's.
settle() {
  i=0
  while [ "$i" -lt 25 ] && [ "$("$@" | untimed)" != "$(log_file | untimed)" ]; do
    sleep 0.2
    i=$((i + 1))
  done
}
# wait_while TENTHS CONDITION: evaluates the shell CONDITION every 0.1 s while
# it holds, at most TENTHS times; what follows checks the state it waited for.
wait_while() {
  i=0
  while eval "$2" && [ "$i" -lt "$1" ]; do
    sleep 0.1
    i=$((i + 1))
  done
}
program_ran() {
  ct journalctl -q -o cat _SYSTEMD_UNIT=orvelta-network-vuzovur.service + SYSLOG_IDENTIFIER=orvelta-network-vuzovur
}

boot
echo "booted ($(elapsed))"

step "the README's install command: installed, timer disabled, nothing started"
# Word for word, in a source tree whose parent holds the package under the
# name the build gives it (readme_build_test.sh builds it so from the
# README's other commands).
install_command=$(readme_install "$SOURCE_DIR/README.md" | tail -n 1)
deb_name=$(dpkg-deb -f "$deb" Package)_${version}_$(dpkg-deb -f "$deb" Architecture).deb
case "$install_command" in
  *" ./$deb_name") ;;
  *) fail "the README installs something else than $deb_name: $install_command" ;;
esac
ct mkdir -p /root/src/orvelta-network-vuzovur
ct cp /srv/test-packages/first.deb "/root/src/$deb_name"
echo "  + $install_command"
ct sh -euc "cd /root/src/orvelta-network-vuzovur && $install_command" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "the README's install command exited with $?"
}
ct rm -r /root/src
expect_eq "package state" "$version install ok installed" \
  "$(ct dpkg-query -W -f="\${Version} \${Status}" orvelta-network-vuzovur)"
expect_eq "timer enabled?" disabled "$(ct systemctl is-enabled orvelta-network-vuzovur.timer || :)"
expect_eq "watcher enabled?" disabled "$(ct systemctl is-enabled orvelta-network-vuzovur-watch.service || :)"
expect_eq "watcher active?" inactive "$(ct systemctl is-active orvelta-network-vuzovur-watch.service || :)"
expect_eq "timer active?" inactive "$(ct systemctl is-active orvelta-network-vuzovur.timer || :)"
expect_eq "service active?" inactive "$(ct systemctl is-active orvelta-network-vuzovur.service || :)"
expect_eq "timer ever started" 0 "$(unit orvelta-network-vuzovur.timer InactiveExitTimestampMonotonic)"
expect_eq "service ever started" 0 "$(unit orvelta-network-vuzovur.service InactiveExitTimestampMonotonic)"
expect_eq "records of a pass" "" "$(program_ran)"
expect_eq "log and state directories" "" \
  "$(ct ls -d /var/log/orvelta-network-checker /var/lib/orvelta-network-checker 2>/dev/null || :)"

step "a repair pass under the shipped unit: fake drivers, real service"
ct ip link add veth0 type veth peer name veth1
ct ip address add 192.0.2.1/24 dev veth0
ct mkdir -p /etc/orvelta-fake
ct touch /etc/orvelta-fake/link-comes-back
config '{"reboottries": 1, "reloadtries": 2, "initialwaittries": 1, "sleeptime": 200, "reboot": false}'
ct systemctl start orvelta-vpn-client.service
vpn_before=$(unit orvelta-vpn-client.service InvocationID)
ct timeout 120 systemctl start orvelta-network-vuzovur.service || fail "systemctl start exited with $?"
expect_eq "service result" "success 0" \
  "$(unit orvelta-network-vuzovur.service Result) $(unit orvelta-network-vuzovur.service ExecMainStatus)"
ct ip -o link show veth0 | grep -q '[<,]UP[,>]' || fail "the test link is not up"
# The pass's standard output and its log file (the only pass of this boot):
# the same records.
settle this_boot orvelta-network-vuzovur
log_file=$(log_file)
expect_eq "journal against log file" "$(printf '%s\n' "$log_file" | untimed)" \
  "$(this_boot orvelta-network-vuzovur | untimed)"
echo "  $(printf '%s\n' "$log_file" | grep -c '^[0-9]') records in the journal and the log file"
printf '%s\n' "$log_file" | grep -q ' INFO orvelta_network_vuzovur - Detected a connected network interface after fix!$' ||
  fail "no record of the repair"
printf '%s\n' "$log_file" | grep -q ' INFO orvelta_network_vuzovur -  - Service orvelta-vpn-client restarted successfully$' ||
  fail "no record of the service restart"
calls=$(this_boot orvelta-fake | sort | tr '\n' ';')
case "$calls" in
  *"modprobe e1000e;"*"rmmod e1000e;"*) echo "  fake tools: $calls" ;;
  *) fail "no reload of e1000e through the fakes: $calls" ;;
esac
vpn_after=$(unit orvelta-vpn-client.service InvocationID)
if [ -z "$vpn_after" ] || [ "$vpn_after" = "$vpn_before" ]; then
  fail "the VPN client was not restarted (invocation $vpn_before, then $vpn_after)"
fi
expect_eq "VPN client active" active "$(ct systemctl is-active orvelta-vpn-client.service || :)"

step "priorities in the journal; the node exporter serves the textfile"
# A pass whose unloads fail: its Warn records must be what
# journalctl -p warning lists, and its whole output the log file's lines.
ct ip link set veth0 down
ct rm -f /etc/orvelta-fake/link-comes-back
ct touch /etc/orvelta-fake/rmmod-fails
ct rm -f /var/log/orvelta-network-checker/orvelta-network-vuzovur.log
config '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 1, "sleeptime": 100, "reboot": false}'
ct timeout 120 systemctl start orvelta-network-vuzovur.service || fail "systemctl start exited with $?"
ct rm -f /etc/orvelta-fake/rmmod-fails
# This pass's lines in the journal: the program's last lines of this boot,
# as many as its log file has (it holds this pass alone).
this_pass() { this_boot orvelta-network-vuzovur | tail -n "$(log_file | wc -l)"; }
settle this_pass
expect_eq "the pass's journal (-o cat) against its log file" "$(log_file | untimed)" "$(this_pass | untimed)"
# Over this boot's passes (the repair pass before and this one): exactly the
# WARN lines are at priority warning or above.
warnings=$(log_file | grep '^[0-9-]*T[0-9:.+]* WARN ' | untimed)
expect_eq "journalctl -p warning: the Warn records" \
  "$(this_boot orvelta-network-vuzovur | grep '^[0-9-]*T[0-9:.+]* WARN ' | untimed)" \
  "$(ct journalctl -q -o cat -p warning --boot SYSLOG_IDENTIFIER=orvelta-network-vuzovur | untimed)"
printf '%s\n' "$warnings" | grep -q 'WARN orvelta_network_vuzovur - Failed to unload \[alx\]$' ||
  fail "no warning of a failed unload"
echo "  $(printf '%s\n' "$warnings" | wc -l) warnings, each with the journal's priority 4"
expect_eq "node exporter" active "$(ct systemctl is-active prometheus-node-exporter.service || :)"
# scrape: the samples of ours the node exporter serves now.
scrape() {
  i=0
  while ! ct curl -sf http://127.0.0.1:9100/metrics >"$work/metrics" && [ "$i" -lt 50 ]; do
    sleep 0.2
    i=$((i + 1))
  done
  grep '^orvelta_network_vuzovur_' "$work/metrics" || :
}
served=$(scrape)
expect_eq "outcome served after the failed repair" 'orvelta_network_vuzovur_last_pass_outcome{outcome="not_repaired"} 1' \
  "$(printf '%s\n' "$served" | grep '_outcome{.*} 1$')"
expect_eq "cycles served" "orvelta_network_vuzovur_last_pass_repair_cycles 1" \
  "$(printf '%s\n' "$served" | grep '_repair_cycles ')"
expect_eq "count served" "orvelta_network_vuzovur_consecutive_reboots 0" "$(printf '%s\n' "$served" | grep '_consecutive_reboots ')"
ct cat /var/lib/prometheus/node-exporter/orvelta-network-vuzovur.prom >"$work/textfile.prom"
if [ -n "${PROMTOOL:-}" ]; then
  "$PROMTOOL" check metrics <"$work/textfile.prom" || fail "promtool check metrics refused the textfile"
fi
ct ip link set veth0 up
config '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 1, "sleeptime": 100, "reboot": false}'
ct timeout 120 systemctl start orvelta-network-vuzovur.service || fail "systemctl start exited with $?"
served=$(scrape)
expect_eq "outcome served after a connected pass" 'orvelta_network_vuzovur_last_pass_outcome{outcome="connected_on_load"} 1' \
  "$(printf '%s\n' "$served" | grep '_outcome{.*} 1$')"
printf '%s\n' "$served" | sed 's/^/  served: /'

step "the link watcher: a loss starts the pass under real systemd, from its sandbox"
ct ip link set veth0 up
ct touch /etc/orvelta-fake/link-comes-back
config '{"reboottries": 1, "reloadtries": 2, "initialwaittries": 1, "sleeptime": 200, "reboot": false}'
ct systemctl enable --now orvelta-network-vuzovur-watch.service >/dev/null 2>&1 || fail "enable --now exited with $?"
watcher() { ct journalctl -q -o cat --boot -u orvelta-network-vuzovur-watch.service; }
wait_while 100 "! watcher | grep -q 'watching link and address changes; connected now: veth0\$'"
watcher | grep -q 'watching link and address changes; connected now: veth0$' ||
  fail "the watcher did not say it watches, with veth0 connected"
passes_before=$(unit orvelta-network-vuzovur.service InvocationID)
lost_at=$(ct date +%s.%N)
ct ip link set veth0 down
# The pass runs to its end (the fake modprobe brings the link back).
wait_while 100 "[ \"\$(unit orvelta-network-vuzovur.service InvocationID)\" = \"\$passes_before\" ]"
if [ "$(unit orvelta-network-vuzovur.service InvocationID)" = "$passes_before" ]; then
  fail "no pass within 10 s of the loss"
else
  echo "  a pass started; the watcher said: $(watcher | grep ': started orvelta-network-vuzovur.service$' | tail -n 1)"
fi
# The started pass's first record (its banner), as the journal stamped it.
banner_at=$(ct journalctl -q -o short-unix "_SYSTEMD_INVOCATION_ID=$(unit orvelta-network-vuzovur.service InvocationID)" |
  head -n 1 | cut -d' ' -f1)
echo "  from the loss to the pass's banner: $(echo "$lost_at $banner_at" | awk '{ printf "%.0f", ($2 - $1) * 1000 }') ms"
wait_while 600 "[ \"\$(ct systemctl is-active orvelta-network-vuzovur.service || :)\" = activating ]"
expect_eq "the started pass's result" success "$(unit orvelta-network-vuzovur.service Result)"
# The watcher's own textfile, written from its sandbox and served by the node
# exporter (which reads it as its own user): the loss, then its start.
served=$(scrape)
watch_loss=$(printf '%s\n' "$served" | sed -n 's/^orvelta_network_vuzovur_watch_last_loss_timestamp_seconds //p')
watch_start=$(printf '%s\n' "$served" | sed -n 's/^orvelta_network_vuzovur_watch_last_start_timestamp_seconds //p')
expect_eq "the watcher's textfile served: the loss, then its start" yes \
  "$(awk -v l="${watch_loss:-0}" -v s="${watch_start:-0}" -v at="$lost_at" \
    'BEGIN { print (l >= at - 1 && s >= l) ? "yes" : "no" }')"
echo "  the watcher's textfile: loss $watch_loss, start $watch_start"
expect_eq "the watcher's journal: no refusal of the manager or the filter" "" \
  "$(watcher | grep -e 'Access denied' -e 'Interactive authentication required' -e 'Failed to connect to bus' \
    -e 'Running in chroot' -e 'exited with code' -e 'killed by signal' || :)"
# A crash: the unit brings it back.
ct systemctl kill --signal=SEGV --kill-whom=main orvelta-network-vuzovur-watch.service
sleep 0.5
# (RestartSec=5s: "activating" until then.)
wait_while 150 "[ \"\$(ct systemctl is-active orvelta-network-vuzovur-watch.service || :)\" != active ]"
expect_eq "the watcher after a crash: restarts, state" "1 active" \
  "$(unit orvelta-network-vuzovur-watch.service NRestarts) $(ct systemctl is-active orvelta-network-vuzovur-watch.service || :)"
# SIGHUP: a fresh look, said; the same process goes on.
main_before=$(unit orvelta-network-vuzovur-watch.service MainPID)
ct systemctl kill --signal=HUP --kill-whom=main orvelta-network-vuzovur-watch.service
wait_while 50 "! watcher | grep -q '^Looking again (SIGHUP): '"
expect_eq "the watcher after SIGHUP: said, same process" "yes $main_before" \
  "$(watcher | grep -q '^Looking again (SIGHUP): ' && echo yes) $(unit orvelta-network-vuzovur-watch.service MainPID)"
# SIGINT: a clean end (status 0), and Restart=always brings it back all the same.
ct systemctl kill --signal=INT --kill-whom=main orvelta-network-vuzovur-watch.service
wait_while 150 "[ \"\$(unit orvelta-network-vuzovur-watch.service NRestarts)\" != 2 ]"
wait_while 50 "[ \"\$(ct systemctl is-active orvelta-network-vuzovur-watch.service || :)\" != active ]"
expect_eq "the watcher after SIGINT: said, restarts, state" "yes 2 active" \
  "$(watcher | grep -q '^Stopped by SIGINT$' && echo yes) $(unit orvelta-network-vuzovur-watch.service NRestarts) $(ct systemctl is-active orvelta-network-vuzovur-watch.service || :)"
live=$(ct systemd-analyze security orvelta-network-vuzovur-watch.service 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "  systemd-analyze security of the running watcher: $live"
awk -v score="$live" 'BEGIN { exit !(score != "" && score <= 2.0) }' || fail "the watcher's exposure is '$live', above 2.0"
ct systemctl disable --now orvelta-network-vuzovur-watch.service >/dev/null 2>&1 || fail "disable --now exited with $?"

step "a reboot pass: the real reboot, the counter, the journal of the boot before"
ct ip link set veth0 down
ct rm -f /etc/orvelta-fake/link-comes-back /var/lib/orvelta-network-checker/reboots
config '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 1, "sleeptime": 100, "reboot": true}'
boot_before=$(ct cat /proc/sys/kernel/random/boot_id | tr -d -)
ct systemctl start --no-block orvelta-network-vuzovur.service
wait_exit 133
boot
expect_eq "a new boot" yes "$([ "$(ct cat /proc/sys/kernel/random/boot_id | tr -d -)" != "$boot_before" ] && echo yes)"
expect_eq "counter after the boot" 1 "$(ct cat /var/lib/orvelta-network-checker/reboots || :)"
ct journalctl -q -o cat "_BOOT_ID=$boot_before" SYSLOG_IDENTIFIER=orvelta-network-vuzovur >"$work/before"
grep -q ' orvelta_network_vuzovur - Attempting to reboot (1/1)$' "$work/before" || {
  sed 's/^/    /' "$work/before"
  fail "the journal of the boot before has no 'Attempting to reboot (1/1)'"
}

step "timer: enable --now, listed, a random delay, active again after a reboot, the watcher with it"
config '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 1, "sleeptime": 100, "reboot": false}'
ct systemctl enable --now orvelta-network-vuzovur.timer >/dev/null 2>&1 || fail "enable --now exited with $?"
expect_eq "the watcher enabled with the timer (Also=)" enabled \
  "$(ct systemctl is-enabled orvelta-network-vuzovur-watch.service || :)"
timers=$(ct systemctl list-timers --all --no-legend orvelta-network-vuzovur.timer)
case "$timers" in
  *" orvelta-network-vuzovur.timer "*"orvelta-network-vuzovur.service"*) echo "  $timers" ;;
  *) fail "list-timers does not show the timer: '$timers'" ;;
esac
# A fleet booted together must not pass in step.
delay=$(ct systemctl show -p RandomizedDelayUSec orvelta-network-vuzovur.timer)
expect_eq "the timer's random delay" "RandomizedDelayUSec=3min" "$delay"
echo "  $delay"
reboot_container
expect_eq "timer after the reboot" "enabled active" \
  "$(ct systemctl is-enabled orvelta-network-vuzovur.timer || :) $(ct systemctl is-active orvelta-network-vuzovur.timer || :)"
expect_eq "the watcher after the reboot" "enabled active" \
  "$(ct systemctl is-enabled orvelta-network-vuzovur-watch.service || :) $(ct systemctl is-active orvelta-network-vuzovur-watch.service || :)"

step "upgrade to a rebuild: the locally changed configuration stays"
local_config='{"reboottries": 2, "reloadtries": 1, "initialwaittries": 1, "sleeptime": 150, "reboot": false}'
config "$local_config"
ct dpkg -i /srv/test-packages/rebuilt.deb >"$work/dpkg-upgrade.log" 2>&1 || {
  cat "$work/dpkg-upgrade.log"
  fail "dpkg -i of the rebuild exited with $?"
}
expect_eq "package state" "$version+b1 install ok installed" \
  "$(ct dpkg-query -W -f="\${Version} \${Status}" orvelta-network-vuzovur)"
expect_eq "local configuration" "$local_config" "$(ct cat /etc/orvelta-network-vuzovur.conf)"
expect_eq "copies of the configuration" "/etc/orvelta-network-vuzovur.conf" \
  "$(ct sh -c 'ls -d /etc/orvelta-network-vuzovur.conf*')"
expect_eq "timer after the upgrade" "enabled active" \
  "$(ct systemctl is-enabled orvelta-network-vuzovur.timer || :) $(ct systemctl is-active orvelta-network-vuzovur.timer || :)"

step "dpkg -r stops the timer; dpkg -P leaves nothing behind"
ct dpkg -r orvelta-network-vuzovur >"$work/dpkg-r.log" 2>&1 || {
  cat "$work/dpkg-r.log"
  fail "dpkg -r exited with $?"
}
expect_eq "timer active after dpkg -r" inactive "$(ct systemctl is-active orvelta-network-vuzovur.timer || :)"
expect_eq "package state after dpkg -r" "deinstall ok config-files" \
  "$(ct dpkg-query -W -f="\${Status}" orvelta-network-vuzovur)"
# The test's own drop-in is the operator's, not the package's.
ct rm -r /etc/systemd/system/orvelta-network-vuzovur.service.d
ct dpkg -P orvelta-network-vuzovur >"$work/dpkg-p.log" 2>&1 || {
  cat "$work/dpkg-p.log"
  fail "dpkg -P exited with $?"
}
expect_eq "package state after dpkg -P" "" \
  "$(ct dpkg-query -W -f="\${Status}" orvelta-network-vuzovur 2>/dev/null || :)"
expect_eq "files left after dpkg -P" "" "$(ct find / -xdev \( -path /proc -o -path /sys -o -path /srv/test-packages \) \
  -prune -o \( -name '*orvelta-network-vuzovur*' -o -name '*orvelta-network-checker*' \) -print)"
expect_eq "timer known to systemd after dpkg -P" "inactive" \
  "$(ct systemctl is-active orvelta-network-vuzovur.timer || :)"

step_done
ct systemctl poweroff || :
wait_exit 0

echo "steps:$results"
echo "container test: $boots boots, $(elapsed) in all"
finish
