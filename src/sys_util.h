// Small system helpers every unit shares: one owner per descriptor, whole
// reads and writes resumed after EINTR, mkdir -p, and open-then-fstat.
// They never log; each returns 0 or an errno, and the caller decides.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orvelta {

// Owns one descriptor and closes it exactly once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now. Not retried on EINTR: Linux has released the descriptor by
  // then, and a second close could hit one that another open just reused.
  void reset();
  // The same, for a file whose data must have reached the file system: 0 or
  // errno. EINTR counts as closed, for the reason above.
  int close_checked();

 private:
  int fd_ = -1;
};

// One read, repeated while a signal interrupts it: what read(2) returns.
ssize_t read_some(int fd, char* buffer, std::size_t size);

// Everything up to end-of-file, appended to `content`; 0 or errno.
int read_all(int fd, std::string& content);

// Writes all of `text` to `fd`; 0 or errno. `written` counts what got there,
// also when the write fails part way.
int write_all(int fd, std::string_view text, std::uint64_t& written);
int write_all(int fd, std::string_view text);

// mkdir -p with mode 0777 less the umask: 0 when `path` is a directory
// afterwards, else the errno of the step that failed. When mkdir says the
// path exists but the check that it is a directory fails, that check's
// error is returned; EEXIST means it is something else than a directory.
int create_directories(const std::string& path);

// Opens `path` with `flags` (O_CLOEXEC is added) and `mode`, then fstats it;
// on any failure nothing stays open.
int open_with_status(const std::string& path, int flags, mode_t mode, Fd& fd, struct stat& status);

}  // namespace orvelta
