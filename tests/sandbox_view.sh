# shellcheck shell=sh
# Sourced in the sandbox by sandbox_test.sh: what a script run there sees of
# its mounts, its configuration and its log and data folders, into
# SANDBOX_VIEW.
{
  stat -f -c '%T' /var/log /var/lib /etc
  cat /etc/orvelta-network-vuzovur.conf
  echo
  ls -A /var/log /var/lib
} >"$SANDBOX_VIEW"
