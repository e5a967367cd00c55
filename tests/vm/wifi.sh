# shellcheck shell=sh disable=SC2154 # root, here and units: run.sh's
# The Wi-Fi boots' pieces of tests/vm/run.sh (sourced there, after stack and
# disk): the simulated radios (guest/wifi-radios, and hwsim-radio built here
# with the host's compiler, statically, for the guest), the access point's
# configuration and one disk per Wi-Fi stack.
#
#   wifi_root          the pieces every Wi-Fi disk has, into the run's root
#   wifi_disk BOOT     the disk of Wi-Fi boot BOOT: its stack for wlan0, the
#                      radios unit and udev's rule for iwlmvm
WIFI_SSID=orvelta-vm
WIFI_PSK=orvelta-vm-passphrase

wifi_root() {
  lib=$root/usr/local/lib/orvelta-vm
  mkdir -p "$lib" "$root/etc/orvelta-vm"
  "${CXX:-g++}" -std=c++20 -O2 -static -Wall -Wextra -o "$lib/hwsim-radio" "$here/hwsim-radio.cpp" ||
    fail "building tests/vm/hwsim-radio.cpp for the guest"
  install -m 755 "$here/guest/wifi-radios" "$lib/wifi-radios"
  # The handshake's messages are sent again up to 10 times, not 4: an
  # emulated station on a busy host can miss hostapd's fixed 1 s timeouts,
  # and NetworkManager takes a failed handshake for a wrong key (it asks an
  # agent for a new one, and with none blocks the profile).
  printf '%s\n' interface=wlan0 driver=nl80211 "ssid=$WIFI_SSID" hw_mode=g channel=6 wpa=2 \
    wpa_key_mgmt=WPA-PSK rsn_pairwise=CCMP "wpa_passphrase=$WIFI_PSK" wpa_pairwise_update_count=10 \
    wpa_group_update_count=10 >"$root/etc/orvelta-vm/hostapd.conf"
  cat >"$units/orvelta-vm-radios.service" <<'UNIT'
[Unit]
Description=The simulated radios: the access point in its namespace, the station (iwlmvm's)
DefaultDependencies=no
After=systemd-udevd.service systemd-udev-trigger.service local-fs.target systemd-tmpfiles-setup.service
Wants=network-pre.target
Before=network-pre.target
[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/usr/local/lib/orvelta-vm/wifi-radios setup
[Install]
WantedBy=multi-user.target
UNIT
}

wifi_disk() {
  stack none
  rules=$root/etc/udev/rules.d/90-orvelta-vm-iwlmvm.rules
  printf '%s\n' \
    'SUBSYSTEM=="module", KERNEL=="iwlmvm", ACTION=="add", RUN+="/usr/local/lib/orvelta-vm/wifi-radios station add"' \
    'SUBSYSTEM=="module", KERNEL=="iwlmvm", ACTION=="remove", RUN+="/usr/local/lib/orvelta-vm/wifi-radios station remove"' \
    >"$rules"
  supplicant=$root/etc/wpa_supplicant/wpa_supplicant-wlan0.conf
  nm_profile=$root/etc/NetworkManager/system-connections/wifi.nmconnection
  enabled="orvelta-vm-radios.service"
  case $1 in
    wifi-networkd | wifi-sabotage)
      printf '[Match]\nName=wlan0\n\n[Network]\nDHCP=ipv4\n' >"$root/etc/systemd/network/50-wlan0.network"
      printf 'ctrl_interface=DIR=/run/wpa_supplicant GROUP=netdev\nnetwork={\n  ssid="%s"\n  psk="%s"\n  key_mgmt=WPA-PSK\n}\n' \
        "$WIFI_SSID" "$WIFI_PSK" >"$supplicant"
      enabled="$enabled systemd-networkd.service wpa_supplicant@wlan0.service"
      ;;
    wifi-iwd)
      # iwd associates (its own network configuration left off), networkd
      # takes the lease. iwd replaces the kernel's interface with its own,
      # named after the radio (wlan1, wlan2 after a reload): matched by type.
      printf '[Match]\nType=wlan\n\n[Network]\nDHCP=ipv4\n' >"$root/etc/systemd/network/50-wlan0.network"
      mkdir -p "$root/var/lib/iwd"
      install -m 600 /dev/null "$root/var/lib/iwd/$WIFI_SSID.psk"
      printf '[Security]\nPassphrase=%s\n' "$WIFI_PSK" >"$root/var/lib/iwd/$WIFI_SSID.psk"
      enabled="$enabled systemd-networkd.service iwd.service"
      ;;
    wifi-networkmanager)
      install -m 600 /dev/null "$nm_profile"
      printf '[connection]\nid=wifi\ntype=wifi\ninterface-name=wlan0\n\n[wifi]\nmode=infrastructure\nssid=%s\n\n[wifi-security]\nkey-mgmt=wpa-psk\npsk=%s\n\n[ipv4]\nmethod=auto\n' \
        "$WIFI_SSID" "$WIFI_PSK" >"$nm_profile"
      enabled="$enabled NetworkManager.service NetworkManager-wait-online.service wpa_supplicant.service"
      ;;
    wifi-ifupdown)
      cp "$root/etc/dhcp/dhclient.conf" "$root/etc/dhcp/dhclient.conf.orig"
      printf 'initial-interval 1;\nbackoff-cutoff 2;\ntimeout 300;\n' >>"$root/etc/dhcp/dhclient.conf"
      printf 'allow-hotplug wlan0\niface wlan0 inet dhcp\n  wpa-ssid %s\n  wpa-psk %s\n' "$WIFI_SSID" "$WIFI_PSK" \
        >>"$root/etc/network/interfaces"
      enabled="$enabled networking.service ifupdown-wait-online.service"
      ;;
  esac
  # shellcheck disable=SC2086 # one unit per word
  systemctl --root="$root" --quiet enable $enabled
  disk "$1"
  # shellcheck disable=SC2086 # one unit per word
  systemctl --root="$root" --quiet disable $enabled
  rm -f "$rules" "$supplicant" "$nm_profile" "$root/etc/systemd/network/50-wlan0.network" \
    "$root/var/lib/iwd/$WIFI_SSID.psk"
}
