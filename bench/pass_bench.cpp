// Produces bench/RESULTS.md's `pass_bench` rows: the program's own work in one pass, without
// process start-up, kernel enumeration or child processes: run_pass over a System whose interface
// list is fixed and whose commands succeed at once, with the real logger writing to a file and to
// standard output (sent to /dev/null while it runs). The kernel side of a probe,
// probe_connected_interface on a fresh list, is measured at the end.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "installed_paths.h"
#include "interfaces.h"
#include "logging.h"
#include "pass.h"

namespace {

const orvelta::Paths kPaths = orvelta::installed_paths();

using orvelta::CapturedOutput;
using orvelta::CommandOutcome;
using orvelta::Config;
using orvelta::ConfigLoad;
using orvelta::Interface;
using orvelta::InterfaceList;
using orvelta::IpNetwork;

// Every command ends at once with exit code 0 and prints nothing.
struct InstantRunner : orvelta::CommandRunner {
  CommandOutcome run_status(const std::string&, const std::vector<std::string>&) override {
    ++commands;
    return {CommandOutcome::Kind::Exited, 0, 0, 0};
  }
  CapturedOutput run_capture(const std::string&, const std::vector<std::string>&) override {
    ++commands;
    CapturedOutput captured;
    captured.outcome = {CommandOutcome::Kind::Exited, 0, 0, 0};
    return captured;
  }
  long commands = 0;
};

// Stops are held around each driver reload; here there is nothing to hold.
struct NoStops : orvelta::StopSignals {
  void hold() override {}
  void release() override {}
};

struct FixedSystem : orvelta::System {
  orvelta::LockResult lock_pass(const std::string&) override {
    return {orvelta::LockState::Taken, 0, 0};
  }
  ConfigLoad load_config(const std::string&) override { return {0, config}; }
  // Installed once, outside the timed loop.
  std::string setup_logging(const std::string&, const std::string&) override { return {}; }
  InterfaceList list_interfaces(orvelta::IndexLookup) override { return interfaces; }
  orvelta::CommandRunner& commands() override { return runner; }
  orvelta::StopSignals& stop_signals() override { return stops; }
  void sleep(std::uint64_t, std::uint32_t) override {}
  std::optional<std::string> read_file(const std::string&) override { return std::nullopt; }
  int create_directories(const std::string&) override { return 0; }
  orvelta::ReplaceResult replace_file(const std::string&, std::string_view) override { return {}; }
  bool directory_exists(const std::string&) override { return false; }
  orvelta::Instant now() override { return {}; }
  void remove_file(const std::string&) override {}
  void write_stderr(std::string_view) override {}

  Config config;
  InterfaceList interfaces;
  InstantRunner runner;
  NoStops stops;
};

Interface loopback() {
  Interface lo;
  lo.name = "lo";
  lo.index = 1;
  lo.flags = 0x10049;
  lo.mac = std::array<std::uint8_t, 6>{};
  IpNetwork v4;
  v4.address = {127, 0, 0, 1};
  v4.prefix_len = 8;
  lo.networks.push_back(v4);
  IpNetwork v6;
  v6.family = orvelta::IpFamily::V6;
  v6.address[15] = 1;
  v6.prefix_len = 128;
  lo.networks.push_back(v6);
  return lo;
}

Interface uplink() {
  Interface eth0;
  eth0.name = "eth0";
  eth0.index = 2;
  eth0.flags = 0x11043;
  eth0.mac = std::array<std::uint8_t, 6>{0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  IpNetwork v4;
  v4.address = {192, 0, 2, 10};
  v4.prefix_len = 24;
  eth0.networks.push_back(v4);
  return eth0;
}

// The program's logger for the length of one benchmark: the rolling file in
// a scratch directory and standard output on /dev/null.
class Logger {
 public:
  explicit Logger(orvelta::logging::Level level) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pass_bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
      directory_ = pattern;
    saved_stdout_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    orvelta::logging::uninstall_for_testing();
    std::vector<orvelta::logging::NamedAppender> appenders;
    appenders.emplace_back("stdout", orvelta::logging::make_console_appender());
    orvelta::logging::FileAppenderSettings settings;
    settings.path = directory_ + "/pass.log";
    orvelta::logging::FileAppenderResult file =
        orvelta::logging::make_file_appender(std::move(settings));
    ok_ = !directory_.empty() && file.appender != nullptr;
    if (file.appender != nullptr)
      appenders.emplace_back("file", std::move(file.appender));
    orvelta::logging::install(std::move(appenders), level);
  }
  ~Logger() {
    orvelta::logging::uninstall_for_testing();
    ::dup2(saved_stdout_, STDOUT_FILENO);
    ::close(saved_stdout_);
    std::error_code ignored;
    if (!directory_.empty())
      std::filesystem::remove_all(directory_, ignored);
  }
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool ok() const { return ok_; }

 private:
  std::string directory_;
  int saved_stdout_ = -1;
  bool ok_ = false;
};

// Passes over `interfaces` with `config`, the logger at `level`.
void run_passes(benchmark::State& state, orvelta::logging::Level level, const Config& config,
                orvelta::InterfaceList interfaces) {
  Logger logger(level);
  if (!logger.ok()) {
    state.SkipWithError("cannot make the log file");
    return;
  }
  FixedSystem system;
  system.config = config;
  system.interfaces = std::move(interfaces);
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvelta::run_pass(system, kPaths));
  }
  state.counters["commands"] = benchmark::Counter(static_cast<double>(system.runner.commands) /
                                                  static_cast<double>(state.iterations()));
}

// The first probe finds eth0: banner, reboot notice, wait notice, found,
// detected. Five records, no command.
void BM_ConnectedPass(benchmark::State& state) {
  run_passes(state, orvelta::logging::Level::Info, Config{3, 5, 10, 0, true},
             {loopback(), uplink()});
}
BENCHMARK(BM_ConnectedPass)->Unit(benchmark::kMicrosecond);

// No connection: one repair cycle (listing, reload of four modules: eight
// commands), the final check, no reboot. 18 records.
void BM_RepairPass(benchmark::State& state) {
  run_passes(state, orvelta::logging::Level::Info, Config{1, 1, 0, 0, false}, {loopback()});
}
BENCHMARK(BM_RepairPass)->Unit(benchmark::kMicrosecond);

// The same pass with every record below the threshold: the sequence's own
// logic, and the price of a disabled record.
void BM_RepairPassLogOff(benchmark::State& state) {
  run_passes(state, orvelta::logging::Level::Off, Config{1, 1, 0, 0, false}, {loopback()});
}
BENCHMARK(BM_RepairPassLogOff)->Unit(benchmark::kMicrosecond);

// One probe as a pass makes it: a fresh list from the kernel, the walk and
// its one record (the record is dropped here: no logger is installed).
void BM_ProbeFresh(benchmark::State& state) {
  orvelta::logging::uninstall_for_testing();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        orvelta::probe_connected_interface(orvelta::list_interfaces(orvelta::IndexLookup::No)));
  }
}
BENCHMARK(BM_ProbeFresh)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
