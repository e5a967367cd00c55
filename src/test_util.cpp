/*
 * Gives tests scratch files, stream capture, environment overrides and a forked child for work
 * that needs its own namespaces. The scoped helpers save the old state in their constructor and
 * put it back in their destructor; the captures also do so early, when text() is called.
 * CaptureBoth builds on Capture by pointing standard error at the file that already receives
 * standard output. The child sends its failures as text through a pipe, and its exit status tells
 * a skipped run from a failed one.
 */
#include "test_util.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "sys_util.h"

namespace orvelta::testing {

void install_recording_logger(std::vector<std::string>& events, logging::Level threshold) {
  // Clears the process-wide logger first, so one left by an earlier test does not stand in the way
  // of this install. The appender keeps a reference to `events`, which must outlive the installed
  // logger.
  logging::uninstall_for_testing();
  std::vector<logging::NamedAppender> appenders;
  appenders.emplace_back("memory", std::make_unique<RecordingAppender>(events));
  if (!logging::install(std::move(appenders), threshold).empty())
    ADD_FAILURE() << "the recording logger was refused";
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvelta-test.XXXXXX").string();
  // mkdtemp overwrites the X's in place, so `pattern` holds the real name only after it succeeds.
  if (::mkdtemp(pattern.data()) != nullptr)
    path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path.empty())
    std::filesystem::remove_all(path, ignored);
}

bool in_ci() {
  const char* value = std::getenv("CI");
  return value != nullptr && std::string_view(value) == "true";
}

std::optional<std::string> read_file(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string content;
  if (!fd.valid() || read_all(fd.get(), content) != 0)
    return std::nullopt;
  return content;
}

bool write_file(const std::string& path, const std::string& content, mode_t mode) {
  const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  // fchmod: the umask may have cut the mode down.
  return fd.valid() && write_all(fd.get(), content) == 0 && ::fchmod(fd.get(), mode) == 0;
}

Capture::Capture(int fd) : fd_(fd) {
  // Text buffered before the capture must reach the old destination; flushed after the switch, it
  // would land in the scratch file.
  std::fflush(nullptr);
  char name[] = "/tmp/orvelta-capture.XXXXXX";
  file_ = ::mkostemp(name, O_CLOEXEC);
  ::unlink(name);
  // Above the standard descriptors, even when one of them is closed.
  saved_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  ::dup2(file_, fd_);
}

Capture::~Capture() {
  restore();
  if (file_ >= 0)
    ::close(file_);
}

std::string Capture::text() {
  // Ends the capture for good: later output goes to the original stream, and a second call rereads
  // the same file from its start.
  restore();
  std::string out;
  ::lseek(file_, 0, SEEK_SET);
  (void)read_all(file_, out);
  return out;
}

void Capture::restore() {
  if (saved_ < 0)
    return;
  // Flushes while `fd_` still leads to the scratch file, so buffered text counts as captured.
  std::fflush(nullptr);
  ::dup2(saved_, fd_);
  ::close(saved_);
  saved_ = -1;
}

CaptureBoth::CaptureBoth() : out_(STDOUT_FILENO) {
  // `out_` is already constructed, so standard output is the scratch file here. The duplicate
  // shares its file offset, so neither stream overwrites the other.
  saved_err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
}

CaptureBoth::~CaptureBoth() {
  restore();
}

std::string CaptureBoth::text() {
  restore();
  return out_.text();
}

void CaptureBoth::restore() {
  if (saved_err_ < 0)
    return;
  ::dup2(saved_err_, STDERR_FILENO);
  ::close(saved_err_);
  saved_err_ = -1;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied before the change, since setenv or unsetenv may invalidate the pointer from getenv. An
  // unset variable leaves `saved_` empty, unlike one set to "".
  if (const char* old = std::getenv(name_.c_str()))
    saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ChildReport run_in_namespace(int clone_flags, const std::function<std::string()>& body,
                             ChildNeeds needs) {
  constexpr int kNoNamespace = 77;
  constexpr int kNoLinks = 78;
  constexpr unsigned kLimitSeconds = 60;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return {{}, "pipe2 failed"};
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  // Otherwise the child would inherit unflushed text and could print it a second time.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0)
    return {{}, "fork failed"};
  if (child == 0) {
    read_end.reset();
    if (::unshare(clone_flags) != 0)
      ::_exit(errno == EPERM ? kNoNamespace : 1);
    if ((clone_flags & CLONE_NEWNS) != 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(kNoNamespace);
    }
    // A container may allow the namespace and still refuse every link change
    // in it; a body that went on would wait for events that never come.
    if (needs == ChildNeeds::Links &&
        std::system("ip link add orvelta-probe0 type veth peer name orvelta-probe1 "
                    ">/dev/null 2>&1 && ip link del orvelta-probe0") != 0) {
      ::_exit(kNoLinks);
    }
    ::alarm(kLimitSeconds);
    const std::string failures = body();
    (void)write_all(write_end.get(), failures);
    ::_exit(failures.empty() ? 0 : 2);
  }
  // The read below ends only once every write end is closed, this copy included. Reading comes
  // before waitpid because a report larger than the pipe would block the child.
  write_end.reset();
  std::string report;
  (void)read_all(read_end.get(), report);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    return {{}, report + "child still running after " + std::to_string(kLimitSeconds) + " s"};
  if (WIFSIGNALED(status))
    return {{}, report + "child ended by signal " + std::to_string(WTERMSIG(status))};
  if (WEXITSTATUS(status) == kNoNamespace)
    return {"no permission for the namespaces", {}};
  if (WEXITSTATUS(status) == kNoLinks) {
    return {
        "cannot create a veth link in a new network namespace (needs CAP_NET_ADMIN and the "
        "veth module)",
        {}};
  }
  // For example, unshare failing with EINVAL exits 1 without text and gets this message, while
  // failed checks exit 2 with their text and fall through.
  if (WEXITSTATUS(status) != 0 && report.empty())
    return {{}, "child exited with " + std::to_string(WEXITSTATUS(status))};
  return {{}, report};
}

}  // namespace orvelta::testing
