#!/bin/sh
# The node exporter's textfile: written by each pass when its directory
# exists (the outcome, the cycles, the stored count, the interface the pass
# counted as connected, each reloaded adapter's carrier and address), before
# the reboot command on a reboot pass; nothing at all without the directory;
# a textfile that cannot be written is one Warn record and changes nothing
# else. The textfiles of the second sandbox are the alert rules' fixtures
# (tests/alerts/textfiles): each must be what a pass writes now, its times
# aside. ORVELTA_UPDATE_FIXTURES=1 writes them there instead.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by inner
runs() {
  textfile=/var/lib/prometheus/node-exporter/orvelta-network-vuzovur.prom
  run_pass nodir
  ls -A /var/lib >"$OUT/nodir.varlib"
  mkdir -p /var/lib/prometheus/node-exporter
  run_pass reboot
  cp "$textfile" "$OUT/reboot.prom"
  mv "$OUT/at-reboot.prom" "$OUT/reboot.at-reboot.prom"
  add_veth_up 192.0.2.1/24
  set_config '{"reboottries": 2, "reloadtries": 1, "initialwaittries": 1, "sleeptime": 0, "reboot": true}'
  run_pass connected
  cp "$textfile" "$OUT/connected.prom"
  ls -A /var/lib/prometheus/node-exporter >"$OUT/connected.dir"
  chmod 0555 /var/lib/prometheus/node-exporter
  mkdir /var/lib/prometheus/node-exporter/orvelta-network-vuzovur.prom.new
  run_pass unwritable
}

# veth0 stands in for an adapter of e1000e (the one e2e may not load): a
# tmpfs over /sys/class/net, in the sandbox's own mounts, holds its device's
# uevent file. Its carrier and address are the kernel's.
# shellcheck disable=SC2317 # run in the sandbox by inner
fixture_runs() {
  textfile=/var/lib/prometheus/node-exporter/orvelta-network-vuzovur.prom
  mkdir -p /var/lib/prometheus/node-exporter
  mount -t tmpfs tmpfs /sys/class/net
  mkdir -p /sys/class/net/veth0/device
  printf 'DRIVER=e1000e\nPCI_CLASS=20000\n' >/sys/class/net/veth0/device/uevent
  keep() { cp "$textfile" "$OUT/fixture-$1.prom"; }
  add_veth_down 192.0.2.1/24
  # The peer stands for the switch port: no address of its own to count.
  echo 1 >/proc/sys/net/ipv6/conf/veth1/disable_ipv6
  set_config '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
  run_pass rebooted
  keep reboot_started
  # The box back after that reboot: found at once, the count kept.
  ip link set veth1 up
  ip link set veth0 up
  set_config '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 1, "sleeptime": 0, "reboot": true}'
  run_pass booted
  keep connected_after_reboot
  ip link set veth0 down
  ip link set veth1 down
  set_config '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
  run_pass limit
  keep reboot_limit_reached
  set_config '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 0, "sleeptime": 0, "reboot": false}'
  run_pass not_repaired
  keep not_repaired
  : >"$OUT/reboot-fails"
  set_config '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
  run_pass reboot_failed
  keep reboot_failed
  : >"$OUT/link-comes-back"
  run_pass repaired
  keep repaired
  # A pulled cable: the peer goes, veth0 keeps its address and counts.
  ip link set veth1 down
  set_config '{"reboottries": 1, "reloadtries": 1, "initialwaittries": 1, "sleeptime": 0, "reboot": true}'
  run_pass cable_out
  keep cable_out
  # A bridge with an address stands in for the adapter, which has nothing.
  ip link set veth0 down
  ip addr flush dev veth0
  ip link add br0 type bridge
  ip addr add 172.17.0.1/16 dev br0
  ip link set br0 up
  run_pass bridge
  keep bridge
  set_config '{"reboottries": 1,'
  run_pass fatal_stop
  keep fatal_stop
}

. "$(dirname "$0")/lib.sh"
needs_links
FIXTURES=$(cd "$(dirname "$0")/../alerts/textfiles" && pwd)

default_tools
# The stand-in reboot shows what the textfile said when it ran, and fails
# once asked to.
fake_tool reboot "/bin/cat /var/lib/prometheus/node-exporter/orvelta-network-vuzovur.prom >'$OUT/at-reboot.prom' 2>/dev/null || :
[ ! -e '$OUT/reboot-fails' ] || exit 1"
# The driver's load brings the adapter back once asked to, cable and all.
fake_tool modprobe "case \$1 in e1000e) [ ! -e '$OUT/link-comes-back' ] || { /usr/sbin/ip link set veth1 up && /usr/sbin/ip link set veth0 up; } ;; esac"
config '{"reboottries": 2, "reloadtries": 1, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
inner runs

inner fixture_runs

# sample FILE NAME: the value of one sample line.
outcome() { grep '_outcome{.*} 1$' "$1" | sed 's/.*outcome="\([a-z_]*\)".*/\1/'; }

expect_eq "no directory: nothing made" orvelta-network-checker "$(cat "$OUT/nodir.varlib")"
expect_status nodir 0
expect_stderr nodir ""

expect_status reboot 0
expect_eq "textfile at the reboot" reboot_started "$(outcome "$OUT/reboot.at-reboot.prom")"
expect_eq "textfile after the reboot pass" "$(cat "$OUT/reboot.at-reboot.prom")" "$(cat "$OUT/reboot.prom")"
# The pass without the directory rebooted first and stored 1; this one, 2.
expect_eq "count at the reboot" 2 "$(sample "$OUT/reboot.prom" orvelta_network_vuzovur_consecutive_reboots)"
expect_eq "cycles" 1 "$(sample "$OUT/reboot.prom" orvelta_network_vuzovur_last_pass_repair_cycles)"

expect_status connected 0
expect_eq "connected outcome" connected_on_load "$(outcome "$OUT/connected.prom")"
# The counter stays when the network is found during the initial wait.
expect_eq "count kept" 2 "$(sample "$OUT/connected.prom" orvelta_network_vuzovur_consecutive_reboots)"
expect_eq "the directory holds the textfile alone" orvelta-network-vuzovur.prom "$(cat "$OUT/connected.dir")"
now=$(date +%s)
end=$(sample "$OUT/connected.prom" orvelta_network_vuzovur_last_pass_end_timestamp_seconds)
expect_eq "end time within a minute" yes "$(awk -v e="$end" -v n="$now" 'BEGIN { print (e > n - 60 && e <= n + 1) ? "yes" : "no" }')"

# samples FILE METRIC: that metric's samples, the name taken off.
samples() { awk -v m="orvelta_network_vuzovur_$2" 'index($0, m) == 1 { print substr($0, length(m) + 1) }' "$1"; }
adapter='{interface="veth0",driver="e1000e"}'
for row in \
  "reboot_started|0|$adapter 0|$adapter 1" \
  "connected_after_reboot|{interface=\"veth0\"} 1|$adapter 1|$adapter 1" \
  "reboot_limit_reached|0|$adapter 0|$adapter 1" \
  "not_repaired|0|$adapter 0|$adapter 1" \
  "reboot_failed|0|$adapter 0|$adapter 1" \
  "repaired|{interface=\"veth0\"} 1|$adapter 1|$adapter 1" \
  "cable_out|{interface=\"veth0\"} 1|$adapter 0|$adapter 1" \
  "bridge|{interface=\"br0\"} 1|$adapter 0|$adapter 0" \
  "fatal_stop|0||"; do
  name=${row%%|*}
  file=$OUT/fixture-$name.prom
  expect_eq "$name: connected interface|carrier|address" "$row" \
    "$name|$(samples "$file" last_pass_connected_interface | sed 's/^ //')|$(samples "$file" \
      last_pass_adapter_carrier)|$(samples "$file" last_pass_adapter_address)"
done
expect_eq "outcomes" "reboot_started connected_on_load reboot_limit_reached not_repaired reboot_failed repaired connected_on_load connected_on_load fatal_stop" \
  "$(for name in reboot_started connected_after_reboot reboot_limit_reached not_repaired reboot_failed repaired cable_out bridge fatal_stop; do
    outcome "$OUT/fixture-$name.prom"
  done | tr '\n' ' ' | sed 's/ $//')"
expect_eq "count kept after the reboot" 1 \
  "$(sample "$OUT/fixture-connected_after_reboot.prom" orvelta_network_vuzovur_consecutive_reboots)"

check_fixtures "$FIXTURES" "$OUT"/fixture-*.prom

expect_status unwritable 0
expect_stderr unwritable ""
expect_eq "unwritable: the warning" "WARN Failed to write the node exporter textfile /var/lib/prometheus/node-exporter/orvelta-network-vuzovur.prom: Is a directory (os error 21)" \
  "$(records unwritable | tail -n 1)"
expect_eq "unwritable: the pass itself" "INFO Detected connected network interface on load" \
  "$(records unwritable | tail -n 2 | head -n 1)"
finish
