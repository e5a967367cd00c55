# shellcheck shell=sh
# shellcheck disable=SC2154 # wifi_sleeptime: the guest's runner and library
step "mask and stop wpa_supplicant@wlan0.service"
systemctl mask --runtime --now wpa_supplicant@wlan0.service
wifi_reload systemd-networkd "$wifi_sleeptime"
wifi_timeline
