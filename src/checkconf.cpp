// orvelta-network-vuzovur-checkconf [FILE]: reads a configuration file with the
// program's own reader and says whether a pass would accept it. Prints "OK" and
// the five values (exit status 0), or the file's name with what is wrong and
// the line a pass would stop with (exit status 1); a bad command line is 2,
// and 3 says the check itself could not be done (out of memory, its report
// not written). Fleet tooling runs it on a file before deploying it. For a
// valid file it also says what a pass will see on this box: which interfaces
// count as connected now and which of them no reload takes down, and for
// each adapter whose driver a repair reloads, what configures it again after
// the reload and whether its stack keeps an address when the cable is pulled
// (network_stack.h). It only reads, and changes nothing.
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

#include "command_line.h"
#include "config.h"
#include "interfaces.h"
#include "network_stack.h"
#include "os_error.h"
#include "paths.h"
#include "sys_util.h"

namespace {

constexpr int kValid = 0;
constexpr int kInvalid = 1;
constexpr int kNotChecked = 3;

// One line; false when it could not be written.
bool put(std::FILE* stream, const std::string& line) {
  return std::fputs(line.c_str(), stream) >= 0 && std::fputc('\n', stream) != EOF;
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

// What is wrong, in plain words, for a file the reader refused.
std::string plain_reason(const orvelta::ConfigError& error, bool directory) {
  if (directory)
    return "is a directory, not a configuration file";
  if (error.line == 0)
    return "cannot be read: " + error.message;
  return "line " + std::to_string(error.line) + ", column " + std::to_string(error.column) + ": " +
         error.message;
}

// A refused file gets two lines on standard error: its name with what is
// wrong in plain words, then, where a pass would stop on it, the very line
// that pass would stop with.
int refuse(const std::string& path, const std::string& reason, const std::string& pass_stop) {
  (void)put(stderr, path + ": " + reason);
  if (!pass_stop.empty())
    (void)put(stderr, pass_stop);
  return kInvalid;
}

int check(const std::string& path) {
  // O_NONBLOCK: the open of a FIFO would otherwise wait for a writer.
  orvelta::Fd fd;
  struct stat status {};
  if (const int err = orvelta::open_with_status(path, O_RDONLY | O_NONBLOCK, 0, fd, status);
      err != 0) {
    return refuse(path, "cannot be opened: " + orvelta::os_error_message(err),
                  orvelta::config_open_failure(err));
  }
  // A FIFO or a device could keep the reader waiting or reading forever. A
  // directory goes on to the reader, which reports it as the program would.
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    return refuse(path,
                  std::string("is ") + kind_of(status.st_mode) +
                      ", not a regular file (a pass could wait or read forever)",
                  "");
  }
  const orvelta::ConfigResult result = orvelta::read_config(std::move(fd));
  if (const auto* error = std::get_if<orvelta::ConfigError>(&result)) {
    return refuse(path, plain_reason(*error, S_ISDIR(status.st_mode)),
                  orvelta::config_read_failure(*error));
  }
  const auto& config = std::get<orvelta::Config>(result);
  bool written = put(stdout, "OK");
  written = put(stdout, "reboottries: " + std::to_string(config.reboottries)) && written;
  written = put(stdout, "reloadtries: " + std::to_string(config.reloadtries)) && written;
  written = put(stdout, "initialwaittries: " + std::to_string(config.initialwaittries)) && written;
  written = put(stdout, "sleeptime: " + std::to_string(config.sleeptime)) && written;
  written = put(stdout, std::string("reboot: ") + (config.reboot ? "true" : "false")) && written;
  if (config.reloadtries > 0 && config.sleeptime < orvelta::kRepairSleepFloorMs) {
    (void)put(stderr, path + ": warning: sleeptime " + std::to_string(config.sleeptime) +
                          " ms is shorter than a driver reload takes to bring a link back (" +
                          std::to_string(orvelta::kRepairSleepFloorMs) +
                          " ms or more: driver load, link negotiation, address); the next repair "
                          "cycle may unload the adapter again before it is up");
  }
  const orvelta::Box box =
      orvelta::read_box("/", orvelta::list_interfaces(orvelta::IndexLookup::No));
  const orvelta::ReloadReport report =
      orvelta::reload_report(path, box, config.sleeptime, config.reloadtries);
  for (const std::string& line : report.out)
    written = put(stdout, line) && written;
  for (const std::string& line : report.err)
    (void)put(stderr, line);
  // A verdict that did not reach the reader is no check.
  return std::fflush(stdout) == 0 && written ? kValid : kNotChecked;
}

int run(int argc, char** argv) {
  const orvelta::CommandLine line = orvelta::parse_command_line(argc, argv, 1);
  if (line.request != orvelta::Request::Run)
    return orvelta::answer_command_line(line, orvelta::checker_help());
  return check(line.file.empty() ? std::string(orvelta::kConfigPath) : line.file);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {  // out of memory, in practice
    (void)std::fprintf(stderr, "orvelta-network-vuzovur-checkconf: could not check: %s\n",
                       error.what());
    return kNotChecked;
  }
}
