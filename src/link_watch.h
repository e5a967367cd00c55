// The link watcher: after each batch of link and address changes it looks at
// the interfaces afresh, and when the box has just lost its last connected
// interface it starts one pass through systemd. Only that edge counts: while
// the network stays down the timer's passes repeat the repair, and while a
// pass runs (it holds its flock) nothing is started. A start that fails or
// hangs is tried again while the outage lasts; the loop waits for nothing but
// the kernel. The carrier plays no part in that, but when the last adapter of
// the reloaded drivers loses its carrier while the box still counts as
// connected, the watcher says so: a pulled cable that no pass will see.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces.h"
#include "process.h"
#include "sys_util.h"

namespace orvelta {

// One look at the interfaces.
struct LinkProbe {
  enum class Kind { Connected, Disconnected, Failed };
  Kind kind = Kind::Failed;
  std::string name;     // Connected: the first connected interface
  std::string address;  // Connected: its first address ("192.0.2.1/24")
  // The adapters of the reloaded drivers that have a carrier, in list order.
  std::vector<std::string> carriers;
};

// The driver that sysfs names for an interface; "" for none (a virtual one,
// or a file that cannot be read).
using DriverOf = std::function<std::string(const std::string& name)>;

// The look over a list_interfaces() list. An empty list is a failed
// enumeration, not a lost network: every network namespace has a loopback.
// `driver_of` is asked only about interfaces with a carrier.
LinkProbe probe_from_list(const InterfaceList& list, const DriverOf& driver_of);

// What the watcher keeps between batches: the last answer that was read.
// It starts as "not connected", so the first look is never a loss.
struct WatchState {
  bool connected = false;
  std::string name;                   // the interface last seen connected
  std::vector<std::string> carriers;  // the adapters last seen with a carrier
};

enum class Edge { None, Loss, Return };

// Moves `state` to what `probe` saw and says whether that was the loss of
// the last connected interface or a return. A failed look changes nothing.
Edge advance(WatchState& state, const LinkProbe& probe);

// Moves the adapters with a carrier in `state` to what `probe` saw. When
// that was the loss of the last carrier while an interface still counts as
// connected, the loss no pass will see, returns the adapters that had one;
// else nothing. A failed look changes nothing.
std::vector<std::string> advance_carriers(WatchState& state, const LinkProbe& probe);

// Who holds the pass lock. No holder and no error: no pass runs (a missing
// lock file too).
struct PassLock {
  pid_t holder = 0;
  int error = 0;       // errno when the lock file or the lock table could not be read
  std::string failed;  // the path that could not be read
};

// What ended a wait.
struct Wake {
  enum class Kind {
    Changes,     // one report or more, all taken off the socket
    Overflow,    // the kernel dropped reports (ENOBUFS): what changed is unknown
    Failed,      // the socket cannot be read (`error`)
    StartEnded,  // the command begun by start() ended (`outcome`)
    Timeout,     // the time asked for passed
    Stop,        // SIGTERM or SIGINT (`signal`): end cleanly
    Look,        // SIGHUP: look again and say what is seen
  };
  Kind kind = Kind::Failed;
  int error = 0;
  CommandOutcome outcome;
  int signal = 0;
};

// Everything the watcher needs of the world, so that its loop runs on fakes.
// Nothing here blocks but wait(), and wait() only in the kernel.
struct WatchSystem {
  virtual ~WatchSystem() = default;
  // Subscribes to the kernel's link and address changes and takes the stop
  // and look signals and the end of its command over: 0 or errno.
  virtual int subscribe() = 0;
  // Blocks until the kernel reports changes (then takes every report that
  // is already queued, so that one batch gets one look), the command ends,
  // a signal comes, or `timeout_ms` pass (-1: no limit). Lines that could
  // not be written are retried meanwhile.
  virtual Wake wait(std::int64_t timeout_ms) = 0;
  // A clock that only goes forward, in milliseconds.
  virtual std::int64_t now_ms() = 0;
  // The wall clock, in seconds since the epoch.
  virtual double wall_seconds() = 0;
  virtual LinkProbe probe() = 0;
  virtual PassLock pass_lock() = 0;
  // Starts `program` with `args` without waiting for it: 0 or errno. One at
  // a time; its end comes as a StartEnded wake.
  virtual int start(const std::string& program, const std::vector<std::string>& args) = 0;
  // Kills the command begun by start(); its end still comes as StartEnded.
  virtual void kill_start() = 0;
  // A line on standard output or standard error. Neither ever blocks: a line
  // that cannot be written now is dropped and counted, and the count is
  // said once writing works again.
  virtual void say(std::string_view line) = 0;
  virtual void complain(std::string_view line) = 0;
  // Replaces the watcher's node exporter textfile (as replace_file does).
  virtual ReplaceResult write_textfile(std::string_view content) = 0;
  // Where that textfile is, for the lines about it.
  virtual std::string textfile_path() = 0;
};

inline constexpr std::string_view kPassUnit = "orvelta-network-vuzovur.service";
inline constexpr int kExitWatchStopped = 0;
inline constexpr int kExitWatchFailed = 1;

// How long `systemctl start --no-block` may take before it is killed. It
// only queues a job, but a busy or restarting manager is exactly what an
// outage brings.
inline constexpr std::int64_t kStartLimitMs = 30'000;
// The waits before each new try after a start that failed or was killed,
// while no interface is connected; the last one repeats.
inline constexpr std::array<std::int64_t, 3> kRetryDelaysMs{5'000, 30'000, 120'000};

// The watcher: subscribe, a first look (which sets the state and starts
// nothing), then one look per batch of changes; on a loss, the running pass
// named or `systemctl start --no-block` of the pass's unit, within its time
// limit and retried while the outage lasts; on the loss of the last carrier
// while still connected, one line. Each loss, and each start systemctl
// took, goes into the watcher's textfile, without a word when its directory
// does not exist (no node exporter), said once when it cannot be written
// until it can again. Returns the exit status: 0
// after SIGTERM or SIGINT, kExitWatchFailed when the changes cannot be
// read.
int run_watch(WatchSystem& system);

}  // namespace orvelta
