# Prints FILE:LINE: LENGTH for each here-doc longer than `most` lines that
# does not feed an expectation (a command named expect_*): expected text may
# be long, test logic belongs in files that shellcheck reads.
FNR == 1 { body = 0 }
body {
  line = $0
  if (strip) sub(/^\t+/, "", line)
  if (line == word) {
    if (FNR - start - 1 > most && !expected) printf "%s:%d: a here-doc of %d lines\n", FILENAME, start, FNR - start - 1
    body = 0
  }
  next
}
/^[ \t]*#/ { next }
/<<-?[ \t]*['"\\]?[A-Za-z_][A-Za-z_0-9]*/ {
  rest = $0
  sub(/.*<</, "", rest)
  strip = sub(/^-/, "", rest)
  sub(/^[ \t]*/, "", rest)
  gsub(/['"\\]/, "", rest)
  match(rest, /^[A-Za-z_][A-Za-z_0-9]*/)
  word = substr(rest, 1, RLENGTH)
  command = $0
  sub(/^[ \t]*/, "", command)
  expected = command ~ /^expect_/
  start = FNR
  body = 1
}
