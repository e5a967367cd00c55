// The node exporter's textfile: what the last pass did, in the Prometheus
// text format, so that a fleet's monitoring sees which boxes repair and
// which reboot.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvelta {

// How a pass ended.
enum class PassOutcome {
  ConnectedOnLoad,     // found during the initial wait
  Repaired,            // connected again before the end of the pass
  NotRepaired,         // still nothing, and reboot is false
  RebootStarted,       // the reboot command ran and said yes
  RebootLimitReached,  // still nothing, and the count had reached reboottries
  RebootFailed,        // the reboot command failed
  FatalStop,           // the pass stopped with status 101
};

// The label value of each outcome, in the order above.
inline constexpr std::array<std::string_view, 7> kOutcomeLabels = {
    "connected_on_load",    "repaired",      "not_repaired", "reboot_started",
    "reboot_limit_reached", "reboot_failed", "fatal_stop"};

// An adapter of the reloaded drivers, as the pass's last look saw it.
struct AdapterReport {
  std::string interface;
  std::string driver;  // as sysfs names it
  bool carrier = false;
  bool has_address = false;
};

struct PassReport {
  PassOutcome outcome = PassOutcome::FatalStop;
  std::uint32_t repair_cycles = 0;  // driver reloads the pass made
  double end_seconds = 0;           // wall clock, since the epoch
  double duration_seconds = 0;      // from the start of the pass
  std::uint8_t reboot_count = 0;    // the counter file's count, 0 without one
  // What the pass's last probe saw: the interface it counted as connected
  // ("" for none), and the adapters a repair reloads, in list order.
  std::string connected_interface;
  std::vector<AdapterReport> adapters;
};

// The whole textfile: HELP and TYPE lines, then one sample per metric (one
// per outcome for the outcome, 1 for this pass's and 0 for the others; one
// per adapter for the adapters' carrier and address, none without adapters).
// Names go into label values escaped, with any byte that is not UTF-8 as
// U+FFFD: an interface name is bytes, and the exporter refuses the whole
// file for one bad label.
std::string metrics_text(const PassReport& report);

// What the link watcher saw, for a fleet to tell a loss that no pass
// followed: wall clock seconds since the epoch, 0 for "not since the watcher
// started".
struct WatchReport {
  double last_loss_seconds = 0;   // the last loss of the last connected interface
  double last_start_seconds = 0;  // the last start of the pass's unit that systemctl took
};

// The watcher's textfile: the two times, with their HELP and TYPE lines.
std::string watch_metrics_text(const WatchReport& report);

}  // namespace orvelta
