#!/bin/sh
# The stand-in mount of sandbox_test.sh: the mount of STAND_IN_TARGET fails
# (STAND_IN_MODE fail: status 32) or does nothing and says it worked
# (silent: status 0); every other mount is the real one, REAL_MOUNT.
for last; do :; done
if [ "$last" = "$STAND_IN_TARGET" ] && [ "$1" != --make-rprivate ]; then
  [ "$STAND_IN_MODE" = silent ] && exit 0
  exit 32
fi
exec "$REAL_MOUNT" "$@"
