# The checks of one run with one fault, in one process (the runs are many).
# Variables: name, mode (inject or kill), syscall, status (of the run
# under the time limit), ref (the reference's standard output), run (the
# files' prefix: RUN.trace, RUN.stdout, RUN.stderr), logfile (the log file),
# counter (the counter file's content, or "absent"), old and new (the counter
# contents the pass may leave), strays (files in the data directory besides
# the counter). Prints one verdict: WHAT NAME DETAIL, where WHAT is ok,
# missed, hang, crash, status, stderr, records or counter; an ok run's
# DETAIL is how it ended, or for a kill the count it left. A failed rename
# of the counter file must end in its fatal stop; a failed open or flock of
# the pass lock in a warning record.

function verdict(what, detail) {
  print what, name, detail
  exit
}

# Reads the records of FILE into recs[1..n], time stamps removed, the
# continuation lines of a record joined to it; returns n.
function read_records(file, recs,    n, line) {
  n = 0
  while ((getline line < file) > 0) {
    if (line ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T/) {
      sub(/^[^ ]+ /, "", line)
      recs[++n] = line
    } else if (n > 0) {
      recs[n] = recs[n] "\n" line
    } else {
      recs[++n] = line
    }
  }
  close(file)
  return n
}

# The first K records of FILE as one text.
function first_records(file, k,    n, i, out, recs) {
  n = read_records(file, recs)
  out = ""
  for (i = 1; i <= n && i <= k; i++) out = out recs[i] "\n"
  return out
}

# The whole content of FILE.
function slurp(file,    saved, content) {
  saved = RS
  RS = "\001"
  content = ""
  getline content < file
  close(file)
  RS = saved
  return content
}

BEGIN {
  # How the run ended, from its trace.
  # Records reach standard output one write each: those written before the
  # fault are the records the pass had made by then. Counted in the run's own
  # trace: the polls of a run can differ from the reference's (a tool's two
  # pipes may close together or apart) without changing a record.
  end = "unknown"
  reached = 0
  records = 0
  while ((getline line < (run ".trace")) > 0) {
    if (line ~ /^\+\+\+ exited with /) end = "exited " substr(line, 17, length(line) - 20)
    else if (line ~ /^\+\+\+ killed by /) end = "killed " substr(line, 15, length(line) - 18)
    else if (line ~ /^---/) continue
    else if (line ~ /\(INJECTED\)$/) {
      reached = 1
      # A counter file that the rename cannot replace would never hold a
      # count: that is a fatal stop, before the reboot.
      if (line ~ /^rename[a-z0-9]*\(.*\/reboots"/) counter_rename = 1
      # The pass lock that cannot be had (but for another holder): the pass
      # runs all the same, and says so.
      if (line ~ /^open(at)?\(.*\/orvelta-network-checker\/lock"/ || line ~ /^flock\(/) lock_call = 1
      # The mkdir of the data directory right after the lock's open found
      # none is the lock's; a later one is the reboot step's.
      if (line ~ /^mkdir\(/ && previous ~ /^open(at)?\(.*\/orvelta-network-checker\/lock".* ENOENT /) lock_call = 1
    }
    else if (!reached && line ~ /^write\(0x1, .* = 0x[0-9a-f]+$/) records++
    previous = line
  }
  close(run ".trace")
  # The time limit ends a hung run with 124, or 137 when it had to kill;
  # strace passes on a SIGKILL that the plan injected as 137 too.
  if (status == 124 || (status == 137 && end != "killed SIGKILL"))
    verdict("hang", "no end within the time limit")

  if (mode == "kill") {
    if (end != "killed SIGKILL") verdict("missed", syscall " was never killed (" end ")")
    if (counter != old && counter != new) verdict("counter", "the counter file holds '" counter "'")
    if (strays > 1) verdict("counter", strays " stray files in the data directory")
    verdict("ok", counter == old ? "old count" : "new count")
  }

  if (!reached) verdict("missed", "the fault never came")
  if (end ~ /^killed /) verdict("crash", end)
  if (end != "exited 0" && end != "exited 101") verdict("status", end)
  if (counter_rename) {
    if (end != "exited 101") verdict("status", "a failed rename of the counter file " end)
    if (slurp(run ".stderr") !~ /^Failed to create reboots file: Os \{ code: [0-9]+, kind: /)
      verdict("stderr", "a failed rename of the counter file without its fatal stop")
  }

  if (lock_call && slurp(run ".stdout") !~ /WARN orvelta_network_vuzovur - Failed to take the pass lock /)
    verdict("records", "a pass lock that could not be taken without its warning")

  stderr_lines = 0
  other_lines = 0
  while ((getline line < (run ".stderr")) > 0) {
    stderr_lines++
    if (line !~ /^orvelta-network-vuzovur logging: /) other_lines++
  }
  close(run ".stderr")
  # A fatal stop writes exactly one line, ended by a line end.
  if (end == "exited 101") {
    if (stderr_lines != 1) verdict("stderr", stderr_lines " lines on standard error after a fatal stop")
    if (slurp(run ".stderr") !~ /\n$/) verdict("stderr", "the fatal stop's line has no line end")
  } else if (other_lines != 0) {
    verdict("stderr", "standard error holds more than logging failures")
  }

  if (first_records(ref, records) != first_records(run ".stdout", records))
    verdict("records", "records written before the fault are missing on standard output")

  # Standard output and the log file hold the same records, but for the one
  # whose write failed. A log file that could not be set up stays empty.
  out_n = read_records(run ".stdout", out_recs)
  log_n = read_records(logfile, log_recs)
  if (log_n > 0) {
    for (i = 1; i <= out_n; i++) in_out[out_recs[i]]++
    for (i = 1; i <= log_n; i++) in_log[log_recs[i]]++
    differing = 0
    for (r in in_out) differing += in_out[r] > in_log[r] ? in_out[r] - in_log[r] : in_log[r] - in_out[r]
    for (r in in_log) if (!(r in in_out)) differing += in_log[r]
    if (differing > (syscall == "write" ? 1 : 0))
      verdict("records", "standard output and the log file differ")
  }

  if (counter != "absent" && counter != old && counter != new)
    verdict("counter", "the counter file holds '" counter "'")
  verdict("ok", end)
}
