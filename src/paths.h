// Where the installed program reads and writes. Only main() and the
// configuration checker name these; everything else is handed its paths.
#pragma once

namespace orvelta {

inline constexpr const char* kConfigPath = "/etc/orvelta-network-vuzovur.conf";
inline constexpr const char* kLogDirectory = "/var/log/orvelta-network-checker";
inline constexpr const char* kLogFileName = "orvelta-network-vuzovur.log";
inline constexpr const char* kDataDirectory = "/var/lib/orvelta-network-checker";
inline constexpr const char* kCounterFileName = "reboots";
inline constexpr const char* kLockFileName = "lock";
// Debian's prometheus-node-exporter reads *.prom here (its textfile collector).
inline constexpr const char* kMetricsDirectory = "/var/lib/prometheus/node-exporter";
inline constexpr const char* kMetricsFileName = "orvelta-network-vuzovur.prom";
// The link watcher's own textfile, beside the pass's.
inline constexpr const char* kWatchMetricsFileName = "orvelta-network-vuzovur-watch.prom";
// Where the kernel shows each interface's device, and so its driver.
inline constexpr const char* kNetClassDirectory = "/sys/class/net";

}  // namespace orvelta
