#!/bin/sh
# The texts that name the driver modules name exactly the program's list, in
# its order (src/drivers.h): the README, the man page and the package's
# description. --help is held to it by command_line_test (TheProgramsHelpNamesEveryDriverModule).
set -eu
SOURCE_DIR=${SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
. "$(dirname "$0")/expect.sh"

modules=$(driver_modules)
[ -n "$modules" ] || {
  echo "FAIL: no driver modules in $FACTS"
  exit 1
}
# The modules in order as one list: between two names only commas, blanks,
# quotes and "and" ("alx, e1000e, r8125 and iwlmvm"). Module names are
# letters, digits and "_": nothing to escape.
gap='[^a-z0-9_]*\(and[^a-z0-9_]*\)\{0,1\}'
in_order=
for module in $modules; do
  in_order=${in_order:+$in_order$gap}$module
done
for doc in README.md man/orvelta-network-vuzovur.8.in debian/control; do
  # One line, and the man page's font escapes and quotes gone.
  text=$(tr '\n' ' ' <"$SOURCE_DIR/$doc" | sed 's/\\f[BIRP]//g; s/"//g')
  printf '%s\n' "$text" | grep -q -- "$in_order" ||
    fail "$doc does not name the driver modules $modules in this order"
done
echo "driver modules: $modules"
finish
