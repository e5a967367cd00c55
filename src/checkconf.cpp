// orvelta-network-vuzovur-checkconf [FILE]: reads a configuration file with the
// program's own reader and says whether a pass would accept it. Prints "OK" and
// the five values (exit status 0), or the reason it would not (exit status 1).
// Fleet tooling runs it on a file before deploying it; it reads nothing else
// and changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "config.h"
#include "os_error.h"
#include "paths.h"
#include "sys_util.h"

namespace {

constexpr int kValid = 0;
constexpr int kInvalid = 1;

// One line; false when it could not be written.
bool put(std::FILE* stream, const std::string& line) {
  return std::fputs(line.c_str(), stream) >= 0 && std::fputc('\n', stream) != EOF;
}

void usage(std::FILE* stream) {
  (void)put(stream, std::string("usage: orvelta-network-vuzovur-checkconf [FILE]\n") +
                        "Checks a configuration file as orvelta-network-vuzovur would read it\n" +
                        "(default " + orvelta::kConfigPath + "). Prints OK and the values and\n" +
                        "exits 0, or prints the error and exits 1.");
}

// What a file that is neither regular nor a directory is, for the refusal.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode))
    return "a FIFO";
  if (S_ISCHR(mode))
    return "a character device";
  if (S_ISBLK(mode))
    return "a block device";
  if (S_ISSOCK(mode))
    return "a socket";
  return "a special file";
}

int check(const char* path) {
  // O_NONBLOCK: the open of a FIFO would otherwise wait for a writer.
  orvelta::Fd fd;
  struct stat status {};
  if (const int err = orvelta::open_with_status(path, O_RDONLY | O_NONBLOCK, 0, fd, status);
      err != 0) {
    (void)put(stderr, "file should open read only: " + orvelta::os_error_long(err));
    return kInvalid;
  }
  // A FIFO or a device could keep the reader waiting or reading forever. A
  // directory goes on to the reader, which reports it as the program would.
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    (void)put(stderr, std::string("file should be a regular file, not ") + kind_of(status.st_mode));
    return kInvalid;
  }
  const orvelta::ConfigResult result = orvelta::read_config(std::move(fd));
  if (const auto* error = std::get_if<orvelta::ConfigError>(&result)) {
    (void)put(stderr, orvelta::describe_config_error(*error));
    return kInvalid;
  }
  const auto& config = std::get<orvelta::Config>(result);
  bool written = put(stdout, "OK");
  written = put(stdout, "reboottries: " + std::to_string(config.reboottries)) && written;
  written = put(stdout, "reloadtries: " + std::to_string(config.reloadtries)) && written;
  written = put(stdout, "initialwaittries: " + std::to_string(config.initialwaittries)) && written;
  written = put(stdout, "sleeptime: " + std::to_string(config.sleeptime)) && written;
  written = put(stdout, std::string("reboot: ") + (config.reboot ? "true" : "false")) && written;
  // A valid file whose verdict did not reach the reader is no success.
  return std::fflush(stdout) == 0 && written ? kValid : kInvalid;
}

int run(int argc, char** argv) {
  if (argc > 2) {
    usage(stderr);
    return kInvalid;
  }
  if (argc == 2) {
    const std::string_view argument = argv[1];
    if (argument == "-h" || argument == "--help") {
      usage(stdout);
      return std::fflush(stdout) == 0 ? kValid : kInvalid;
    }
    return check(argv[1]);
  }
  return check(orvelta::kConfigPath);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {  // out of memory, in practice
    (void)std::fprintf(stderr, "orvelta-network-vuzovur-checkconf: %s\n", error.what());
    return kInvalid;
  }
}
