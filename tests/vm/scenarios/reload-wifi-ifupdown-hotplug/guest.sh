# shellcheck shell=sh
# shellcheck disable=SC2154 # wifi_ifupdown_sleeptime: the guest's runner and library
wifi_reload "ifupdown allow-hotplug" "$wifi_ifupdown_sleeptime"
wifi_timeline
