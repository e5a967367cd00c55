// The real outside world of the pass: the configuration file, the logger,
// the kernel's interface list, real commands, real sleeps and real files.
#pragma once

#include "pass.h"
#include "process.h"

namespace orvelta {

class RealSystem final : public System {
 public:
  ConfigLoad load_config(const std::string& path) override;
  std::string setup_logging(const std::string& directory, const std::string& file_name) override;
  InterfaceList list_interfaces(IndexLookup lookup) override;
  CommandRunner& commands() override { return runner_; }
  void sleep(std::uint64_t seconds, std::uint32_t nanoseconds) override;
  std::optional<std::string> read_file(const std::string& path) override;
  int create_directories(const std::string& path) override;
  int write_file(const std::string& path, std::string_view content) override;
  void remove_file(const std::string& path) override;
  void write_stderr(std::string_view text) override;

 private:
  SystemCommandRunner runner_;
};

}  // namespace orvelta
