// Driver reload: unload and load the kernel modules of the supported adapters.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "process.h"

namespace orvelta {

// The modules a repair reloads, in order. The tests take theirs from here;
// the texts that name them (--help, the man page, the README, the package's
// description) are held to it by the docs check (tests/docs_test.sh).
inline constexpr auto kModules =
    std::to_array<std::string_view>({"alx", "e1000e", "r8125", "iwlmvm"});

// The module a repair reloads for an adapter whose driver sysfs names
// `driver`; empty when it reloads none. iwlmvm's adapters show "iwlwifi":
// iwlmvm sits below it and never drives an adapter itself.
constexpr std::string_view reloaded_module(std::string_view driver) {
  if (driver == "iwlwifi")
    return "iwlmvm";
  for (const std::string_view module : kModules) {
    if (module == driver && module != "iwlmvm")
      return module;
  }
  return {};
}

// The value of the DRIVER= line of a sysfs uevent file (a device's
// device/uevent); "" without one.
constexpr std::string_view uevent_driver(std::string_view uevent) {
  constexpr std::string_view kKey = "DRIVER=";
  while (!uevent.empty()) {
    const std::size_t end = uevent.find('\n');
    const std::string_view line = uevent.substr(0, end);
    if (line.substr(0, kKey.size()) == kKey)
      return line.substr(kKey.size());
    if (end == std::string_view::npos)
      break;
    uevent.remove_prefix(end + 1);
  }
  return {};
}

// A driver tool that could not be run: the reload cannot go on, and the
// caller stops the program with `message` ("<failure text>: <error>").
struct ToolFailure {
  std::string message;
};

struct UnloadResult {
  bool unloaded = false;
  std::optional<ToolFailure> failure;
};

// Holds stop requests back while a driver is out. A stop (systemd's
// SIGTERM at a timeout or `systemctl stop`) between an unload and its load
// would leave the adapter without a driver, and the next pass could not
// repair that: an unload that fails skips its load. The real one blocks
// SIGTERM, SIGINT, SIGHUP and SIGQUIT; a stop that came meanwhile takes its
// default action at release.
struct StopSignals {
  virtual ~StopSignals() = default;
  virtual void hold() = 0;
  virtual void release() = 0;
};

// Runs "rmmod <name>"; true on exit code 0. A tool that cannot be run is a failure.
UnloadResult unload_module(CommandRunner& runner, const std::string& name);

// Runs "modprobe <name>". A tool that cannot be run is a failure.
std::optional<ToolFailure> load_module(CommandRunner& runner, const std::string& name);

// Every module in order; a module is loaded only after its unload succeeded.
// Stops are held from each unload until its load has ended, or until the
// unload failed and no load follows.
std::optional<ToolFailure> reload_drivers(CommandRunner& runner, StopSignals& stops);

}  // namespace orvelta
