#!/bin/sh
# Proof on a real kernel: the installed package under its shipped unit, in a
# Debian 12 guest under QEMU (software emulation, no KVM needed), with the
# real kmod tools, the real e1000e driver of an emulated adapter, each Debian
# network stack, real reboots and a reset of the guest without a flush.
#
#   tests/vm/run.sh PACKAGE.deb
#   tests/vm/run.sh --image      only the cached guest image
#
# Scenarios (the boot each runs in: its name without "reload-", else named):
#   reload-networkd, reload-networkmanager, reload-ifupdown-hotplug-static,
#   reload-ifupdown-hotplug-dhcp, reload-ifupdown-auto-hotplug-dhcp,
#   reload-ifupdown-auto
#           the adapter loses its address and link; the unit's pass unloads
#           and loads e1000e, the stack configures the new adapter, the VPN
#           client is restarted, within the pass's repair cycles (the line
#           says which). With ifupdown "auto" alone nothing configures it
#           again: every cycle fails. In each, the checker's "reload:" line
#           said so before the fault. The DHCP boots also show when ifupdown
#           stopped and started ifup@ and what dhclient said, from the
#           first modprobe on.
#   protect (networkd) the same under ProtectKernelModules=yes: every reload
#           fails and the repair check must say so.
#   unbind (networkd) the adapter is taken from its driver; the reload binds
#           it again.
#   cut     no adapter, reboot true, and a "reboot" that resets the guest
#           without a flush (sysrq b) once the count is stored: the counter
#           must hold the new count; a flushed control write must be there, a
#           write nobody flushed must be lost.
#   watch   (networkd) the link watcher under its shipped unit: 20 losses
#           (the link set down), each must start one pass, from the loss to
#           the pass's banner; then the fault, the watcher's pass and the
#           repair with initialwaittries 2, from the fault to the address back.
#   waits   (networkd; only when ORVELTA_VM_ONLY names it: a measurement, not
#           a verdict CI needs) the watcher under its unit, and for each
#           initialwaittries 10, 5, 3 and 2 at the shipped sleeptime: the
#           fault (address gone, link down) twice, from the fault to the VPN
#           client restarted, and a 10 s blip (link down, then up), the
#           driver reloads it caused. ORVELTA_VM_WAITS=2,3 measures other
#           values, ORVELTA_VM_FAULTS=5 more faults each.
#   reload-wifi-networkd, reload-wifi-networkmanager,
#   reload-wifi-ifupdown-hotplug, reload-wifi-iwd (only when named: the
#   VM step's time)
#           (boots wifi-networkd, wifi-networkmanager, wifi-ifupdown,
#           wifi-iwd; no e1000e adapter) a Wi-Fi station on a simulated
#           radio that iwlmvm's load makes and its unload removes, connected
#           to an access point in a namespace of its own (tests/vm/wifi.sh,
#           guest/wifi-radios): the pass's reload of the real iwlmvm module
#           re-creates it, the stack and its supplicant connect it again;
#           the cycle, the seconds from the modprobe to associated and to
#           connected, the checker's line beforehand.
#   reload-wifi-networkd-no-supplicant, reload-wifi-ifupdown-auto
#           the controls, on the same boots: no supplicant under networkd,
#           ifupdown "auto" alone; every cycle fails, as the checker said.
#   sabotage-wifi-supplicant-masked, sabotage-wifi-wrong-psk
#           (wifi-sabotage, only when named) both must FAIL, each for its
#           own reason: the supplicant masked, the access point's key changed.
#   carrier-series  no carrier at the emulated switch (QEMU's monitor on a
#           pair of FIFOs, set_link), so no reload helps: reboottries 2, the real reboot, the timer: two
#           reboots, the stop at the limit, no further reboot; then the
#           carrier comes back and the timer's next pass finds the network.
#   carrier-loss-networkd, carrier-loss-networkmanager,
#   carrier-loss-ifupdown-static, carrier-loss-ifupdown-dhcp
#           (boots carrier-loss-networkd, carrier-loss-networkmanager and
#           carrier-loss-ifupdown, static then DHCP) the adapter configured
#           by that stack, the watcher under its unit; the carrier taken
#           away (set_link) for 60 s: the addresses left at 5, 30 and 60 s,
#           whether a pass sees the loss and whether the watcher starts one,
#           as the checker's "carrier loss:" line said. Where the stack keeps
#           an address, SCENARIO-fixed: the same with the setting that makes
#           it drop them (networkd LinkLocalAddressing=no, ifupdown with
#           ifplugd).
#
# Each scenario gets exactly one line "VMTEST-RESULT SCENARIO PASS|FAIL
# DETAILS"; any FAIL, or a scenario without its line, fails the run.
#
# The guest image (Debian 12 with its kernel, systemd-networkd, NetworkManager,
# ifupdown, isc-dhcp-client, kmod, no stack enabled) is made by mmdebstrap
# once and cached in ORVELTA_VM_CACHE (/var/cache/orvelta-vm); each run
# copies it, installs the package into the copy and makes one disk per boot
# with exactly one stack enabled (mke2fs -d, no loop mounts); the boots run
# in three lanes. No packet leaves: QEMU runs in a network namespace of its
# own with restrict=on user networking. Every boot has a hard time limit; on
# a timeout QEMU is killed and its console shown. Verdicts come from markers
# on the console, never from durations. ORVELTA_VM_ONLY="BOOT..." runs only
# those boots (the others' scenarios then fail for want of a line).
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
# This run's root: the image, the package, the scenarios' pieces.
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
install -D -m 644 "$here/guest/verdict.sh" "$root/usr/local/lib/orvelta-vm/verdict.sh"
install -D -m 644 "$here/guest/carrier-loss.sh" "$root/usr/local/lib/orvelta-vm/carrier-loss.sh"
install -D -m 644 "$here/guest/wifi" "$root/usr/local/lib/orvelta-vm/wifi"
install -D -m 755 "$here/guest/reboot" "$root/usr/local/lib/orvelta-cut/reboot"
units=$root/etc/systemd/system
cat >"$units/orvelta-vm-scenario.service" <<'UNIT'
[Unit]
Description=The VM test's scenarios of this boot
After=network.target
[Service]
Type=oneshot
ExecStart=/usr/local/lib/orvelta-vm/scenario
[Install]
WantedBy=multi-user.target
UNIT
vpn_stand_in "$units"
# The cut's reset and its markers run outside the unit's sandbox, which has
# no console.
cat >"$units/orvelta-vm-reset.service" <<'UNIT'
[Unit]
Description=A reset of the guest at once: nothing flushed, synced or unmounted
[Service]
Type=oneshot
ExecStart=/bin/sh -c 'echo "VMTEST cut: sysrq b now" >/dev/ttyS0; echo b >/proc/sysrq-trigger'
UNIT
cat >"$units/orvelta-vm-say@.service" <<'UNIT'
[Unit]
Description=A marker on the console for a process without one: %i
[Service]
Type=oneshot
ExecStart=/bin/sh -c 'echo "VMTEST %i" >/dev/ttyS0'
UNIT
# The serial line carries the markers: no login prompt on it, whose hang-up
# would cut the scenario's writes off.
ln -s /dev/null "$units/serial-getty@ttyS0.service"
mkdir -p "$units/multi-user.target.wants"
ln -s ../orvelta-vm-scenario.service "$units/multi-user.target.wants/orvelta-vm-scenario.service"

# The adapter's name in the guest, from its fixed PCI slot (ACPI slot 5).
nic=ens5

# stack NAME: this run's root with exactly one network stack for the
# adapter: networkd, networkmanager, ifupdown-hotplug-static,
# ifupdown-hotplug-dhcp, ifupdown-auto, or none. Units are enabled in the
# root's own tree (systemctl --root touches nothing else).
stack() {
  systemctl --root="$root" --quiet disable systemd-networkd.service systemd-networkd-wait-online.service \
    NetworkManager.service NetworkManager-wait-online.service networking.service \
    ifupdown-wait-online.service 2>/dev/null
  rm -f "$root/etc/systemd/network/50-e1000e.network" \
    "$root/etc/NetworkManager/system-connections/e1000e.nmconnection"
  printf 'auto lo\niface lo inet loopback\n' >"$root/etc/network/interfaces"
  [ ! -f "$root/etc/dhcp/dhclient.conf.orig" ] || mv "$root/etc/dhcp/dhclient.conf.orig" "$root/etc/dhcp/dhclient.conf"
  case $1 in
    networkd)
      printf '[Match]\nDriver=e1000e\n\n[Network]\nAddress=%s/24\n' "$VM_ADDRESS" \
        >"$root/etc/systemd/network/50-e1000e.network"
      systemctl --root="$root" --quiet enable systemd-networkd.service
      ;;
    networkmanager)
      install -m 600 /dev/null "$root/etc/NetworkManager/system-connections/e1000e.nmconnection"
      printf '[connection]\nid=e1000e\ntype=ethernet\ninterface-name=%s\n\n[ipv4]\nmethod=auto\n' "$nic" \
        >"$root/etc/NetworkManager/system-connections/e1000e.nmconnection"
      systemctl --root="$root" --quiet enable NetworkManager.service NetworkManager-wait-online.service
      ;;
    ifupdown-*)
      case $1 in
        ifupdown-hotplug-static) printf 'allow-hotplug %s\niface %s inet static\n  address %s/24\n' "$nic" "$nic" "$VM_ADDRESS" ;;
        ifupdown-hotplug-dhcp | ifupdown-auto-hotplug-dhcp)
          # dhclient's defaults give up after 60 s and wait 5 minutes; an
          # emulated adapter's carrier can take longer at boot, with two
          # guests at once. Asked every 1-2 s for 5 minutes instead.
          cp "$root/etc/dhcp/dhclient.conf" "$root/etc/dhcp/dhclient.conf.orig"
          printf 'initial-interval 1;\nbackoff-cutoff 2;\ntimeout 300;\n' >>"$root/etc/dhcp/dhclient.conf"
          [ "$1" = ifupdown-hotplug-dhcp ] || printf 'auto %s\n' "$nic"
          printf 'allow-hotplug %s\niface %s inet dhcp\n' "$nic" "$nic"
          ;;
        ifupdown-auto) printf 'auto %s\niface %s inet static\n  address %s/24\n' "$nic" "$nic" "$VM_ADDRESS" ;;
      esac >>"$root/etc/network/interfaces"
      systemctl --root="$root" --quiet enable networking.service ifupdown-wait-online.service
      ;;
  esac
}

# disk NAME: this run's root as the ext4 disk of boot NAME.
disk() {
  mke2fs -q -t ext4 -E lazy_itable_init=0,lazy_journal_init=0 -d "$root" "$work/$1.img" 1500M >/dev/null
}

# monitor NAME COMMAND: a command to the QEMU monitor of boot NAME.
monitor() {
  fifo=$work/$1.monitor.in
  shift
  # shellcheck disable=SC2016 # expanded by that shell
  timeout 60 sh -c 'printf "%s\n" "$1" >"$2"' monitor "$*" "$fifo" ||
    echo "the monitor did not take '$*'" >>"$work/$name.trouble"
}

# boot NAME LIMIT [QEMU OPTION...]: boots disk NAME with orvelta.boot=NAME and
# waits until QEMU ends, at most LIMIT seconds. The console goes to
# NAME.console, QEMU's time to NAME.seconds, what went wrong with QEMU itself
# to NAME.trouble. QEMU starts stopped, with a monitor: on_start runs first,
# then the guest; on_tick runs every second. rootflags=commit=300: no
# periodic commit of ext4 can make a write durable by chance.
on_start=:
on_tick=:
boot() {
  name=$1
  limit=$2
  shift 2
  mkfifo "$work/$name.monitor.in" "$work/$name.monitor.out"
  boot_started=$(date +%s)
  unshare --net -- qemu-system-x86_64 -accel tcg,thread=multi -cpu max -m 1024 -smp 2 -nodefaults \
    -display none -serial "file:$work/$name.console" -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 panic=-1 rootflags=commit=300 orvelta.boot=$name orvelta.slow=$slow${ORVELTA_VM_DHCP_SLEEPTIME:+ orvelta.dhcp_sleeptime=$ORVELTA_VM_DHCP_SLEEPTIME}${ORVELTA_VM_WAITS:+ orvelta.waits=$ORVELTA_VM_WAITS}${ORVELTA_VM_FAULTS:+ orvelta.faults=$ORVELTA_VM_FAULTS}" \
    -drive "file=$work/$name.img,if=virtio,format=raw,cache=writeback" \
    -chardev "pipe,id=monitor,path=$work/$name.monitor" -mon chardev=monitor -S "$@" &
  qemu_pid=$!
  echo "$qemu_pid" >"$work/$name.pid"
  $on_start
  monitor "$name" cont
  boot_seconds=0
  while kill -0 "$qemu_pid" 2>/dev/null && [ "$boot_seconds" -lt "$limit" ]; do
    sleep 1
    $on_tick
    boot_seconds=$(($(date +%s) - boot_started))
  done
  echo "$boot_seconds" >"$work/$name.seconds"
  if kill -0 "$qemu_pid" 2>/dev/null; then
    kill -KILL "$qemu_pid"
    wait "$qemu_pid" 2>/dev/null || :
    echo "QEMU still running after $limit s; killed" >>"$work/$name.trouble"
  else
    status=0
    wait "$qemu_pid" || status=$?
    [ "$status" = 0 ] || echo "QEMU exited with $status" >>"$work/$name.trouble"
  fi
  rm "$work/$name.pid"
  echo "  boot $name: QEMU ended after $boot_seconds s ($(elapsed) in all)"
}

# boot_adapter NAME LIMIT [QEMU OPTION...]: boot with the e1000e adapter on
# QEMU's user network (netdev "lan") at slot 5.
boot_adapter() {
  boot "$@" -netdev user,id=lan,restrict=on -device e1000e,netdev=lan,addr=5
}

# wanted BOOT: BOOT is to run (ORVELTA_VM_ONLY); a measurement boot
# (waits), the sabotage of the Wi-Fi verdicts (wifi-sabotage, whose
# scenarios must fail) and iwd's Wi-Fi boot (wifi-iwd: the VM step's time)
# only when named there.
wanted() {
  case "$1:${ORVELTA_VM_ONLY-}" in
    waits: | wifi-sabotage: | wifi-iwd:) return 1 ;;
  esac
  case " ${ORVELTA_VM_ONLY:-$1} " in
    *" $1 "*) return 0 ;;
    *) return 1 ;;
  esac
}

# markers NAME: the boot's marker lines on its console, each from its marker
# on (systemd's status lines can share a line with one).
markers() { grep -a 'VMTEST' "$work/$1.console" | sed 's/^.*VMTEST/VMTEST/' | tr -d '\r'; }

# report SCENARIO PASS|FAIL DETAILS: the scenario's one line; a FAIL fails
# the run.
report() {
  echo "VMTEST-RESULT $*"
  echo "$1" >>"$work/reported"
  [ "$2" = PASS ] || FAILURES=$((FAILURES + 1))
}

# guest_verdict BOOT SCENARIO: verdict (PASS or FAIL) and details from every
# line the guest wrote for SCENARIO on BOOT's console: one PASS line passes;
# any FAIL, none or more than one fails.
guest_verdict() {
  markers "$1" | grep "^VMTEST-RESULT $2 " >"$work/lines" || :
  verdict=FAIL
  if [ ! -s "$work/lines" ]; then
    details="no verdict on the console"
  elif grep -q "^VMTEST-RESULT $2 FAIL" "$work/lines"; then
    details=$(grep "^VMTEST-RESULT $2 FAIL" "$work/lines" | sed "s/^VMTEST-RESULT $2 FAIL *//" | paste -sd';')
  elif [ "$(wc -l <"$work/lines")" != 1 ]; then
    details="$(wc -l <"$work/lines") verdicts on the console"
  else
    verdict=PASS
    details=$(sed "s/^VMTEST-RESULT $2 PASS *//" "$work/lines")
  fi
}

# collect BOOT SCENARIO...: the line of each scenario the guest judged on
# BOOT; a verdict for any other name (a boot's own trap) fails the run.
collect() {
  boot_name=$1
  shift
  booted "$boot_name"
  for scenario in "$@"; do
    guest_verdict "$boot_name" "$scenario"
    [ -z "$trouble" ] || {
      verdict=FAIL
      details="$trouble; $details"
    }
    report "$scenario" "$verdict" "$details; qemu $boot_seconds s (boot $boot_name)"
    [ "$verdict" = PASS ] || show_markers "$boot_name" | grep -v 'VMTEST dhcp-timeline' || :
  done
  markers "$boot_name" | grep '^VMTEST-RESULT ' | cut -d' ' -f2 | sort -u | while read -r scenario; do
    case " $* " in
      *" $scenario "*) ;;
      *) echo "$scenario" ;;
    esac
  done >"$work/others"
  while read -r scenario; do
    fail "boot $boot_name: a verdict for '$scenario', which it does not run"
  done <"$work/others"
}

show_markers() {
  markers "$1" | tail -n 60 | sed 's/^/    /'
  [ -z "$trouble" ] || tail -n 40 "$work/$1.console" | sed 's/^/    console: /'
}

# booted NAME: boot_seconds and trouble of boot NAME.
booted() {
  boot_seconds=$(cat "$work/$1.seconds" 2>/dev/null || echo 0)
  trouble=$(cat "$work/$1.trouble" 2>/dev/null || :)
}

# figures BOOT: the boot's figure lines.
figures() {
  markers "$1" | grep -E '^VMTEST (modprobe-to-connected|ipv4-after-detected) ' | sed 's/^VMTEST /  /' || :
}

# ---------------------------------------------------------------------------
# The disks, one per boot, each from this run's root with its boot's pieces.
# shellcheck source=tests/vm/guest/verdict.sh
. "$here/guest/verdict.sh"
for name in networkd networkmanager ifupdown-hotplug-static ifupdown-hotplug-dhcp \
  ifupdown-auto-hotplug-dhcp ifupdown-auto; do
  wanted "$name" || continue
  stack "$name"
  disk "$name"
done
# The Wi-Fi boots: a station on a simulated radio, no e1000e adapter.
# shellcheck source=tests/vm/wifi.sh
. "$here/wifi.sh"
wifi_boots="wifi-networkd wifi-networkmanager wifi-ifupdown wifi-iwd wifi-sabotage"
wifi_rooted=
for name in $wifi_boots; do
  wanted "$name" || continue
  [ -n "$wifi_rooted" ] || wifi_root
  wifi_rooted=yes
  wifi_disk "$name"
done
# watch and waits: networkd; the scenario starts the shipped watcher unit itself.
for name in watch waits; do
  if wanted "$name"; then
    stack networkd
    disk "$name"
  fi
done

# cut: no adapter, reboot true, the stand-in reboot first on the unit's PATH.
data=$root/var/lib/orvelta-network-checker
if wanted cut; then
  stack none
  printf '%s' '{"reboottries": 3, "reloadtries": 0, "initialwaittries": 1, "sleeptime": 1000, "reboot": true}' \
    >"$root/etc/orvelta-network-vuzovur.conf"
  mkdir -p "$data" "$units/orvelta-network-vuzovur.service.d"
  printf old >"$data/unflushed"
  printf old >"$data/flushed"
  printf '[Service]\nEnvironment=PATH=/usr/local/lib/orvelta-cut:/usr/sbin:/usr/bin:/sbin:/bin\n' \
    >"$units/orvelta-network-vuzovur.service.d/reset.conf"
  disk cut
  rm -r "$units/orvelta-network-vuzovur.service.d" "$data/unflushed" "$data/flushed"
fi

# carrier-series: networkd, reboot true, reboottries 2, the timer soon after
# each boot and 45 s after each pass.
if wanted carrier-series; then
  stack networkd
  # Without a carrier the network never comes online: the unit would wait for
  # systemd-networkd-wait-online's two minutes at every boot.
  ln -s /dev/null "$units/systemd-networkd-wait-online.service"
  printf '%s' '{"reboottries": 2, "reloadtries": 1, "initialwaittries": 1, "sleeptime": 5000, "reboot": true}' \
    >"$root/etc/orvelta-network-vuzovur.conf"
  mkdir -p "$units/orvelta-network-vuzovur.timer.d" "$units/timers.target.wants"
  # An empty OnBootSec= empties the timer's whole list; no random delay.
  printf '[Timer]\nOnBootSec=\nOnBootSec=5s\nOnUnitActiveSec=45s\nRandomizedDelaySec=0\n' \
    >"$units/orvelta-network-vuzovur.timer.d/soon.conf"
  ln -s /lib/systemd/system/orvelta-network-vuzovur.timer "$units/timers.target.wants/orvelta-network-vuzovur.timer"
  disk carrier-series
fi
# carrier-loss-*: each stack as its reload boot has it. e1000e with MSI, not
# MSI-X: under MSI-X QEMU's e1000e model does not pass set_link on to the
# running guest (no "NIC Link is Down", the carrier stays 1).
for name in carrier-loss-networkd carrier-loss-networkmanager carrier-loss-ifupdown; do
  wanted "$name" || continue
  case $name in
    carrier-loss-ifupdown) stack ifupdown-hotplug-static ;;
    *) stack "${name#carrier-loss-}" ;;
  esac
  printf 'options e1000e IntMode=1\n' >"$root/etc/modprobe.d/orvelta-vm-e1000e-msi.conf"
  disk "$name"
  rm "$root/etc/modprobe.d/orvelta-vm-e1000e-msi.conf"
done
echo "disks ready ($(elapsed))"

# ---------------------------------------------------------------------------
# The boots: three lanes at once; a guest that waits leaves the CPUs to the
# others, and the carrier-loss boots mostly wait.
# shellcheck disable=SC2317 # run by boot
carrier_off() { monitor carrier-series set_link lan off; }
# shellcheck disable=SC2317 # run by boot
carrier_when_wanted() {
  if [ ! -e "$work/carrier-back" ] && markers carrier-series | grep -qx 'VMTEST carrier wanted'; then
    monitor carrier-series set_link lan on
    echo "$boot_seconds" >"$work/carrier-back"
  fi
}
# carrier_requests: the carrier-loss boot's requests ("VMTEST carrier-request
# N on|off"), each passed once to QEMU's monitor.
# shellcheck disable=SC2317 # run by boot
carrier_requests() {
  markers "$name" | sed -n 's/^VMTEST carrier-request \([0-9]*\) \(on\|off\)$/\1 \2/p' >"$work/$name.requests"
  while read -r number state; do
    [ ! -e "$work/$name.carrier-$number" ] || continue
    monitor "$name" set_link lan "$state"
    echo "$boot_seconds" >"$work/$name.carrier-$number"
  done <"$work/$name.requests"
}
# run_boot NAME: boot NAME with its adapter, limit and hooks.
run_boot() {
  case $1 in
    networkd) boot_adapter networkd "$((BOOT_LIMIT + 300))" -no-reboot ;;
    waits) boot_adapter waits "$((BOOT_LIMIT + 1800))" -no-reboot ;;
    cut) boot cut "$BOOT_LIMIT" -nic none -no-reboot ;;
    wifi-*) boot "$1" "$((BOOT_LIMIT + 300))" -nic none -no-reboot ;;
    carrier-series)
      on_start=carrier_off
      on_tick=carrier_when_wanted
      boot_adapter carrier-series "$((BOOT_LIMIT * 3 + 300))"
      on_start=:
      on_tick=:
      ;;
    carrier-loss-*)
      on_tick=carrier_requests
      boot_adapter "$1" "$((BOOT_LIMIT + 400))" -no-reboot
      on_tick=:
      ;;
    *) boot_adapter "$1" "$((BOOT_LIMIT + 200))" -no-reboot ;;
  esac
}
# lane NAME...: the boots one after the other.
lane() {
  for name in "$@"; do
    if wanted "$name"; then run_boot "$name"; fi
  done
}
echo "=== boots (three lanes)"
lane carrier-series networkmanager cut watch waits wifi-networkmanager wifi-networkd wifi-iwd \
  wifi-sabotage &
lanes="$lanes $!"
lane networkd ifupdown-auto ifupdown-hotplug-static ifupdown-hotplug-dhcp ifupdown-auto-hotplug-dhcp \
  wifi-ifupdown &
lanes="$lanes $!"
# The carrier-loss boots mostly wait out their windows: a lane of their own.
lane carrier-loss-ifupdown carrier-loss-networkd carrier-loss-networkmanager &
lanes="$lanes $!"
# shellcheck disable=SC2086 # one process id per word
wait $lanes || fail "a lane of boots ended with status $?"
lanes=

# ---------------------------------------------------------------------------
echo "=== reload under each network stack, protect and unbind"
if wanted networkd; then
  collect networkd protect reload-networkd unbind
  figures networkd
fi
for name in networkmanager ifupdown-hotplug-static ifupdown-hotplug-dhcp ifupdown-auto-hotplug-dhcp \
  ifupdown-auto; do
  wanted "$name" || continue
  collect "$name" "reload-$name"
  figures "$name"
  markers "$name" | grep '^VMTEST dhcp-timeline ' | sed 's/^VMTEST dhcp-timeline /    /' || :
done
if wanted watch; then
  echo "=== watch: the link watcher starts the pass at a loss"
  collect watch watch
  markers watch | grep -E '^VMTEST watch (reaction|time-to-repair) ' | sed 's/^VMTEST /  /' || :
fi
if wanted ifupdown-auto; then
  echo "  the checker on the ifupdown-auto guest:"
  markers ifupdown-auto | grep '^VMTEST checker ' | sed 's/^VMTEST checker /    /' || :
fi

echo "=== Wi-Fi: the iwlmvm reload under each stack, a simulated radio"
for name in $wifi_boots; do
  wanted "$name" || continue
  case $name in
    wifi-networkd) collect "$name" reload-wifi-networkd reload-wifi-networkd-no-supplicant ;;
    wifi-ifupdown) collect "$name" reload-wifi-ifupdown-hotplug reload-wifi-ifupdown-auto ;;
    wifi-sabotage) collect "$name" sabotage-wifi-supplicant-masked sabotage-wifi-wrong-psk ;;
    *) collect "$name" "reload-$name" ;;
  esac
  markers "$name" | grep -E '^VMTEST (modprobe-to-associated|modprobe-to-connected|supplicant) ' | sed 's/^VMTEST /  /' || :
  [ "$name" != wifi-sabotage ] || markers "$name" | grep -E '^VMTEST (wifi|hostapd): ' | sed 's/^VMTEST /    /' || :
  markers "$name" | grep '^VMTEST wifi-timeline ' | sed 's/^VMTEST wifi-timeline /    /' || :
done

if wanted waits; then
  echo "=== waits: the initial wait against the time to repair and a 10 s blip"
  collect waits waits
  markers waits | grep -E '^VMTEST waits ' | sed 's/^VMTEST /  /' || :
fi

echo "=== carrier loss: the addresses left at +5, +30, +60 s, the pass, the watcher"
for name in carrier-loss-networkd carrier-loss-networkmanager carrier-loss-ifupdown; do
  wanted "$name" || continue
  case $name in
    carrier-loss-networkd) collect "$name" "$name" "$name-fixed" ;;
    carrier-loss-networkmanager) collect "$name" "$name" ;;
    carrier-loss-ifupdown)
      collect "$name" "$name-static" "$name-static-fixed" "$name-dhcp" "$name-dhcp-fixed"
      ;;
  esac
  markers "$name" | grep '^VMTEST carrier-loss-table ' | sed 's/^VMTEST carrier-loss-table /  /' || :
done

if wanted cut; then
  echo "=== cut: the count survives a reset without a flush right after it is stored"
  booted cut
  # The disk as the next boot would find it: the journal replayed.
  e2fsck_status=0
  e2fsck -fy "$work/cut.img" >"$work/e2fsck.log" 2>&1 || e2fsck_status=$?
  after_cut() { debugfs -R "cat /var/lib/orvelta-network-checker/$1" "$work/cut.img" 2>/dev/null; }
  guest_verdict cut cut
  why=${trouble:+; $trouble}
  [ "$verdict" = PASS ] || [ "$details" = "no verdict on the console" ] || why="$why; the guest: $details"
  markers cut | grep -qx 'VMTEST cut-writes-done' || why="$why; no marker of the stand-in reboot's writes"
  [ "$(markers cut | tail -n 1)" = "VMTEST cut: sysrq b now" ] || why="$why; the reset unit's marker is not the last"
  [ "$e2fsck_status" -le 1 ] || why="$why; e2fsck exited with $e2fsck_status"
  [ "$(after_cut reboots)" = 1 ] || why="$why; the counter after the reset is '$(after_cut reboots)', not 1"
  [ "$(after_cut flushed)" = new ] || why="$why; the flushed control after the reset is '$(after_cut flushed)', not new"
  [ "$(after_cut unflushed)" = old ] || why="$why; the unflushed write after the reset is '$(after_cut unflushed)', not old (lost)"
  if [ -z "$why" ]; then
    report cut PASS "counter 1 kept, flushed control new, unflushed write lost; qemu $boot_seconds s"
  else
    report cut FAIL "${why#; }; qemu $boot_seconds s"
    show_markers cut
  fi
fi

if wanted carrier-series; then
  echo "=== carrier-series: no carrier, two real reboots, the stop at the limit, the carrier back"
  booted carrier-series
  guest_verdict carrier-series carrier-series
  why=${trouble:+; $trouble}
  [ "$verdict" = PASS ] || why="$why; the guest: $details"
  boots=$(markers carrier-series | sed -n 's/^VMTEST boot \([0-9]*\) of .*/\1/p' | paste -sd' ')
  [ "$boots" = "1 2 3" ] || why="$why; boots '$boots', not '1 2 3'"
  counts=$(markers carrier-series | sed -n 's/^VMTEST counter at boot [0-9]*: //p' | paste -sd' ')
  [ "$counts" = "none 1 2" ] || why="$why; the counter at the boots '$counts', not 'none 1 2'"
  stopped=$(markers carrier-series | sed -n 's/^VMTEST counter after the stop: //p')
  [ "$stopped" = none ] || why="$why; the counter after the stop '$stopped', not none"
  carrier_back=$(cat "$work/carrier-back" 2>/dev/null || :)
  [ -n "$carrier_back" ] || why="$why; the guest never asked for the carrier"
  if [ -z "$why" ]; then
    report carrier-series PASS "$details; counter at the boots none 1 2, none after the stop; carrier back at $carrier_back s; qemu $boot_seconds s"
  else
    report carrier-series FAIL "${why#; }; qemu $boot_seconds s"
    show_markers carrier-series
  fi
fi

for scenario in reload-networkd reload-networkmanager reload-ifupdown-hotplug-static \
  reload-ifupdown-hotplug-dhcp reload-ifupdown-auto-hotplug-dhcp reload-ifupdown-auto unbind \
  carrier-series cut protect watch carrier-loss-networkd carrier-loss-networkd-fixed \
  carrier-loss-networkmanager carrier-loss-ifupdown-static carrier-loss-ifupdown-static-fixed \
  carrier-loss-ifupdown-dhcp carrier-loss-ifupdown-dhcp-fixed reload-wifi-networkd \
  reload-wifi-networkmanager reload-wifi-ifupdown-hotplug reload-wifi-ifupdown-auto \
  reload-wifi-networkd-no-supplicant; do
  grep -qx "$scenario" "$work/reported" 2>/dev/null || fail "$scenario: no line"
done
echo "vm test: $(elapsed) in all"
finish
