# shellcheck shell=sh
# shellcheck disable=SC2154 # here, work, root, image, slow, BOOT_LIMIT: run.sh's
# The VM test's harness, sourced by run.sh (and by verdict_test.sh, for the
# folders and the verdicts): the scenario folders, the disks, the boots and
# the verdicts. Wants here (tests/vm) and work (the run's scratch folder).
#
# A scenario is a folder scenarios/NAME holding guest.sh (its part in the
# guest, sourced by guest/run in the order of its boot), scenario.conf, and
# optionally root/ (files for its boot's disk, as the guest's root has them),
# expected (markers) and files of its own for guest.sh (beside it in the
# guest: $scenario_dir). scenario.conf has one "KEY VALUE" a line, "#" lines
# are comments:
#
#   boot NAME            the boot it runs in (its own name if not given);
#                        scenarios naming one boot share it, in their order
#   order N              its place among its boot's scenarios (50)
#   show WORD            the boot's markers "VMTEST WORD ..." shown after the
#                        verdicts; detail WORD: the same, without the word
#   guest-verdict optional
#                        no line from the guest is no failure (the host's
#                        checks below judge); a FAIL from it still fails
#   marker LINE          the console must have this marker
#   last-marker LINE     ... and this one last
#   disk-after PATH TEXT after the boot, the disk (its journal replayed)
#                        holds TEXT in PATH
#   (a file "expected")  the boot's markers of the kinds there (their first
#                        two words) must be exactly its lines, in order
#
# and for the whole boot, in any one of its folders (two that both give one
# must agree):
#
#   layers NAME...       layers/NAME applied to the disk, in order: its root/
#                        copied, append/ appended to the files there, the
#                        units in enable enabled, build run once (into a root
#                        of its own, copied too)
#   adapter none         no e1000e adapter (QEMU's -nic none)
#   limit SECONDS        its time limit beyond one boot's (0)
#   reboots N            the guest reboots N times (QEMU stays; the limit
#                        grows by one boot's limit each)
#   lane N POSITION      the lane that boots it, and where in that lane (1 50)
#   runs when-named      only when ORVELTA_VM_ONLY names it (or a scenario of
#                        it); a run without it misses none of its lines
#   setup FUNCTION...    the guest library's functions run before the boot's
#                        first scenario; teardown FUNCTION...: after the last
#   monitor-first CMD    a command to QEMU's monitor before the guest starts
#   kernel ARG...        more of the kernel's command line
#
# The guest asks for the carrier with a marker "VMTEST carrier-request N
# on|off" (carrier, guest/carrier-loss.sh); the host passes each request to
# QEMU's monitor once (set_link lan on|off).

# conf_keys: the keys scenario.conf may have.
conf_keys="boot order show detail guest-verdict marker last-marker disk-after layers adapter limit reboots lane runs
setup teardown monitor-first kernel"
# boot_keys: the keys that hold for the whole boot.
boot_keys="layers adapter limit reboots lane runs setup teardown monitor-first kernel"

# conf SCENARIO KEY: KEY's values in SCENARIO's scenario.conf, one a line.
conf() {
  sed -n "s/^$2 \{1,\}//p" "$here/scenarios/$1/scenario.conf"
}

# scenario_table: work/table, "BOOT ORDER SCENARIO" a line, by boot, then
# order, then name.
scenario_table() {
  for dir in "$here"/scenarios/*/; do
    scenario=$(basename "$dir")
    boot=$(conf "$scenario" boot)
    order=$(conf "$scenario" order)
    echo "${boot:-$scenario} ${order:-50} $scenario"
  done | sort -k1,1 -k2,2n -k3,3 >"$work/table"
}

# boots: every boot's name, one a line.
boots() { cut -d' ' -f1 "$work/table" | uniq; }

# scenarios_of BOOT: its scenarios, in their order.
scenarios_of() { awk -v boot="$1" '$1 == boot { print $3 }' "$work/table"; }

# boot_conf BOOT KEY: KEY's value for BOOT (see check_folders).
boot_conf() {
  for scenario in $(scenarios_of "$1"); do
    conf "$scenario" "$2"
  done | sort -u
}

# check_folders: what is wrong with the scenario folders, one line each:
# a key nobody knows, a folder without guest.sh, a boot whose folders give
# one key differently or name a layer that is not there.
check_folders() {
  for dir in "$here"/scenarios/*/; do
    scenario=$(basename "$dir")
    [ -f "$dir/guest.sh" ] || echo "$scenario: no guest.sh"
    [ -f "$dir/scenario.conf" ] || {
      echo "$scenario: no scenario.conf"
      continue
    }
    sed -e '/^#/d' -e '/^$/d' -e 's/ .*//' "$dir/scenario.conf" | while read -r key; do
      case " $(echo "$conf_keys" | tr '\n' ' ') " in
        *" $key "*) ;;
        *) echo "$scenario: unknown key '$key'" ;;
      esac
    done
  done
  for boot in $(boots); do
    for key in $boot_keys; do
      [ "$(boot_conf "$boot" "$key" | wc -l)" -le 1 ] ||
        echo "boot $boot: its folders give $key differently: $(boot_conf "$boot" "$key" | paste -sd'|')"
    done
    for layer in $(boot_conf "$boot" layers); do
      [ -d "$here/layers/$layer" ] || echo "boot $boot: no layer '$layer'"
    done
  done
}

# wanted BOOT: BOOT is to run: ORVELTA_VM_ONLY is unset or empty, or names
# it or one of its scenarios; a boot that runs when-named runs only then.
wanted() {
  named=
  for word in ${ORVELTA_VM_ONLY-}; do
    if [ "$word" = "$1" ] || scenarios_of "$1" | grep -qxF -- "$word"; then named=yes; fi
  done
  if [ "$(boot_conf "$1" runs)" = when-named ]; then
    [ -n "$named" ]
  else
    [ -z "${ORVELTA_VM_ONLY:-}" ] || [ -n "$named" ]
  fi
}

# copy_tree FROM TO: the files under FROM into TO, each replacing the one
# there (TO's files may be hard links into this run's root, never written
# through); profiles with secrets readable by root alone.
copy_tree() {
  [ -d "$1" ] || return 0
  cp -R --remove-destination "$1/." "$2/"
  (cd "$1" && find . -type f \( -name '*.nmconnection' -o -name '*.psk' \)) | while read -r file; do
    chmod 600 "$2/$file"
  done
}

# append_tree FROM TO: each file under FROM appended to TO's of that name,
# as a new file.
append_tree() {
  [ -d "$1" ] || return 0
  (cd "$1" && find . -type f) | while read -r file; do
    cat "$2/$file" "$1/$file" >"$2/$file.orvelta-vm"
    mv "$2/$file.orvelta-vm" "$2/$file"
  done
}

# build_layers BOOT...: each layer of these boots that has a build, built
# once into work/built/LAYER.
build_layers() {
  for boot in "$@"; do
    for layer in $(boot_conf "$boot" layers); do
      if [ ! -x "$here/layers/$layer/build" ] || [ -d "$work/built/$layer" ]; then continue; fi
      mkdir -p "$work/built/$layer"
      "$here/layers/$layer/build" "$work/built/$layer" || fail "building the layer $layer for the guest"
    done
  done
}

# disk BOOT: BOOT's disk, work/BOOT.img: this run's root (root) as a tree of
# hard links, its layers, its folders' root/ trees, its plan for the guest
# and its units enabled, made into an ext4 image (mke2fs -d, no loop mount).
disk() {
  tree=$work/$1.root
  cp -al "$root" "$tree"
  units=
  for layer in $(boot_conf "$1" layers); do
    copy_tree "$here/layers/$layer/root" "$tree"
    copy_tree "$work/built/$layer" "$tree"
    append_tree "$here/layers/$layer/append" "$tree"
    [ ! -f "$here/layers/$layer/enable" ] || units="$units $(cat "$here/layers/$layer/enable")"
  done
  for scenario in $(scenarios_of "$1"); do
    copy_tree "$here/scenarios/$scenario/root" "$tree"
  done
  plan=$tree/usr/local/lib/orvelta-vm/this-boot
  {
    for function in $(boot_conf "$1" setup); do echo "setup $function"; done
    for scenario in $(scenarios_of "$1"); do echo "scenario $scenario"; done
    for function in $(boot_conf "$1" teardown); do echo "teardown $function"; done
  } >"$plan"
  # shellcheck disable=SC2086 # one unit per word
  [ -z "$units" ] || systemctl --root="$tree" --quiet enable $units
  mke2fs -q -t ext4 -E lazy_itable_init=0,lazy_journal_init=0 -d "$tree" "$work/$1.img" 1500M >/dev/null
  rm -rf "$tree"
}

# monitor NAME COMMAND: a command to the QEMU monitor of boot NAME.
monitor() {
  fifo=$work/$1.monitor.in
  shift
  # shellcheck disable=SC2016 # expanded by that shell
  timeout 60 sh -c 'printf "%s\n" "$1" >"$2"' monitor "$*" "$fifo" ||
    echo "the monitor did not take '$*'" >>"$work/$name.trouble"
}

# carrier_requests: the boot's requests ("VMTEST carrier-request N
# on|off"), each passed once to QEMU's monitor (set_link).
carrier_requests() {
  markers "$name" | sed -n 's/^VMTEST carrier-request \([0-9]*\) \(on\|off\)$/\1 \2/p' >"$work/$name.requests"
  while read -r number state; do
    [ ! -e "$work/$name.carrier-$number" ] || continue
    monitor "$name" set_link lan "$state"
    echo "$boot_seconds" >"$work/$name.carrier-$number"
  done <"$work/$name.requests"
}

# run_boot NAME: boots disk NAME with orvelta.boot=NAME and waits until QEMU
# ends, at most its limit. The console goes to NAME.console, QEMU's time to
# NAME.seconds, what went wrong with QEMU itself to NAME.trouble. QEMU
# starts stopped, with a monitor: the boot's monitor-first command goes
# first, then the guest; the guest's carrier requests are passed on every
# second. rootflags=commit=300: no periodic commit of ext4 can make a write
# durable by chance.
run_boot() {
  name=$1
  reboots=$(boot_conf "$name" reboots)
  extra=$(boot_conf "$name" limit)
  limit=$((BOOT_LIMIT * (${reboots:-0} + 1) + ${extra:-0}))
  set --
  [ -n "$reboots" ] || set -- -no-reboot
  if [ "$(boot_conf "$name" adapter)" = none ]; then
    set -- "$@" -nic none
  else
    # The e1000e adapter on QEMU's user network (netdev "lan") at slot 5.
    set -- "$@" -netdev user,id=lan,restrict=on -device e1000e,netdev=lan,addr=5
  fi
  kernel="root=/dev/vda rw console=ttyS0 panic=-1 rootflags=commit=300 orvelta.boot=$name orvelta.slow=$slow"
  kernel="$kernel${ORVELTA_VM_DHCP_SLEEPTIME:+ orvelta.dhcp_sleeptime=$ORVELTA_VM_DHCP_SLEEPTIME}"
  kernel="$kernel${ORVELTA_VM_WAITS:+ orvelta.waits=$ORVELTA_VM_WAITS}${ORVELTA_VM_FAULTS:+ orvelta.faults=$ORVELTA_VM_FAULTS}"
  more=$(boot_conf "$name" kernel)
  mkfifo "$work/$name.monitor.in" "$work/$name.monitor.out"
  boot_started=$(date +%s)
  unshare --net -- qemu-system-x86_64 -accel tcg,thread=multi -cpu max -m 1024 -smp 2 -nodefaults \
    -display none -serial "file:$work/$name.console" -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "$kernel${more:+ $more}" -drive "file=$work/$name.img,if=virtio,format=raw,cache=writeback" \
    -chardev "pipe,id=monitor,path=$work/$name.monitor" -mon chardev=monitor -S "$@" &
  qemu_pid=$!
  echo "$qemu_pid" >"$work/$name.pid"
  first=$(boot_conf "$name" monitor-first)
  # shellcheck disable=SC2086 # the command's words
  [ -z "$first" ] || monitor "$name" $first
  monitor "$name" cont
  boot_seconds=0
  while kill -0 "$qemu_pid" 2>/dev/null && [ "$boot_seconds" -lt "$limit" ]; do
    sleep 1
    carrier_requests
    boot_seconds=$(($(date +%s) - boot_started))
  done
  echo "$boot_seconds" >"$work/$name.seconds"
  if kill -0 "$qemu_pid" 2>/dev/null; then
    kill -KILL "$qemu_pid"
    wait "$qemu_pid" 2>/dev/null || :
    echo "QEMU still running after $limit s; killed" >>"$work/$name.trouble"
  else
    status=0
    wait "$qemu_pid" || status=$?
    [ "$status" = 0 ] || echo "QEMU exited with $status" >>"$work/$name.trouble"
  fi
  rm "$work/$name.pid"
  echo "  boot $name: QEMU ended after $boot_seconds s ($(elapsed) in all)"
}

# lane_table: the wanted boots, "LANE POSITION BOOT" a line, by lane and position.
lane_table() {
  for boot in $(boots); do
    wanted "$boot" || continue
    # shellcheck disable=SC2046 # its two numbers
    set -- $(boot_conf "$boot" lane)
    echo "${1:-1} ${2:-50} $boot"
  done | sort -k1,1n -k2,2n -k3,3
}

# markers NAME: the boot's marker lines on its console, each from its marker
# on (systemd's status lines can share a line with one).
markers() { grep -a 'VMTEST' "$work/$1.console" 2>/dev/null | sed 's/^.*VMTEST/VMTEST/' | tr -d '\r'; }

# show BOOT WORD [detail]: the boot's markers "VMTEST WORD ...", without
# "VMTEST ", indented by two; with detail, without "VMTEST WORD ", by four.
show() {
  markers "$1" | awk -v word="VMTEST $2 " -v detail="${3:-}" 'index($0, word) == 1 {
    if (detail != "") print "    " substr($0, length(word) + 1); else print "  " substr($0, 8) }'
}

# show_markers BOOT: the boot's last markers, and its console's end when
# QEMU itself went wrong, for a failure.
show_markers() {
  markers "$1" | grep -v 'VMTEST dhcp-timeline' | tail -n 60 | sed 's/^/    /'
  [ -z "$trouble" ] || tail -n 40 "$work/$1.console" | sed 's/^/    console: /'
}

# report SCENARIO PASS|FAIL DETAILS: the scenario's one line; a FAIL fails
# the run.
report() {
  echo "VMTEST-RESULT $*"
  echo "$1" >>"$work/reported"
  [ "$2" = PASS ] || FAILURES=$((FAILURES + 1))
}

# booted NAME: boot_seconds and trouble of boot NAME.
booted() {
  boot_seconds=$(cat "$work/$1.seconds" 2>/dev/null || echo 0)
  trouble=$(paste -sd';' "$work/$1.trouble" 2>/dev/null || :)
}

# guest_verdict BOOT SCENARIO: verdict (PASS or FAIL) and details from every
# line the guest wrote for SCENARIO on BOOT's console: one PASS line passes;
# any FAIL, none or more than one fails.
guest_verdict() {
  markers "$1" | grep "^VMTEST-RESULT $2 " >"$work/lines" || :
  verdict=FAIL
  if [ ! -s "$work/lines" ]; then
    details="no verdict on the console"
  elif grep -q "^VMTEST-RESULT $2 FAIL" "$work/lines"; then
    details=$(grep "^VMTEST-RESULT $2 FAIL" "$work/lines" | sed "s/^VMTEST-RESULT $2 FAIL *//" | paste -sd';')
  elif [ "$(wc -l <"$work/lines")" != 1 ]; then
    details="$(wc -l <"$work/lines") verdicts on the console"
  else
    verdict=PASS
    details=$(sed "s/^VMTEST-RESULT $2 PASS *//" "$work/lines")
  fi
}

# host_checks BOOT SCENARIO: the scenario's checks here (expected, marker,
# last-marker, disk-after): what they found in found, what is wrong in wrong
# ("; "-separated, each empty when none).
host_checks() {
  found=
  wrong=
  if [ -f "$here/scenarios/$2/expected" ]; then
    cut -d' ' -f1-2 "$here/scenarios/$2/expected" | sort -u >"$work/kinds"
    markers "$1" | awk 'NR == FNR { kinds[$0] = 1; next } ($1 " " $2) in kinds' "$work/kinds" - >"$work/seen"
    if cmp -s "$here/scenarios/$2/expected" "$work/seen"; then
      found="$found; markers as expected ($(wc -l <"$work/seen") lines)"
    else
      wrong="$wrong; markers not as expected: $(diff "$here/scenarios/$2/expected" "$work/seen" |
        sed -n 's/^</expected/p; s/^>/got/p' | head -n 6 | paste -sd',')"
    fi
  fi
  conf "$2" marker >"$work/wanted-markers"
  while IFS= read -r line; do
    markers "$1" | grep -qxF -- "$line" || wrong="$wrong; no marker '$line'"
  done <"$work/wanted-markers"
  last=$(conf "$2" last-marker)
  [ -z "$last" ] || [ "$(markers "$1" | tail -n 1)" = "$last" ] || wrong="$wrong; the last marker is not '$last'"
  conf "$2" disk-after >"$work/disk-after"
  [ -s "$work/disk-after" ] || return 0
  # The disk as the next boot would find it: the journal replayed.
  e2fsck_status=0
  e2fsck -fy "$work/$1.img" >"$work/e2fsck.log" 2>&1 || e2fsck_status=$?
  [ "$e2fsck_status" -le 1 ] || wrong="$wrong; e2fsck exited with $e2fsck_status"
  kept=
  while read -r path text; do
    on_disk=$(debugfs -R "cat $path" "$work/$1.img" 2>/dev/null || :)
    if [ "$on_disk" = "$text" ]; then
      kept="$kept, $(basename "$path") $text"
    else
      wrong="$wrong; $path after the boot is '$on_disk', not '$text'"
    fi
  done <"$work/disk-after"
  [ -z "$kept" ] || found="$found; on the disk after the boot: ${kept#, }"
}

# judge BOOT SCENARIO: the scenario's verdict and details, from the guest's
# lines, the host's checks and QEMU's trouble (booted BOOT first).
judge() {
  guest_verdict "$1" "$2"
  host_checks "$1" "$2"
  if [ "$verdict" = FAIL ] && [ "$details" = "no verdict on the console" ] &&
    [ "$(conf "$2" guest-verdict)" = optional ]; then
    verdict=PASS
    details=
  fi
  if [ "$verdict" = PASS ] && [ -z "$trouble$wrong" ]; then
    details="${details}${found}"
    details=${details#; }
  else
    details="${trouble:+; $trouble}${details:+; $details}${wrong}"
    details=${details#; }
    verdict=FAIL
  fi
}

# collect BOOT: the line of each of the boot's scenarios, then its markers
# to show; a verdict for any other name (a boot's own trap) fails the run.
collect() {
  echo "=== $1: $(scenarios_of "$1" | paste -sd' ')"
  booted "$1"
  for scenario in $(scenarios_of "$1"); do
    judge "$1" "$scenario"
    report "$scenario" "$verdict" "$details; qemu $boot_seconds s (boot $1)"
    [ "$verdict" = PASS ] || show_markers "$1"
  done
  markers "$1" | grep '^VMTEST-RESULT ' | cut -d' ' -f2 | sort -u >"$work/named"
  scenarios_of "$1" | sort | comm -23 "$work/named" - >"$work/others"
  while read -r scenario; do
    fail "boot $1: a verdict for '$scenario', which it does not run"
  done <"$work/others"
  for scenario in $(scenarios_of "$1"); do
    conf "$scenario" show | sed 's/$/ /'
    conf "$scenario" detail | sed 's/$/ detail/'
  done | awk '!seen[$0]++' >"$work/shows"
  while read -r word how; do
    show "$1" "$word" "$how"
  done <"$work/shows"
}
