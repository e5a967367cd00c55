// Writes to the file FILE, as shell assignments, what the test scripts take
// from the build rather than from copies of their own: the version, and the
// modules a repair reloads, in order. The build runs it for tests/facts.sh.
#include <cstdio>
#include <string_view>

#include "drivers.h"
#include "version.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: build-facts FILE\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "ORVELTA_VERSION='%.*s'\n", static_cast<int>(orvelta::kVersion.size()),
               orvelta::kVersion.data());
  std::fprintf(out, "ORVELTA_MODULES='");
  const char* separator = "";
  for (const std::string_view module : orvelta::kModules) {
    std::fprintf(out, "%s%.*s", separator, static_cast<int>(module.size()), module.data());
    separator = " ";
  }
  std::fprintf(out, "'\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
