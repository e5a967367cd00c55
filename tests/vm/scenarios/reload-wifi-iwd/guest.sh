# shellcheck shell=sh
# shellcheck disable=SC2154 # wifi_sleeptime: the guest's runner and library
before=$(supplicant_state iwd.service)
wifi_reload systemd-networkd "$wifi_sleeptime"
say "supplicant iwd (state, pid): before $before, after $(supplicant_state iwd.service)"
wifi_timeline
