# shellcheck shell=sh
ifupdown_as dhcp
prediction_and_loss "ifupdown DHCP"
judge_default
