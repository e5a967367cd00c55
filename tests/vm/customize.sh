#!/bin/sh
# mmdebstrap's customize hook for the VM test's guest: ROOT is the new root,
# OUT where the kernel and the initrd go. Runs on this machine, as root,
# against the root directory only.
#   customize.sh ROOT OUT
set -eu
root=$1
out=$2

# An initrd with what this guest boots from and nothing else: 6 MB, not 30.
echo MODULES=list >"$root/etc/initramfs-tools/conf.d/orvelta-vm"
printf '%s\n' virtio_pci virtio_blk ext4 >>"$root/etc/initramfs-tools/modules"
chroot "$root" update-initramfs -u -k all >/dev/null

# The journal in memory: quicker boots, and nothing but the program's own
# files is written to the disk between two cuts.
mkdir -p "$root/etc/systemd/journald.conf.d"
printf '[Journal]\nStorage=volatile\n' >"$root/etc/systemd/journald.conf.d/orvelta-vm.conf"

# No network stack configures anything until a scenario's disk enables one
# (run.sh): systemd-networkd, NetworkManager and ifupdown are all installed,
# and each postinst's enabling is undone here.
chroot "$root" systemctl disable --quiet systemd-networkd.service systemd-networkd-wait-online.service \
  NetworkManager.service NetworkManager-wait-online.service NetworkManager-dispatcher.service \
  networking.service
printf 'auto lo\niface lo inet loopback\n' >"$root/etc/network/interfaces"
# Nor does anything touch a radio or a carrier on its own: the supplicants,
# the access point and ifplugd run only where a scenario starts them.
for unit in wpa_supplicant.service iwd.service hostapd.service ifplugd.service; do
  if [ -e "$root/lib/systemd/system/$unit" ] || [ -e "$root/etc/init.d/${unit%.service}" ]; then
    chroot "$root" systemctl disable --quiet "$unit"
  fi
done
printf 'INTERFACES=""\nHOTPLUG_INTERFACES=""\nARGS="-q -f -u0 -d10 -w -I"\nSUSPEND_ACTION="stop"\n' \
  >"$root/etc/default/ifplugd"
echo orvelta-vm >"$root/etc/hostname"
: >"$root/etc/machine-id"

# The one kernel the image has (linux-image-amd64 pulls exactly one).
for kernel in "$root"/boot/vmlinuz-*; do
  cp "$kernel" "$out/vmlinuz"
done
for initrd in "$root"/boot/initrd.img-*; do
  cp "$initrd" "$out/initrd.img"
done
