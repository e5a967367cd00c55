#!/bin/sh
# Proof on a real kernel: the installed package under its shipped unit, in a
# Debian 12 guest under QEMU (software emulation, no KVM needed), with the
# real kmod tools, the real e1000e driver of an emulated adapter, real
# reboots and a real power cut.
#
#   tests/vm/run.sh PACKAGE.deb
#
# Scenarios (one boot each, the series three):
#   reload  the adapter loses its address and link; the unit's pass unloads
#           and loads e1000e, the link is configured again, the VPN client is
#           restarted. First the same with ProtectKernelModules=yes, which
#           must make every reload fail and the repair check say so.
#   cut     no adapter, reboot true, and a "reboot" that cuts the power: the
#           counter must hold the new count after the cut; a write nobody
#           flushed just before the cut must be lost (the cut is real).
#   series  no adapter, reboottries 2, the real reboot, the timer at boot:
#           two reboots, then the stop at the limit, and no third reboot.
#
# The guest image (Debian 12 with its kernel, systemd-networkd, kmod) is made
# by mmdebstrap once and cached in ORVELTA_VM_CACHE (/var/cache/orvelta-vm);
# each run copies it, installs the package into the copy and makes one disk
# per scenario (mke2fs -d, no loop mounts). No packet leaves: QEMU runs in a
# network namespace of its own with restrict=on user networking. Every boot
# has a hard time limit; on a timeout QEMU is killed and its console shown.
# Verdicts come from markers on the console, never from durations.
set -eu

deb=$(readlink -f "${1:?usage: tests/vm/run.sh PACKAGE.deb}")
here=$(cd "$(dirname "$0")" && pwd)
SOURCE_DIR=$(cd "$here/../.." && pwd)
cache_dir=${ORVELTA_VM_CACHE:-/var/cache/orvelta-vm}
# One boot's limit under TCG on a loaded 2-core machine (seen: 16-43 s).
BOOT_LIMIT=${ORVELTA_VM_BOOT_LIMIT:-240}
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
[ -f "$deb" ] || {
  echo "FAIL: no package at $deb"
  exit 1
}

# shellcheck source=tests/expect.sh
. "$SOURCE_DIR/tests/expect.sh"
work=$(mktemp -d /var/tmp/orvelta-vm.XXXXXX)
qemu_pid=
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  status=$?
  [ -z "$qemu_pid" ] || kill -KILL "$qemu_pid" 2>/dev/null || :
  rm -rf "$work" "$WORK"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------------------
# The cached guest image: a root tarball, its kernel and a small initrd.
packages=linux-image-amd64,systemd,systemd-sysv,udev,iproute2,kmod,initramfs-tools,zstd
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
echo "image ready ($(elapsed)): $image"

# ---------------------------------------------------------------------------
# This run's root: the image, the package, the scenario's pieces.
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
install -D -m 755 "$here/guest/scenario" "$root/usr/local/lib/orvelta-vm/scenario"
install -D -m 755 "$here/guest/reboot" "$root/usr/local/lib/orvelta-cut/reboot"
units=$root/etc/systemd/system
cat >"$units/orvelta-vm-scenario.service" <<'UNIT'
[Unit]
Description=The VM test's scenario of this boot
After=systemd-networkd.service
[Service]
Type=oneshot
ExecStart=/usr/local/lib/orvelta-vm/scenario
[Install]
WantedBy=multi-user.target
UNIT
cat >"$units/orvelta-vpn-client.service" <<'UNIT'
[Unit]
Description=Stand-in for the VPN client the pass restarts
[Service]
ExecStart=sleep infinity
UNIT
cat >"$units/orvelta-vm-power-cut.service" <<'UNIT'
[Unit]
Description=A power cut: reset at once, nothing synced or unmounted
[Service]
Type=oneshot
ExecStart=/bin/sh -c 'echo b >/proc/sysrq-trigger'
UNIT
# The serial line carries the markers: no login prompt on it, whose hang-up
# would cut the scenario's writes off.
ln -s /dev/null "$units/serial-getty@ttyS0.service"
mkdir -p "$units/multi-user.target.wants"
ln -s ../orvelta-vm-scenario.service "$units/multi-user.target.wants/orvelta-vm-scenario.service"

# disk NAME: this run's root as the ext4 disk of scenario NAME.
disk() {
  mke2fs -q -t ext4 -E lazy_itable_init=0,lazy_journal_init=0 -d "$root" "$work/$1.img" 1500M
}

# boot NAME LIMIT [QEMU OPTION...]: boots disk NAME with scenario NAME and
# waits until QEMU ends, at most LIMIT seconds; the console goes to
# NAME.console. rootflags=commit=300: no periodic commit of ext4 can make a
# write durable by chance.
boot() {
  name=$1
  limit=$2
  shift 2
  unshare --net -- qemu-system-x86_64 -accel tcg,thread=multi -cpu max -m 1024 -smp 2 -nodefaults \
    -display none -serial "file:$work/$name.console" -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 panic=-1 rootflags=commit=300 orvelta.scenario=$name" \
    -drive "file=$work/$name.img,if=virtio,format=raw,cache=writeback" "$@" &
  qemu_pid=$!
  i=0
  while kill -0 "$qemu_pid" 2>/dev/null && [ "$i" -lt "$limit" ]; do
    sleep 1
    i=$((i + 1))
  done
  if kill -0 "$qemu_pid" 2>/dev/null; then
    kill -KILL "$qemu_pid"
    wait "$qemu_pid" 2>/dev/null || :
    qemu_pid=
    fail "$name: QEMU still running after $limit s; killed. The console's last lines:"
    tail -n 40 "$work/$name.console" | sed 's/^/    /'
    return 1
  fi
  wait "$qemu_pid" || fail "$name: QEMU exited with $?"
  qemu_pid=
  echo "  $name: QEMU ended after $i s ($(elapsed) in all)"
}

# markers NAME: the scenario's marker lines on its console, each from its
# marker on (systemd's status lines can share a line with one).
markers() { grep -a 'VMTEST' "$work/$1.console" | sed 's/^.*VMTEST/VMTEST/' | tr -d '\r'; }

# verdict NAME CONSOLE: the scenario's PASS marker, or its failure with the
# console's markers.
verdict() {
  line=$(markers "$2" | grep "^VMTEST-RESULT $1 " | tail -n 1)
  case "$line" in
    "VMTEST-RESULT $1 PASS"*) echo "  $line" ;;
    *)
      fail "$1: ${line:-no verdict on the console}"
      markers "$2" | tail -n 60 | sed 's/^/    /'
      ;;
  esac
}

# ---------------------------------------------------------------------------
echo "=== reload: a real driver reload under the shipped unit (and its self-check)"
disk reload
boot reload "$((BOOT_LIMIT + 300))" -nic user,model=e1000e,restrict=on -no-reboot || :
verdict protect reload
verdict reload reload
markers reload | grep '^VMTEST modprobe-to-connected' | sed 's/^VMTEST /  /' || :

echo "=== cut: the count survives a power cut right after it is stored"
# Without an adapter the network never comes online: the unit would wait
# for systemd-networkd-wait-online's two minutes at every boot.
ln -s /dev/null "$units/systemd-networkd-wait-online.service"
printf '%s' '{"reboottries": 3, "reloadtries": 0, "initialwaittries": 1, "sleeptime": 1000, "reboot": true}' \
  >"$root/etc/orvelta-network-vuzovur.conf"
mkdir -p "$root/var/lib/orvelta-network-checker" "$units/orvelta-network-vuzovur.service.d"
printf old >"$root/var/lib/orvelta-network-checker/nondurable"
printf '[Service]\nEnvironment=PATH=/usr/local/lib/orvelta-cut:/usr/sbin:/usr/bin:/sbin:/bin\n' \
  >"$units/orvelta-network-vuzovur.service.d/power-cut.conf"
disk cut
boot cut "$BOOT_LIMIT" -nic none -no-reboot || :
if markers cut | grep -q '^VMTEST-RESULT cut FAIL'; then
  verdict cut cut
fi
# The disk as the next boot would find it: the journal replayed.
e2fsck_status=0
e2fsck -fy "$work/cut.img" >"$work/e2fsck.log" 2>&1 || e2fsck_status=$?
[ "$e2fsck_status" -le 1 ] || fail "cut: e2fsck exited with $e2fsck_status"
after_cut() { debugfs -R "cat /var/lib/orvelta-network-checker/$1" "$work/cut.img" 2>/dev/null; }
expect_eq "cut: the counter after the cut (KEPT)" 1 "$(after_cut reboots)"
expect_eq "cut: the unflushed write after the cut (LOST, as it must be)" old "$(after_cut nondurable)"
echo "  counter: '$(after_cut reboots)' (kept); unflushed write: '$(after_cut nondurable)' (lost)"
rm "$units/orvelta-network-vuzovur.service.d/power-cut.conf" "$root/var/lib/orvelta-network-checker/nondurable"

echo "=== series: two real reboots, then the stop at the limit"
printf '%s' '{"reboottries": 2, "reloadtries": 0, "initialwaittries": 1, "sleeptime": 1000, "reboot": true}' \
  >"$root/etc/orvelta-network-vuzovur.conf"
rm -f "$root/var/lib/orvelta-vm/boots"
mkdir -p "$units/orvelta-network-vuzovur.timer.d" "$units/timers.target.wants"
printf '[Timer]\nOnBootSec=\nOnBootSec=5s\n' >"$units/orvelta-network-vuzovur.timer.d/soon.conf"
ln -s /lib/systemd/system/orvelta-network-vuzovur.timer "$units/timers.target.wants/orvelta-network-vuzovur.timer"
disk series
boot series "$((BOOT_LIMIT * 3 + 120))" -nic none || :
verdict series series
expect_eq "series: boots" "1 2 3" \
  "$(markers series | grep '^VMTEST boot ' | awk '{ print $3 }' | paste -sd' ')"

echo "vm test: $(elapsed) in all"
finish
