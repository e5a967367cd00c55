// Fakes shared by the unit tests: a logger appender and a command runner that
// record into one ordered list of events.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logging.h"
#include "process.h"

namespace orvelta::testing {

// Records each log record as "<LEVEL> <message>".
struct RecordingAppender : logging::Appender {
  explicit RecordingAppender(std::vector<std::string>& events) : events_(events) {}
  std::string append(const logging::Record& record) override {
    static const char* const kNames[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    events_.push_back(std::string(kNames[static_cast<int>(record.level)]) + " " +
                      std::string(record.message));
    return {};
  }
  std::vector<std::string>& events_;
};

// Installs a RecordingAppender as the process-wide logger for one test.
inline void install_recording_logger(std::vector<std::string>& events,
                                     logging::Level threshold = logging::Level::Info) {
  logging::uninstall_for_testing();
  std::vector<logging::NamedAppender> appenders;
  appenders.emplace_back("memory", std::make_unique<RecordingAppender>(events));
  logging::install(std::move(appenders), threshold);
}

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
  for (const std::string& arg : args) line += " " + arg;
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
    if (on_command) on_command(line);
    const auto found = outcomes.find(line);
    return found == outcomes.end() ? exited(0) : found->second;
  }

  std::map<std::string, CommandOutcome> outcomes;
  std::map<std::string, int> read_errors;
  std::function<void(const std::string&)> on_command;
  std::vector<std::string>& events_;
};

}  // namespace orvelta::testing
