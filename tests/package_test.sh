#!/bin/sh
# Builds the Debian package of the build tree into a scratch folder and
# inspects it with dpkg-deb: files and their modes, control fields, conffiles
# and the installed configuration. Nothing is installed on this machine.
set -eu

BUILD_DIR=${BUILD_DIR:?BUILD_DIR must name the build tree}
SOURCE_DIR=${SOURCE_DIR:?SOURCE_DIR must name the source tree}
LINKED_STATIC=${LINKED_STATIC:-ON}

for tool in cpack dpkg-deb dpkg; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is missing (Debian packages cmake, dpkg)"
    exit 77
  fi
done

. "$(dirname "$0")/expect.sh"
work=$WORK

if ! cpack -G DEB -B "$work/out" --config "$BUILD_DIR/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb=$(ls "$work"/out/*.deb)
arch=$(dpkg --print-architecture)
expect_eq "package file name" "orvelta-network-vuzovur_0.0.4_$arch.deb" "$(basename "$deb")"
echo "package: $(basename "$deb"), $(wc -c <"$deb") bytes"

# Files: mode, owner and path of everything but directories, which must all
# be root-owned 0755.
dpkg-deb -c "$deb" >"$work/contents"
sed 's/^/  /' "$work/contents"
expect_eq "files, modes and owners" "$(sort <<'FILES'
-rw-r--r-- root/root ./etc/orvelta-network-vuzovur.conf
-rwxr-xr-x root/root ./usr/sbin/orvelta-network-vuzovur
-rwxr-xr-x root/root ./usr/sbin/orvelta-network-vuzovur-checkconf
-rw-r--r-- root/root ./usr/lib/systemd/system/orvelta-network-vuzovur.service
-rw-r--r-- root/root ./usr/lib/systemd/system/orvelta-network-vuzovur.timer
-rw-r--r-- root/root ./usr/share/man/man8/orvelta-network-vuzovur.8.gz
lrwxrwxrwx root/root ./usr/share/man/man8/orvelta-network-vuzovur-checkconf.8.gz -> orvelta-network-vuzovur.8.gz
-rw-r--r-- root/root ./usr/share/doc/orvelta-network-vuzovur/orvelta-network-vuzovur.conf
-rw-r--r-- root/root ./usr/share/doc/orvelta-network-vuzovur/README.md
FILES
)" "$(grep -v '^d' "$work/contents" | awk '{ $3 = $4 = $5 = ""; print }' | tr -s ' ' | sort)"
expect_eq "directories" "" \
  "$(grep '^d' "$work/contents" | awk '$1 != "drwxr-xr-x" || $2 != "root/root" { print }')"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
expect_eq "Package" orvelta-network-vuzovur "$(field Package)"
expect_eq "Version" 0.0.4 "$(field Version)"
expect_eq "Architecture" "$arch" "$(field Architecture)"
expect_eq "Section" admin "$(field Section)"
expect_eq "Priority" optional "$(field Priority)"
expect_eq "Recommends" "systemd-sysv | sysvinit-core" "$(field Recommends)"
if [ "$LINKED_STATIC" = ON ]; then
  expect_eq "Depends (static build)" kmod "$(field Depends)"
else
  case "$(field Depends)" in
    *kmod*libc6* | *libc6*kmod*) ;;
    *) fail "Depends (dynamic build) lacks kmod or libc6: $(field Depends)" ;;
  esac
fi
case "$(field Maintainer)" in
  *?' <'?*@?*'>') ;;
  *) fail "Maintainer is not 'Name <address>': $(field Maintainer)" ;;
esac
case "$(field Description)" in
  'repair a lost network connection by reloading drivers, as a last resort reboot
 One pass, run by a systemd timer:'*) ;;
  *) fail "Description: $(field Description)" ;;
esac
dpkg-deb -I "$deb" >"$work/info"
grep -q '^ *[0-9]* bytes, *[0-9]* lines *conffiles' "$work/info" || fail "no conffiles in the control archive"
for script in preinst postinst prerm postrm; do
  ! grep -q " $script\$" "$work/info" || fail "unexpected maintainer script $script (the timer is not to be enabled)"
done

mkdir "$work/control" "$work/root"
dpkg-deb -e "$deb" "$work/control"
dpkg-deb -x "$deb" "$work/root"
expect_eq "conffiles" /etc/orvelta-network-vuzovur.conf "$(cat "$work/control/conffiles")"
expect_eq "control files" "-rw-r--r-- root/root ./conffiles
-rw-r--r-- root/root ./control
-rw-r--r-- root/root ./md5sums" \
  "$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | grep -v '^d' | awk '{ print $1, $2, $6 }' | sort)"

# The live configuration is the example, which does not reboot.
expect_eq "/etc config is the example" "$(cat "$SOURCE_DIR/packaging/orvelta-network-vuzovur.conf")" \
  "$(cat "$work/root/etc/orvelta-network-vuzovur.conf")"
grep -q '"reboot": false' "$work/root/etc/orvelta-network-vuzovur.conf" || fail 'the config must say "reboot": false'

# The service starts the packaged binary.
expect_eq "ExecStart" "ExecStart=/usr/sbin/orvelta-network-vuzovur" \
  "$(grep '^ExecStart=' "$work/root/usr/lib/systemd/system/orvelta-network-vuzovur.service")"

# The man page is the one of the source tree.
if command -v gzip >/dev/null 2>&1; then
  expect_eq "man page" "$(cat "$SOURCE_DIR/man/orvelta-network-vuzovur.8")" \
    "$(gzip -dc "$work/root/usr/share/man/man8/orvelta-network-vuzovur.8.gz")"
fi

# A static build needs no shared library: no program interpreter.
if [ "$LINKED_STATIC" = ON ] && command -v readelf >/dev/null 2>&1; then
  for program in orvelta-network-vuzovur orvelta-network-vuzovur-checkconf; do
    if readelf -l "$work/root/usr/sbin/$program" | grep -q 'program interpreter'; then
      fail "$program is linked dynamically"
    fi
  done
fi

finish
