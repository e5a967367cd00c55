# shellcheck shell=sh
# The vocabulary of a test's parts inside the sandbox (lib.sh's inner). Set
# by the harness: OUT, FAKEBIN, BIN, LAUNCH and CONFIG_FILE.

# Words put before the program (a time limit, LAUNCH and its options) and
# its arguments; none by default.
WRAP=
ARGS=

# set_config TEXT: replaces the configuration for the following runs (the
# bind mount shows the same file).
set_config() {
  printf '%s' "$1" >"$CONFIG_FILE"
}

# add_veth_down CIDR: a veth pair (veth0 02:00:00:00:00:01, veth1
# 02:00:00:00:00:02), left down, veth0 with the address; as expected_listing
# veth lists it.
add_veth_down() {
  ip link add veth0 address 02:00:00:00:00:01 type veth peer name veth1 address 02:00:00:00:00:02
  ip addr add "$1" dev veth0
}

# add_veth_up CIDR: the same pair, veth0 up.
add_veth_up() {
  add_veth_down "$1"
  ip link set veth0 up
}

# run_pass NAME [VAR=VALUE...]: one run of the program, started through the
# words of WRAP, with the words of ARGS as its arguments and only the given
# variables besides PATH; keeps its stdout, stderr, exit status, the counter
# file and the log directory under OUT/NAME.*
run_pass() {
  name=$1
  shift
  echo "--- $name" >>"$OUT/calls"
  status=0
  # shellcheck disable=SC2086 # WRAP and ARGS are lists of words
  env -i PATH="$FAKEBIN" "$@" $WRAP "$BIN" $ARGS >"$OUT/$name.stdout" 2>"$OUT/$name.stderr" || status=$?
  echo $status >"$OUT/$name.status"
  if [ -d /var/lib/orvelta-network-checker/reboots ]; then
    echo directory >"$OUT/$name.reboots"
  elif [ -e /var/lib/orvelta-network-checker/reboots ]; then
    cat /var/lib/orvelta-network-checker/reboots >"$OUT/$name.reboots"
  else
    echo absent >"$OUT/$name.reboots"
  fi
  if [ -d /var/log/orvelta-network-checker ]; then
    rm -rf "$OUT/$name.logdir"
    cp -a /var/log/orvelta-network-checker "$OUT/$name.logdir"
  fi
}
