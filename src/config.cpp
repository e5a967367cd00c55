#include "config.h"

#include <unistd.h>

namespace orvelta {

// Placeholder until the reader lands.
std::string describe_config_error(const ConfigError& error) {
  return "Error(\"" + error.message + "\", line: " + std::to_string(error.line) +
         ", column: " + std::to_string(error.column) + ")";
}

ConfigResult read_config_from_bytes(std::string_view) {
  return ConfigError{"not implemented", 0, 0};
}

ConfigResult read_config(int fd) {
  ::close(fd);
  return ConfigError{"not implemented", 0, 0};
}

}  // namespace orvelta
