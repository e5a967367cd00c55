// Where the installed program reads and writes. Only main() and the
// configuration checker name these; everything else is handed its paths.
#pragma once

namespace orvelta {

inline constexpr const char* kConfigPath = "/etc/orvelta-network-vuzovur.conf";
inline constexpr const char* kLogDirectory = "/var/log/orvelta-network-checker";
inline constexpr const char* kLogFileName = "orvelta-network-vuzovur.log";
inline constexpr const char* kDataDirectory = "/var/lib/orvelta-network-checker";
inline constexpr const char* kCounterFileName = "reboots";

}  // namespace orvelta
