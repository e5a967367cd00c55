#include "link_watch.h"

#include <string>
#include <vector>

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

}  // namespace

LinkProbe probe_from_list(const InterfaceList& list) {
  if (list.empty())
    return {LinkProbe::Kind::Failed, {}};
  for (const Interface& interface : list) {
    if (is_connected(interface))
      return {LinkProbe::Kind::Connected, interface.name};
  }
  return {LinkProbe::Kind::Disconnected, {}};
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

void react(WatchState& state, WatchSystem& system, CommandRunner& runner) {
  const LinkProbe probe = system.probe();
  if (probe.kind == LinkProbe::Kind::Failed) {
    system.complain("Cannot list the network interfaces; the next change looks again");
    return;
  }
  const std::string last = state.name;
  const Edge edge = advance(state, probe);
  // One line per return too: the journal then shows each outage whole, and
  // when the watcher saw the link back.
  if (edge == Edge::Return)
    system.say("Connected: " + state.name);
  if (edge != Edge::Loss)
    return;
  const PassLock lock = system.pass_lock();
  if (lock.error == 0 && lock.holder != 0) {
    system.say(lost_text(last) + "; a pass is running (PID " + std::to_string(lock.holder) +
               "), none started");
    return;
  }
  if (lock.error != 0) {
    system.complain("Cannot read " + lock.failed + ": " + os_error_short(lock.error) +
                    "; starting a pass all the same");
  }
  const std::string unit(kPassUnit);
  const CommandOutcome outcome = runner.run_status("systemctl", {"start", "--no-block", unit});
  if (outcome.success()) {
    system.say(lost_text(last) + ": started " + unit);
  } else {
    system.complain(lost_text(last) + ": systemctl start --no-block " + unit + " " +
                    outcome_text(outcome));
  }
}

int run_watch(WatchSystem& system, CommandRunner& runner) {
  if (const int err = system.subscribe(); err != 0) {
    system.complain("Cannot subscribe to the kernel's link and address changes: " +
                    os_error_short(err));
    return kExitWatchFailed;
  }
  // Subscribed first: a change during the first look is reported after it.
  WatchState state;
  const LinkProbe first = system.probe();
  (void)advance(state, first);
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
    const Wake wake = system.wait_for_changes();
    if (wake.kind == Wake::Kind::Failed) {
      system.complain("Cannot read link and address changes: " + os_error_short(wake.error));
      return kExitWatchFailed;
    }
    if (wake.kind == Wake::Kind::Overflow)
      system.complain("The kernel dropped link and address changes (ENOBUFS); looking afresh");
    react(state, system, runner);
  }
}

}  // namespace orvelta
