#!/bin/sh
# The VM test's verdicts on this machine, without a guest:
#
# - the guest's repair verdict (guest/verdict.sh), against a pass's log
#   recorded in the guest (repaired.log, from reload-networkd): it passes on
#   that log as the guest found it, and each of its checks, broken alone,
#   makes it fail with its own reason (verdict_test.repair). systemctl,
#   journalctl and ip are stubs here; nothing of this machine is read or
#   changed.
# - the host's verdict on a scenario (lib.sh's judge), from a console, the
#   scenario's folder and QEMU's trouble (verdict_test.judge);
# - the scenario folders themselves (lib.sh's check_folders): the real ones
#   are sound, and each fault of a folder is named; which boots a run picks.
set -eu
tests=$(cd "$(dirname "$0")" && pwd)
here=$tests
# shellcheck source=tests/expect.sh
. "$here/../expect.sh"
# shellcheck source=tests/skip.sh
. "$here/../skip.sh"
# shellcheck source=tests/vm/guest/verdict.sh
. "$here/guest/verdict.sh"

nic=ens5
log=$WORK/pass.log
counter=$WORK/reboots
journal=$WORK/journal

# The guest's commands, as the guest answered after the repair unless a row
# changes them.
# shellcheck disable=SC2317 # called by check_repaired
ip() {
  [ "$*" = "-o -4 addr show dev $nic" ] || {
    echo "ip: unexpected arguments: $*" >&2
    return 1
  }
  [ -z "$address" ] ||
    echo "3: $nic    inet $address/24 brd 10.0.2.255 scope global $nic\       valid_lft forever preferred_lft forever"
}
# shellcheck disable=SC2317
journalctl() {
  [ "$*" = "-q -o cat -u orvelta-network-vuzovur.service" ] || {
    echo "journalctl: unexpected arguments: $*" >&2
    return 1
  }
  cat "$journal"
}
# shellcheck disable=SC2317
systemctl() {
  case "$*" in
    "show -P Result orvelta-network-vuzovur.service") echo "$unit_result" ;;
    "show -P InvocationID orvelta-vpn-client.service") echo "$vpn_now" ;;
    *)
      echo "systemctl: unexpected arguments: $*" >&2
      return 1
      ;;
  esac
}

# without PATTERN FILE: FILE less its lines matching PATTERN.
without() {
  grep -v -- "$1" "$2" >"$WORK/without" || :
  mv "$WORK/without" "$2"
}

# One row per check: the change to the repaired guest, and the verdict.
while IFS='|' read -r change expected; do
  cp "$here/repaired.log" "$log"
  # The unit's standard output, in the journal, has the same lines.
  cp "$here/repaired.log" "$journal"
  address=$VM_ADDRESS
  unit_result=success
  vpn_before=vpn-before
  vpn_now=vpn-after
  rm -f "$counter"
  case $change in
    none) ;;
    no-unload-record) without 'Unloaded \[e1000e\]' "$log" ;;
    no-load-record) without ' Loaded \[e1000e\]' "$log" ;;
    no-after-fix-record) without 'after fix!$' "$log" ;;
    no-vpn-record) without 'orvelta-vpn-client restarted' "$log" ;;
    unload-not-in-journal) without 'Unloaded \[e1000e\]' "$journal" ;;
    second-cycle)
      sed 's/attempting to reload drivers (1\/3)$/attempting to reload drivers (2\/3)/' "$here/repaired.log" >"$log"
      ;;
    beyond-reloadtries)
      sed 's/attempting to reload drivers (1\/3)$/attempting to reload drivers (4\/3)/' "$here/repaired.log" >"$log"
      ;;
    no-cycle) without 'attempting to reload drivers' "$log" ;;
    no-address) address= ;;
    result-not-success) unit_result=exit-code ;;
    counter-left) printf 1 >"$counter" ;;
    vpn-not-restarted) vpn_now=$vpn_before ;;
    *)
      fail "unknown change $change"
      continue
      ;;
  esac
  expect_eq "the verdict with $change" "$expected" "$(check_repaired "$log" "$counter" "$nic" "$vpn_before")"
done <"$tests/verdict_test.repair"

# shellcheck source=tests/vm/lib.sh
. "$tests/lib.sh"
for tool in mke2fs e2fsck debugfs; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (Debian package e2fsprogs)"
done
work=$WORK/run
mkdir -p "$work"

# The host's verdict on scenario s of boot b, one row each: the case, its
# scenario.conf, its expected, the console, QEMU's trouble (\n between
# lines; a disk-after case's disk holds the file "kept" with "new"), and the
# line's verdict and details.
here=$WORK/vm
mkdir -p "$here/scenarios/s" "$WORK/disk"
printf new >"$WORK/disk/kept"
mke2fs -q -t ext4 -d "$WORK/disk" "$work/b.img" 8M >/dev/null
: >"$here/scenarios/s/guest.sh"
while IFS='|' read -r case conf expected console trouble want; do
  case $case in '' | '#'*) continue ;; esac
  printf '%b' "$conf" >"$here/scenarios/s/scenario.conf"
  rm -f "$here/scenarios/s/expected" "$work/b.trouble"
  [ -z "$expected" ] || printf '%b' "$expected" >"$here/scenarios/s/expected"
  printf '%b' "$console" >"$work/b.console"
  [ -z "$trouble" ] || printf '%b' "$trouble" >"$work/b.trouble"
  scenario_table
  booted b
  judge b s
  expect_eq "the host's verdict with $case" "$want" "$verdict $details"
done <"$tests/verdict_test.judge"

# The folders: the real ones are sound; a fault of each kind is named.
here=$tests
scenario_table
expect_eq "the real scenario folders' faults" "" "$(check_folders)"
here=$WORK/vm
mkdir -p "$here/scenarios/t" "$here/scenarios/u"
printf 'boot b\nlanes 2\nlimit 100\n' >"$here/scenarios/s/scenario.conf"
printf 'boot b\nlimit 200\nlayers nowhere\n' >"$here/scenarios/t/scenario.conf"
: >"$here/scenarios/t/guest.sh"
printf 'order 1\n' >"$here/scenarios/u/scenario.conf"
scenario_table
expect_eq "the faults of broken folders" "s: unknown key 'lanes'
u: no guest.sh
boot b: its folders give limit differently: 100|200
boot b: no layer 'nowhere'" "$(check_folders)"

# Which boots a run picks, by ORVELTA_VM_ONLY: every boot but those that run
# when named, or those named (a boot or one of its scenarios).
here=$tests
scenario_table
for only in '' 'unbind' 'waits' 'cut wifi-iwd' 'reload-wifi-iwd watch'; do
  ORVELTA_VM_ONLY=$only
  picked=$(for boot in $(boots); do if wanted "$boot"; then echo "$boot"; fi; done | paste -sd' ')
  case $only in
    '') expect_eq "boots for all" "$(boots | grep -vx -e waits -e wifi-iwd -e wifi-sabotage | paste -sd' ')" "$picked" ;;
    unbind) expect_eq "boots for '$only'" networkd "$picked" ;;
    waits) expect_eq "boots for '$only'" waits "$picked" ;;
    'cut wifi-iwd') expect_eq "boots for '$only'" "cut wifi-iwd" "$picked" ;;
    *) expect_eq "boots for '$only'" "watch wifi-iwd" "$picked" ;;
  esac
done
finish
