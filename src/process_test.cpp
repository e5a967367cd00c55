/*
 * Drives the command runner with real children, mostly small shell scripts, and checks the decoded
 * outcome, the captured text and what the child inherited. The helpers come in pairs for the two
 * forms: sh_capture and run_capture return text directly, while run_status_to_file redirects our
 * own standard output, because the status form lets the child write there. Outcomes are compared
 * through describe(), and no_child_left() confirms that runs reaped their children. Tests change
 * process-wide state (standard descriptors, PATH, signal dispositions and mask, a timer), so
 * scoped objects or explicit calls must restore it before the next test.
 */
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "test_util.h"

namespace orvelta {
namespace {

using Kind = CommandOutcome::Kind;

// --- helpers -------------------------------------------------------------

using testing::exited;
using testing::signaled;
using testing::system_error;
using testing::TempDir;

// Puts `replacement` on standard descriptor `target` and puts the original
// back at the end (or closes the target if it was closed before). Unlike
// testing::Capture it feeds a descriptor in, or closes one for a test.
struct StdioSwap {
  int target;
  // A duplicate of the original descriptor, or -1 when the target was closed on entry; the
  // destructor chooses between restoring and closing by this value.
  int saved;
  StdioSwap(int target_fd, int replacement) : target(target_fd) {
    // Text still buffered by stdio belongs to the old descriptor, so it must be flushed before the
    // swap; the destructor flushes again before switching back.
    std::fflush(nullptr);
    // The minimum of 3 keeps the saved copy off the standard numbers, where a later swap or close
    // in the same test would destroy it.
    saved = fcntl(target, F_DUPFD_CLOEXEC, 3);
    dup2(replacement, target);
  }
  ~StdioSwap() {
    std::fflush(nullptr);
    if (saved >= 0) {
      dup2(saved, target);
      close(saved);
    } else {
      close(target);
    }
  }
};

// What the child did and what it wrote to standard output; standard error is not collected for the
// status form.
struct StatusRun {
  CommandOutcome outcome;
  std::string out;
};

// The status form with our standard output sent to a file, so that the
// child's output can be checked.
StatusRun run_status_to_file(const std::string& program, const std::vector<std::string>& args) {
  testing::Capture out(STDOUT_FILENO);
  StatusRun run;
  run.outcome = run_status(program, args);
  // Reading the text here is late enough: run_status returns after the child has been reaped, so
  // its writes are already in the file.
  run.out = out.text();
  return run;
}

// The script runs in the direct child, so $$ in it is the pid the runner waits for, and "kill
// -TERM $$" shows up as a signal outcome rather than as an exit code.
CapturedOutput sh_capture(const std::string& script) {
  return run_capture("/bin/sh", {"-c", script});
}

CommandOutcome sh_status(const std::string& script) {
  return run_status("/bin/sh", {"-c", script});
}

// Renders the kind with the one field that is meaningful for it, such as "Exited 3" or "Signaled
// 9". Comparing these strings ignores the unused fields and makes a failed expectation readable.
std::string describe(const CommandOutcome& o) {
  switch (o.kind) {
    case Kind::SystemError:
      return "SystemError " + std::to_string(o.error);
    case Kind::Exited:
      return "Exited " + std::to_string(o.exit_code);
    case Kind::Signaled:
      return "Signaled " + std::to_string(o.signal);
  }
  return "?";
}

// SigIgn mask from a /proc/<pid>/status text.
std::optional<unsigned long long> ignored_signals(const std::string& status) {
  size_t at = status.find("SigIgn:");
  if (at == std::string::npos)
    return std::nullopt;
  // Seven is the length of the label. strtoull then skips the blank after it, reads the
  // hexadecimal digits and stops at the end of the line.
  return std::strtoull(status.c_str() + at + 7, nullptr, 16);
}

// The kernel's masks put signal n at bit n - 1, so SIGPIPE, 13 on Linux, is bit 12, or 0x1000.
constexpr unsigned long long kSigpipeBit = 1ULL << (SIGPIPE - 1);

// Installs a disposition for one signal and puts the previous one back on scope exit, including
// when a failed ASSERT returns early.
struct ScopedSignal {
  int signal;
  struct sigaction old {};
  ScopedSignal(int sig, const struct sigaction& action) : signal(sig) {
    sigaction(signal, &action, &old);
  }
  ~ScopedSignal() { sigaction(signal, &old, nullptr); }
};

// Several tests put their own descriptors on 0, 1 and 2 and count on new
// descriptors landing above them; make sure they do even when the test
// runner started us with one of them closed.
struct StandardStreamsOpen : ::testing::Environment {
  void SetUp() override {
    // Going upwards matters: open takes the lowest free number, and by the time fd is tested all
    // lower ones are open. With 0 and 2 closed, the first pass fills 0, the second finds 1 open
    // and the third fills 2.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      if (fcntl(fd, F_GETFD) < 0)
        open("/dev/null", O_RDWR);  // lands on fd
    }
  }
};
// Initialising this variable registers the environment before main starts the tests. GoogleTest
// takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const standard_streams_open =
    ::testing::AddGlobalTestEnvironment(new StandardStreamsOpen);

// With WNOHANG, waitpid returns 0 for a child still running and a pid for one that ended unreaped;
// both give false. ECHILD alone means that there is no child at all.
bool no_child_left() {
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// --- decoding the wait status --------------------------------------------

TEST(OutcomeFromWaitStatus, DecodesRawStatuses) {
  struct Case {
    int status;
    CommandOutcome expected;
  };
  // In 0x7f00 the low seven bits are 0 and the next eight are 0x7f, hence exit code 127. In 0x008b
  // the 0x80 bit marks a core dump; masking with 0x7f drops it and leaves signal 11.
  const Case cases[] = {
      {0x0000, exited(0)},    {0x0100, exited(1)},   {0x7e00, exited(126)},
      {0x7f00, exited(127)},  {0xff00, exited(255)}, {0x0009, signaled(9)},
      {0x000f, signaled(15)}, {0x0002, signaled(2)}, {0x008b, signaled(11)},  // core dumped
      {0x0086, signaled(6)},  {0x0001, signaled(1)}, {0x0040, signaled(64)},
  };
  for (const Case& c : cases) {
    CommandOutcome got = outcome_from_wait_status(c.status);
    EXPECT_EQ(describe(got), describe(c.expected)) << "status 0x" << std::hex << c.status;
    EXPECT_EQ(got.success(), c.status == 0) << "status 0x" << std::hex << c.status;
    // Same reading as the C library's own macros.
    if (WIFEXITED(c.status)) {
      EXPECT_EQ(got.exit_code, WEXITSTATUS(c.status));
    } else {
      EXPECT_EQ(got.signal, WTERMSIG(c.status));
    }
  }
}

// exit_code defaults to 0 whatever the kind, so a check of that field alone would take a failed
// start for success. The last two cases pin down that the kind counts too.
TEST(CommandOutcome, SuccessIsExactlyExitCodeZero) {
  EXPECT_TRUE(exited(0).success());
  EXPECT_FALSE(exited(1).success());
  EXPECT_FALSE(signaled(0).success());
  EXPECT_FALSE(system_error(0).success());
}

// --- outcomes of real children -------------------------------------------

struct ScriptCase {
  const char* script;
  CommandOutcome expected;
};

// Shared by the tests of both forms, so that they are held to the same decoding.
const ScriptCase kScripts[] = {
    {"exit 0", exited(0)},          {"true", exited(0)},
    {"exit 1", exited(1)},          {"false", exited(1)},
    {"exit 42", exited(42)},        {"exit 255", exited(255)},
    {"kill -KILL $$", signaled(9)}, {"kill -TERM $$", signaled(15)},
    {"kill -INT $$", signaled(2)},
};

TEST(RunStatus, ReportsExitCodeOrSignal) {
  for (const ScriptCase& c : kScripts) {
    EXPECT_EQ(describe(sh_status(c.script)), describe(c.expected)) << c.script;
  }
  EXPECT_TRUE(no_child_left());
}

TEST(RunCapture, ReportsExitCodeOrSignal) {
  for (const ScriptCase& c : kScripts) {
    CapturedOutput got = sh_capture(c.script);
    EXPECT_EQ(describe(got.outcome), describe(c.expected)) << c.script;
    EXPECT_EQ(got.read_error, 0) << c.script;
  }
  EXPECT_TRUE(no_child_left());
}

// --- start failures ------------------------------------------------------

TEST(RunStatus, MissingProgramIsSystemErrorNotFound) {
  // A name without a slash is searched for on PATH, while one with a slash is used as it stands;
  // both ways must end in ENOENT from the start itself, not in exit code 127.
  EXPECT_EQ(describe(run_status("orvelta-no-such-program", {})), describe(system_error(ENOENT)));
  EXPECT_EQ(describe(run_status("/nonexistent/orvelta-tool", {"x"})),
            describe(system_error(ENOENT)));
  EXPECT_TRUE(no_child_left());
}

// A failed start returns before collect() runs, so the texts and read_error keep their initial
// values.
TEST(RunCapture, MissingProgramIsSystemErrorNotFound) {
  CapturedOutput got = run_capture("orvelta-no-such-program", {"alx"});
  EXPECT_EQ(describe(got.outcome), describe(system_error(ENOENT)));
  EXPECT_EQ(got.read_error, 0);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(no_child_left());
}

TEST(RunBoth, NonExecutableFileIsPermissionDenied) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string script = dir / "not-executable";
  // Mode 0644 has no execute bit for anyone, so the exec is refused even when the tests run as
  // root.
  ASSERT_TRUE(testing::write_file(script, "#!/bin/sh\nexit 0\n", 0644));
  EXPECT_EQ(describe(run_status(script, {})), describe(system_error(EACCES)));
  EXPECT_EQ(describe(run_capture(script, {}).outcome), describe(system_error(EACCES)));
  // A directory cannot be run either.
  EXPECT_EQ(describe(run_status(dir.path, {})), describe(system_error(EACCES)));
  EXPECT_TRUE(no_child_left());
}

TEST(RunBoth, FindsProgramThroughSearchPath) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_TRUE(testing::write_file(dir / "orvelta-fake-tool",
                                  "#!/bin/sh\necho \"found $1\"\nexit 3\n", 0755));
  // The search on PATH goes on after a permission error and reports it if nothing else matched.
  // This directory is the whole PATH, so the result is EACCES, not ENOENT.
  ASSERT_TRUE(testing::write_file(dir / "orvelta-locked-tool", "#!/bin/sh\nexit 0\n", 0644));
  // The fake tools still run with this PATH because they name /bin/sh in full and use nothing but
  // shell builtins.
  testing::ScopedEnv path("PATH", dir.path);

  CapturedOutput got = run_capture("orvelta-fake-tool", {"e1000e"});
  EXPECT_EQ(describe(got.outcome), describe(exited(3)));
  EXPECT_EQ(got.out, "found e1000e\n");

  StatusRun run = run_status_to_file("orvelta-fake-tool", {"r8125"});
  EXPECT_EQ(describe(run.outcome), describe(exited(3)));
  EXPECT_EQ(run.out, "found r8125\n");

  // Found on the path but not executable.
  EXPECT_EQ(describe(run_status("orvelta-locked-tool", {})), describe(system_error(EACCES)));
  EXPECT_EQ(describe(run_capture("orvelta-locked-tool", {}).outcome),
            describe(system_error(EACCES)));
}

// --- arguments, environment, working directory ---------------------------

TEST(RunCapture, PassesArgumentsAsSeparateWordsWithoutShell) {
  // printf repeats its format for each remaining argument, so the bars show where the words end:
  // the empty argument appears as the second bar in "a b||". Any shell in between would have
  // expanded $HOME and the star, or run "exit 7".
  CapturedOutput got = run_capture("printf", {"%s|", "a b", "", "$HOME", "*", "; exit 7", "'q'"});
  EXPECT_EQ(describe(got.outcome), describe(exited(0)));
  EXPECT_EQ(got.out, "a b||$HOME|*|; exit 7|'q'|");
}

TEST(RunCapture, ChildInheritsEnvironmentAndWorkingDirectory) {
  testing::ScopedEnv var("ORVELTA_PROCESS_TEST", "inherited value");
  CapturedOutput got = sh_capture("printf '%s\\n' \"$ORVELTA_PROCESS_TEST\"; pwd -P");
  char cwd[4096];
  // Both sides resolve symbolic links, pwd through -P and we through realpath, so a linked working
  // directory compares equal. The buffer is PATH_MAX bytes on Linux, as realpath requires.
  ASSERT_NE(realpath(".", cwd), nullptr);
  EXPECT_EQ(got.out, std::string("inherited value\n") + cwd + "\n");
}

// --- standard streams ----------------------------------------------------

TEST(RunCapture, KeepsOutputAndErrorApart) {
  CapturedOutput got = sh_capture("echo one; echo two >&2; printf three; printf four >&2; exit 5");
  EXPECT_EQ(describe(got.outcome), describe(exited(5)));
  EXPECT_EQ(got.read_error, 0);
  EXPECT_EQ(got.out, "one\nthree");
  EXPECT_EQ(got.err, "two\nfour");
}

TEST(RunCapture, StandardInputIsNullDevice) {
  // readlink is the direct child, so /proc/self is its own entry and shows exactly the descriptor
  // 0 it was given.
  CapturedOutput link = run_capture("readlink", {"/proc/self/fd/0"});
  EXPECT_EQ(describe(link.outcome), describe(exited(0)));
  EXPECT_EQ(link.out, "/dev/null\n");

  // cat ends at once on the empty input instead of waiting for ours.
  CapturedOutput cat = run_capture("cat", {});
  EXPECT_EQ(describe(cat.outcome), describe(exited(0)));
  EXPECT_EQ(cat.out, "");
}

TEST(RunStatus, InheritsStandardInputAndOutput) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const std::string text = "hello from the test\n";
  // The few bytes fit in the pipe's buffer, so writing before any reader runs cannot block. The
  // write end is closed next, or cat would wait for more input instead of ending.
  ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(ends[1]);
  StatusRun run;
  {
    // The pipe end itself is close-on-exec, but the dup2 in the swap puts a copy without that flag
    // on descriptor 0, which the child then inherits.
    StdioSwap swap(STDIN_FILENO, ends[0]);
    run = run_status_to_file("cat", {});
  }
  close(ends[0]);
  EXPECT_EQ(describe(run.outcome), describe(exited(0)));
  EXPECT_EQ(run.out, text);
}

TEST(RunCapture, ReadsOnAfterOneStreamCloses) {
  // "exec >&-" closes the shell's standard output, so collect() meets end-of-file there first and
  // must go on polling standard error until the late line arrives.
  CapturedOutput got = sh_capture("echo early; exec >&-; sleep 0.1; echo late >&2");
  EXPECT_EQ(describe(got.outcome), describe(exited(0)));
  EXPECT_EQ(got.out, "early\n");
  EXPECT_EQ(got.err, "late\n");
}

TEST(RunCapture, LargeInterleavedOutputDoesNotDeadlock) {
  constexpr size_t kMiB = 1024 * 1024;
  // 1 MiB chunks alternating between the streams, far beyond a pipe's buffer.
  CapturedOutput got = sh_capture(
      "i=0; while [ $i -lt 16 ]; do "
      "head -c 1048576 /dev/zero; "
      "head -c 1048576 /dev/zero | tr '\\0' e >&2; "
      "i=$((i + 1)); done");
  EXPECT_EQ(describe(got.outcome), describe(exited(0)));
  EXPECT_EQ(got.read_error, 0);
  EXPECT_EQ(got.out.size(), 16 * kMiB);
  EXPECT_EQ(got.err.size(), 16 * kMiB);
  EXPECT_EQ(got.out.find_first_not_of('\0'), std::string::npos);
  EXPECT_EQ(got.err.find_first_not_of('e'), std::string::npos);
}

TEST(RunCapture, AllOfErrorBeforeAnyOutputDoesNotDeadlock) {
  // The child blocks on standard error once that pipe is full; a runner that drained standard
  // output first would wait for ever. Each stream carries 8 MiB.
  CapturedOutput got = sh_capture("head -c 8388608 /dev/zero >&2; head -c 8388608 /dev/zero");
  EXPECT_EQ(describe(got.outcome), describe(exited(0)));
  EXPECT_EQ(got.out.size(), 8u * 1024 * 1024);
  EXPECT_EQ(got.err.size(), 8u * 1024 * 1024);
}

// --- descriptors ---------------------------------------------------------

// The shell lists its own descriptors through a forked `ls`, so the listing
// holds nothing of the listing's own; "; true" keeps the shell from exec'ing
// ls in its place.
const char kListShellFds[] = "ls /proc/$$/fd; true";

// Holds a mix of descriptors, with and without close-on-exec, open during a run so that a leak
// into the child becomes visible.
struct OpenDescriptors {
  std::vector<int> fds;
  OpenDescriptors() {
    fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
      fds.push_back(ends[0]);
      fds.push_back(ends[1]);
    }
    // As if inherited from whoever started us, without close-on-exec.
    int plain = open("/dev/null", O_RDONLY);
    fds.push_back(plain);
    // The copy gets number 100 or above, well away from the others, so closing just a short range
    // after 2 would not pass.
    fds.push_back(fcntl(plain, F_DUPFD, 100));
  }
  ~OpenDescriptors() {
    for (int fd : fds) {
      if (fd >= 0)
        close(fd);
    }
  }
};

TEST(RunCapture, NoDescriptorReachesChildButStandardStreams) {
  OpenDescriptors open_fds;
  // Catches a failed open, which is stored as -1, as well as a descriptor that landed on a
  // standard stream; either would weaken the listing check.
  for (int fd : open_fds.fds)
    ASSERT_GE(fd, 3);
  CapturedOutput got = sh_capture(kListShellFds);
  EXPECT_EQ(describe(got.outcome), describe(exited(0)));
  EXPECT_EQ(got.out, "0\n1\n2\n");
  EXPECT_EQ(got.err, "");
}

TEST(RunStatus, NoDescriptorReachesChildButStandardStreams) {
  OpenDescriptors open_fds;
  for (int fd : open_fds.fds)
    ASSERT_GE(fd, 3);
  int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_in, 0);
  StatusRun run;
  {
    StdioSwap swap(STDIN_FILENO, null_in);
    run = run_status_to_file("/bin/sh", {"-c", kListShellFds});
  }
  close(null_in);
  EXPECT_EQ(describe(run.outcome), describe(exited(0)));
  EXPECT_EQ(run.out, "0\n1\n2\n");
}

TEST(RunCapture, WorksWithStandardStreamsClosed) {
  // New descriptors then land on 0, 1 and 2; the runner must not mix them up.
  CapturedOutput got;
  {
    // The swaps save the originals first, and the three standard numbers are closed afterwards.
    // Inside run_capture the null device then opens on 0, and keep_above_stdio moves it to 3 or
    // higher before the child's dup2 calls are set up.
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(devnull, 0);
    StdioSwap in(STDIN_FILENO, devnull);
    StdioSwap out(STDOUT_FILENO, devnull);
    StdioSwap err(STDERR_FILENO, devnull);
    close(devnull);
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    got = sh_capture("readlink /proc/self/fd/0; echo to-err >&2; ls /proc/$$/fd; true");
  }
  // The checks wait until the swaps have restored the streams, so that failure messages can be
  // printed.
  EXPECT_EQ(describe(got.outcome), describe(exited(0)));
  EXPECT_EQ(got.out, "/dev/null\n0\n1\n2\n");
  EXPECT_EQ(got.err, "to-err\n");
}

// --- signals -------------------------------------------------------------

TEST(RunBoth, BrokenPipeSignalIsDefaultInChild) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ScopedSignal scoped(SIGPIPE, ignore);

  // Confirms that the signal really is ignored in this process; otherwise the checks on the
  // children would pass without proving anything.
  auto parent = ignored_signals(testing::read_file("/proc/self/status").value_or(""));
  ASSERT_TRUE(parent.has_value());
  EXPECT_NE(*parent & kSigpipeBit, 0u);

  CapturedOutput captured = run_capture("cat", {"/proc/self/status"});
  ASSERT_EQ(describe(captured.outcome), describe(exited(0)));
  auto child = ignored_signals(captured.out);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(*child & kSigpipeBit, 0u);

  StatusRun run = run_status_to_file("cat", {"/proc/self/status"});
  ASSERT_EQ(describe(run.outcome), describe(exited(0)));
  child = ignored_signals(run.out);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(*child & kSigpipeBit, 0u);
}

// The SigBlk mask from a /proc/<pid>/status text.
std::optional<unsigned long long> blocked_signals(const std::string& status) {
  size_t at = status.find("SigBlk:");
  if (at == std::string::npos)
    return std::nullopt;
  return std::strtoull(status.c_str() + at + 7, nullptr, 16);
}

// Our parent may have ignored or blocked signals, and we block stops while a
// driver is out: none of it reaches a tool. Signals 1 to 31 only: the C
// library's spawn keeps its own internal ones above ignored.
TEST(RunBoth, ChildStartsWithDefaultsAndAnEmptyMask) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Two signals are ignored and two others blocked, so the disposition and the mask are tested
  // independently.
  ScopedSignal hangup(SIGHUP, ignore);
  ScopedSignal user(SIGUSR2, ignore);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGUSR1);
  sigset_t saved;
  ASSERT_EQ(0, sigprocmask(SIG_BLOCK, &block, &saved));
  // Bits 0 to 30 set, which stand for signals 1 to 31.
  constexpr unsigned long long kStandard = (1ULL << 31) - 1;

  CapturedOutput captured = run_capture("cat", {"/proc/self/status"});
  StatusRun run = run_status_to_file("cat", {"/proc/self/status"});
  // Restored before the first assertion on the results, because a failed ASSERT leaves the test at
  // once and would keep the signals blocked for later tests.
  sigprocmask(SIG_SETMASK, &saved, nullptr);

  ASSERT_EQ(describe(captured.outcome), describe(exited(0)));
  ASSERT_EQ(describe(run.outcome), describe(exited(0)));
  for (const std::string& status : {captured.out, run.out}) {
    EXPECT_EQ(std::optional<unsigned long long>(0), blocked_signals(status));
    const auto ignored = ignored_signals(status);
    ASSERT_TRUE(ignored.has_value());
    EXPECT_EQ(0u, *ignored & kStandard);
  }
}

TEST(RunCapture, ChildWritingToClosedPipeDiesOfSigpipe) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ScopedSignal scoped(SIGPIPE, ignore);
  // yes writes to a pipe whose reader, head, is gone: with the default
  // disposition it is killed, so the pipeline ends.
  CapturedOutput got = sh_capture("yes | head -c 10 >/dev/null; echo done");
  EXPECT_EQ(describe(got.outcome), describe(exited(0)));
  EXPECT_EQ(got.out, "done\n");
}

// Written by the signal handler and read by the test, hence the volatile sig_atomic_t that the
// language allows for this.
volatile sig_atomic_t alarm_count = 0;
extern "C" void count_alarm(int) {
  alarm_count = alarm_count + 1;
}

// A handler without SA_RESTART firing every 2 ms, so that the waits and reads
// of the runner are interrupted again and again.
struct AlarmStorm {
  // As a member, the handler is installed before the constructor body starts the timer and removed
  // after the destructor body stops it. In the other order an alarm could meet the default action,
  // which kills the process.
  ScopedSignal handler;
  static struct sigaction action() {
    struct sigaction a {};
    a.sa_handler = count_alarm;
    a.sa_flags = 0;
    sigemptyset(&a.sa_mask);
    return a;
  }
  AlarmStorm() : handler(SIGALRM, action()) {
    alarm_count = 0;
    // Both the first expiry and the interval are 0 seconds and 2000 microseconds.
    itimerval every{{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~AlarmStorm() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
  }
};

TEST(RunBoth, InterruptedWaitsAndReadsAreRetried) {
  CapturedOutput captured;
  CommandOutcome status;
  int alarms_during_capture = 0;
  {
    AlarmStorm storm;
    captured = sh_capture(
        "echo start; sleep 0.3; echo end; echo problem >&2; head -c 1000000 /dev/zero; exit 3");
    // The counter runs on through the second command, so this snapshot lets each run be checked
    // for its own alarms. A 0.3 second sleep allows about 150 of them; asking for more than 10
    // leaves room for a busy machine.
    alarms_during_capture = alarm_count;
    status = sh_status("sleep 0.3; exit 4");
  }
  int alarms = alarm_count;
  EXPECT_GT(alarms_during_capture, 10);
  EXPECT_GT(alarms - alarms_during_capture, 10);
  EXPECT_EQ(describe(captured.outcome), describe(exited(3)));
  EXPECT_EQ(captured.read_error, 0);
  EXPECT_EQ(captured.out, "start\nend\n" + std::string(1000000, '\0'));
  EXPECT_EQ(captured.err, "problem\n");
  EXPECT_EQ(describe(status), describe(exited(4)));
  EXPECT_TRUE(no_child_left());
}

// --- the seam ------------------------------------------------------------

TEST(SystemCommandRunner, ForwardsToBothForms) {
  SystemCommandRunner runner;
  // Calling through the base reference exercises the virtual dispatch that callers rely on, and
  // the differing exit codes 6 and 7 tell the two forms apart.
  CommandRunner& seam = runner;
  EXPECT_EQ(describe(seam.run_status("/bin/sh", {"-c", "exit 6"})), describe(exited(6)));
  CapturedOutput got = seam.run_capture("/bin/sh", {"-c", "echo hi; exit 7"});
  EXPECT_EQ(describe(got.outcome), describe(exited(7)));
  EXPECT_EQ(got.out, "hi\n");
}

}  // namespace
}  // namespace orvelta
