// What the unit tests share: scratch directories and files, capture of a
// standard stream, a scoped environment variable, a recording logger, a fake
// command runner with its outcome builders, and a child process in a
// namespace of its own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers.h"
#include "logging.h"
#include "process.h"

// A case that cannot run on this machine is skipped, except in CI
// (CI=true), where everything a test checks must be checked: there it fails.
#define ORVELTA_SKIP_UNLESS_CI(reason)                                  \
  do {                                                                  \
    if (::orvelta::testing::in_ci())                                    \
      GTEST_FAIL() << (reason) << " (CI=true, where no test may skip)"; \
    else                                                                \
      GTEST_SKIP() << (reason);                                         \
  } while (false)

namespace orvelta::testing {

// Records each log record as "<LEVEL> <message>"; a record with another
// target than the program's own as "<LEVEL> [<target>] <message>", so that
// comparing the text checks the target too.
struct RecordingAppender : logging::Appender {
  explicit RecordingAppender(std::vector<std::string>& events) : events_(events) {}
  std::string append(const logging::Record& record) override {
    static const char* const kNames[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    std::string event = kNames[static_cast<int>(record.level)];
    if (record.target != logging::kTarget)
      event += " [" + std::string(record.target) + "]";
    event += " " + std::string(record.message);
    events_.push_back(std::move(event));
    return {};
  }
  std::vector<std::string>& events_;
};

// Installs a RecordingAppender as the process-wide logger, replacing any. It
// stays installed: tests take RecordingLogger, which removes it again.
void install_recording_logger(std::vector<std::string>& events,
                              logging::Level threshold = logging::Level::Info);

// The same for the length of a scope: the logger is uninstalled at its end.
class RecordingLogger {
 public:
  explicit RecordingLogger(std::vector<std::string>& events,
                           logging::Level threshold = logging::Level::Info) {
    install_recording_logger(events, threshold);
  }
  ~RecordingLogger() { logging::uninstall_for_testing(); }
  RecordingLogger(const RecordingLogger&) = delete;
  RecordingLogger& operator=(const RecordingLogger&) = delete;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;  // empty when no directory could be made
};

// Whether this runs in CI: the variable CI is "true".
bool in_ci();

// Whole content of a file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
// Creates or replaces a file with `content` and exactly `mode`; false on failure.
bool write_file(const std::string& path, const std::string& content, mode_t mode = 0644);

// Sends what the process writes to standard descriptor `fd` into a scratch
// file until text() is called or the capture ends.
class Capture {
 public:
  explicit Capture(int fd);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string text();

 private:
  void restore();
  int fd_;
  int file_ = -1;
  int saved_ = -1;
};

// Points standard output and standard error at one file, to see the order
// in which the two streams are written.
class CaptureBoth {
 public:
  CaptureBoth();
  ~CaptureBoth();
  CaptureBoth(const CaptureBoth&) = delete;
  CaptureBoth& operator=(const CaptureBoth&) = delete;
  std::string text();

 private:
  void restore();
  Capture out_;
  int saved_err_ = -1;
};

// Sets (or, given nothing, unsets) an environment variable for the length of
// a scope, and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Gathers the failed checks of a body that runs in a child process, where
// gtest's own checks would go unseen; `failures` is what the body returns.
struct ChildChecks {
  void expect(bool ok, const std::string& what) {
    if (!ok)
      failures += what + "\n";
  }
  template <typename Actual, typename Expected>
  void expect_eq(const Actual& actual, const Expected& expected, const std::string& what) {
    if (!(actual == expected)) {
      failures += what + ": " + ::testing::PrintToString(actual) +
                  " != " + ::testing::PrintToString(expected) + "\n";
    }
  }
  std::string failures;
};

// Outcome of a body run in a child process with namespaces of its own.
struct ChildReport {
  std::string skipped;   // what this machine lacks to run it; empty when it ran
  std::string failures;  // empty when every check passed
};

// What a body needs beyond the namespaces themselves.
enum class ChildNeeds {
  Namespaces,
  Links,  // making a veth pair in the new network namespace (CAP_NET_ADMIN, veth)
};

// Forks, unshares `clone_flags` (CLONE_NEWNET, CLONE_NEWNS: mounts are made
// private first, so none reaches us) and runs `body` there. `body` returns
// its failed checks as text; the child's death or a crash is a failure too,
// and so is a body still running after a minute (it is killed).
ChildReport run_in_namespace(int clone_flags, const std::function<std::string()>& body,
                             ChildNeeds needs = ChildNeeds::Namespaces);

inline CommandOutcome exited(int code) {
  return {CommandOutcome::Kind::Exited, 0, code, 0};
}
inline CommandOutcome signaled(int signal) {
  return {CommandOutcome::Kind::Signaled, 0, 0, signal};
}
inline CommandOutcome system_error(int err) {
  return {CommandOutcome::Kind::SystemError, err, 0, 0};
}

inline std::string command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const std::string& arg : args)
    line += " " + arg;
  return line;
}

// Runs nothing; records "status <command>" or "capture <command>" and answers
// from `outcomes` (success when a command is not listed).
struct FakeCommandRunner : CommandRunner {
  explicit FakeCommandRunner(std::vector<std::string>& events) : events_(events) {}

  CommandOutcome run_status(const std::string& program,
                            const std::vector<std::string>& args) override {
    const std::string line = command_line(program, args);
    events_.push_back("status " + line);
    return answer(line);
  }
  CapturedOutput run_capture(const std::string& program,
                             const std::vector<std::string>& args) override {
    const std::string line = command_line(program, args);
    events_.push_back("capture " + line);
    CapturedOutput captured;
    captured.outcome = answer(line);
    if (auto found = read_errors.find(line); found != read_errors.end()) {
      captured.read_error = found->second;
    }
    return captured;
  }

  CommandOutcome answer(const std::string& line) {
    if (on_command)
      on_command(line);
    const auto found = outcomes.find(line);
    return found == outcomes.end() ? exited(0) : found->second;
  }

  std::map<std::string, CommandOutcome> outcomes;
  std::map<std::string, int> read_errors;
  std::function<void(const std::string&)> on_command;
  std::vector<std::string>& events_;
};

// Records "hold stops" and "release stops" in `events`, in order with the
// commands and records around them.
struct RecordingStopSignals : StopSignals {
  explicit RecordingStopSignals(std::vector<std::string>& events) : events_(events) {}
  void hold() override { events_.push_back("hold stops"); }
  void release() override { events_.push_back("release stops"); }
  std::vector<std::string>& events_;
};

}  // namespace orvelta::testing
