#!/bin/sh
# Proof on a real kernel: the installed package under its shipped unit, in a
# Debian 12 guest under QEMU (software emulation, no KVM needed), with the
# real kmod tools, the real e1000e driver of an emulated adapter, each Debian
# network stack, real reboots and a reset of the guest without a flush.
#
#   tests/vm/run.sh PACKAGE.deb
#   tests/vm/run.sh --image      only the cached guest image
#
# Each scenario is a folder of scenarios/ (lib.sh says what one holds): its
# part in the guest, its boot's disk (layers/: the network stacks and other
# pieces; files of its own), its boot's limit and lane, and what the host
# checks besides the guest's verdict. Scenarios that name one boot share it.
# Each scenario gets exactly one line "VMTEST-RESULT SCENARIO PASS|FAIL
# DETAILS"; any FAIL, or a scenario without its line, fails the run.
#
# The guest image (Debian 12 with its kernel, systemd-networkd, NetworkManager,
# ifupdown, isc-dhcp-client, kmod, no stack enabled) is made by mmdebstrap
# once and cached in ORVELTA_VM_CACHE (/var/cache/orvelta-vm); each run
# copies it, installs the package into the copy and makes one disk per boot
# (mke2fs -d, no loop mounts); the boots run in lanes (each boot's "lane").
# No packet leaves: QEMU runs in a network namespace of its own with
# restrict=on user networking. Every boot has a hard time limit; on a
# timeout QEMU is killed and its console shown. Verdicts come from markers on
# the console, never from durations. ORVELTA_VM_ONLY="NAME..." runs only the
# boots named there or holding a scenario named there (the others'
# scenarios then fail for want of a line); ORVELTA_VM_WAITS=2,3 and
# ORVELTA_VM_FAULTS=5 are passed on to the waits scenario.
set -eu

# --image: only the cached guest image, made if it is missing (CI makes it
# while other steps run).
image_only=
if [ "${1:-}" = --image ]; then
  image_only=1
  deb=
else
  deb=$(readlink -f "${1:?usage: tests/vm/run.sh PACKAGE.deb | --image}")
fi
here=$(cd "$(dirname "$0")" && pwd)
SOURCE_DIR=$(cd "$here/../.." && pwd)
cache_dir=${ORVELTA_VM_CACHE:-/var/cache/orvelta-vm}
# How much slower than quiet this host is: 1 + the load per CPU at the start,
# rounded. Every time limit, here and in the guest (orvelta.slow=N), grows
# with it: a limit only catches a hang, a verdict never depends on speed.
slow=$(awk -v cpus="$(nproc)" '{ print int(1 + $1 / cpus + 0.5) }' /proc/loadavg)
# One boot's limit under TCG on a 2-core machine, two or three guests at once (seen:
# 35-60 s to the scenario), times that.
BOOT_LIMIT=${ORVELTA_VM_BOOT_LIMIT:-$((240 * slow))}
started=$(date +%s)
elapsed() { echo "$(($(date +%s) - started))s"; }
# shellcheck source=tests/skip.sh
. "$SOURCE_DIR/tests/skip.sh"
# shellcheck source=tests/deploy/cached_root.sh
. "$SOURCE_DIR/tests/deploy/cached_root.sh"

for tool in mmdebstrap qemu-system-x86_64 mke2fs e2fsck debugfs systemd-nspawn unshare flock; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is missing (Debian packages mmdebstrap, qemu-system-x86, e2fsprogs, systemd-container)"
done
if [ "$(id -u)" != 0 ] || ! unshare --net true 2>/dev/null; then
  skip "needs root and permission to make namespaces"
fi
[ -n "$image_only" ] || [ -f "$deb" ] || {
  echo "FAIL: no package at $deb"
  exit 1
}

# shellcheck source=tests/expect.sh
. "$SOURCE_DIR/tests/expect.sh"
work=$(mktemp -d /var/tmp/orvelta-vm.XXXXXX)
lanes=
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  status=$?
  # The lanes first, so that none starts another boot; then their QEMUs.
  for pid in $lanes; do kill -KILL "$pid" 2>/dev/null || :; done
  for file in "$work"/*.pid; do
    [ ! -f "$file" ] || kill -KILL "$(cat "$file")" 2>/dev/null || :
  done
  rm -rf "$work" "$WORK"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------------------
# The cached guest image: a root tarball, its kernel and a small initrd.
packages=linux-image-amd64,systemd,systemd-sysv,udev,iproute2,kmod,initramfs-tools,zstd,network-manager,ifupdown,isc-dhcp-client
# ifplugd: ifupdown taking a link down with its carrier; the Wi-Fi pieces: a
# simulated radio's access point (hostapd, dnsmasq's DHCP), and the stations'
# supplicants (wpasupplicant, iwd).
packages=$packages,ifplugd,iw,hostapd,wpasupplicant,iwd,dnsmasq-base
sources=$(host_sources)
[ -n "$sources" ] || sources=http://deb.debian.org/debian
# shellcheck disable=SC2086 # one path per word
key=$({ echo "$packages"; cat "$here/customize.sh"; cat $sources 2>/dev/null || echo "$sources"; } |
  sha256sum | cut -c1-12)
image=$cache_dir/bookworm-$key
mkdir -p "$cache_dir"
# make_image: the image into $image.tmp.
# shellcheck disable=SC2317 # run by cached
make_image() {
  mkdir "$image.tmp"
  # shellcheck disable=SC2086 # one path per word
  mmdebstrap --variant=minbase --include="$packages" --format=tar \
    --customize-hook="sh '$here/customize.sh' \"\$1\" '$image.tmp'" \
    bookworm "$image.tmp/root.tar" $sources
}
[ -d "$image" ] || echo "building the guest image (cached in $image; about 4 minutes)"
cached "$cache_dir/lock" "$image" "$work/mmdebstrap.log" make_image
echo "image ready ($(elapsed)): $image; limits times $slow (load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) CPUs)"
[ -z "$image_only" ] || exit 0

# ---------------------------------------------------------------------------
# This run's root: the image, the package, the guest's runner and library,
# every scenario's guest part. Each boot's disk adds its own pieces (disk).
# shellcheck source=tests/vm/lib.sh
. "$here/lib.sh"
scenario_table
check_folders >"$work/folders"
if [ -s "$work/folders" ]; then
  sed 's/^/FAIL: tests\/vm\/scenarios: /' "$work/folders"
  exit 1
fi
root=$work/root
mkdir "$root"
tar -C "$root" -xf "$image/root.tar"
cp "$deb" "$root/srv/orvelta-network-vuzovur.deb"
# Installed by dpkg inside a throwaway container on that root (its own
# network, mounts and processes), never on this machine.
installer=orvelta-vm-install-$$
systemd-nspawn --quiet --private-network --register=no --keep-unit --machine="$installer" \
  --directory="$root" dpkg -i /srv/orvelta-network-vuzovur.deb >"$work/dpkg.log" 2>&1 || {
  cat "$work/dpkg.log"
  echo "FAIL: dpkg -i in the guest root"
  exit 1
}
rm -rf "$root/srv/orvelta-network-vuzovur.deb" "/run/systemd/nspawn/propagate/$installer"
guest=$root/usr/local/lib/orvelta-vm
mkdir -p "$guest/scenarios"
cp "$here"/guest/* "$guest/"
for dir in "$here"/scenarios/*/; do
  scenario=$(basename "$dir")
  mkdir "$guest/scenarios/$scenario"
  for file in "$dir"*; do
    [ "$(basename "$file")" = root ] || cp -R "$file" "$guest/scenarios/$scenario/"
  done
done
# The unit that runs the boot's scenarios, no login prompt on the serial
# line (whose hang-up would cut the scenario's writes off), and the stand-in
# of the VPN client the pass restarts.
copy_tree "$here/root" "$root"
vpn_stand_in "$root/etc/systemd/system"

# ---------------------------------------------------------------------------
# The boots: the lanes at once, each making its boots' disks as it goes; a
# guest that waits leaves the CPUs to the others.
lane_table >"$work/lanes"
# shellcheck disable=SC2046 # one boot per word
build_layers $(cut -d' ' -f3 "$work/lanes")
echo "root ready ($(elapsed))"
# lane N: lane N's boots, one after the other.
lane() {
  its_boots=$(awk -v lane="$1" '$1 == lane { print $3 }' "$work/lanes")
  for boot in $its_boots; do
    disk "$boot"
    run_boot "$boot"
  done
}
numbers=$(cut -d' ' -f1 "$work/lanes" | sort -u)
echo "=== boots ($(echo "$numbers" | wc -w) lanes)"
for number in $numbers; do
  lane "$number" &
  lanes="$lanes $!"
done
for pid in $lanes; do
  wait "$pid" || fail "a lane of boots ended with status $?"
done
lanes=

# ---------------------------------------------------------------------------
ran=$(cut -d' ' -f3 "$work/lanes" | sort)
for boot in $ran; do
  collect "$boot"
done
for boot in $(boots); do
  [ "$(boot_conf "$boot" runs)" != when-named ] || continue
  for scenario in $(scenarios_of "$boot"); do
    grep -qx "$scenario" "$work/reported" 2>/dev/null || fail "$scenario: no line"
  done
done
echo "vm test: $(elapsed) in all"
finish
