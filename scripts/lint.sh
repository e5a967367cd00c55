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
[ "$status" -ne 0 ] || echo "lint: clean ($(echo "$cxx_files" | wc -l) C/C++ files, $(echo "$shell_files" | wc -l) shell scripts)"
exit "$status"
