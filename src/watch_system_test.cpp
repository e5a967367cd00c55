#include "watch_system.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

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

// One batch once the kernel has queued it (poll waits for that, then the
// batch is taken without blocking).
Wake batch(int fd) {
  pollfd ready{fd, POLLIN, 0};
  (void)::poll(&ready, 1, 5000);
  return take_link_events(fd);
}

std::string check_subscription() {
  testing::ChildChecks checks;
  // wA stands in for an adapter of e1000e, wB for one of a driver no
  // repair reloads, as sysfs would name them.
  testing::TempDir net_class;
  checks.expect_eq(create_directories(net_class / "wA/device"), 0, "wA's device");
  checks.expect_eq(create_directories(net_class / "wB/device"), 0, "wB's device");
  checks.expect(
      testing::write_file(net_class / "wA/device/uevent", "DRIVER=e1000e\nPCI_CLASS=20000\n"),
      "wA's uevent");
  checks.expect(testing::write_file(net_class / "wB/device/uevent", "DRIVER=virtio_net\n"),
                "wB's uevent");
  const auto probe_links = [&] { return orvelta::probe_links(net_class.path); };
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
  checks.expect_eq(batch(events.get()).kind, Wake::Kind::Changes, "first batch");
  checks.expect_eq(queued(events.get()), 0, "the batch took every queued report");
  const LinkProbe up = probe_links();
  checks.expect_eq(up.kind, LinkProbe::Kind::Connected, "veth up with an address");
  checks.expect_eq(up.name, std::string("wA"), "its name");

  // IPv6 address changes are reported too.
  checks.expect(run("ip -6 addr add 2001:db8::1/64 dev wB nodad"), "ip -6");
  checks.expect_eq(batch(events.get()).kind, Wake::Kind::Changes, "IPv6 batch");

  checks.expect(run("ip addr del 10.9.0.1/24 dev wA"), "ip addr del");
  checks.expect_eq(batch(events.get()).kind, Wake::Kind::Changes, "loss batch");
  checks.expect_eq(probe_links().kind, LinkProbe::Kind::Disconnected, "no address left");

  // A queue too small for what comes while nobody reads: the kernel drops
  // reports and says so once, and the reports behind that are taken too.
  const int tiny = 4096;
  checks.expect(::setsockopt(events.get(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny) == 0,
                "SO_RCVBUF");
  checks.expect(run("for i in $(seq 1 100); do echo \"addr add 10.8.$i.1/24 dev wB\"; done | "
                    "ip -batch -"),
                "ip -batch");
  checks.expect_eq(batch(events.get()).kind, Wake::Kind::Overflow, "overflow");
  checks.expect_eq(queued(events.get()), 0, "the overflow's batch took every queued report");
  checks.expect(run("ip link set wA down"), "ip link set down");
  checks.expect_eq(batch(events.get()).kind, Wake::Kind::Changes, "after overflow");

  // The carrier: wA's comes with its peer, and only wA counts as an adapter
  // (wB, up with its addresses, may be the connected one then).
  checks.expect(run("ip addr add 10.9.0.1/24 dev wA && ip link set wA up"), "wA back");
  LinkProbe look = probe_links();
  checks.expect_eq(look.address, std::string("10.9.0.1/24"), "the connected one's address");
  checks.expect(look.carriers.empty(), "no carrier while the peer is down");
  checks.expect(run("ip link set wB up"), "peer up");
  look = probe_links();
  checks.expect(look.carriers == std::vector<std::string>{"wA"}, "wA's carrier alone");
  checks.expect(run("ip link set wB down"), "peer down");
  look = probe_links();
  checks.expect_eq(look.kind, LinkProbe::Kind::Connected, "no carrier, still connected");
  checks.expect(look.carriers.empty(), "the carrier gone with the peer");
  return checks.failures;
}

TEST(LinkEventsKernel, OneBatchPerWakeAndTheOverflowSaid) {
  if (std::system("command -v ip >/dev/null 2>&1") != 0)
    ORVELTA_SKIP_UNLESS_CI("no ip tool");
  const testing::ChildReport report =
      testing::run_in_namespace(CLONE_NEWNET, check_subscription, testing::ChildNeeds::Links);
  if (!report.skipped.empty())
    ORVELTA_SKIP_UNLESS_CI(report.skipped);
  EXPECT_EQ(report.failures, "");
}

TEST(LinkEventsKernel, AClosedSocketFails) {
  Fd events;
  ASSERT_EQ(0, open_link_events(events));
  const int fd = events.get();
  events.reset();
  const Wake wake = take_link_events(fd);
  EXPECT_EQ(Wake::Kind::Failed, wake.kind);
  EXPECT_EQ(EBADF, wake.error);
}

// --- the wait: link events, signals, the command's end and the time, in one
// poll (in a child, whose signal mask and network are its own)

std::string check_wait() {
  testing::ChildChecks checks;
  const std::string dir = testing::TempDir().path;
  RealWatchSystem system(dir + "/lock", "/sys/class/net", dir + "/watch.prom");
  checks.expect_eq(system.subscribe(), 0, "subscribe");
  checks.expect_eq(system.wait(0).kind, Wake::Kind::Timeout, "nothing yet");
  const std::int64_t before = system.now_ms();
  checks.expect_eq(system.wait(50).kind, Wake::Kind::Timeout, "a limit");
  checks.expect(system.now_ms() - before >= 50, "the limit waited for");

  // Signals queue in the signalfd one by one, whatever else happens.
  (void)::kill(::getpid(), SIGHUP);
  checks.expect_eq(system.wait(-1).kind, Wake::Kind::Look, "SIGHUP looks");
  (void)::kill(::getpid(), SIGTERM);
  const Wake stop = system.wait(-1);
  checks.expect_eq(stop.kind, Wake::Kind::Stop, "SIGTERM stops");
  checks.expect_eq(stop.signal, SIGTERM, "which signal");

  // The command's end, and a command killed at its limit.
  checks.expect_eq(system.start("sh", {"-c", "exit 3"}), 0, "start");
  const Wake exited = system.wait(5000);
  checks.expect_eq(exited.kind, Wake::Kind::StartEnded, "its end");
  checks.expect(
      exited.outcome.kind == CommandOutcome::Kind::Exited && exited.outcome.exit_code == 3,
      "its exit code");
  checks.expect_eq(system.start("sleep", {"30"}), 0, "start sleep");
  checks.expect_eq(system.wait(50).kind, Wake::Kind::Timeout, "a command that hangs");
  system.kill_start();
  const Wake killed = system.wait(5000);
  checks.expect_eq(killed.kind, Wake::Kind::StartEnded, "killed");
  checks.expect(
      killed.outcome.kind == CommandOutcome::Kind::Signaled && killed.outcome.signal == SIGKILL,
      "by SIGKILL");
  checks.expect(system.start("no-such-program-here", {}) != 0, "a missing program");

  // Another child of ours (std::system's) ends: not the command's end, and
  // the link change it made still wakes the wait.
  checks.expect(run("ip link add wA type veth peer name wB"), "ip");
  checks.expect_eq(system.wait(5000).kind, Wake::Kind::Changes, "changes");
  return checks.failures;
}

TEST(RealWatchSystemKernel, WaitsForEverythingInOnePoll) {
  if (std::system("command -v ip >/dev/null 2>&1") != 0)
    ORVELTA_SKIP_UNLESS_CI("no ip tool");
  const testing::ChildReport report =
      testing::run_in_namespace(CLONE_NEWNET, check_wait, testing::ChildNeeds::Links);
  if (!report.skipped.empty())
    ORVELTA_SKIP_UNLESS_CI(report.skipped);
  EXPECT_EQ(report.failures, "");
}

// --- the output that never blocks

std::string read_available(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

TEST(LineOutput, DropsWhatABlockedPipeCannotTakeAndSaysHowMany) {
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC | O_NONBLOCK));
  const Fd reader(ends[0]);
  const Fd writer(ends[1]);
  ASSERT_EQ(0, ::fcntl(writer.get(), F_SETFL, 0));  // as a journal's pipe comes
  {
    LineOutput out(writer.get());
    EXPECT_NE(0, ::fcntl(writer.get(), F_GETFL) & O_NONBLOCK);
    out.line("first");
    EXPECT_EQ("first\n", read_available(reader.get()));

    // A line longer than the pipe holds: its rest waits, and the lines
    // after it are dropped until it is written.
    const std::string big(100000, 'x');
    out.line(big);
    out.line("dropped one");
    out.line("dropped two");
    EXPECT_EQ(2u, out.dropped());
    EXPECT_TRUE(out.waiting());
    std::string got = read_available(reader.get());
    out.writable();
    got += read_available(reader.get());
    out.writable();
    got += read_available(reader.get());
    EXPECT_EQ(big + "\n2 lines dropped while this output was blocked\n", got);
    EXPECT_FALSE(out.waiting());

    // A full pipe: the line is dropped whole, and the count goes first once
    // there is room.
    while (::write(writer.get(), big.data(), big.size()) > 0) {
    }
    out.line("lost");
    EXPECT_EQ(1u, out.dropped());
    (void)read_available(reader.get());
    out.line("after");
    EXPECT_EQ("1 line dropped while this output was blocked\nafter\n",
              read_available(reader.get()));
  }
  // The pipe's flags are back as they came.
  EXPECT_EQ(0, ::fcntl(writer.get(), F_GETFL) & O_NONBLOCK);
}

TEST(LineOutput, AClosedReaderIsNotWaitedFor) {
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
  Fd reader(ends[0]);
  const Fd writer(ends[1]);
  // EPIPE instead of the signal, as in the watcher.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(0, ::sigaction(SIGPIPE, &ignore, &old));
  LineOutput out(writer.get());
  reader.reset();
  out.line("nobody reads this");
  out.line("nor this");
  EXPECT_EQ(2u, out.dropped());
  EXPECT_FALSE(out.waiting());
  (void)::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace orvelta
