#include "real_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "logging.h"
#include "sys_util.h"

namespace orvelta {
namespace {

// fsync(2), resumed after EINTR: 0 or errno.
int sync_descriptor(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR)
      return errno;
  }
  return 0;
}

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    sigaddset(&set, stop);
  return set;
}

}  // namespace

void BlockedStopSignals::hold() {
  const sigset_t stops = stop_signal_set();
  (void)::sigprocmask(SIG_BLOCK, &stops, &saved_);
}

void BlockedStopSignals::release() {
  (void)::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

ConfigLoad RealSystem::load_config(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {errno, ConfigError{}};
  return {0, read_config(fd)};  // closes fd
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
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    return std::nullopt;
  std::string content;
  if (read_all(fd.get(), content) != 0)
    return std::nullopt;
  return content;
}

int RealSystem::create_directories(const std::string& path) {
  return orvelta::create_directories(path);
}

FileWrite RealSystem::write_file_synced(const std::string& path, std::string_view content) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid())
    return {errno, 0};
  int err = write_all(fd.get(), content);
  if (err == 0)
    err = sync_descriptor(fd.get());
  const int close_error = fd.close_checked();
  return {0, err != 0 ? err : close_error};
}

int RealSystem::rename_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RealSystem::sync_directory(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid())
    return errno;
  return sync_descriptor(fd.get());
}

void RealSystem::remove_file(const std::string& path) {
  (void)::unlink(path.c_str());
}

void RealSystem::write_stderr(std::string_view text) {
  (void)write_all(STDERR_FILENO, text);
}

}  // namespace orvelta
