# shellcheck shell=sh
# shellcheck disable=SC2154 # sleeptime: the guest's runner and library
reload "ifupdown allow-hotplug" "$sleeptime"
