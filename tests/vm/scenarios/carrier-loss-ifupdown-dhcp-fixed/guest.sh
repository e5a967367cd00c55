# shellcheck shell=sh
# shellcheck disable=SC2154 # setting: the guest's runner and library
ifplugd_watching
fixed_loss "ifupdown DHCP" "$setting"
