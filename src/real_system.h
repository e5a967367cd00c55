// The real outside world of the pass: the configuration file, the logger,
// the kernel's interface list, real commands, real sleeps and real files.
#pragma once

#include <signal.h>

#include "drivers.h"
#include "pass.h"
#include "process.h"

namespace orvelta {

// Blocks SIGTERM, SIGINT, SIGHUP and SIGQUIT while held, with a mask, not a
// handler; release puts back the mask from before, and a stop that came
// meanwhile then ends the process with its default action. The children
// start with an empty mask all the same (the command runner).
class BlockedStopSignals final : public StopSignals {
 public:
  void hold() override;
  void release() override;

 private:
  sigset_t saved_{};
};

class RealSystem final : public System {
 public:
  LockResult lock_pass(const std::string& path) override;
  ConfigLoad load_config(const std::string& path) override;
  std::string setup_logging(const std::string& directory, const std::string& file_name) override;
  InterfaceList list_interfaces(IndexLookup lookup) override;
  CommandRunner& commands() override { return runner_; }
  StopSignals& stop_signals() override { return stops_; }
  void sleep(std::uint64_t seconds, std::uint32_t nanoseconds) override;
  std::optional<std::string> read_file(const std::string& path) override;
  int create_directories(const std::string& path) override;
  ReplaceResult replace_file(const std::string& path, std::string_view content) override;
  void remove_file(const std::string& path) override;
  bool directory_exists(const std::string& path) override;
  Instant now() override;
  void write_stderr(std::string_view text) override;

 private:
  SystemCommandRunner runner_;
  Fd pass_lock_;  // held until the process ends
  BlockedStopSignals stops_;
};

}  // namespace orvelta
