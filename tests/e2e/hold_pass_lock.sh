#!/bin/sh
# hold_pass_lock.sh OUT: the "pass" of the stand-in systemctl of
# fake_systemctl_pass (watch_sandbox.sh). It holds the pass lock, as the
# real unit's pass would, and returns once the lock is taken, its holder's
# process id in OUT/fake_pass.pid. Its PATH is the stand-ins alone: tools by
# their full paths.
/bin/mkdir -p /var/lib/orvelta-network-checker
/usr/bin/flock -o /var/lib/orvelta-network-checker/lock /bin/sleep 600 &
echo $! >"$1/fake_pass.pid"
while ! /bin/grep -q "FLOCK  ADVISORY  WRITE $! " /proc/locks; do /bin/sleep 0.01; done
