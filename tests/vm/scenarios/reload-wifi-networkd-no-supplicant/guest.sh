# shellcheck shell=sh
# shellcheck disable=SC2154 # wifi_sleeptime: the guest's runner and library
step "stop and disable wpa_supplicant@wlan0.service"
systemctl disable --now wpa_supplicant@wlan0.service
wifi_control "$wifi_sleeptime" 2
wifi_timeline
