#!/bin/sh
# Formatting and shell checks over every tracked file: clang-format (the
# repository's .clang-format) must change nothing, and shellcheck must find
# nothing in any shell script. Run from anywhere; exits 1 on a finding.
set -eu
cd "$(dirname "$0")/.."

status=0
cxx_files=$(git ls-files '*.c' '*.cpp' '*.h')
# shellcheck disable=SC2086 # one file name per word
if ! clang-format --dry-run --Werror $cxx_files; then
  echo "lint: clang-format would change the files above (clang-format -i FILE)" >&2
  status=1
fi

# Shell scripts: by name, and tracked files that start with a sh shebang.
shell_files=$(git ls-files | while read -r file; do
  case $file in
    *.sh | .ci/run) echo "$file" ;;
    *) [ -f "$file" ] && head -n 1 "$file" | grep -q '^#!/bin/\(ba\)\{0,1\}sh' && echo "$file" ;;
  esac
done | sort -u)
# shellcheck disable=SC2086 # one file name per word
if ! shellcheck $shell_files; then
  echo "lint: shellcheck findings above" >&2
  status=1
fi
# Test logic lives in files that shellcheck reads, not in here-docs; a
# here-doc in tests/ holds a few lines at most, or the text an expectation
# compares with.
long_heredocs=$(printf '%s\n' "$shell_files" | grep '^tests/' | while read -r file; do
  awk -v most=5 -f scripts/heredocs.awk "$file"
done)
if [ -n "$long_heredocs" ]; then
  printf '%s\n' "$long_heredocs" >&2
  echo "lint: here-docs in tests/ longer than 5 lines above: put the logic in a file of its own" >&2
  status=1
fi
# ARCHITECTURE.md's units table: each row's "may call" names exactly the
# units (and plain headers) that its files include, so the table cannot
# drift from the code. A header X.h of a unit X counts as X.
units_checked=0
# shellcheck disable=SC2016 # the backquotes are the table's own
table=$(sed -n '/^## Units/,/^## /s/^| `\([^`]*\)` | .* | \(.*\) |$/\1\t\2/p' ARCHITECTURE.md)
rows=$(printf '%s\n' "$table" | cut -f1)
# as_row NAME: the table's name for an included header or a listed token, or
# nothing when it names neither a row nor a header of src/.
as_row() {
  _name=${1%.h}
  if printf '%s\n' "$rows" | grep -qxF -e "$_name" -e "$1"; then
    printf '%s\n' "$rows" | grep -xF -e "$_name" -e "$1" | head -n 1
  elif [ -f "src/$1" ]; then
    echo "$1"
  fi
}
while IFS="$(printf '\t')" read -r unit calls; do
  case $unit in
    *.cpp | *.h) files="src/$unit" ;;
    *) files="src/$unit.cpp src/$unit.h" ;;
  esac
  # shellcheck disable=SC2086 # one file name per word
  included=$(cat $files 2>/dev/null | sed -n 's/^#include "\([^"]*\)"$/\1/p' | while read -r header; do
    row=$(as_row "$header")
    [ "$row" = "$unit" ] || echo "$row"
  done | sed '/^$/d' | sort -u)
  # shellcheck disable=SC2016 # the backquotes are the table's own
  listed=$(printf '%s\n' "$calls" | grep -o '`[^`]*`' | tr -d '`' | while read -r token; do
    as_row "$token"
  done | sed '/^$/d' | sort -u)
  if [ "$included" != "$listed" ]; then
    echo "lint: ARCHITECTURE.md: the row of $unit may call [$(printf '%s' "$listed" | tr '\n' ' ')]," \
      "its files include [$(printf '%s' "$included" | tr '\n' ' ')]" >&2
    status=1
  fi
  units_checked=$((units_checked + 1))
done <<EOF_TABLE
$table
EOF_TABLE

# ARCHITECTURE.md's tests table: a row for each entry directly under tests/
# (a folder as tests/NAME/), and no row for a path that is not there.
# shellcheck disable=SC2016 # the backquotes are the table's own
test_rows=$(sed -n '/^## Tests (/,/^## /s/^| `\([^`]*\)` |.*/\1/p' ARCHITECTURE.md | sort)
test_entries=$(git ls-files tests | awk -F/ '{ print (NF > 2 ? $1 "/" $2 "/" : $0) }' | sort -u)
missing_rows=$(printf '%s\n' "$test_entries" | grep -vxF -e "$test_rows" || :)
if [ -n "$missing_rows" ]; then
  echo "lint: ARCHITECTURE.md's tests table has no row for: $(echo "$missing_rows" | tr '\n' ' ')" >&2
  status=1
fi
for row in $test_rows; do
  case $row in
    *'*'*) [ -n "$(git ls-files "$row")" ] || { echo "lint: ARCHITECTURE.md's tests table: no file matches $row" >&2; status=1; } ;;
    tests/*) printf '%s\n' "$test_entries" | grep -qxF "$row" || { echo "lint: ARCHITECTURE.md's tests table: no $row" >&2; status=1; } ;;
    *) [ -e "$row" ] || { echo "lint: ARCHITECTURE.md's tests table: no $row" >&2; status=1; } ;;
  esac
done

[ "$status" -ne 0 ] || echo "lint: clean ($(echo "$cxx_files" | wc -l) C/C++ files, $(echo "$shell_files" | wc -l) shell scripts, $units_checked units and $(echo "$test_rows" | wc -l) test entries against ARCHITECTURE.md)"
exit "$status"
