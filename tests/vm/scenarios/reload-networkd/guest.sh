# shellcheck shell=sh
# shellcheck disable=SC2154 # sleeptime: the guest's runner and library
# The real reload under the shipped unit (the checker's prediction came at
# the boot's setup, before protect).
config "$sleeptime" 3
fault
watch_pass
repaired "$current" systemd-networkd
