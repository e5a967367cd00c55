#!/bin/sh
# The README's Install block as a new user runs it, as root on a bare Debian 12
# root (minbase: no package lists, no sudo). Every command but the last runs
# word for word in a throwaway container of that root (systemd-nspawn, not
# booted), which reaches this machine's Debian mirror for apt-get: the
# package lists, the build dependencies and the build, with the tests left
# out (DEB_BUILD_OPTIONS=nocheck; the package build before this one runs
# them). Nothing of the package is installed here. The last command, the
# install, runs in the booted container without a network
# (container_test.sh); this checks that the build left the very file it
# names.
#
#   tests/deploy/readme_build_test.sh
#   ORVELTA_README_BUILD_OPTIONS= tests/deploy/readme_build_test.sh
#       the same with the package's tests, as a new user's build runs them
#       (in a container that has no CAP_NET_ADMIN: the tests that make links
#       skip); their summary is shown
#
# The bare root and the downloaded .deb files are cached in
# ORVELTA_DEPLOY_CACHE (/var/cache/orvelta-deploy).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
SOURCE_DIR=$(cd "$here/../.." && pwd)
cache_dir=${ORVELTA_DEPLOY_CACHE:-/var/cache/orvelta-deploy}
started=$(date +%s)
# shellcheck source=tests/skip.sh
. "$SOURCE_DIR/tests/skip.sh"
# shellcheck source=tests/deploy/cached_root.sh
. "$here/cached_root.sh"

for tool in mmdebstrap systemd-nspawn flock; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (Debian packages mmdebstrap, systemd-container)"
done
[ "$(id -u)" = 0 ] || skip "needs root"

commands=$(readme_install "$SOURCE_DIR/README.md")
build=$(printf '%s\n' "$commands" | sed '$d')
install=$(printf '%s\n' "$commands" | tail -n 1)
package=$(printf '%s\n' "$install" | sed -n 's|^cd \.\. && apt-get install -y \./\([^ ]*\.deb\)$|\1|p')
if [ -z "$build" ] || [ -z "$package" ]; then
  echo "FAIL: the README's Install block does not end with 'cd .. && apt-get install -y ./PACKAGE.deb':"
  printf '%s\n' "$commands" | sed 's/^/    /'
  exit 1
fi

work=$(mktemp -d /var/tmp/orvelta-readme.XXXXXX)
trap 'rm -rf "$work"' EXIT
sources=$(host_sources)
[ -n "$sources" ] || sources=http://deb.debian.org/debian
recipe="mmdebstrap --variant=minbase --format=tar bookworm"
# shellcheck disable=SC2086 # one path per word
key=$({ echo "$recipe"; cat $sources 2>/dev/null || echo "$sources"; } | sha256sum | cut -c1-12)
tarball=$cache_dir/bookworm-bare-$key.tar
mkdir -p "$cache_dir/apt-archives/partial"
[ -f "$tarball" ] || echo "building a bare Debian 12 root (cached as $tarball)"
# shellcheck disable=SC2086 # the recipe's words and one path per word
cached "$cache_dir/lock" "$tarball" "$work/mmdebstrap.log" $recipe "$tarball.tmp" $sources
mkdir "$work/root"
tar -C "$work/root" -xf "$tarball"
lists=$(find "$work/root/var/lib/apt/lists" -name '*_Packages*' | wc -l)
echo "bare root ready ($(($(date +%s) - started)) s): $lists package lists"
tree=/root/src/orvelta-network-vuzovur
clean_copy "$SOURCE_DIR" "$work/root$tree"

echo "=== the README's Install commands, in the bare root:"
printf '%s\n' "$build" | sed 's/^/    /'
# shellcheck disable=SC2016 # expanded by the container's shell
if ! systemd-nspawn --quiet --register=no --keep-unit --directory="$work/root" --chdir="$tree" \
  --bind="$cache_dir/apt-archives:/var/cache/apt/archives" \
  --setenv=DEBIAN_FRONTEND=noninteractive --setenv=DEB_BUILD_OPTIONS="${ORVELTA_README_BUILD_OPTIONS-nocheck} parallel=$(nproc)" \
  sh -euc "$build" >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" | sed 's/^/    /'
  echo "FAIL: the README's Install commands failed in a bare Debian 12 root"
  exit 1
fi
if [ ! -f "$work/root/root/src/$package" ]; then
  echo "FAIL: the build left no $package, which the README's install command names; it left:"
  find "$work/root/root/src" -mindepth 1 -maxdepth 1 -printf "    %f\n"
  exit 1
fi
grep -E 'tests passed|tests failed out of|\(Skipped\)|Total Test time' "$work/build.log" | sed 's/^/    /' || :
echo "  built $package ($(($(date +%s) - started)) s in all); the install command runs in the container test"
