// Small system helpers every unit shares: one owner per descriptor, whole
// reads and writes resumed after EINTR, paths, mkdir -p, open-then-fstat,
// and whole files read, copied, moved or replaced.
// They never log; each returns 0 or an errno, and the caller decides.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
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

// fsync(2), resumed after EINTR: 0 or errno.
int sync_fd(int fd);

// The directory part of `path`: "a/b" -> "a", "/a" -> "/", "a" -> ".".
std::string parent_directory(const std::string& path);

// `directory` and `file_name` with one slash between them ("" -> file_name).
std::string join_path(const std::string& directory, const std::string& file_name);

// mkdir -p with mode 0777 less the umask: 0 when `path` is a directory
// afterwards, else the errno of the step that failed. When mkdir says the
// path exists but the check that it is a directory fails, that check's
// error is returned; EEXIST means it is something else than a directory.
int create_directories(const std::string& path);

// Opens `path` with `flags` (O_CLOEXEC is added) and `mode`, then fstats it;
// on any failure nothing stays open.
int open_with_status(const std::string& path, int flags, mode_t mode, Fd& fd, struct stat& status);

// 0 for a regular file; EISDIR for a directory, EINVAL for anything else.
inline int regular_file_error(const struct stat& status) {
  if (S_ISREG(status.st_mode))
    return 0;
  return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
}

// The whole content of the regular file `path` appended to `content`; 0 or
// errno (regular_file_error's for another type). The open never blocks.
int read_file(const std::string& path, std::string& content);

// Copies the content of `from` over `to`, which keeps `from`'s permissions
// when new; 0 or errno.
int copy_file(const std::string& from, const std::string& to);

// Moves `from` to `to`, replacing `to`: 0 or errno. A missing `from` is
// nothing to do; where rename cannot (another file system, say) the file is
// copied, then removed.
int move_file(const std::string& from, const std::string& to);

// The step of replace_file that failed.
enum class ReplaceStep {
  None,           // all done: the new content is in place and on the disk
  Create,         // the temporary file could not be created; nothing changed
  Write,          // writing, flushing or closing it failed; `path` unchanged
  Rename,         // it could not replace `path`; `path` unchanged
  SyncDirectory,  // the new content is in place, its directory not flushed
};

struct ReplaceResult {
  ReplaceStep failed = ReplaceStep::None;
  int error = 0;  // errno of that step
};

// Where replace_file writes first: one fixed name beside `path`, so a crash
// leaves at most this one stray file, which the next replace takes over.
std::string replace_temp_path(const std::string& path);

// Replaces `path` with `content` so that a crash or a failure at any point
// leaves the old file or the new one, never a partial one, and the new one
// is on the disk when this returns: the content goes to replace_temp_path
// (created 0666 less umask, or truncated), is flushed, renamed over `path`,
// and the directory is flushed. After a failed create, write or rename the
// temporary file is gone.
ReplaceResult replace_file(const std::string& path, std::string_view content);

// How lock_file ended.
enum class LockState {
  Taken,   // the lock is ours for as long as `held` stays open
  Busy,    // another open file holds it
  Failed,  // the file could not be opened or locked (`error`)
};

struct LockResult {
  LockState state = LockState::Failed;
  int error = 0;     // errno of the open or the flock (Failed)
  pid_t holder = 0;  // Busy: the holder as the kernel names it; 0 when unknown
};

// Takes an exclusive flock(2) on the regular file `path` (created 0644 less
// umask) without waiting; the open never blocks either. The kernel drops it when the last
// descriptor of that open file closes, which a killed holder cannot prevent; the descriptor is
// close-on-exec, so no child of the holder keeps it. When another holds it,
// the kernel's lock table (/proc/locks) names the holder: a PID written into
// the file could still be missing, or be a dead holder's, just then.
LockResult lock_file(const std::string& path, Fd& held);

// The PID that holds a flock on the file (`device`, `inode`) in the text of
// /proc/locks, or 0 when no line says so. Waiters ("->") hold nothing.
pid_t flock_holder(std::string_view proc_locks, dev_t device, ino_t inode);

}  // namespace orvelta
