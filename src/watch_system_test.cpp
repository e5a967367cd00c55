#include "watch_system.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "test_util.h"

namespace orvelta {
namespace {

// --- the lock table: who holds the pass lock, read and never taken

TEST(ReadPassLock, MissingFileIsNoPass) {
  testing::TempDir dir;
  const PassLock lock = read_pass_lock(dir / "lock");
  EXPECT_EQ(0, lock.holder);
  EXPECT_EQ(0, lock.error);
}

TEST(ReadPassLock, UnlockedFileIsNoPass) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_file(dir / "lock", ""));
  const PassLock lock = read_pass_lock(dir / "lock");
  EXPECT_EQ(0, lock.holder);
  EXPECT_EQ(0, lock.error);
}

TEST(ReadPassLock, NamesTheHolder) {
  testing::TempDir dir;
  Fd held;
  ASSERT_EQ(LockState::Taken, lock_file(dir / "lock", held).state);
  const PassLock lock = read_pass_lock(dir / "lock");
  EXPECT_EQ(::getpid(), lock.holder);
  EXPECT_EQ(0, lock.error);
  // Read, not taken: the holder's lock is still the only one, and a pass
  // that starts now is told so.
  Fd second;
  EXPECT_EQ(LockState::Busy, lock_file(dir / "lock", second).state);
  held.reset();
  EXPECT_EQ(0, read_pass_lock(dir / "lock").holder);
}

TEST(ReadPassLock, AnotherFilesLockIsNoPass) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_file(dir / "lock", ""));
  Fd held;
  ASSERT_EQ(LockState::Taken, lock_file(dir / "other", held).state);
  EXPECT_EQ(0, read_pass_lock(dir / "lock").holder);
}

TEST(ReadPassLock, UnreadableTableIsAnError) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_file(dir / "lock", ""));
  const PassLock lock = read_pass_lock(dir / "lock", dir / "no-such-table");
  EXPECT_EQ(0, lock.holder);
  EXPECT_EQ(ENOENT, lock.error);
  EXPECT_EQ(dir / "no-such-table", lock.failed);
}

// A FIFO in either place would block a plain open for ever.
TEST(ReadPassLock, OnlyRegularFilesAreRead) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_file(dir / "lock", ""));
  ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0644));
  const PassLock table = read_pass_lock(dir / "lock", dir / "fifo");
  EXPECT_EQ(EINVAL, table.error);
  EXPECT_EQ(dir / "fifo", table.failed);
  const PassLock lock = read_pass_lock(dir / "fifo");
  EXPECT_EQ(EINVAL, lock.error);
  EXPECT_EQ(dir / "fifo", lock.failed);
}

TEST(ReadPassLock, UnreadableLockPathIsAnError) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_file(dir / "file", ""));
  const PassLock lock = read_pass_lock(dir / "file/lock");
  EXPECT_EQ(ENOTDIR, lock.error);
  EXPECT_EQ(dir / "file/lock", lock.failed);
}

// --- the subscription, on a real kernel in a network namespace of its own

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// How many reports wait on the socket, taken without blocking.
int queued(int fd) {
  char buffer[8192];
  int count = 0;
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
    ++count;
  return count;
}

std::string check_subscription() {
  testing::ChildChecks checks;
  Fd events;
  checks.expect_eq(open_link_events(events), 0, "open_link_events");
  if (!events.valid())
    return checks.failures;
  checks.expect((::fcntl(events.get(), F_GETFD) & FD_CLOEXEC) != 0, "close-on-exec");
  checks.expect_eq(probe_links().kind, LinkProbe::Kind::Disconnected, "lo alone");

  // A veth end that comes up with an address: link and address reports,
  // all of them one batch.
  checks.expect(run("ip link add wA type veth peer name wB && ip link set wA up && "
                    "ip addr add 10.9.0.1/24 dev wA"),
                "ip");
  checks.expect_eq(wait_link_events(events.get()).kind, Wake::Kind::Changes, "first batch");
  checks.expect_eq(queued(events.get()), 0, "the batch took every queued report");
  const LinkProbe up = probe_links();
  checks.expect_eq(up.kind, LinkProbe::Kind::Connected, "veth up with an address");
  checks.expect_eq(up.name, std::string("wA"), "its name");

  // IPv6 address changes are reported too.
  checks.expect(run("ip -6 addr add 2001:db8::1/64 dev wB nodad"), "ip -6");
  checks.expect_eq(wait_link_events(events.get()).kind, Wake::Kind::Changes, "IPv6 batch");

  checks.expect(run("ip addr del 10.9.0.1/24 dev wA"), "ip addr del");
  checks.expect_eq(wait_link_events(events.get()).kind, Wake::Kind::Changes, "loss batch");
  checks.expect_eq(probe_links().kind, LinkProbe::Kind::Disconnected, "no address left");

  // A queue too small for what comes while nobody reads: the kernel drops
  // reports and says so once, and the reports behind that are taken too.
  const int tiny = 4096;
  checks.expect(::setsockopt(events.get(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny) == 0,
                "SO_RCVBUF");
  checks.expect(run("for i in $(seq 1 100); do echo \"addr add 10.8.$i.1/24 dev wB\"; done | "
                    "ip -batch -"),
                "ip -batch");
  checks.expect_eq(wait_link_events(events.get()).kind, Wake::Kind::Overflow, "overflow");
  checks.expect_eq(queued(events.get()), 0, "the overflow's batch took every queued report");
  checks.expect(run("ip link set wA down"), "ip link set down");
  checks.expect_eq(wait_link_events(events.get()).kind, Wake::Kind::Changes, "after overflow");
  return checks.failures;
}

TEST(LinkEventsKernel, OneBatchPerWakeAndTheOverflowSaid) {
  if (std::system("command -v ip >/dev/null 2>&1") != 0)
    ORVELTA_SKIP_UNLESS_CI("no ip tool");
  const testing::ChildReport report = testing::run_in_namespace(CLONE_NEWNET, check_subscription);
  if (report.skipped)
    ORVELTA_SKIP_UNLESS_CI("no permission for a private network namespace");
  EXPECT_EQ(report.failures, "");
}

TEST(LinkEventsKernel, AClosedSocketFails) {
  Fd events;
  ASSERT_EQ(0, open_link_events(events));
  const int fd = events.get();
  events.reset();
  const Wake wake = wait_link_events(fd);
  EXPECT_EQ(Wake::Kind::Failed, wake.kind);
  EXPECT_EQ(EBADF, wake.error);
}

}  // namespace
}  // namespace orvelta
