// Driver reload: unload and load the kernel modules of the supported adapters.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "process.h"

namespace orvelta {

inline constexpr std::array<std::string_view, 4> kModules = {"alx", "e1000e", "r8125", "iwlmvm"};

// A stop of the whole program: `message` goes to standard error, exit 101.
struct FatalStop {
  std::string message;  // "<failure text>: <error description>"
};

struct UnloadResult {
  bool unloaded = false;
  std::optional<FatalStop> fatal;
};

// Runs "rmmod <name>"; true on exit code 0. A tool that cannot start is fatal.
UnloadResult unload_module(CommandRunner& runner, const std::string& name);

// Runs "modprobe <name>". A tool that cannot start is fatal.
std::optional<FatalStop> load_module(CommandRunner& runner, const std::string& name);

// Every module in order; a module is loaded only after its unload succeeded.
std::optional<FatalStop> reload_drivers(CommandRunner& runner);

}  // namespace orvelta
