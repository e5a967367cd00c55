# shellcheck shell=sh
# host_sources: this machine's apt sources files for Debian 12, for mmdebstrap
# (the container root and the VM image are made from the same mirrors).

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
