# shellcheck shell=sh
# shellcheck disable=SC2154 # wifi_sleeptime: the guest's runner and library
before=$(supplicant_state wpa_supplicant@wlan0.service)
wifi_reload systemd-networkd "$wifi_sleeptime"
say "supplicant wpa_supplicant@wlan0 (state, pid): before $before, after $(supplicant_state wpa_supplicant@wlan0.service)"
wifi_timeline
