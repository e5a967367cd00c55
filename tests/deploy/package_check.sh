#!/bin/sh
# Inspects a package built by dpkg-buildpackage, without installing it: files
# and their modes, control fields, conffiles, maintainer scripts, the
# installed configuration and unit, and lintian --pedantic (no error, no
# warning, overrides only for the static link).
#
#   tests/deploy/package_check.sh PACKAGE.deb
set -eu

deb=${1:?usage: package_check.sh PACKAGE.deb}
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)

for tool in dpkg-deb dpkg lintian readelf; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is missing (Debian packages dpkg, lintian, binutils)"
    exit 1
  fi
done

# shellcheck source=tests/expect.sh
. "$SOURCE_DIR/tests/expect.sh"
work=$WORK

arch=$(dpkg --print-architecture)
# The version of project() in CMakeLists.txt, which debian/changelog follows.
upstream_version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\) .*/\1/p' "$SOURCE_DIR/CMakeLists.txt")
expect_eq "package file name" "orvelta-network-vuzovur_${upstream_version}-1_$arch.deb" "$(basename "$deb")"
echo "package: $(basename "$deb"), $(wc -c <"$deb") bytes"

# Files: mode, owner and path of everything but directories, which must all
# be root-owned 0755.
dpkg-deb -c "$deb" >"$work/contents"
expect_eq "files, modes and owners" "$(sort <<'FILES'
-rw-r--r-- root/root ./etc/orvelta-network-vuzovur.conf
-rwxr-xr-x root/root ./usr/sbin/orvelta-network-vuzovur
-rwxr-xr-x root/root ./usr/sbin/orvelta-network-vuzovur-checkconf
-rwxr-xr-x root/root ./usr/sbin/orvelta-network-vuzovur-watch
-rw-r--r-- root/root ./lib/systemd/system/orvelta-network-vuzovur.service
-rw-r--r-- root/root ./lib/systemd/system/orvelta-network-vuzovur.timer
-rw-r--r-- root/root ./lib/systemd/system/orvelta-network-vuzovur-watch.service
-rw-r--r-- root/root ./usr/share/man/man8/orvelta-network-vuzovur.8.gz
lrwxrwxrwx root/root ./usr/share/man/man8/orvelta-network-vuzovur-checkconf.8.gz -> orvelta-network-vuzovur.8.gz
lrwxrwxrwx root/root ./usr/share/man/man8/orvelta-network-vuzovur-watch.8.gz -> orvelta-network-vuzovur.8.gz
-rw-r--r-- root/root ./usr/share/doc/orvelta-network-vuzovur/orvelta-network-vuzovur.conf
-rw-r--r-- root/root ./usr/share/doc/orvelta-network-vuzovur/orvelta-network-vuzovur.rules.yml
-rw-r--r-- root/root ./usr/share/doc/orvelta-network-vuzovur/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/orvelta-network-vuzovur/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/orvelta-network-vuzovur/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/orvelta-network-vuzovur
FILES
)" "$(grep -v '^d' "$work/contents" | awk '{ $3 = $4 = $5 = ""; print }' | tr -s ' ' | sort)"
expect_eq "directories" "" \
  "$(grep '^d' "$work/contents" | awk '$1 != "drwxr-xr-x" || $2 != "root/root" { print }')"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
expect_eq "Package" orvelta-network-vuzovur "$(field Package)"
expect_eq "Version" "${upstream_version}-1" "$(field Version)"
expect_eq "Architecture" "$arch" "$(field Architecture)"
expect_eq "Section" admin "$(field Section)"
expect_eq "Priority" optional "$(field Priority)"
expect_eq "Depends (static build: no shared library)" kmod "$(field Depends)"
expect_eq "Recommends" "systemd-sysv | sysvinit-core" "$(field Recommends)"
# The C library and the compiler's runtime are inside the binaries: their
# sources, at the versions on the build machine.
glibc_version=$(dpkg-query -W -f='${source:Version}' libc6-dev)
case "$(field Built-Using)" in
  "gcc-"[0-9]*" (= "?*"), glibc (= $glibc_version)") ;;
  *) fail "Built-Using does not name gcc-N and glibc (= $glibc_version): $(field Built-Using)" ;;
esac
case "$(field Maintainer)" in
  *?' <'?*@?*'>') ;;
  *) fail "Maintainer is not 'Name <address>': $(field Maintainer)" ;;
esac
case "$(field Description)" in
  'repair a lost network connection by reloading drivers
 One pass, run by a systemd timer:'*) ;;
  *) fail "Description: $(field Description)" ;;
esac

# Maintainer scripts: the timer is never enabled or started by the package,
# removal stops it, a purge removes its link, the logs and the counter.
mkdir "$work/control" "$work/root"
dpkg-deb -e "$deb" "$work/control"
dpkg-deb -x "$deb" "$work/root"
expect_eq "control files" "-rw-r--r-- root/root ./conffiles
-rw-r--r-- root/root ./control
-rw-r--r-- root/root ./md5sums
-rwxr-xr-x root/root ./postinst
-rwxr-xr-x root/root ./postrm
-rwxr-xr-x root/root ./prerm" \
  "$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | grep -v '^d' | awk '{ print $1, $2, $6 }' | sort)"
expect_eq "conffiles" /etc/orvelta-network-vuzovur.conf "$(cat "$work/control/conffiles")"
units="'orvelta-network-vuzovur-watch.service' 'orvelta-network-vuzovur.service' 'orvelta-network-vuzovur.timer'"
grep -qF "deb-systemd-invoke stop $units" "$work/control/prerm" || fail "prerm does not stop the units"
grep -qF "deb-systemd-helper purge 'orvelta-network-vuzovur-watch.service' 'orvelta-network-vuzovur.timer'" \
  "$work/control/postrm" || fail "postrm does not purge the state of the timer and the watcher"
grep -qF 'rm -rf /var/log/orvelta-network-checker /var/lib/orvelta-network-checker' \
  "$work/control/postrm" || fail "postrm does not remove the log and state directories"
# The only enable in postinst is the one that restores an operator's choice.
expect_eq "postinst enables only what was enabled" \
  "if deb-systemd-helper --quiet was-enabled 'orvelta-network-vuzovur-watch.service'; then
deb-systemd-helper enable 'orvelta-network-vuzovur-watch.service' >/dev/null || true
if deb-systemd-helper --quiet was-enabled 'orvelta-network-vuzovur.timer'; then
deb-systemd-helper enable 'orvelta-network-vuzovur.timer' >/dev/null || true" \
  "$(grep -e 'was-enabled' -e 'helper enable' "$work/control/postinst" | sed 's/^[[:space:]]*//')"

# The live configuration is the example, which does not reboot.
expect_eq "/etc config is the example" "$(cat "$SOURCE_DIR/packaging/orvelta-network-vuzovur.conf")" \
  "$(cat "$work/root/etc/orvelta-network-vuzovur.conf")"
grep -q '"reboot": false' "$work/root/etc/orvelta-network-vuzovur.conf" || fail 'the config must say "reboot": false'

# The service starts the packaged binary and is the hardened one.
service=$work/root/lib/systemd/system/orvelta-network-vuzovur.service
expect_eq "ExecStart" "ExecStart=/usr/sbin/orvelta-network-vuzovur" "$(grep '^ExecStart=' "$service")"
grep -qx 'ProtectSystem=strict' "$service" || fail "the service is not the hardened one"

# The man page is the one of the source tree, with the package's version.
expect_eq "man page" "$(sed "s/@PROJECT_VERSION@/$upstream_version/g" "$SOURCE_DIR/man/orvelta-network-vuzovur.8.in")" \
  "$(gzip -dc "$work/root/usr/share/man/man8/orvelta-network-vuzovur.8.gz")"

# The programs are static: no program interpreter.
for program in orvelta-network-vuzovur orvelta-network-vuzovur-checkconf orvelta-network-vuzovur-watch; do
  if readelf -l "$work/root/usr/sbin/$program" | grep -q 'program interpreter'; then
    fail "$program is linked dynamically"
  fi
done

# lintian: nothing but information, and overrides only for the static link.
lintian --pedantic --show-overrides --fail-on none "$deb" >"$work/lintian" 2>"$work/lintian.err" || {
  cat "$work/lintian" "$work/lintian.err"
  fail "lintian failed"
}
echo "lintian --pedantic:"
sed 's/^/  /' "$work/lintian"
expect_eq "lintian errors and warnings" "" "$(grep -e '^E:' -e '^W:' "$work/lintian" || :)"
expect_eq "lintian overrides" "O: orvelta-network-vuzovur: statically-linked-binary [usr/sbin/orvelta-network-vuzovur-checkconf]
O: orvelta-network-vuzovur: statically-linked-binary [usr/sbin/orvelta-network-vuzovur-watch]
O: orvelta-network-vuzovur: statically-linked-binary [usr/sbin/orvelta-network-vuzovur]" \
  "$(grep '^O:' "$work/lintian" || :)"

finish
