# shellcheck shell=sh
# shellcheck disable=SC2154 # wifi_sleeptime: the guest's runner and library
step "the supplicant back"
systemctl unmask --runtime wpa_supplicant@wlan0.service
systemctl start wpa_supplicant@wlan0.service
wifi_connect_again
step "another passphrase at the access point"
sed -i 's/^wpa_passphrase=.*/wpa_passphrase=not-the-station-passphrase/' /etc/orvelta-vm/hostapd.conf
kill -HUP "$(cat /run/orvelta-vm/hostapd.pid)"
wifi_reload systemd-networkd "$wifi_sleeptime"
wifi_timeline
