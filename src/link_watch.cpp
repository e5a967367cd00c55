#include "link_watch.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "drivers.h"
#include "metrics.h"
#include "os_error.h"
#include "version.h"

namespace orvelta {
namespace {

// The end of a systemctl run, for the line that reports its failure.
std::string outcome_text(const CommandOutcome& outcome) {
  switch (outcome.kind) {
    case CommandOutcome::Kind::SystemError:
      return "could not be run: " + os_error_short(outcome.error);
    case CommandOutcome::Kind::Exited:
      return "exited with code " + std::to_string(outcome.exit_code);
    case CommandOutcome::Kind::Signaled:
      return "was killed by signal " + std::to_string(outcome.signal);
  }
  return "ended";
}

std::string lost_text(const std::string& name) {
  return "No connected network interface any more (last: " + name + ")";
}

std::string carrier_lost_text(const std::vector<std::string>& adapters, const LinkProbe& probe) {
  std::string names;
  for (const std::string& adapter : adapters)
    names += (names.empty() ? "" : ", ") + adapter;
  return "No adapter has a carrier any more (last: " + names + "), but " + probe.name +
         " still counts as connected with " + probe.address + ": no pass started";
}

}  // namespace

LinkProbe probe_from_list(const InterfaceList& list, const DriverOf& driver_of) {
  LinkProbe probe;
  if (list.empty())
    return probe;
  probe.kind = LinkProbe::Kind::Disconnected;
  for (const Interface& interface : list) {
    if (probe.kind == LinkProbe::Kind::Disconnected && is_connected(interface)) {
      probe.kind = LinkProbe::Kind::Connected;
      probe.name = interface.name;
      probe.address = format_network(interface.networks.front());
    }
    // Only a link with a carrier costs a file read: most have none, or no device.
    if (has_carrier(interface) && !reloaded_module(driver_of(interface.name)).empty())
      probe.carriers.push_back(interface.name);
  }
  return probe;
}

Edge advance(WatchState& state, const LinkProbe& probe) {
  switch (probe.kind) {
    case LinkProbe::Kind::Failed:
      return Edge::None;
    case LinkProbe::Kind::Connected: {
      const bool returned = !state.connected;
      state.connected = true;
      state.name = probe.name;
      return returned ? Edge::Return : Edge::None;
    }
    case LinkProbe::Kind::Disconnected: {
      const bool lost = state.connected;
      state.connected = false;
      return lost ? Edge::Loss : Edge::None;
    }
  }
  return Edge::None;
}

std::vector<std::string> advance_carriers(WatchState& state, const LinkProbe& probe) {
  if (probe.kind == LinkProbe::Kind::Failed)
    return {};
  std::vector<std::string> had = std::move(state.carriers);
  state.carriers = probe.carriers;
  // A loss of the network as well is the ordinary loss, and a pass follows.
  if (had.empty() || !probe.carriers.empty() || probe.kind != LinkProbe::Kind::Connected)
    return {};
  return had;
}

namespace {

constexpr std::int64_t kNoLimit = -1;

// What the loop keeps besides the link's state: the start in flight, and the
// outage it serves.
struct Watcher {
  explicit Watcher(WatchSystem& world) : system(world) {}

  WatchSystem& system;
  WatchState state;
  std::string last;  // the interface whose loss began the outage
  // The `systemctl start` in flight.
  bool running = false;
  bool killed = false;  // at its time limit
  std::int64_t deadline = 0;
  bool again = false;  // a new loss came while it ran
  std::string again_last;
  // The outage: a loss not yet served by a started or running pass.
  bool outage = false;
  unsigned tries = 0;
  bool failure_said = false;
  std::optional<std::int64_t> retry_at;
  // The textfile's times, and whether its last write failed (said once).
  WatchReport report;
  bool textfile_failed = false;
};

// The textfile anew. A missing directory is a box without a node exporter:
// nothing to say. A directory flush that failed still left the file in place.
void write_report(Watcher& w) {
  const ReplaceResult written = w.system.write_textfile(watch_metrics_text(w.report));
  const bool no_exporter = written.failed == ReplaceStep::Create && written.error == ENOENT;
  if (written.failed == ReplaceStep::None || written.failed == ReplaceStep::SyncDirectory ||
      no_exporter) {
    if (w.textfile_failed && !no_exporter)
      w.system.say("The node exporter textfile " + w.system.textfile_path() + " is written again");
    w.textfile_failed = false;
    return;
  }
  if (!w.textfile_failed) {
    w.system.complain("Cannot write the node exporter textfile " + w.system.textfile_path() + ": " +
                      os_error_short(written.error) + "; trying again at the next loss");
  }
  w.textfile_failed = true;
}

void end_outage(Watcher& w) {
  w.outage = false;
  w.again = false;
  w.tries = 0;
  w.failure_said = false;
  w.retry_at.reset();
}

std::string start_failure_text(const CommandOutcome& outcome, bool killed) {
  if (killed) {
    return "did not end within " + std::to_string(kStartLimitMs / 1000) + " s and was killed";
  }
  return outcome_text(outcome);
}

void start_ended(Watcher& w, const CommandOutcome& outcome);

// Starts the pass's unit, or names the pass that already runs.
void start_pass(Watcher& w) {
  const PassLock lock = w.system.pass_lock();
  if (lock.error == 0 && lock.holder != 0) {
    w.system.say(lost_text(w.last) + "; a pass is running (PID " + std::to_string(lock.holder) +
                 "), none started");
    end_outage(w);
    return;
  }
  if (lock.error != 0 && w.tries == 0) {
    w.system.complain("Cannot read " + lock.failed + ": " + os_error_short(lock.error) +
                      "; starting a pass all the same");
  }
  ++w.tries;
  if (const int err = w.system.start("systemctl", {"start", "--no-block", std::string(kPassUnit)});
      err != 0) {
    CommandOutcome failed;
    failed.kind = CommandOutcome::Kind::SystemError;
    failed.error = err;
    start_ended(w, failed);
    return;
  }
  w.running = true;
  w.killed = false;
  w.deadline = w.system.now_ms() + kStartLimitMs;
}

void start_ended(Watcher& w, const CommandOutcome& outcome) {
  const bool killed = w.killed;
  w.running = false;
  w.killed = false;
  const std::string unit(kPassUnit);
  if (outcome.success()) {
    w.system.say(lost_text(w.last) + ": started " + unit +
                 (w.tries > 1 ? " (try " + std::to_string(w.tries) + ")" : ""));
    w.report.last_start_seconds = w.system.wall_seconds();
    write_report(w);
  } else if (!w.failure_said) {
    // Said once per outage; the tries after it are said only when one works.
    const bool retried = w.outage && !w.state.connected && !w.again;
    w.system.complain(lost_text(w.last) + ": systemctl start --no-block " + unit + " " +
                      start_failure_text(outcome, killed) +
                      (retried ? "; trying again after 5 s, 30 s, then every 2 min while no "
                                 "interface is connected"
                               : ""));
    w.failure_said = true;
  }
  if (w.state.connected) {
    end_outage(w);
    return;
  }
  if (w.again) {
    // The loss that came while this start ran is an outage of its own.
    end_outage(w);
    w.last = w.again_last;
    w.outage = true;
    start_pass(w);
    return;
  }
  if (outcome.success() || !w.outage) {
    end_outage(w);
    return;
  }
  const std::size_t step = std::min<std::size_t>(w.tries, kRetryDelaysMs.size()) - 1;
  w.retry_at = w.system.now_ms() + kRetryDelaysMs[step];
}

// One fresh look after a batch of changes (or when asked to by SIGHUP).
void look(Watcher& w, bool asked) {
  const LinkProbe probe = w.system.probe();
  if (probe.kind == LinkProbe::Kind::Failed) {
    w.system.complain("Cannot list the network interfaces; the next change looks again");
    return;
  }
  const std::string last = w.state.name;
  const Edge edge = advance(w.state, probe);
  const std::vector<std::string> carriers_lost = advance_carriers(w.state, probe);
  if (asked) {
    w.system.say(std::string("Looking again (SIGHUP): ") + (w.state.connected
                                                                ? "connected now: " + w.state.name
                                                                : "no connected interface now"));
  }
  // One line per return too: the journal then shows each outage whole, and
  // when the watcher saw the link back.
  if (edge == Edge::Return)
    w.system.say("Connected: " + w.state.name);
  if (!carriers_lost.empty())
    w.system.say(carrier_lost_text(carriers_lost, probe));
  if (edge == Edge::Return) {
    // A start still in flight keeps its count of tries for its own line.
    const unsigned tries = w.tries;
    const bool failure_said = w.failure_said;
    end_outage(w);
    if (w.running) {
      w.tries = tries;
      w.failure_said = failure_said;
    }
    return;
  }
  if (edge != Edge::Loss)
    return;
  w.report.last_loss_seconds = w.system.wall_seconds();
  if (w.running) {
    // Not lost: a new start follows the end of this one.
    w.again = true;
    w.again_last = last;
    w.system.say(lost_text(last) + "; the start before is still running, a new one follows it");
    write_report(w);
    return;
  }
  end_outage(w);
  w.last = last;
  w.outage = true;
  start_pass(w);
  write_report(w);
}

// The time limit of the start in flight, and the next try.
void on_time(Watcher& w) {
  const std::int64_t now = w.system.now_ms();
  if (w.running && !w.killed && now >= w.deadline) {
    w.killed = true;
    w.system.kill_start();
  }
  if (!w.running && w.retry_at && now >= *w.retry_at) {
    w.retry_at.reset();
    if (w.outage && !w.state.connected)
      start_pass(w);
  }
}

std::int64_t time_left(Watcher& w) {
  std::optional<std::int64_t> next;
  if (w.running && !w.killed)
    next = w.deadline;
  if (!w.running && w.retry_at)
    next = next ? std::min(*next, *w.retry_at) : *w.retry_at;
  if (!next)
    return kNoLimit;
  return std::max<std::int64_t>(0, *next - w.system.now_ms());
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace

int run_watch(WatchSystem& system) {
  if (const int err = system.subscribe(); err != 0) {
    system.complain("Cannot subscribe to the kernel's link and address changes: " +
                    os_error_short(err));
    return kExitWatchFailed;
  }
  // Subscribed first: a change during the first look is reported after it.
  Watcher w(system);
  const LinkProbe first = system.probe();
  (void)advance(w.state, first);
  (void)advance_carriers(w.state, first);
  std::string opening = "Orvelta Network Vuzovur watch, version " + std::string(kVersion) +
                        ", watching link and address changes; ";
  switch (first.kind) {
    case LinkProbe::Kind::Connected:
      opening += "connected now: " + first.name;
      break;
    case LinkProbe::Kind::Disconnected:
      opening += "no connected interface now (the timer's passes repair that)";
      break;
    case LinkProbe::Kind::Failed:
      opening += "the interfaces cannot be listed yet";
      break;
  }
  system.say(opening);
  for (;;) {
    const Wake wake = system.wait(time_left(w));
    switch (wake.kind) {
      case Wake::Kind::Failed:
        system.complain("Cannot read link and address changes: " + os_error_short(wake.error));
        return kExitWatchFailed;
      case Wake::Kind::Stop:
        system.say("Stopped by " + signal_name(wake.signal));
        return kExitWatchStopped;
      case Wake::Kind::Overflow:
        system.complain("The kernel dropped link and address changes (ENOBUFS); looking afresh");
        look(w, false);
        break;
      case Wake::Kind::Changes:
        look(w, false);
        break;
      case Wake::Kind::Look:
        look(w, true);
        break;
      case Wake::Kind::StartEnded:
        start_ended(w, wake.outcome);
        break;
      case Wake::Kind::Timeout:
        break;
    }
    on_time(w);
  }
}

}  // namespace orvelta
