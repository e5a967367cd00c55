# shellcheck shell=sh
# The one way to run orvelta-network-vuzovur on a real machine without letting
# it touch that machine: sourced by the end-to-end tests, the demo and the
# benchmarks. Callers set SANDBOX_LIB to this file's path before sourcing it.
#
#   sandbox_missing [links]        prints in one line what this machine lacks
#                                  for the sandbox (root, new namespaces) and,
#                                  with "links", for a veth pair inside it
#                                  (CAP_NET_ADMIN, the veth module); nothing
#                                  when all is there
#   sandbox_available              sandbox_missing has nothing to say
#   sandbox_check_inside           refuses (exit 1) unless it runs inside a
#                                  sandbox that sandbox_run set up
#   sandbox_require_links WHO      stops the caller (status 1) with "WHO: cannot
#                                  run here: ..." unless sandbox_missing links
#                                  has nothing to say
#   sandbox_scratch NAME           SCRATCH becomes a new folder
#                                  /tmp/orvelta-NAME.XXXXXX, removed when the
#                                  caller's shell exits
#   sandbox_run SCRATCH CONFIG SCRIPT
#       runs SCRIPT (sourced by /bin/sh, with set -eu) in a fresh network +
#       mount + PID namespace, once:
#       - / is private, so no mount made inside reaches the host;
#       - /var/log and /var/lib are new empty tmpfs;
#       - /etc is an overlay whose upper layer is a tmpfs under SCRATCH;
#       - every one of those three has been checked to be the sandbox's own
#         mount, and the setup stops at its first failed step, before anything
#         under them is touched;
#       - CONFIG (a file; empty for none) is bind-mounted on
#         /etc/orvelta-network-vuzovur.conf, which is otherwise absent.
#       The network namespace holds a lone, down loopback interface. SCRIPT
#       sets PATH for the program itself (a folder of stand-in tools only).
#       The status is SCRIPT's, or non-zero when the setup refused.

SANDBOX_LIB=${SANDBOX_LIB:?set SANDBOX_LIB to the path of sandbox.sh before sourcing it}

# shellcheck disable=SC2120 # its callers, elsewhere, pass "links"
sandbox_missing() {
  if [ "$(id -u)" != 0 ]; then
    echo "needs root"
  elif ! unshare --net --mount --pid --fork true 2>/dev/null; then
    echo "cannot make network, mount and PID namespaces (unshare --net --mount --pid --fork)"
  elif [ "${1:-}" = links ]; then
    if ! command -v ip >/dev/null 2>&1; then
      echo "no ip tool (Debian package iproute2)"
    elif ! unshare --net ip link add orvelta-probe0 type veth peer name orvelta-probe1 \
      >/dev/null 2>&1; then
      # Namespaces alone are not enough: a container may allow them but keep
      # CAP_NET_ADMIN, which every link change inside needs.
      echo "cannot create a veth link in a new network namespace" \
        "(needs CAP_NET_ADMIN, e.g. systemd-nspawn --capability=CAP_NET_ADMIN, and the veth module)"
    fi
  fi
}

sandbox_available() {
  [ -z "$(sandbox_missing)" ]
}

sandbox_require_links() {
  _sandbox_missing=$(sandbox_missing links)
  if [ -n "$_sandbox_missing" ]; then
    echo "$1: cannot run here: $_sandbox_missing" >&2
    exit 1
  fi
}

sandbox_scratch() {
  SCRATCH=$(mktemp -d "/tmp/orvelta-$1.XXXXXX")
  trap 'rm -rf "$SCRATCH"' EXIT
}

sandbox_run() {
  _sandbox_scratch=$1
  _sandbox_config=$2
  _sandbox_script=$3
  # Quoted into a script below: refuse what single quotes cannot carry.
  case "$_sandbox_scratch$_sandbox_config$_sandbox_script$SANDBOX_LIB" in
    *"'"*)
      echo "sandbox: a path holds a single quote" >&2
      return 1
      ;;
  esac
  cat >"$_sandbox_scratch/sandbox-inner.sh" <<EOF
set -eu
SANDBOX_LIB='$SANDBOX_LIB'
. "\$SANDBOX_LIB"
sandbox_setup '$_sandbox_scratch' '$_sandbox_config' '$(readlink /proc/self/ns/mnt)'
. '$_sandbox_script'
EOF
  unshare --net --mount --pid --fork --mount-proc /bin/sh "$_sandbox_scratch/sandbox-inner.sh"
}

sandbox_refuse() {
  echo "sandbox: $*; refusing to go on" >&2
  exit 1
}

# sandbox_check_mount PATH FSTYPE: PATH must be a mount point of type FSTYPE.
sandbox_check_mount() {
  mountpoint -q "$1" || sandbox_refuse "$1 is not a mount point"
  _sandbox_type=$(stat -f -c %T "$1") || sandbox_refuse "cannot read the file system type of $1"
  [ "$_sandbox_type" = "$2" ] || sandbox_refuse "$1 is $_sandbox_type, not $2"
}

# sandbox_check_inside: refuses unless this runs in a sandbox that
# sandbox_setup made: /var/log and /var/lib its tmpfs, /etc its overlay.
sandbox_check_inside() {
  sandbox_check_mount /var/log tmpfs
  sandbox_check_mount /var/lib tmpfs
  sandbox_check_mount /etc overlayfs
  [ -e /etc/.orvelta-sandbox ] || sandbox_refuse "/etc is not the sandbox's overlay"
}

# Runs inside the namespace (see the top). Every step must succeed.
sandbox_setup() {
  set -eu
  _sandbox_scratch=$1
  [ "$(readlink /proc/self/ns/mnt)" != "$3" ] || sandbox_refuse "not in a mount namespace of its own"
  mount --make-rprivate /
  mount -t tmpfs tmpfs /var/log
  mount -t tmpfs tmpfs /var/lib
  mkdir -p "$_sandbox_scratch/ovl"
  mount -t tmpfs tmpfs "$_sandbox_scratch/ovl"
  mkdir "$_sandbox_scratch/ovl/upper" "$_sandbox_scratch/ovl/work"
  # Seen through /etc only when the overlay is really there.
  : >"$_sandbox_scratch/ovl/upper/.orvelta-sandbox"
  mount -t overlay overlay \
    -o "lowerdir=/etc,upperdir=$_sandbox_scratch/ovl/upper,workdir=$_sandbox_scratch/ovl/work" /etc

  sandbox_check_inside
  [ -z "$(ls -A /var/log)" ] || sandbox_refuse "/var/log is not a new, empty tmpfs"
  [ -z "$(ls -A /var/lib)" ] || sandbox_refuse "/var/lib is not a new, empty tmpfs"

  rm -f /etc/orvelta-network-vuzovur.conf
  if [ -n "$2" ]; then
    : >/etc/orvelta-network-vuzovur.conf
    mount --bind "$2" /etc/orvelta-network-vuzovur.conf
  fi
}
