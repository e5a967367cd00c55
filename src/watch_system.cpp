#include "watch_system.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "drivers.h"
#include "interfaces.h"
#include "process.h"
#include "sys_util.h"

namespace orvelta {
namespace {

// The reports are taken off the queue but not parsed: whatever changed, a
// fresh look reads the state itself. A longer report is cut, which is fine.
constexpr std::size_t kReportBuffer = 8192;

}  // namespace

int open_link_events(Fd& events) {
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid())
    return errno;
  // A smaller queue than asked (the rmem_max cap) only overflows sooner, and
  // an overflow is handled: no failure here.
  const int size = kLinkEventsBuffer;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return errno;
  events = std::move(fd);
  return 0;
}

Wake take_link_events(int events) {
  alignas(nlmsghdr) char buffer[kReportBuffer];
  bool overflow = false;
  // Whatever is queued belongs to the same batch: one look for all. The
  // kernel reports an overflow once, before the reports still queued.
  for (;;) {
    if (::recv(events, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      break;
    if (errno == EINTR)
      continue;
    if (errno != ENOBUFS)
      return {Wake::Kind::Failed, errno, {}, 0};
    overflow = true;
  }
  return {overflow ? Wake::Kind::Overflow : Wake::Kind::Changes, 0, {}, 0};
}

PassLock read_pass_lock(const std::string& lock_path, const std::string& proc_locks) {
  struct stat status {};
  if (::stat(lock_path.c_str(), &status) != 0) {
    // No lock file: no pass has run since the data directory was made.
    if (errno == ENOENT)
      return {};
    return {0, errno, lock_path};
  }
  // Only a regular file is the pass's lock (the pass refuses anything else).
  if (const int err = regular_file_error(status); err != 0)
    return {0, err, lock_path};
  std::string text;
  if (const int err = read_file(proc_locks, text); err != 0)
    return {0, err, proc_locks};
  return {flock_holder(text, status.st_dev, status.st_ino), 0, {}};
}

LinkProbe probe_links(const std::string& net_class_directory) {
  return probe_from_list(list_interfaces(IndexLookup::No), [&](const std::string& name) {
    // A virtual link has no device directory: no file, no driver.
    std::string uevent;
    if (read_file(join_path(join_path(net_class_directory, name), "device/uevent"), uevent) != 0)
      return std::string();
    return std::string(uevent_driver(uevent));
  });
}

std::string dropped_text(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines") +
         " dropped while this output was blocked";
}

LineOutput::LineOutput(int fd) : fd_(fd) {
  struct stat status {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) &&
      flags >= 0) {
    if ((flags & O_NONBLOCK) != 0)
      return;
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
      restore_flags_ = flags;
      return;
    }
  }
  // A terminal, a file: asked first, written only when it can take data.
  poll_first_ = true;
}

LineOutput::~LineOutput() {
  // Whoever shares this pipe or socket gets it back as it was.
  if (restore_flags_ >= 0)
    (void)::fcntl(fd_, F_SETFL, restore_flags_);
}

namespace {

// One write of `text` that never waits: what it took (0 when it could take
// nothing now), or -1 with errno for a failure that will not pass.
ssize_t write_now(int fd, bool poll_first, std::string_view text) {
  if (poll_first) {
    pollfd ready{fd, POLLOUT, 0};
    int count = 0;
    while ((count = ::poll(&ready, 1, 0)) < 0 && errno == EINTR) {
    }
    if (count < 0)
      return -1;
    if (count == 0)
      return 0;
  }
  for (;;) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written >= 0)
      return written;
    if (errno == EINTR)
      continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

}  // namespace

bool LineOutput::flush() {
  while (!pending_.empty()) {
    const ssize_t written = write_now(fd_, poll_first_, pending_);
    if (written < 0) {
      broken_ = true;
      pending_.clear();
      return false;
    }
    if (written == 0)
      return false;
    pending_.erase(0, static_cast<std::size_t>(written));
  }
  return true;
}

void LineOutput::line(std::string_view text) {
  if (broken_ || !flush()) {
    ++dropped_;
    return;
  }
  // The count goes first, in the same write: the lines stay in order.
  pending_ = dropped_ > 0 ? dropped_text(dropped_) + "\n" : std::string();
  pending_ += text;
  pending_ += '\n';
  const std::size_t size = pending_.size();
  (void)flush();
  if (broken_ || pending_.size() == size) {
    // Nothing of it went: the line is dropped whole.
    pending_.clear();
    ++dropped_;
    return;
  }
  dropped_ = 0;
}

void LineOutput::writable() {
  if (broken_ || !flush() || dropped_ == 0)
    return;
  pending_ = dropped_text(dropped_) + "\n";
  const std::size_t size = pending_.size();
  (void)flush();
  if (broken_ || pending_.size() == size) {
    pending_.clear();
    return;
  }
  dropped_ = 0;
}

RealWatchSystem::RealWatchSystem(std::string lock_path, std::string net_class_directory,
                                 std::string textfile_path)
    : lock_path_(std::move(lock_path)),
      net_class_directory_(std::move(net_class_directory)),
      textfile_path_(std::move(textfile_path)),
      out_(STDOUT_FILENO),
      err_(STDERR_FILENO) {}

RealWatchSystem::~RealWatchSystem() {
  if (mask_set_) {
    signals_.reset();
    (void)::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }
}

int RealWatchSystem::subscribe() {
  if (const int err = open_link_events(events_); err != 0)
    return err;
  sigset_t taken;
  sigemptyset(&taken);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
    sigaddset(&taken, signal);
  if (::sigprocmask(SIG_BLOCK, &taken, &old_mask_) != 0)
    return errno;
  mask_set_ = true;
  Fd signals(::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals.valid())
    return errno;
  signals_ = std::move(signals);
  return 0;
}

std::int64_t RealWatchSystem::now_ms() {
  timespec now{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

double RealWatchSystem::wall_seconds() {
  timespec now{};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int RealWatchSystem::take_signal() {
  signalfd_siginfo info{};
  for (;;) {
    // One at a time: the others stay queued for the next wait.
    const ssize_t got = ::read(signals_.get(), &info, sizeof info);
    if (got == static_cast<ssize_t>(sizeof info))
      return static_cast<int>(info.ssi_signo);
    if (got < 0 && errno == EINTR)
      continue;
    return 0;
  }
}

Wake RealWatchSystem::wait(std::int64_t timeout_ms) {
  const std::int64_t until = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    pollfd fds[4] = {{signals_.get(), POLLIN, 0}, {events_.get(), POLLIN, 0}};
    nfds_t count = 2;
    LineOutput* outputs[2] = {&out_, &err_};
    int output_at[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (outputs[i]->waiting()) {
        output_at[i] = static_cast<int>(count);
        fds[count++] = {outputs[i]->fd(), POLLOUT, 0};
      }
    }
    int poll_ms = -1;
    if (until >= 0)
      poll_ms = static_cast<int>(
          std::clamp<std::int64_t>(until - now_ms(), 0, std::int64_t{24} * 3600 * 1000));
    const int ready = ::poll(fds, count, poll_ms);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return {Wake::Kind::Failed, errno, {}, 0};
    }
    if (ready == 0 && until >= 0 && now_ms() >= until)
      return {Wake::Kind::Timeout, 0, {}, 0};
    for (int i = 0; i < 2; ++i) {
      if (output_at[i] >= 0 && fds[output_at[i]].revents != 0)
        outputs[i]->writable();
    }
    if (fds[0].revents != 0) {
      const int signal = take_signal();
      if (signal == SIGTERM || signal == SIGINT)
        return {Wake::Kind::Stop, 0, {}, signal};
      if (signal == SIGHUP)
        return {Wake::Kind::Look, 0, {}, 0};
      if (signal == SIGCHLD && child_ > 0) {
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(child_, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (ended == child_) {
          child_ = 0;
          return {Wake::Kind::StartEnded, 0, outcome_from_wait_status(status), 0};
        }
        if (ended < 0) {
          CommandOutcome lost;
          lost.error = errno;
          child_ = 0;
          return {Wake::Kind::StartEnded, 0, lost, 0};
        }
      }
    }
    if (fds[1].revents != 0)
      return take_link_events(events_.get());
  }
}

int RealWatchSystem::start(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid = 0;
  if (const int err = start_status(program, args, pid); err != 0)
    return err;
  child_ = pid;
  return 0;
}

void RealWatchSystem::kill_start() {
  if (child_ > 0)
    (void)::kill(child_, SIGKILL);
}

}  // namespace orvelta
