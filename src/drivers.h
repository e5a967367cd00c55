// Driver reload: unload and load the kernel modules of the supported adapters.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "process.h"

namespace orvelta {

inline constexpr std::array<std::string_view, 4> kModules = {"alx", "e1000e", "r8125", "iwlmvm"};

// A driver tool that could not be run: the reload cannot go on, and the
// caller stops the program with `message` ("<failure text>: <error>").
struct ToolFailure {
  std::string message;
};

struct UnloadResult {
  bool unloaded = false;
  std::optional<ToolFailure> failure;
};

// Runs "rmmod <name>"; true on exit code 0. A tool that cannot be run is a failure.
UnloadResult unload_module(CommandRunner& runner, const std::string& name);

// Runs "modprobe <name>". A tool that cannot be run is a failure.
std::optional<ToolFailure> load_module(CommandRunner& runner, const std::string& name);

// Every module in order; a module is loaded only after its unload succeeded.
std::optional<ToolFailure> reload_drivers(CommandRunner& runner);

}  // namespace orvelta
