// The link watcher: after each batch of link and address changes it looks at
// the interfaces afresh, and when the box has just lost its last connected
// interface it starts one pass through systemd. Only that edge counts: while
// the network stays down the timer's passes repeat the repair, and while a
// pass runs (it holds its flock) nothing is started.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "interfaces.h"
#include "process.h"

namespace orvelta {

// One look at the interfaces.
struct LinkProbe {
  enum class Kind { Connected, Disconnected, Failed };
  Kind kind = Kind::Failed;
  std::string name;  // Connected: the first connected interface
};

// The look over a list_interfaces() list. An empty list is a failed
// enumeration, not a lost network: every network namespace has a loopback.
LinkProbe probe_from_list(const InterfaceList& list);

// What the watcher keeps between batches: the last answer that was read.
// It starts as "not connected", so the first look is never a loss.
struct WatchState {
  bool connected = false;
  std::string name;  // the interface last seen connected
};

enum class Edge { None, Loss, Return };

// Moves `state` to what `probe` saw and says whether that was the loss of
// the last connected interface or a return. A failed look changes nothing.
Edge advance(WatchState& state, const LinkProbe& probe);

// Who holds the pass lock. No holder and no error: no pass runs (a missing
// lock file too).
struct PassLock {
  pid_t holder = 0;
  int error = 0;       // errno when the lock file or the lock table could not be read
  std::string failed;  // the path that could not be read
};

// How a wait for link and address changes ended.
struct Wake {
  enum class Kind {
    Changes,   // one report or more, all taken off the socket
    Overflow,  // the kernel dropped reports (ENOBUFS): what changed is unknown
    Failed,    // the socket cannot be read (`error`)
  };
  Kind kind = Kind::Failed;
  int error = 0;
};

// Everything the watcher needs of the world, so that its loop runs on fakes.
struct WatchSystem {
  virtual ~WatchSystem() = default;
  // Subscribes to the kernel's link and address changes: 0 or errno.
  virtual int subscribe() = 0;
  // Blocks until the kernel reports changes, then takes every report that
  // is already queued, so that one batch gets one look.
  virtual Wake wait_for_changes() = 0;
  virtual LinkProbe probe() = 0;
  virtual PassLock pass_lock() = 0;
  virtual void say(std::string_view line) = 0;       // standard output
  virtual void complain(std::string_view line) = 0;  // standard error
};

inline constexpr std::string_view kPassUnit = "orvelta-network-vuzovur.service";
inline constexpr int kExitWatchFailed = 1;

// One batch handled: a fresh look, and on a loss either the running pass
// named or `systemctl start --no-block` of the pass's unit. A lock that
// cannot be read starts the pass all the same: a second pass only says who
// runs and does nothing.
void react(WatchState& state, WatchSystem& system, CommandRunner& runner);

// The watcher: subscribe, a first look (which sets the state and starts
// nothing), then one reaction per batch until the changes cannot be read.
// Returns the exit status; it returns only on a failure.
int run_watch(WatchSystem& system, CommandRunner& runner);

}  // namespace orvelta
