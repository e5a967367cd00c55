# shellcheck shell=sh
# shellcheck disable=SC2154 # wifi_sleeptime: the guest's runner and library
before=$(supplicant_state wpa_supplicant.service)
wifi_reload NetworkManager "$wifi_sleeptime"
say "supplicant wpa_supplicant (state, pid): before $before, after $(supplicant_state wpa_supplicant.service)"
wifi_timeline
