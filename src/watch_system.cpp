#include "watch_system.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "interfaces.h"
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

Wake wait_link_events(int events) {
  alignas(nlmsghdr) char buffer[kReportBuffer];
  bool overflow = false;
  // No timeout: only a report wakes the watcher. The kernel reports an
  // overflow once, before the reports still queued.
  for (;;) {
    if (::recv(events, buffer, sizeof buffer, 0) >= 0)
      break;
    if (errno == EINTR)
      continue;
    if (errno != ENOBUFS)
      return {Wake::Kind::Failed, errno};
    overflow = true;
    break;
  }
  // Whatever else is queued belongs to the same batch: one look for all.
  for (;;) {
    if (::recv(events, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      break;
    if (errno == EINTR)
      continue;
    if (errno != ENOBUFS)
      return {Wake::Kind::Failed, errno};
    overflow = true;
  }
  return {overflow ? Wake::Kind::Overflow : Wake::Kind::Changes, 0};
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

LinkProbe probe_links() {
  return probe_from_list(list_interfaces(IndexLookup::No));
}

void RealWatchSystem::say(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)write_all(STDOUT_FILENO, text);
}

void RealWatchSystem::complain(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)write_all(STDERR_FILENO, text);
}

}  // namespace orvelta
