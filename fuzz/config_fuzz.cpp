// Fuzzes the configuration reader: any bytes must give a Config or an error
// whose position lies within the bytes, and reading the same bytes from a
// file must give the same outcome as reading them from memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "config.h"

namespace {

std::string outcome(const orvelta::ConfigResult& result) {
  if (const auto* error = std::get_if<orvelta::ConfigError>(&result)) {
    return orvelta::describe_config_error(*error);
  }
  const orvelta::Config& c = std::get<orvelta::Config>(result);
  return "Config(" + std::to_string(c.reboottries) + ", " + std::to_string(c.reloadtries) + ", " +
         std::to_string(c.initialwaittries) + ", " + std::to_string(c.sleeptime) + ", " +
         (c.reboot ? "true" : "false") + ")";
}

// The offset just past the position (line, column) in `bytes`, or npos when
// the position does not exist there.
std::size_t offset_of(std::string_view bytes, std::uint64_t line, std::uint64_t column) {
  std::size_t start = 0;
  for (std::uint64_t l = 1; l < line; ++l) {
    const std::size_t lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      return std::string_view::npos;
    }
    start = lf + 1;
  }
  if (column > bytes.size() - start) {
    return std::string_view::npos;
  }
  return start + column;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const orvelta::ConfigResult result = orvelta::read_config_from_bytes(bytes);
  const std::string text = outcome(result);

  if (const auto* error = std::get_if<orvelta::ConfigError>(&result)) {
    // Bytes in memory never fail to read, so every error has a position, and
    // the position is one the reader can have reached.
    if (error->message.empty() || error->line == 0 ||
        offset_of(bytes, error->line, error->column) == std::string_view::npos ||
        text.rfind("Error(\"", 0) != 0) {
      __builtin_trap();
    }
  }

  orvelta::Fd fd(memfd_create("config", MFD_CLOEXEC));
  if (fd.valid() && write(fd.get(), data, size) == static_cast<ssize_t>(size) &&
      lseek(fd.get(), 0, SEEK_SET) == 0) {
    if (outcome(orvelta::read_config(std::move(fd))) != text) {
      __builtin_trap();
    }
  }
  return 0;
}
