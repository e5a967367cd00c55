#!/bin/sh
# The node exporter's textfile: written by each pass when its directory
# exists (the outcome, the cycles, the stored count), before the reboot
# command on a reboot pass; nothing at all without the directory; a textfile
# that cannot be written is one Warn record and changes nothing else.
. "$(dirname "$0")/lib.sh"
needs_links

default_tools
# The stand-in reboot shows what the textfile said when it ran.
fake_tool reboot "/bin/cat /var/lib/prometheus/node-exporter/orvelta-network-vuzovur.prom >'$OUT/at-reboot.prom' 2>/dev/null || :"
config '{"reboottries": 2, "reloadtries": 1, "initialwaittries": 0, "sleeptime": 0, "reboot": true}'
inner <<'INNER'
textfile=/var/lib/prometheus/node-exporter/orvelta-network-vuzovur.prom
run_pass nodir
ls -A /var/lib >"$OUT/nodir.varlib"
mkdir -p /var/lib/prometheus/node-exporter
run_pass reboot
cp "$textfile" "$OUT/reboot.prom"
add_veth_up 192.0.2.1/24
set_config '{"reboottries": 2, "reloadtries": 1, "initialwaittries": 1, "sleeptime": 0, "reboot": true}'
run_pass connected
cp "$textfile" "$OUT/connected.prom"
ls -A /var/lib/prometheus/node-exporter >"$OUT/connected.dir"
chmod 0555 /var/lib/prometheus/node-exporter
mkdir /var/lib/prometheus/node-exporter/orvelta-network-vuzovur.prom.new
run_pass unwritable
INNER

# sample FILE NAME: the value of one sample line.
sample() { awk -v name="$2" '$1 == name { print $2 }' "$1"; }
outcome() { grep '_outcome{.*} 1$' "$1" | sed 's/.*outcome="\([a-z_]*\)".*/\1/'; }

expect_eq "no directory: nothing made" orvelta-network-checker "$(cat "$OUT/nodir.varlib")"
expect_status nodir 0
expect_stderr nodir ""

expect_status reboot 0
expect_eq "textfile at the reboot" reboot_started "$(outcome "$OUT/at-reboot.prom")"
expect_eq "textfile after the reboot pass" "$(cat "$OUT/at-reboot.prom")" "$(cat "$OUT/reboot.prom")"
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

expect_status unwritable 0
expect_stderr unwritable ""
expect_eq "unwritable: the warning" "WARN Failed to write the node exporter textfile /var/lib/prometheus/node-exporter/orvelta-network-vuzovur.prom: Is a directory (os error 21)" \
  "$(records unwritable | tail -n 1)"
expect_eq "unwritable: the pass itself" "INFO Detected connected network interface on load" \
  "$(records unwritable | tail -n 2 | head -n 1)"
finish
