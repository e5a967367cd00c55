#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "sys_util.h"

extern char** environ;

namespace orvelta {
namespace {

CommandOutcome system_error(int err) {
  CommandOutcome outcome;
  outcome.kind = CommandOutcome::Kind::SystemError;
  outcome.error = err;
  return outcome;
}

// When we were started with 0, 1 or 2 closed, a new descriptor lands there.
// Moving it up means the child's dup2s never overwrite a source still to be
// used, whatever order we open things in, and never dup2 a descriptor onto
// itself (which leaves close-on-exec set on older C libraries).
// Returns 0 or an errno.
int keep_above_stdio(Fd& fd) {
  if (fd.get() > STDERR_FILENO)
    return 0;
  int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0)
    return errno;
  fd = Fd(moved);
  return 0;
}

int open_null_input(Fd& fd) {
  fd = Fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    return errno;
  return keep_above_stdio(fd);
}

int make_pipe(Fd& read_end, Fd& write_end) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) < 0)
    return errno;
  read_end = Fd(ends[0]);
  write_end = Fd(ends[1]);
  if (int err = keep_above_stdio(read_end))
    return err;
  return keep_above_stdio(write_end);
}

// A posix_spawn attribute or file-action list, destroyed with its owner.
template <typename Object, int (*init)(Object*), int (*destroy)(Object*)>
struct SpawnObject {
  Object value;
  int init_error = init(&value);
  SpawnObject() = default;
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  ~SpawnObject() {
    if (init_error == 0)
      destroy(&value);
  }
};
using SpawnAttr = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;
using FileActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                posix_spawn_file_actions_destroy>;

// Descriptors the child gets as its standard streams; -1 leaves ours in place.
struct StdioRedirect {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts `program` with `args`; returns 0 and sets *pid, or an errno.
int start_child(const std::string& program, const std::vector<std::string>& args,
                const StdioRedirect& redirect, pid_t* pid) {
  std::vector<char*> argv;
  try {
    argv.reserve(args.size() + 2);
    // posix_spawn takes char* const[] for historical reasons; it writes nothing.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }

  SpawnAttr attr;
  if (attr.init_error != 0)
    return attr.init_error;
  // An ignored signal stays ignored across exec, and the mask is inherited:
  // we ignore SIGPIPE for our whole run, block stops while a driver is out,
  // and our parent may have ignored or blocked others. The tools we run
  // expect the defaults and an empty mask.
  sigset_t defaults;
  sigfillset(&defaults);
  if (int err = posix_spawnattr_setsigdefault(&attr.value, &defaults))
    return err;
  sigset_t mask;
  sigemptyset(&mask);
  if (int err = posix_spawnattr_setsigmask(&attr.value, &mask))
    return err;
  if (int err =
          posix_spawnattr_setflags(&attr.value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK))
    return err;

  FileActions actions;
  if (actions.init_error != 0)
    return actions.init_error;
  // dup2 clears close-on-exec on the target, so these survive the exec.
  const int targets[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  const int sources[3] = {redirect.in, redirect.out, redirect.err};
  for (int i = 0; i < 3; ++i) {
    if (sources[i] < 0)
      continue;
    if (int err = posix_spawn_file_actions_adddup2(&actions.value, sources[i], targets[i])) {
      return err;
    }
  }
  // Everything we open is close-on-exec already; this also covers descriptors
  // we inherited from whoever started us, or that a library opened without
  // the flag. glibc does it with close_range, falling back to /proc/self/fd;
  // only with neither available would the start fail.
  if (int err = posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1)) {
    return err;
  }

  // With CLONE_VFORK glibc reports a failed exec (ENOENT, EACCES, ...) as the
  // return value here, not as a child ending with 127.
  return posix_spawnp(pid, program.c_str(), &actions.value, &attr.value, argv.data(), environ);
}

// Returns 0 and sets *status, or an errno.
int wait_child(pid_t pid, int* status) {
  for (;;) {
    if (waitpid(pid, status, 0) == pid)
      return 0;
    if (errno != EINTR)
      return errno;
  }
}

// Reads both pipes as data arrives until both reach end-of-file; reading
// them in turn would deadlock once the child fills the one we are not
// reading. Closes each read end at its end-of-file. Returns 0 or an errno.
int collect(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  Fd* owners[2] = {&out_fd, &err_fd};
  std::string* sinks[2] = {&out, &err};
  pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
  int open_count = 2;
  char buffer[64 * 1024];

  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips entries with a negative descriptor.
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      if (fds[i].revents & POLLNVAL)
        return EBADF;
      // POLLHUP can come with data still buffered: read until read says 0.
      ssize_t got = read_some(fds[i].fd, buffer, sizeof buffer);
      if (got < 0)
        return errno;
      if (got == 0) {
        owners[i]->reset();
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      try {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } catch (const std::bad_alloc&) {
        return ENOMEM;
      }
    }
  }
  return 0;
}

}  // namespace

CommandOutcome outcome_from_wait_status(int status) {
  CommandOutcome outcome;
  if ((status & 0x7f) == 0) {
    outcome.kind = CommandOutcome::Kind::Exited;
    outcome.exit_code = (status >> 8) & 0xff;
  } else {
    // Without WUNTRACED a stopped child is never reported.
    outcome.kind = CommandOutcome::Kind::Signaled;
    outcome.signal = status & 0x7f;
  }
  return outcome;
}

int start_status(const std::string& program, const std::vector<std::string>& args, pid_t& pid) {
  return start_child(program, args, StdioRedirect{}, &pid);
}

CommandOutcome run_status(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid = -1;
  if (int err = start_status(program, args, pid))
    return system_error(err);
  int status = 0;
  if (int err = wait_child(pid, &status))
    return system_error(err);
  return outcome_from_wait_status(status);
}

CapturedOutput run_capture(const std::string& program, const std::vector<std::string>& args) {
  CapturedOutput result;
  Fd null_in, out_read, out_write, err_read, err_write;
  if (int err = open_null_input(null_in)) {
    result.outcome = system_error(err);
    return result;
  }
  if (int err = make_pipe(out_read, out_write)) {
    result.outcome = system_error(err);
    return result;
  }
  if (int err = make_pipe(err_read, err_write)) {
    result.outcome = system_error(err);
    return result;
  }

  pid_t pid = -1;
  int start_error = start_child(
      program, args, StdioRedirect{null_in.get(), out_write.get(), err_write.get()}, &pid);
  // Our copies of the write ends would keep the pipes open and the reads
  // below would never see end-of-file.
  null_in.reset();
  out_write.reset();
  err_write.reset();
  if (start_error != 0) {
    result.outcome = system_error(start_error);
    return result;
  }

  result.read_error = collect(out_read, err_read, result.out, result.err);
  // After a read failure the child may still be writing; with the read ends
  // gone it gets EPIPE or SIGPIPE instead of blocking, and we can reap it.
  out_read.reset();
  err_read.reset();

  int status = 0;
  if (int err = wait_child(pid, &status)) {
    result.outcome = system_error(err);
  } else {
    result.outcome = outcome_from_wait_status(status);
  }
  return result;
}

}  // namespace orvelta
