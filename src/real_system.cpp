/*
 * Carries out the program's requests to the operating system by forwarding them to library helpers
 * or direct system calls. Most methods keep nothing between calls; the exceptions are the lock
 * kept in pass_lock_ and the signal mask that hold() saves for release().
 */
#include "real_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "config.h"
#include "interfaces.h"
#include "logging.h"
#include "sys_util.h"

namespace orvelta {
namespace {

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    sigaddset(&set, stop);
  return set;
}

}  // namespace

// saved_ has room for one mask, so pairs must not nest: a second hold() would save a mask that
// already blocks the stops.
void BlockedStopSignals::hold() {
  const sigset_t stops = stop_signal_set();
  (void)::sigprocmask(SIG_BLOCK, &stops, &saved_);
}

// A stop that arrived meanwhile stayed pending and is delivered once the old mask unblocks it.
void BlockedStopSignals::release() {
  (void)::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

LockResult RealSystem::lock_pass(const std::string& path) {
  return lock_file(path, pass_lock_);
}

ConfigLoad RealSystem::load_config(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    return {errno, ConfigError{}};
  return {0, read_config(std::move(fd))};
}

std::string RealSystem::setup_logging(const std::string& directory, const std::string& file_name) {
  return logging::setup(directory, file_name);
}

InterfaceList RealSystem::list_interfaces(IndexLookup lookup) {
  return orvelta::list_interfaces(lookup);
}

void RealSystem::sleep(std::uint64_t seconds, std::uint32_t nanoseconds) {
  // Sleep in slices that fit time_t; resume with the remainder after EINTR.
  constexpr std::uint64_t kMaxSlice = 1ULL << 30;
  while (seconds > 0 || nanoseconds > 0) {
    // Three times 2^30 seconds, for example, takes three rounds. The nanoseconds go with the first
    // one, so they are cleared afterwards.
    const std::uint64_t slice = seconds < kMaxSlice ? seconds : kMaxSlice;
    timespec request{static_cast<time_t>(slice), static_cast<long>(nanoseconds)};
    timespec remaining{};
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR)
      request = remaining;
    seconds -= slice;
    nanoseconds = 0;
  }
}

std::optional<std::string> RealSystem::read_file(const std::string& path) {
  std::string content;
  if (orvelta::read_file(path, content) != 0)
    return std::nullopt;
  return content;
}

int RealSystem::create_directories(const std::string& path) {
  return orvelta::create_directories(path);
}

ReplaceResult RealSystem::replace_file(const std::string& path, std::string_view content) {
  return orvelta::replace_file(path, content);
}

void RealSystem::remove_file(const std::string& path) {
  (void)::unlink(path.c_str());
}

// stat follows symbolic links, so a link to a directory counts; any stat error gives false.
bool RealSystem::directory_exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

Instant RealSystem::now() {
  timespec wall{};
  timespec monotonic{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
  // Near today's wall time a double still resolves below a microsecond.
  return {static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_nsec) / 1e9,
          static_cast<double>(monotonic.tv_sec) + static_cast<double>(monotonic.tv_nsec) / 1e9};
}

void RealSystem::write_stderr(std::string_view text) {
  (void)write_all(STDERR_FILENO, text);
}

}  // namespace orvelta
