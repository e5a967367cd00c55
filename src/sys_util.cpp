/*
 * Wraps the system calls for descriptors, paths and whole files so that callers get plain results
 * and errno values. Fd closes its descriptor on every return path, which is why the functions can
 * return early at a failing step. Larger operations are built from smaller ones: move_file falls
 * back to copy_file, and copy_file and replace_file share write_all. lock_file learns who holds a
 * busy lock by reading the kernel's lock table with read_file and passing the text to flock_holder
 * with the device and inode of the file it opened.
 */
#include "sys_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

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
  // The member is set to -1 before close runs, so neither the destructor nor a second call can
  // close the same number again.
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
    // write may take only a part: of 10 bytes with 4 taken, the next turn offers the other 6. The
    // count is added to, not set, so the caller starts it at 0 for a plain total.
    written += static_cast<std::uint64_t>(count);
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

int write_all(int fd, std::string_view text) {
  std::uint64_t written = 0;
  return write_all(fd, text, written);
}

int sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR)
      return errno;
  }
  return 0;
}

std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string join_path(const std::string& directory, const std::string& file_name) {
  if (directory.empty())
    return file_name;
  if (directory.back() == '/')
    return directory + file_name;
  return directory + "/" + file_name;
}

namespace {

// mkdir failed with `err`; a directory at `path` is still success. When mkdir
// said EEXIST and the check itself fails, its error says more.
int unless_directory(const std::string& path, int err) {
  struct stat status {};
  // stat follows links, so a link to a directory passes. A dangling link gives EEXIST from mkdir
  // and ENOENT here, and ENOENT is returned.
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
    // For "x//y/" the first parent is "x//y" and the next is "x/", trimmed to "x". The last mkdir
    // for "x//y/" then says EEXIST, which unless_directory turns into 0.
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
  // The errno value is copied out before `opened` closes the descriptor on return, so that close
  // cannot change it.
  if (::fstat(opened.get(), &status) != 0)
    return errno;
  fd = std::move(opened);
  return 0;
}

int read_file(const std::string& path, std::string& content) {
  // O_NONBLOCK: a FIFO put in the file's place opens at once (and is then
  // refused) instead of waiting for a writer that never comes.
  Fd fd;
  struct stat status {};
  if (const int err = open_with_status(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, fd, status);
      err != 0)
    return err;
  // The type is checked before the first read: a device such as /dev/zero would never reach
  // end-of-file.
  if (const int err = regular_file_error(status); err != 0)
    return err;
  return read_all(fd.get(), content);
}

int copy_file(const std::string& from, const std::string& to) {
  Fd source;
  struct stat status {};
  if (const int err = open_with_status(from, O_RDONLY, 0, source, status); err != 0)
    return err;
  // The mask 07777 drops the file type bits of st_mode and keeps the permissions. They count only
  // when `to` is created; an existing file keeps its own.
  Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, status.st_mode & 07777));
  if (!target.valid())
    return errno;
  int err = 0;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t count = read_some(source.get(), buffer.data(), buffer.size());
    if (count < 0) {
      err = errno;
      break;
    }
    if (count == 0)
      break;
    err = write_all(target.get(), std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    if (err != 0)
      break;
  }
  // A failed close of the copy can mean its data never reached the disk.
  const int close_error = target.close_checked();
  return err != 0 ? err : close_error;
}

int move_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0)
    return 0;
  if (errno == ENOENT)
    return 0;
  if (const int err = copy_file(from, to); err != 0)
    return err;
  // The source goes only after a complete copy, so a failed copy leaves it in place.
  return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

std::string replace_temp_path(const std::string& path) {
  return path + ".new";
}

ReplaceResult replace_file(const std::string& path, std::string_view content) {
  const std::string temp = replace_temp_path(path);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid())
    return {ReplaceStep::Create, errno};
  int err = write_all(fd.get(), content);
  if (err == 0)
    err = sync_fd(fd.get());
  // Closed on the failure path too, and before the rename, so that an error reported only by close
  // still counts as a Write failure.
  const int close_error = fd.close_checked();
  if (err == 0)
    err = close_error;
  // The old file stays until a complete new one is on the disk; rename
  // replaces it in one step.
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
    // unlink may change errno, so the rename's error is kept first.
    const int rename_error = errno;
    (void)::unlink(temp.c_str());
    return {ReplaceStep::Rename, rename_error};
  }
  if (err != 0) {
    (void)::unlink(temp.c_str());
    return {ReplaceStep::Write, err};
  }
  // The rename itself is on the disk once its directory is.
  const Fd directory(::open(parent_directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid())
    return {ReplaceStep::SyncDirectory, errno};
  if (const int sync_error = sync_fd(directory.get()); sync_error != 0)
    return {ReplaceStep::SyncDirectory, sync_error};
  return {};
}

LockResult lock_file(const std::string& path, Fd& held) {
  // O_NOFOLLOW: a link planted at the lock's place cannot make us create
  // another file.
  // O_NONBLOCK and the type check: a FIFO or a device there neither blocks
  // the open nor passes for the lock.
  Fd fd;
  struct stat status {};
  if (const int err = open_with_status(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                                       0644, fd, status);
      err != 0)
    return {LockState::Failed, err, 0};
  if (const int err = regular_file_error(status); err != 0)
    return {LockState::Failed, err, 0};
  int result = 0;
  // LOCK_NB makes flock fail with EWOULDBLOCK instead of waiting, so this loop repeats only for
  // signals.
  while ((result = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result == 0) {
    held = std::move(fd);
    return {LockState::Taken, 0, 0};
  }
  const int err = errno;
  if (err != EWOULDBLOCK)
    return {LockState::Failed, err, 0};
  std::string locks;
  // The lock is busy whether or not the table can be read; only the holder's PID is then unknown.
  if (read_file("/proc/locks", locks) != 0)
    return {LockState::Busy, 0, 0};
  return {LockState::Busy, 0, flock_holder(locks, status.st_dev, status.st_ino)};
}

namespace {

// The unsigned number at the front of `text`, in `base`, taken off it.
std::optional<std::uint64_t> take_number(std::string_view& text, int base) {
  std::uint64_t value = 0;
  std::size_t used = 0;
  for (; used < text.size(); ++used) {
    const char c = text[used];
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    if (digit < 0 || digit >= base)
      break;
    // Checks before multiplying, so the value cannot wrap. In base 10, 1844674407370955161
    // followed by 5 is UINT64_MAX and passes; followed by 6 it is refused.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base))
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  if (used == 0)
    return std::nullopt;
  text.remove_prefix(used);
  return value;
}

bool take(std::string_view& text, std::string_view word) {
  if (text.substr(0, word.size()) != word)
    return false;
  text.remove_prefix(word.size());
  return true;
}

// One line: "1: FLOCK  ADVISORY  WRITE 8262 fe:00:10952763 0 EOF".
pid_t flock_holder_of_line(std::string_view line, dev_t device, ino_t inode) {
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos)
    return 0;
  line.remove_prefix(colon + 2);
  // POSIX locks, READ locks and waiters, whose line goes on with "-> ", all drop out here.
  // lock_file takes LOCK_EX, which the table shows as WRITE.
  if (!take(line, "FLOCK  ADVISORY  WRITE "))
    return 0;
  const auto pid = take_number(line, 10);
  // PID 0 is this function's answer for no match, and the upper limit lets the number fit the cast
  // below.
  if (!pid || *pid == 0 || *pid > INT32_MAX || !take(line, " "))
    return 0;
  const auto major_number = take_number(line, 16);
  if (!major_number || !take(line, ":"))
    return 0;
  const auto minor_number = take_number(line, 16);
  if (!minor_number || !take(line, ":"))
    return 0;
  const auto inode_number = take_number(line, 10);
  // The space proves that the inode is complete: in a line cut to "fe:00:109" the digits 109 are
  // read, but no space follows.
  if (!inode_number || !take(line, " "))
    return 0;
  if (*major_number != major(device) || *minor_number != minor(device) || *inode_number != inode)
    return 0;
  return static_cast<pid_t>(*pid);
}

}  // namespace

pid_t flock_holder(std::string_view proc_locks, dev_t device, ino_t inode) {
  while (!proc_locks.empty()) {
    const std::size_t end = proc_locks.find('\n');
    const std::string_view line = proc_locks.substr(0, end);
    if (const pid_t holder = flock_holder_of_line(line, device, inode); holder != 0)
      return holder;
    // A last line without a newline is read whole, then the text is emptied so the loop ends.
    proc_locks.remove_prefix(end == std::string_view::npos ? proc_locks.size() : end + 1);
  }
  return 0;
}

}  // namespace orvelta
