# shellcheck shell=sh
# shellcheck disable=SC2154 # wifi_ifupdown_sleeptime: the guest's runner and library
step "auto wlan0 in place of allow-hotplug wlan0"
sed -i 's/^allow-hotplug wlan0$/auto wlan0/' /etc/network/interfaces
wifi_control "$wifi_ifupdown_sleeptime" 1
wifi_timeline
