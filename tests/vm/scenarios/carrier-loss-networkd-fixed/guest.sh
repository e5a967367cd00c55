# shellcheck shell=sh
# shellcheck disable=SC2154 # scenario_dir, nic: the guest's runner and library
setting="LinkLocalAddressing=no"
step "$setting in a drop-in of the .network file"
mkdir -p /etc/systemd/network/50-e1000e.network.d
cp "$scenario_dir/carrier.conf" /etc/systemd/network/50-e1000e.network.d/carrier.conf
networkctl reload
networkctl reconfigure "$nic"
fixed_loss systemd-networkd "$setting"
