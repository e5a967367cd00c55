#!/bin/sh
# The link watcher and the carrier: when the last adapter of the reloaded
# drivers loses its carrier while an address keeps the box connected (a
# pulled cable, the switch port gone), it says so once per loss, naming the
# interface and the address, and starts nothing; the changes while the cable
# is out say nothing more; a link that no reload touches is no adapter; a
# loss of the network itself starts a pass as always, without that line.
# veth0 stands in for an adapter of e1000e (a tmpfs over /sys/class/net holds
# its device's uevent file), and its peer veth1 for the switch port: veth1
# down drops veth0's carrier while veth0 keeps its address.

# The runs inside the sandbox.
# shellcheck disable=SC2317 # run in the sandbox by watch_inner
runs() {
  mount -t tmpfs tmpfs /sys/class/net
  mkdir -p /sys/class/net/veth0/device
  printf 'DRIVER=e1000e\nPCI_CLASS=20000\n' >/sys/class/net/veth0/device/uevent
  # The port has no address of its own to count as connected.
  echo 1 >/proc/sys/net/ipv6/conf/veth1/disable_ipv6
  carrier_lines() { lines "$OUT/watch.stdout" '^No adapter has a carrier'; }

  # 1. The cable in: nothing said.
  ip link set veth1 up
  wait_watch_idle
  echo "$(carrier_lines) $(starts)" >"$OUT/cable_in"

  # 2. The cable out: one line, no start.
  ip link set veth1 down
  # shellcheck disable=SC2016 # expanded where it runs
  wait_for "the carrier's loss said" '[ "$(carrier_lines)" -ge 1 ]'
  wait_watch_idle
  echo "$(carrier_lines) $(starts)" >"$OUT/cable_out"

  # 3. Changes while it is out: nothing more.
  ip addr add 198.51.100.1/24 dev veth0
  ip addr del 198.51.100.1/24 dev veth0
  ip link set veth0 mtu 1400
  wait_watch_idle
  echo "$(carrier_lines) $(starts)" >"$OUT/while_out"

  # 4. A link without a device gains and loses a carrier: no adapter, nothing.
  ip link add veth2 type veth peer name veth3
  ip link set veth2 up
  ip link set veth3 up
  wait_watch_idle
  ip link set veth3 down
  wait_watch_idle
  ip link del veth2
  wait_watch_idle
  echo "$(carrier_lines) $(starts)" >"$OUT/virtual"

  # 5. In and out again: a second line.
  ip link set veth1 up
  wait_watch_idle
  ip link set veth1 down
  # shellcheck disable=SC2016 # expanded where it runs
  wait_for "the second loss said" '[ "$(carrier_lines)" -ge 2 ]'
  wait_watch_idle
  echo "$(carrier_lines) $(starts)" >"$OUT/again"

  # 6. The cable in, then every address gone: the ordinary loss, one start;
  # the cable out after it says nothing.
  ip link set veth1 up
  wait_watch_idle
  ip addr flush dev veth0
  wait_starts 1
  wait_watch_idle
  ip link set veth1 down
  wait_watch_idle
  echo "$(carrier_lines) $(starts)" >"$OUT/network_lost"
  stop_watch
}

. "$(dirname "$0")/lib.sh"
needs_links

watch_inner runs

expect_eq "1. the cable in: nothing" "0 0" "$(cat "$OUT/cable_in")"
expect_eq "2. the cable out: one line, no start" "1 0" "$(cat "$OUT/cable_out")"
expect_eq "3. changes while it is out: nothing more" "1 0" "$(cat "$OUT/while_out")"
expect_eq "4. a link without a device: nothing" "1 0" "$(cat "$OUT/virtual")"
expect_eq "5. in and out again: a second line" "2 0" "$(cat "$OUT/again")"
expect_eq "6. the network lost: one start, no line" "2 1" "$(cat "$OUT/network_lost")"
carrier_line='No adapter has a carrier any more (last: veth0), but veth0 still counts as connected with 192.0.2.1/24: no pass started'
expect_eq "the watcher's standard output" "$WATCH_OPENING
$carrier_line
$carrier_line
No connected network interface any more (last: veth0): started orvelta-network-vuzovur.service
Stopped by SIGTERM" "$(cat "$OUT/watch.stdout")"
expect_eq "the watcher's standard error" "" "$(cat "$OUT/watch.stderr")"
expect_eq "a clean stop" 0 "$(cat "$OUT/watch.status")"
finish
