// The real side of the link watcher: the rtnetlink subscription, the signals
// and the command's end read from a signalfd, all in one poll; the look at
// the interfaces, the kernel's lock table, and the two output streams, which
// never block.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Takes every report already queued on `events` without waiting. ENOBUFS
// at any point makes it an Overflow; the reports queued after it are taken
// too.
Wake take_link_events(int events);

// Who holds a flock on `lock_path`, as the lock table `proc_locks` names it
// (the file's device and inode). It never takes the lock itself: a shared
// lock held for a moment could make a starting pass believe another runs.
// Both must be regular files, and neither open can block.
PassLock read_pass_lock(const std::string& lock_path,
                        const std::string& proc_locks = "/proc/locks");

// probe_from_list over list_interfaces(IndexLookup::No), each driver read
// from `net_class_directory`/NAME/device/uevent as the pass reads it.
LinkProbe probe_links(const std::string& net_class_directory);

// One output stream of the watcher that never blocks it. A pipe or a socket
// is made non-blocking (its flags come back with the destructor); anything
// else is written only when poll says it can take data. A line that cannot
// be written now is dropped and counted; a line written in part is finished
// before anything else. Once the stream takes data again, the count is said
// in a line of its own.
class LineOutput {
 public:
  explicit LineOutput(int fd);
  ~LineOutput();
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  void line(std::string_view text);
  // True while something waits to be written: the wait polls for POLLOUT.
  bool waiting() const { return !broken_ && (!pending_.empty() || dropped_ > 0); }
  // The stream can take data: the rest of a line, then the count.
  void writable();
  // The stream failed for good (EPIPE, say): stop waiting for it.
  void broken() { broken_ = true; }
  int fd() const { return fd_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  // Writes `pending_` as far as the stream takes it now; true when all went.
  bool flush();

  int fd_;
  int restore_flags_ = -1;
  bool poll_first_ = false;
  bool broken_ = false;
  std::string pending_;
  std::uint64_t dropped_ = 0;
};

// The text that says how many lines were dropped.
std::string dropped_text(std::uint64_t count);

class RealWatchSystem : public WatchSystem {
 public:
  RealWatchSystem(std::string lock_path, std::string net_class_directory,
                  std::string textfile_path);
  ~RealWatchSystem() override;
  RealWatchSystem(const RealWatchSystem&) = delete;
  RealWatchSystem& operator=(const RealWatchSystem&) = delete;

  // The link events, and SIGTERM, SIGINT, SIGHUP and SIGCHLD blocked and
  // read from a signalfd (the command starts with an empty mask).
  int subscribe() override;
  Wake wait(std::int64_t timeout_ms) override;
  std::int64_t now_ms() override;
  double wall_seconds() override;
  LinkProbe probe() override { return probe_links(net_class_directory_); }
  PassLock pass_lock() override { return read_pass_lock(lock_path_); }
  int start(const std::string& program, const std::vector<std::string>& args) override;
  void kill_start() override;
  void say(std::string_view line) override { out_.line(line); }
  void complain(std::string_view line) override { err_.line(line); }
  ReplaceResult write_textfile(std::string_view content) override {
    return replace_file(textfile_path_, content);
  }
  std::string textfile_path() override { return textfile_path_; }

 private:
  // The signal that was read, or 0 when none was queued.
  int take_signal();

  std::string lock_path_;
  std::string net_class_directory_;
  std::string textfile_path_;
  Fd events_;
  Fd signals_;
  bool mask_set_ = false;
  sigset_t old_mask_{};
  pid_t child_ = 0;
  LineOutput out_;
  LineOutput err_;
};

}  // namespace orvelta
