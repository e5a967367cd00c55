#include "main.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <exception>

#include "file_io.h"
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
  if (length.seconds == 0 && length.nanoseconds == 0) return;
  system.sleep(length.seconds, length.nanoseconds);
}

bool probe(System& system) {
  return probe_connected_interface(system.list_interfaces());
}

class RealSystem final : public System {
 public:
  ConfigLoad load_config() override {
    const int fd = ::open(kConfigPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, ConfigError{}};
    return {0, read_config(fd)};
  }

  void setup_logging() override { logging::setup(kLogDirectory, kLogFileName); }

  InterfaceList list_interfaces() override { return orvelta::list_interfaces(); }

  CommandRunner& commands() override { return runner_; }

  void sleep(std::uint64_t seconds, std::uint32_t nanoseconds) override {
    // Sleep in slices that fit time_t; resume with the remainder after EINTR.
    constexpr std::uint64_t kMaxSlice = 1ULL << 30;
    while (seconds > 0 || nanoseconds > 0) {
      const std::uint64_t slice = seconds < kMaxSlice ? seconds : kMaxSlice;
      timespec request{static_cast<time_t>(slice), static_cast<long>(nanoseconds)};
      timespec remaining{};
      while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
      }
      seconds -= slice;
      nanoseconds = 0;
    }
  }

  std::optional<std::string> read_file(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return std::nullopt;
      }
      if (got == 0) break;
      content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
  }

  int create_directories(const std::string& path) override {
    if (path.empty()) return 0;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int err = errno;
    if (err != ENOENT) return is_directory(path) ? 0 : err;
    // Make the missing parents first, then try again.
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      const int parent_error = create_directories(path.substr(0, slash));
      if (parent_error != 0) return parent_error;
    }
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    err = errno;
    return is_directory(path) ? 0 : err;
  }

  int write_file(const std::string& path, std::string_view content) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    (void)write_all(fd, content);  // a failed write is not an error here
    ::close(fd);
    return 0;
  }

  void remove_file(const std::string& path) override { (void)::unlink(path.c_str()); }

  void write_stderr(std::string_view text) override { (void)write_all(STDERR_FILENO, text); }

 private:
  static bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }

  SystemCommandRunner runner_;
};

}  // namespace

std::uint8_t parse_reboot_counter(std::string_view content) {
  if (!content.empty() && content.front() == '+') content.remove_prefix(1);
  if (content.empty()) return 0;
  unsigned value = 0;
  for (const char c : content) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return 0;
  }
  return static_cast<std::uint8_t>(value);
}

std::uint8_t read_reboot_counter(System& system) {
  const std::optional<std::string> content = system.read_file(kCounterFile);
  return content ? parse_reboot_counter(*content) : 0;
}

RebootResult reboot_step(System& system, bool reboot, std::uint8_t reboottries) {
  if (!reboot) {
    LOG_INFO("Not rebooting since reboot option was not enabled");
    return {};
  }
  const std::uint8_t count = read_reboot_counter(system);
  // Only equality stops: a count above the limit still goes on to an attempt.
  if (count == reboottries) {
    LOG_INFO("Already tried maximum number of reboots (" + std::to_string(reboottries) +
             "), not trying again");
    return {};
  }
  LOG_INFO("Attempting to reboot (" + std::to_string(static_cast<std::uint8_t>(count + 1)) + "/" +
           std::to_string(reboottries) + ")");
  if (const int err = system.create_directories(kDataDirectory); err != 0) {
    return {false, FatalStop{"Failed to create data directory: " + os_error_long(err)}};
  }
  // Read again: the stored value follows the file as it is now.
  const auto next = static_cast<std::uint8_t>(read_reboot_counter(system) + 1);
  if (const int err = system.write_file(kCounterFile, std::to_string(next)); err != 0) {
    return {false, FatalStop{"Failed to create reboots file: " + os_error_long(err)}};
  }
  const CommandOutcome outcome = system.commands().run_status("reboot", {});
  if (outcome.success()) {
    LOG_INFO(" - Rebooting");
    return {true, std::nullopt};
  }
  LOG_WARN(" - Failed to reboot!");
  return {};
}

void reset_reboot_counter(System& system) {
  system.remove_file(kCounterFile);
}

void restart_services(CommandRunner& runner) {
  LOG_INFO("Restarting services that may depend on the interface");
  for (const std::string_view service : kDependentServices) {
    const std::string name(service);
    LOG_INFO("Restarting service: " + name);
    const CommandOutcome outcome = runner.run_status("service", {name, "restart"});
    switch (outcome.kind) {
      case CommandOutcome::Kind::SystemError:
        LOG_WARN(" - Failed to restart service " + name + ": " + os_error_short(outcome.error));
        break;
      case CommandOutcome::Kind::Exited:
        if (outcome.exit_code == 0) {
          LOG_INFO(" - Service " + name + " restarted successfully");
        } else {
          LOG_WARN(" - Attempt to restart service " + name + " returned error code Some(" +
                   std::to_string(outcome.exit_code) + ")");
        }
        break;
      case CommandOutcome::Kind::Signaled:
        LOG_WARN(" - Attempt to restart service " + name + " returned error code None");
        break;
    }
  }
}

int run_pass(System& system) {
  ConfigLoad load = system.load_config();
  if (load.open_error != 0) {
    return fatal(system, {"file should open read only: " + os_error_long(load.open_error)});
  }
  if (const auto* error = std::get_if<ConfigError>(&load.result)) {
    return fatal(system, {"unexpected error result reading the configuration: " +
                          describe_config_error(*error)});
  }
  const Config config = std::get<Config>(load.result);

  system.setup_logging();

  LOG_INFO(std::string(kBanner));
  if (config.reboot) {
    LOG_INFO("Reboot option enabled; will reboot if we can't fix the network");
  }
  const Pause pause_length{config.sleeptime / 1000,
                           static_cast<std::uint32_t>(config.sleeptime % 1000 * 1000000)};
  // Unsigned 64-bit on purpose: the product wraps like the announced figure always has.
  const std::uint64_t announced_seconds =
      config.sleeptime * static_cast<std::uint64_t>(config.initialwaittries) / 1000;
  LOG_INFO("Will attempt to detect a connected network interface for " +
           std::to_string(announced_seconds) + " seconds");

  for (std::uint8_t waits_left = config.initialwaittries; waits_left > 0; --waits_left) {
    if (probe(system)) {
      LOG_INFO("Detected connected network interface on load");
      return kExitOk;
    }
    pause(system, pause_length);
  }

  if (!probe(system)) {
    LOG_INFO("No connected network interface detected after " + std::to_string(announced_seconds) +
             " seconds, will try to repair");
    std::uint8_t cycle = 0;
    while (cycle < config.reloadtries) {
      if (probe(system)) {
        LOG_INFO("Detected a connected network interface after fix!");
        restart_services(system.commands());
        break;
      }
      log_interface_listing(system.list_interfaces());
      ++cycle;
      LOG_INFO("No network interface detected, attempting to reload drivers (" +
               std::to_string(cycle) + "/" + std::to_string(config.reloadtries) + ")");
      if (auto stop = reload_drivers(system.commands())) return fatal(system, *stop);
      pause(system, pause_length);
    }
  }

  if (!probe(system)) {
    LOG_INFO("Network interface still not detected");
    RebootResult reboot = reboot_step(system, config.reboot, config.reboottries);
    if (reboot.fatal) return fatal(system, *reboot.fatal);
    if (reboot.started) return kExitOk;
  }

  reset_reboot_counter(system);
  return kExitOk;
}

System& real_system() {
  static RealSystem system;
  return system;
}

int program_main() {
  // A write to a closed pipe must fail with EPIPE, not end the pass.
  (void)::signal(SIGPIPE, SIG_IGN);
  try {
    return run_pass(real_system());
  } catch (const std::exception& error) {
    // Out of memory, in practice: still a fatal stop with its status, not an abort.
    System& system = real_system();
    system.write_stderr("unexpected failure: ");
    system.write_stderr(error.what());
    system.write_stderr("\n");
    return kExitFatal;
  }
}

}  // namespace orvelta
