// The real side of the link watcher: the rtnetlink subscription, the look at
// the interfaces, the kernel's lock table, and the two output streams.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "link_watch.h"
#include "sys_util.h"

namespace orvelta {

// What the watcher asks the kernel for its socket's receive queue. A storm of
// changes overflows any size (then it looks afresh), but at this size a
// burst of a few thousand reports fits. The kernel caps it at
// net.core.rmem_max without CAP_NET_ADMIN, which the watcher does not have.
inline constexpr int kLinkEventsBuffer = 1 << 20;

// A NETLINK_ROUTE socket, close-on-exec, bound to the link, IPv4 address and
// IPv6 address groups: 0 or the errno of the step that failed.
int open_link_events(Fd& events);

// Blocks in recv(2) until one report comes, then takes every report already
// queued without waiting. ENOBUFS at any point makes it an Overflow; the
// reports queued after it are taken too.
Wake wait_link_events(int events);

// Who holds a flock on `lock_path`, as the lock table `proc_locks` names it
// (the file's device and inode). It never takes the lock itself: a shared
// lock held for a moment could make a starting pass believe another runs.
PassLock read_pass_lock(const std::string& lock_path,
                        const std::string& proc_locks = "/proc/locks");

// probe_from_list over list_interfaces(IndexLookup::No).
LinkProbe probe_links();

class RealWatchSystem : public WatchSystem {
 public:
  explicit RealWatchSystem(std::string lock_path) : lock_path_(std::move(lock_path)) {}
  int subscribe() override { return open_link_events(events_); }
  Wake wait_for_changes() override { return wait_link_events(events_.get()); }
  LinkProbe probe() override { return probe_links(); }
  PassLock pass_lock() override { return read_pass_lock(lock_path_); }
  void say(std::string_view line) override;
  void complain(std::string_view line) override;

 private:
  std::string lock_path_;
  Fd events_;
};

}  // namespace orvelta
