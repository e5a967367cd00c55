// The configuration file: a strict JSON reader for `Config`, with error
// reports that name the exact line and column of the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "sys_util.h"

namespace orvelta {

struct Config {
  std::uint8_t reboottries = 0;
  std::uint8_t reloadtries = 0;
  std::uint8_t initialwaittries = 0;
  std::uint64_t sleeptime = 0;  // milliseconds
  bool reboot = false;
};

struct ConfigError {
  std::string message;
  std::uint64_t line = 0;    // from 1; 0 when the error has no position
  std::uint64_t column = 0;  // bytes, see the position rule in the reader
};

using ConfigResult = std::variant<Config, ConfigError>;

// Error("<message with \" and \\ escaped>", line: L, column: C)
std::string describe_config_error(const ConfigError& error);

// The shortest pause after a driver reload that lets the link come back
// before the next check: loading the driver, negotiating the link and
// configuring the address take seconds (2.4 to 4.1 s after modprobe for an
// emulated e1000e under systemd-networkd). A shorter pause makes the next
// cycle unload the half-configured adapter again, every cycle.
inline constexpr std::uint64_t kRepairSleepFloorMs = 5000;

// The fatal stops of a pass over its configuration, word for word (the
// checker shows them too): the file cannot be opened, or reading it failed.
std::string config_open_failure(int err);
std::string config_read_failure(const ConfigError& error);

// Reads a Config from `fd` (opened read only), which it closes before it
// returns, in every case.
ConfigResult read_config(Fd fd);

// read_config reads the file in pieces of this many bytes.
inline constexpr std::size_t kConfigChunkSize = std::size_t{4} * 1024;

// The same reader over bytes in memory.
ConfigResult read_config_from_bytes(std::string_view bytes);

}  // namespace orvelta
