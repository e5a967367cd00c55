// The recovery pass: wait for a connected interface, repair by reloading
// drivers, restart the dependent service, and reboot as a bounded last resort.
// It reaches the outside world only through `System`, so it makes no system
// call of its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "drivers.h"
#include "interfaces.h"
#include "metrics.h"
#include "process.h"
#include "sys_util.h"
#include "version.h"

namespace orvelta {

inline constexpr std::array<std::string_view, 1> kDependentServices = {"orvelta-vpn-client"};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 101;

// Every file and directory the pass uses; main() hands in the installed ones.
struct Paths {
  std::string config_file;
  std::string log_directory;
  std::string log_file_name;
  std::string data_directory;
  std::string counter_file_name;
  // In the data directory: one pass at a time holds it.
  std::string lock_file_name;
  // The node exporter's textfile directory; the textfile is written only
  // when the directory exists.
  std::string metrics_directory;
  std::string metrics_file_name;
  // Each interface's directory, whose device/uevent names its driver: the
  // textfile reports the adapters of the reloaded drivers.
  std::string net_class_directory;
};

// The counter file: `counter_file_name` in `data_directory`.
std::string counter_path(const Paths& paths);

// A stop of the whole program: `message` goes to standard error, exit 101.
struct FatalStop {
  std::string message;  // "<failure text>: <error description>"
};

// Outcome of opening and reading the configuration file.
struct ConfigLoad {
  int open_error = 0;  // errno when the file could not be opened
  ConfigResult result;
};

// A moment of the pass, on both clocks.
struct Instant {
  double wall_seconds = 0;       // since the epoch
  double monotonic_seconds = 0;  // for durations
};

// Everything the pass needs of the outside world.
struct System {
  virtual ~System() = default;
  // Takes the one-pass-at-a-time lock at `path` for the rest of the process
  // (see orvelta::lock_file).
  virtual LockResult lock_pass(const std::string& path) = 0;
  virtual ConfigLoad load_config(const std::string& path) = 0;
  // Installs the process-wide logger: "" or why it could not be.
  virtual std::string setup_logging(const std::string& directory, const std::string& file_name) = 0;
  virtual InterfaceList list_interfaces(IndexLookup lookup) = 0;
  virtual CommandRunner& commands() = 0;
  // Holds stop requests back while a driver is out (see reload_drivers).
  virtual StopSignals& stop_signals() = 0;
  // One pause; the real one resumes with the remaining time after EINTR.
  virtual void sleep(std::uint64_t seconds, std::uint32_t nanoseconds) = 0;
  // Whole content of a file, or nothing when it cannot be opened or read.
  virtual std::optional<std::string> read_file(const std::string& path) = 0;
  // mkdir -p with mode 0777 less umask; 0 or errno.
  virtual int create_directories(const std::string& path) = 0;
  // Replaces a whole file through a flushed temporary beside it (see
  // orvelta::replace_file): the old file or the new one, never a mix.
  virtual ReplaceResult replace_file(const std::string& path, std::string_view content) = 0;
  // Removes a file; every failure is ignored.
  virtual void remove_file(const std::string& path) = 0;
  virtual bool directory_exists(const std::string& path) = 0;
  virtual Instant now() = 0;
  virtual void write_stderr(std::string_view text) = 0;
};

// Counter content as read: optional '+', then digits with value <= 255.
// Anything else reads as 0.
std::uint8_t parse_reboot_counter(std::string_view content);

std::uint8_t read_reboot_counter(System& system, const Paths& paths);

struct RebootResult {
  bool started = false;
  bool limit_reached = false;
  std::optional<FatalStop> fatal;
};

// Replaces the counter file with `count` so that a crash or a failure at any
// point leaves the old file or the new one, and the new one is on the disk
// when this returns. A temporary file that cannot be created, or a counter
// file the rename cannot replace, is a fatal stop; a failed write or flush
// leaves the old file as it was and is not recorded, and so is a failed
// flush of the directory after the rename.
std::optional<FatalStop> store_reboot_counter(System& system, const Paths& paths,
                                              std::uint8_t count);

// The last resort: reboot unless disabled or the count reached the limit.
// `before_reboot` runs once the new count is stored, just before the
// reboot command.
RebootResult reboot_step(System& system, const Paths& paths, bool reboot, std::uint8_t reboottries,
                         const std::function<void()>& before_reboot = {});

// What the pass's last probe saw, kept for the textfile.
struct LastLook {
  InterfaceList interfaces;
  std::string connected;  // the interface it counted as connected; "" for none
};

// The interfaces of `look` whose driver a repair reloads, each with its
// carrier and whether it has an address; the driver is read from
// `net_class_directory`/NAME/device/uevent.
std::vector<AdapterReport> reloaded_adapters(System& system, const Paths& paths,
                                             const InterfaceList& interfaces);

// Writes the node exporter's textfile for a pass that began at `start`
// (run_pass does so when the directory exists as the pass starts); a
// failure is one Warn record, nothing more.
void write_metrics(System& system, const Paths& paths, const Instant& start, PassOutcome outcome,
                   std::uint32_t repair_cycles, const LastLook& look);

// Removes the counter file, ignoring every failure.
void reset_reboot_counter(System& system, const Paths& paths);

// Restarts every dependent service and logs each outcome.
void restart_services(CommandRunner& runner);

// Takes the pass lock, making the data directory when it is missing. A lock
// that cannot be had for any other reason than another holder comes back
// Failed: the pass then runs without it, since a repair matters more.
LockResult lock_pass(System& system, const Paths& paths);

// Runs one pass and returns the exit status (0, or 101 after a fatal stop
// whose text went to write_stderr). While another pass holds the lock it
// does nothing but say so on standard error, and returns 0.
int run_pass(System& system, const Paths& paths);

}  // namespace orvelta
