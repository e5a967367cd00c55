/*
 * Puts real file, signal and sleep operations to the test against the kernel. The file tests work
 * in a scratch directory that the fixture supplies. The signal and timer tests change state of the
 * whole process, so each either runs in a child process or restores what it changed before it
 * ends.
 */
#include "real_system.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "test_util.h"

namespace orvelta {
namespace {

// The real file and sleep operations, in a scratch directory.
class RealSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path.empty()); }
  testing::TempDir dir_;
};

TEST_F(RealSystemTest, CreatesDirectoriesWithMissingParents) {
  RealSystem system;
  EXPECT_EQ(0, system.create_directories(dir_ / "a/b/c"));
  EXPECT_EQ(0, system.create_directories(dir_ / "a/b/c"));  // existing is fine
  struct stat status {};
  ASSERT_EQ(0, ::stat((dir_ / "a/b/c").c_str(), &status));
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  ASSERT_EQ(ReplaceStep::None, system.replace_file(dir_ / "file", "x").failed);
  EXPECT_EQ(EEXIST, system.create_directories(dir_ / "file"));
  EXPECT_EQ(ENOTDIR, system.create_directories(dir_ / "file/sub"));
}

TEST_F(RealSystemTest, ReplacesReadsAndRemovesFiles) {
  RealSystem system;
  const std::string path = dir_ / "reboots";
  EXPECT_EQ(std::nullopt, system.read_file(path));
  ASSERT_EQ(ReplaceStep::None, system.replace_file(path, "12").failed);
  ASSERT_EQ(ReplaceStep::None, system.replace_file(path, "3").failed);
  EXPECT_EQ(std::optional<std::string>("3"), system.read_file(path));
  EXPECT_EQ(std::nullopt, system.read_file(replace_temp_path(path)));
  system.remove_file(path);
  system.remove_file(path);  // missing is ignored
  EXPECT_EQ(std::nullopt, system.read_file(path));
  // The temporary file goes beside the target, so a missing parent already stops the first step;
  // replace_file makes no directories.
  const ReplaceResult missing = system.replace_file(dir_ / "missing/reboots", "1");
  EXPECT_EQ(ReplaceStep::Create, missing.failed);
  EXPECT_EQ(ENOENT, missing.error);
  EXPECT_EQ(std::nullopt, system.read_file(dir_.path));  // a directory cannot be read
}

// EXPECT_EXIT runs the block in a child, so the signal cannot end the test program. The text on
// stderr shows that the child outlived the kill while held; reaching _exit(0) would mean the
// signal was lost.
TEST(RealStopSignals, AStopWhileHeldTakesEffectAtRelease) {
  EXPECT_EXIT(
      {
        BlockedStopSignals stops;
        stops.hold();
        ::kill(::getpid(), SIGTERM);
        (void)!::write(STDERR_FILENO, "held\n", 5);
        stops.release();
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "held");
}

TEST(RealStopSignals, ReleaseRestoresTheMaskFromBefore) {
  sigset_t before;
  sigemptyset(&before);
  sigaddset(&before, SIGUSR1);
  sigset_t saved;
  ASSERT_EQ(0, ::sigprocmask(SIG_SETMASK, &before, &saved));
  BlockedStopSignals stops;
  stops.hold();
  sigset_t held;
  ASSERT_EQ(0, ::sigprocmask(SIG_SETMASK, nullptr, &held));
  // SIGUSR1 was blocked beforehand, so hold must add to the mask and not replace it.
  for (const int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1})
    EXPECT_EQ(1, sigismember(&held, stop)) << stop;
  stops.release();
  sigset_t after;
  ASSERT_EQ(0, ::sigprocmask(SIG_SETMASK, &saved, &after));
  for (const int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    EXPECT_EQ(0, sigismember(&after, stop)) << stop;
  EXPECT_EQ(1, sigismember(&after, SIGUSR1));
}

void on_alarm(int) {}

// The timer fires every 5000 microseconds, so a 200 ms sleep is interrupted about 40 times; one
// that gave up at the first signal would end after about 5 ms.
TEST(RealSleep, ResumesAfterInterruptions) {
  struct sigaction action {};
  action.sa_handler = on_alarm;  // no SA_RESTART: nanosleep sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(0, ::sigaction(SIGALRM, &action, &previous));
  itimerval timer{{0, 5000}, {0, 5000}};
  ASSERT_EQ(0, ::setitimer(ITIMER_REAL, &timer, nullptr));
  const auto start = std::chrono::steady_clock::now();
  RealSystem().sleep(0, 200000000);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // A zero timer disarms it. This comes before the old handler returns, because SIGALRM by default
  // ends the process.
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GE(elapsed, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace orvelta
