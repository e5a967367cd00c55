// The command runner: starts a program found on PATH, without a shell, and
// waits for it. No descriptor of ours reaches the child; it starts with every
// signal at its default action (SIGPIPE included) and an empty signal mask.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvelta {

struct CommandOutcome {
  enum class Kind { SystemError, Exited, Signaled };
  Kind kind = Kind::SystemError;
  int error = 0;      // errno, for SystemError (start or wait failed)
  int exit_code = 0;  // 0-255, for Exited
  int signal = 0;     // for Signaled

  bool success() const { return kind == Kind::Exited && exit_code == 0; }
};

// Decodes a raw wait status: low seven bits 0 means a normal end with the
// exit code in the next eight bits; anything else is a signal.
CommandOutcome outcome_from_wait_status(int status);

struct CapturedOutput {
  CommandOutcome outcome;
  int read_error = 0;  // errno when collecting the output failed
  std::string out;
  std::string err;
};

// The status form's start alone: 0 with `pid` set, or an errno. The caller
// waits for the child (waitpid), as it sees fit.
int start_status(const std::string& program, const std::vector<std::string>& args, pid_t& pid);

// Status form: the child inherits standard input, output and error.
CommandOutcome run_status(const std::string& program, const std::vector<std::string>& args);

// Capture form: standard input is /dev/null; standard output and error are
// read together until both close, then the child is waited for.
CapturedOutput run_capture(const std::string& program, const std::vector<std::string>& args);

// Seam over the two forms so callers can be tested with fakes.
struct CommandRunner {
  virtual ~CommandRunner() = default;
  virtual CommandOutcome run_status(const std::string& program,
                                    const std::vector<std::string>& args) = 0;
  virtual CapturedOutput run_capture(const std::string& program,
                                     const std::vector<std::string>& args) = 0;
};

struct SystemCommandRunner : CommandRunner {
  CommandOutcome run_status(const std::string& program,
                            const std::vector<std::string>& args) override {
    return orvelta::run_status(program, args);
  }
  CapturedOutput run_capture(const std::string& program,
                             const std::vector<std::string>& args) override {
    return orvelta::run_capture(program, args);
  }
};

}  // namespace orvelta
