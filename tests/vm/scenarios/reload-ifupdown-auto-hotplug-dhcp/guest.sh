# shellcheck shell=sh
dhcp_reload
