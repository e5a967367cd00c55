# shellcheck shell=sh
# shellcheck disable=SC2154 # setting: the guest's runner and library
ifupdown_as static
ifplugd_watching
fixed_loss "ifupdown static" "$setting"
