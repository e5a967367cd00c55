# Turns a raw trace of one pass (strace -e raw=..., main process only) into a
# plan of faults, one line per run:
#   INDEX NAME K ACTION
# INDEX counts the program's own calls from 1; NAME and K address the call for
# strace (the K-th call of NAME in the whole trace, start-up included); ACTION
# is what strace injects there.
#
# mode=errors: every call but close and the exit fails once with EIO and once
#   with ENOMEM; writes also with ENOSPC, EINTR, EAGAIN and EPIPE; reads,
#   polls, netlink traffic, waits and sleeps with EINTR and EAGAIN.
# mode=sampled: every call fails once, with the errors of its list taken in
#   turn from call to call.
# mode=kill: SIGKILL at every call, close and the exit included.
#
# The start-up of the C library and of the dynamic loader, if any, is left
# out: its faults are not the program's. The program's first act is to set
# its signal dispositions, so its own calls begin with the first rt_sig*. A failed brk is injected as
# a return of the unchanged break, which is how the kernel reports it; a
# plain error would be read by the C library as a new break.

function retval(line, value) {
  value = line
  sub(/.*\) += /, "", value)
  sub(/ .*/, "", value)
  return value
}

function extras(name) {
  if (name == "write") return "ENOSPC EINTR EAGAIN EPIPE"
  if (name ~ /^(read|poll|ppoll|recvmsg|recvfrom|sendto|sendmsg|nanosleep|clock_nanosleep)$/)
    return "EINTR EAGAIN"
  if (name == "wait4") return "EINTR"
  return ""
}

function emit(action) { print program_calls, name, seen[name], action }

BEGIN { startup = 1 }
/^(---|\+\+\+)/ { next }
{
  name = $0
  sub(/\(.*/, "", name)
  seen[name]++
  if (startup && name !~ /^rt_sig/) {
    if (name == "brk") brk_value = retval($0)
    next
  }
  startup = 0
  program_calls++
  if (mode == "kill") {
    emit("signal=KILL")
  } else if (name == "brk") {
    emit("retval=" brk_value)
  } else if (name !~ /^(close|exit|exit_group|rt_sigreturn)$/) {
    count = split("EIO ENOMEM " extras(name), errors, " ")
    if (mode == "sampled") {
      emit("error=" errors[1 + program_calls % count])
    } else {
      for (i = 1; i <= count; i++) emit("error=" errors[i])
    }
  }
  if (name == "brk") brk_value = retval($0)
}
