#include "sys_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvelta {

void Fd::reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

int Fd::close_checked() {
  if (fd_ < 0)
    return EBADF;
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 || errno == EINTR ? 0 : errno;
}

ssize_t read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR)
      return got;
  }
}

int read_all(int fd, std::string& content) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read_some(fd, buffer, sizeof buffer);
    if (got < 0)
      return errno;
    if (got == 0)
      return 0;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

int write_all(int fd, std::string_view text, std::uint64_t& written) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    written += static_cast<std::uint64_t>(count);
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

int write_all(int fd, std::string_view text) {
  std::uint64_t written = 0;
  return write_all(fd, text, written);
}

namespace {

// mkdir failed with `err`; a directory at `path` is still success. When mkdir
// said EEXIST and the check itself fails, its error says more.
int unless_directory(const std::string& path, int err) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return err == EEXIST ? errno : err;
  return S_ISDIR(status.st_mode) ? 0 : err;
}

}  // namespace

int create_directories(const std::string& path) {
  if (path.empty() || path == "/")
    return 0;
  if (::mkdir(path.c_str(), 0777) == 0)
    return 0;
  if (errno != ENOENT)
    return unless_directory(path, errno);
  // Make the missing parents first, then try again.
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) {
    std::string parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/')
      parent.pop_back();
    if (const int err = create_directories(parent); err != 0)
      return err;
  }
  if (::mkdir(path.c_str(), 0777) == 0)
    return 0;
  return unless_directory(path, errno);
}

int open_with_status(const std::string& path, int flags, mode_t mode, Fd& fd, struct stat& status) {
  Fd opened(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!opened.valid())
    return errno;
  if (::fstat(opened.get(), &status) != 0)
    return errno;
  fd = std::move(opened);
  return 0;
}

}  // namespace orvelta
