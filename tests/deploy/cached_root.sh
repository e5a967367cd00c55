# shellcheck shell=sh
# What the container test and the VM test share to make their Debian 12 roots:
#   host_sources                      this machine's apt sources files for
#                                     bookworm, for mmdebstrap
#   cached LOCK ENTRY LOG COMMAND...  makes ENTRY once: under LOCK, unless it
#                                     is there, COMMAND makes ENTRY.tmp (a file
#                                     or a folder), which then becomes ENTRY;
#                                     COMMAND's output goes to LOG, shown when
#                                     it fails
#   readme_install README             the README's Install commands
#   clean_copy SOURCE DEST            the source tree as a clean checkout
#   vpn_stand_in UNITS                the unit the pass restarts, a stand-in
#                                     that sleeps, in the unit folder UNITS

# Active sources files for bookworm; others' keyrings are not in the root.
host_sources() {
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    if [ ! -f "$file" ] || ! grep -q '^[^#]*bookworm' "$file"; then
      continue
    fi
    if grep -i 'signed-by' "$file" | grep -qv 'debian-archive-keyring'; then
      continue
    fi
    echo "$file"
  done
}

cached() {
  _cached_lock=$1
  _cached_entry=$2
  _cached_log=$3
  shift 3
  (
    flock 9
    [ ! -e "$_cached_entry" ] || exit 0
    rm -rf "$_cached_entry.tmp"
    if ! "$@" >"$_cached_log" 2>&1; then
      tail -n 30 "$_cached_log"
      rm -rf "$_cached_entry.tmp"
      echo "FAIL: $1"
      exit 1
    fi
    mv "$_cached_entry.tmp" "$_cached_entry"
  ) 9>"$_cached_lock"
}

# readme_install README: the commands of the README's Install block (the
# first indented block after "## Install"), one per line, as the README has
# them.
readme_install() {
  awk '/^## Install$/ { inside = 1; next }
    inside && /^    / { sub(/^    /, ""); print; seen = 1; next }
    inside && seen { exit }' "$1"
}

clean_copy() {
  mkdir -p "$2"
  if git -C "$1" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$1" ls-files -z --cached --others --exclude-standard |
      (cd "$1" && xargs -0 cp --parents -d -t "$2")
  else
    tar -C "$1" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$2" -xf -
  fi
}

vpn_stand_in() {
  cat >"$1/orvelta-vpn-client.service" <<'UNIT'
[Unit]
Description=Stand-in for the VPN client the pass restarts
[Service]
ExecStart=sleep infinity
UNIT
}
