#include "drivers.h"

#include "logging.h"
#include "os_error.h"

namespace orvelta {
namespace {

// Result of one tool run: fatal when it could not be started, waited for, or
// its output could not be collected.
struct ToolRun {
  bool success = false;
  std::optional<FatalStop> fatal;
};

ToolRun run_tool(CommandRunner& runner, const std::string& tool, const std::string& name) {
  const CapturedOutput captured = runner.run_capture(tool, {name});
  if (captured.outcome.kind == CommandOutcome::Kind::SystemError) {
    return {false, FatalStop{"Failed to execute process: " + os_error_short(captured.outcome.error)}};
  }
  if (captured.read_error != 0) {
    return {false, FatalStop{"Failed to collect the output of " + tool + ": " +
                             os_error_short(captured.read_error)}};
  }
  return {captured.outcome.success(), std::nullopt};
}

}  // namespace

UnloadResult unload_module(CommandRunner& runner, const std::string& name) {
  ToolRun run = run_tool(runner, "rmmod", name);
  if (run.fatal) return {false, std::move(run.fatal)};
  if (run.success) {
    LOG_INFO("Unloaded [" + name + "].");
  } else {
    LOG_WARN("Failed to unload [" + name + "]");
  }
  return {run.success, std::nullopt};
}

std::optional<FatalStop> load_module(CommandRunner& runner, const std::string& name) {
  ToolRun run = run_tool(runner, "modprobe", name);
  if (run.fatal) return run.fatal;
  if (run.success) {
    LOG_INFO("Loaded [" + name + "].");
  } else {
    LOG_WARN("Failed to Load [" + name + "]");
  }
  return std::nullopt;
}

std::optional<FatalStop> reload_drivers(CommandRunner& runner) {
  for (const std::string_view module : kModules) {
    const std::string name(module);
    UnloadResult unload = unload_module(runner, name);
    if (unload.fatal) return unload.fatal;
    if (!unload.unloaded) continue;
    if (auto fatal = load_module(runner, name)) return fatal;
  }
  return std::nullopt;
}

}  // namespace orvelta
