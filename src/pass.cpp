#include "pass.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "drivers.h"
#include "logging.h"
#include "os_error.h"

namespace orvelta {
namespace {

int fatal(System& system, const FatalStop& stop) {
  system.write_stderr(stop.message + "\n");
  return kExitFatal;
}

struct Pause {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

void pause(System& system, const Pause& length) {
  // A pause of zero does not sleep at all.
  if (length.seconds == 0 && length.nanoseconds == 0)
    return;
  system.sleep(length.seconds, length.nanoseconds);
}

bool probe(System& system, LastLook& look) {
  look.interfaces = system.list_interfaces(IndexLookup::No);
  if (!probe_connected_interface(look.interfaces)) {
    look.connected.clear();
    return false;
  }
  // The one the probe named: the first connected one in list order.
  look.connected = std::find_if(look.interfaces.begin(), look.interfaces.end(), is_connected)->name;
  return true;
}

}  // namespace

std::uint8_t parse_reboot_counter(std::string_view content) {
  if (!content.empty() && content.front() == '+')
    content.remove_prefix(1);
  if (content.empty())
    return 0;
  unsigned value = 0;
  for (const char c : content) {
    if (c < '0' || c > '9')
      return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255)
      return 0;
  }
  return static_cast<std::uint8_t>(value);
}

std::string counter_path(const Paths& paths) {
  return join_path(paths.data_directory, paths.counter_file_name);
}

std::uint8_t read_reboot_counter(System& system, const Paths& paths) {
  const std::optional<std::string> content = system.read_file(counter_path(paths));
  return content ? parse_reboot_counter(*content) : 0;
}

std::optional<FatalStop> store_reboot_counter(System& system, const Paths& paths,
                                              std::uint8_t count) {
  const ReplaceResult replaced = system.replace_file(counter_path(paths), std::to_string(count));
  switch (replaced.failed) {
    case ReplaceStep::Create:
    // A counter path that cannot be replaced (a directory, a mount point, an
    // immutable file) would never hold a count: every later pass would read
    // 0 and reboot again. It stops like a counter file that cannot be made.
    case ReplaceStep::Rename:
      return FatalStop{"Failed to create reboots file: " + os_error_long(replaced.error)};
    case ReplaceStep::Write:          // the old count stays; the reboot still runs
    case ReplaceStep::SyncDirectory:  // the new count is in place
    case ReplaceStep::None:
      break;
  }
  return std::nullopt;
}

RebootResult reboot_step(System& system, const Paths& paths, bool reboot, std::uint8_t reboottries,
                         const std::function<void()>& before_reboot) {
  if (!reboot) {
    logging::info("Not rebooting since reboot option was not enabled");
    return {};
  }
  const std::uint8_t count = read_reboot_counter(system, paths);
  // Only equality stops: a count above the limit still goes on to an attempt.
  if (count == reboottries) {
    logging::info("Already tried maximum number of reboots ({}), not trying again", reboottries);
    return {false, true, std::nullopt};
  }
  logging::info("Attempting to reboot ({}/{})", static_cast<std::uint8_t>(count + 1), reboottries);
  if (const int err = system.create_directories(paths.data_directory); err != 0) {
    return {false, false, FatalStop{"Failed to create data directory: " + os_error_long(err)}};
  }
  // Read again: the stored value follows the file as it is now.
  const auto next = static_cast<std::uint8_t>(read_reboot_counter(system, paths) + 1);
  if (auto stop = store_reboot_counter(system, paths, next))
    return {false, false, std::move(stop)};
  if (before_reboot)
    before_reboot();
  const CommandOutcome outcome = system.commands().run_status("reboot", {});
  if (outcome.success()) {
    logging::info(" - Rebooting");
    return {true, false, std::nullopt};
  }
  logging::warn(" - Failed to reboot!");
  return {};
}

void reset_reboot_counter(System& system, const Paths& paths) {
  system.remove_file(counter_path(paths));
}

void restart_services(CommandRunner& runner) {
  logging::info("Restarting services that may depend on the interface");
  for (const std::string_view service : kDependentServices) {
    const std::string name(service);
    logging::info("Restarting service: {}", name);
    const CommandOutcome outcome = runner.run_status("service", {name, "restart"});
    switch (outcome.kind) {
      case CommandOutcome::Kind::SystemError:
        logging::warn(" - Failed to restart service {}: {}", name,
                      [&] { return os_error_short(outcome.error); });
        break;
      case CommandOutcome::Kind::Exited:
        if (outcome.exit_code == 0) {
          logging::info(" - Service {} restarted successfully", name);
        } else {
          logging::warn(" - Attempt to restart service {} returned error code Some({})", name,
                        outcome.exit_code);
        }
        break;
      case CommandOutcome::Kind::Signaled:
        logging::warn(" - Attempt to restart service {} returned error code None", name);
        break;
    }
  }
}

std::vector<AdapterReport> reloaded_adapters(System& system, const Paths& paths,
                                             const InterfaceList& interfaces) {
  std::vector<AdapterReport> adapters;
  for (const Interface& interface : interfaces) {
    // A virtual interface has no device, so no file and no driver.
    const std::optional<std::string> uevent = system.read_file(
        join_path(join_path(paths.net_class_directory, interface.name), "device/uevent"));
    if (!uevent)
      continue;
    const std::string_view driver = uevent_driver(*uevent);
    if (reloaded_module(driver).empty())
      continue;
    adapters.push_back(
        {interface.name, std::string(driver), has_carrier(interface), !interface.networks.empty()});
  }
  return adapters;
}

void write_metrics(System& system, const Paths& paths, const Instant& start, PassOutcome outcome,
                   std::uint32_t repair_cycles, const LastLook& look) {
  const Instant end = system.now();
  const PassReport report{outcome,
                          repair_cycles,
                          end.wall_seconds,
                          end.monotonic_seconds - start.monotonic_seconds,
                          read_reboot_counter(system, paths),
                          look.connected,
                          reloaded_adapters(system, paths, look.interfaces)};
  const std::string path = join_path(paths.metrics_directory, paths.metrics_file_name);
  const ReplaceResult written = system.replace_file(path, metrics_text(report));
  // A textfile in place whose directory was not flushed is still read.
  if (written.failed != ReplaceStep::None && written.failed != ReplaceStep::SyncDirectory) {
    logging::warn("Failed to write the node exporter textfile {}: {}", path,
                  [&] { return os_error_short(written.error); });
  }
}

namespace {

// How the steps of a pass ended.
struct PassEnd {
  PassOutcome outcome = PassOutcome::FatalStop;
  std::optional<FatalStop> fatal;
};

PassEnd stop(FatalStop stop) {
  return {PassOutcome::FatalStop, std::move(stop)};
}

PassEnd pass_steps(System& system, const Paths& paths, const LockResult& lock,
                   std::uint32_t& cycles, LastLook& look,
                   const std::function<void()>& before_reboot) {
  ConfigLoad load = system.load_config(paths.config_file);
  if (load.open_error != 0)
    return stop({config_open_failure(load.open_error)});
  if (const auto* error = std::get_if<ConfigError>(&load.result))
    return stop({config_read_failure(*error)});
  const Config config = std::get<Config>(load.result);

  if (const std::string refusal = system.setup_logging(paths.log_directory, paths.log_file_name);
      !refusal.empty()) {
    return stop({"Failed to install the logger: " + refusal});
  }

  logging::info(kBanner);
  if (lock.state == LockState::Failed) {
    logging::warn("Failed to take the pass lock {}: {}; running without it",
                  join_path(paths.data_directory, paths.lock_file_name),
                  [&] { return os_error_short(lock.error); });
  }
  if (config.reboot) {
    logging::info("Reboot option enabled; will reboot if we can't fix the network");
  }
  const Pause pause_length{config.sleeptime / 1000,
                           static_cast<std::uint32_t>(config.sleeptime % 1000 * 1000000)};
  // Unsigned 64-bit on purpose: the product wraps like the announced figure always has.
  const std::uint64_t announced_seconds =
      config.sleeptime * static_cast<std::uint64_t>(config.initialwaittries) / 1000;
  logging::info("Will attempt to detect a connected network interface for {} seconds",
                announced_seconds);

  for (std::uint8_t waits_left = config.initialwaittries; waits_left > 0; --waits_left) {
    if (probe(system, look)) {
      logging::info("Detected connected network interface on load");
      return {PassOutcome::ConnectedOnLoad, std::nullopt};
    }
    pause(system, pause_length);
  }

  PassOutcome outcome = PassOutcome::Repaired;
  std::uint8_t cycle = 0;
  bool restarted = false;
  if (!probe(system, look)) {
    logging::info("No connected network interface detected after {} seconds, will try to repair",
                  announced_seconds);
    while (cycle < config.reloadtries) {
      if (probe(system, look)) {
        logging::info("Detected a connected network interface after fix!");
        restart_services(system.commands());
        restarted = true;
        break;
      }
      log_interface_listing(system.list_interfaces(IndexLookup::Yes));
      ++cycle;
      cycles = cycle;
      logging::info("No network interface detected, attempting to reload drivers ({}/{})", cycle,
                    config.reloadtries);
      if (auto failure = reload_drivers(system.commands(), system.stop_signals()))
        return stop({failure->message});
      pause(system, pause_length);
    }
  }

  if (!probe(system, look)) {
    logging::info("Network interface still not detected");
    RebootResult reboot =
        reboot_step(system, paths, config.reboot, config.reboottries, before_reboot);
    if (reboot.fatal)
      return stop(std::move(*reboot.fatal));
    if (reboot.started)
      return {PassOutcome::RebootStarted, std::nullopt};
    outcome = !config.reboot         ? PassOutcome::NotRepaired
              : reboot.limit_reached ? PassOutcome::RebootLimitReached
                                     : PassOutcome::RebootFailed;
  } else if (cycle > 0 && !restarted) {
    // The last cycle's reload brought the link back, so no cycle's probe saw
    // it: the VPN client may have given up while the link was missing, just
    // as after a repair that a cycle saw.
    logging::info("Detected a connected network interface after fix!");
    restart_services(system.commands());
  }

  reset_reboot_counter(system, paths);
  return {outcome, std::nullopt};
}

}  // namespace

LockResult lock_pass(System& system, const Paths& paths) {
  const std::string path = join_path(paths.data_directory, paths.lock_file_name);
  LockResult lock = system.lock_pass(path);
  if (lock.state == LockState::Failed && lock.error == ENOENT) {
    if (const int err = system.create_directories(paths.data_directory); err != 0)
      return {LockState::Failed, err, 0};
    lock = system.lock_pass(path);
  }
  return lock;
}

int run_pass(System& system, const Paths& paths) {
  // Before anything is written: a second pass would reload the drivers in
  // between the first one's unload and load, store the counter and reboot
  // twice, and roll the same log.
  const LockResult lock = lock_pass(system, paths);
  if (lock.state == LockState::Busy) {
    const std::string holder = lock.holder > 0 ? std::to_string(lock.holder) : "unknown";
    system.write_stderr("orvelta-network-vuzovur: another pass is running (PID " + holder +
                        "); this one does nothing\n");
    return kExitOk;
  }
  // No node exporter here: no clock is read and nothing is built or said.
  const bool report = system.directory_exists(paths.metrics_directory);
  const Instant start = report ? system.now() : Instant{};
  std::uint32_t cycles = 0;
  LastLook look;
  // A reboot ends the pass for good: the textfile says so before it starts.
  const auto before_reboot = [&] {
    if (report)
      write_metrics(system, paths, start, PassOutcome::RebootStarted, cycles, look);
  };
  const PassEnd end = pass_steps(system, paths, lock, cycles, look, before_reboot);
  if (report && end.outcome != PassOutcome::RebootStarted)
    write_metrics(system, paths, start, end.outcome, cycles, look);
  if (end.fatal)
    return fatal(system, *end.fatal);
  return kExitOk;
}

}  // namespace orvelta
