/*
 * Reloads kernel modules by running rmmod and then modprobe for each entry of kModules, with stops
 * held around each pair. Both tools go through run_tool, which separates a tool that could not be
 * run or read from one that ran and reported failure. The first kind travels up as a ToolFailure
 * and ends the whole reload; the second is logged as a warning, and the loop goes on to the next
 * module.
 */
#include "drivers.h"

#include "logging.h"
#include "os_error.h"

namespace orvelta {
namespace {

// Result of one tool run: a failure when it could not be started, waited
// for, or its output could not be collected.
struct ToolRun {
  bool success = false;
  std::optional<ToolFailure> failure;
};

ToolRun run_tool(CommandRunner& runner, const std::string& tool, const std::string& name) {
  const CapturedOutput captured = runner.run_capture(tool, {name});
  if (captured.outcome.kind == CommandOutcome::Kind::SystemError) {
    return {false,
            ToolFailure{"Failed to execute process: " + os_error_short(captured.outcome.error)}};
  }
  // Tested before the exit status, so an rmmod that exited 0 but whose output was lost still ends
  // the reload, with no "Unloaded" record.
  if (captured.read_error != 0) {
    return {false, ToolFailure{"Failed to collect the output of " + tool + ": " +
                               os_error_short(captured.read_error)}};
  }
  return {captured.outcome.success(), std::nullopt};
}

// Holds stops for the length of a scope.
class HeldStops {
 public:
  explicit HeldStops(StopSignals& stops) : stops_(stops) { stops_.hold(); }
  ~HeldStops() { stops_.release(); }
  HeldStops(const HeldStops&) = delete;
  HeldStops& operator=(const HeldStops&) = delete;

 private:
  StopSignals& stops_;
};

}  // namespace

UnloadResult unload_module(CommandRunner& runner, const std::string& name) {
  ToolRun run = run_tool(runner, "rmmod", name);
  if (run.failure)
    return {false, std::move(run.failure)};
  if (run.success) {
    logging::info("Unloaded [{}].", name);
  } else {
    logging::warn("Failed to unload [{}]", name);
  }
  return {run.success, std::nullopt};
}

std::optional<ToolFailure> load_module(CommandRunner& runner, const std::string& name) {
  ToolRun run = run_tool(runner, "modprobe", name);
  if (run.failure)
    return run.failure;
  if (run.success) {
    logging::info("Loaded [{}].", name);
  } else {
    logging::warn("Failed to Load [{}]", name);
  }
  return std::nullopt;
}

std::optional<ToolFailure> reload_drivers(CommandRunner& runner, StopSignals& stops) {
  for (const std::string_view module : kModules) {
    const std::string name(module);
    // Scoped to the loop body: the destructor releases on the continue and on both early returns,
    // and a held stop can take effect between two modules.
    const HeldStops held(stops);
    UnloadResult unload = unload_module(runner, name);
    if (unload.failure)
      return unload.failure;
    if (!unload.unloaded)
      continue;
    if (auto failure = load_module(runner, name))
      return failure;
  }
  return std::nullopt;
}

}  // namespace orvelta
