#include "link_watch.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"
#include "version.h"

namespace orvelta {
namespace {

// --- the look over a list

Interface iface(const std::string& name, std::uint32_t flags, bool address) {
  Interface out;
  out.name = name;
  out.flags = flags;
  if (address)
    out.networks.push_back(IpNetwork{});
  return out;
}

struct ProbeCase {
  const char* name;
  InterfaceList list;
  LinkProbe::Kind kind;
  std::string connected;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

class ProbeFromListTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeFromListTest, AsksWhatThePassAsks) {
  const ProbeCase& c = GetParam();
  const LinkProbe probe = probe_from_list(c.list);
  EXPECT_EQ(c.kind, probe.kind);
  EXPECT_EQ(c.connected, probe.name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProbeFromListTest,
    ::testing::Values(
        // No loopback either: the enumeration failed, the network is unknown.
        ProbeCase{"EmptyListFailed", {}, LinkProbe::Kind::Failed, ""},
        ProbeCase{"LoopbackAlone",
                  {iface("lo", IFF_UP | IFF_LOOPBACK, true)},
                  LinkProbe::Kind::Disconnected,
                  ""},
        ProbeCase{"DownWithAddress",
                  {iface("lo", IFF_UP | IFF_LOOPBACK, true), iface("eth0", 0, true)},
                  LinkProbe::Kind::Disconnected,
                  ""},
        ProbeCase{"UpWithoutAddress",
                  {iface("lo", IFF_UP | IFF_LOOPBACK, true), iface("eth0", IFF_UP, false)},
                  LinkProbe::Kind::Disconnected,
                  ""},
        ProbeCase{"VpnAlone",
                  {iface("lo", IFF_UP | IFF_LOOPBACK, true), iface("vpn_orvelta0", IFF_UP, true)},
                  LinkProbe::Kind::Disconnected,
                  ""},
        ProbeCase{"FirstConnectedNamed",
                  {iface("lo", IFF_UP | IFF_LOOPBACK, true), iface("eth0", 0, true),
                   iface("eth1", IFF_UP, true), iface("eth2", IFF_UP, true)},
                  LinkProbe::Kind::Connected,
                  "eth1"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the edge, one look at a time

const LinkProbe kUp{LinkProbe::Kind::Connected, "eth0"};
const LinkProbe kUpOther{LinkProbe::Kind::Connected, "wlan0"};
const LinkProbe kDown{LinkProbe::Kind::Disconnected, ""};
const LinkProbe kFailed{LinkProbe::Kind::Failed, ""};

struct EdgeCase {
  const char* name;
  std::vector<LinkProbe> looks;
  std::vector<Edge> edges;
  bool connected;  // afterwards
  std::string last;
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
  *os << c.name;
}

class AdvanceTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(AdvanceTest, OnlyTheChangeIsAnEdge) {
  const EdgeCase& c = GetParam();
  WatchState state;
  std::vector<Edge> edges;
  for (const LinkProbe& look : c.looks)
    edges.push_back(advance(state, look));
  EXPECT_EQ(c.edges, edges);
  EXPECT_EQ(c.connected, state.connected);
  EXPECT_EQ(c.last, state.name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdvanceTest,
    ::testing::Values(
        // The first look only sets the state: a box that starts without a
        // network is the timer's.
        EdgeCase{"FirstLookUp", {kUp}, {Edge::Return}, true, "eth0"},
        EdgeCase{"FirstLookDown", {kDown}, {Edge::None}, false, ""},
        EdgeCase{"UpThenDown", {kUp, kDown}, {Edge::Return, Edge::Loss}, false, "eth0"},
        EdgeCase{"StaysDown",
                 {kUp, kDown, kDown, kDown},
                 {Edge::Return, Edge::Loss, Edge::None, Edge::None},
                 false,
                 "eth0"},
        EdgeCase{
            "StaysUp", {kUp, kUp, kUpOther}, {Edge::Return, Edge::None, Edge::None}, true, "wlan0"},
        EdgeCase{"DownUpDown",
                 {kUp, kDown, kUp, kDown},
                 {Edge::Return, Edge::Loss, Edge::Return, Edge::Loss},
                 false,
                 "eth0"},
        // A failed look keeps what was known, in both directions.
        EdgeCase{"FailedKeepsUp",
                 {kUp, kFailed, kDown},
                 {Edge::Return, Edge::None, Edge::Loss},
                 false,
                 "eth0"},
        EdgeCase{"FailedKeepsDown",
                 {kUp, kDown, kFailed, kDown},
                 {Edge::Return, Edge::Loss, Edge::None, Edge::None},
                 false,
                 "eth0"},
        EdgeCase{"FailedFirst",
                 {kFailed, kDown, kUp},
                 {Edge::None, Edge::None, Edge::Return},
                 true,
                 "eth0"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the loop, on fakes

// One batch as the fake kernel reports it, with what the next look finds and
// who holds the lock if the watcher asks.
struct Batch {
  Wake wake;
  LinkProbe look;
  PassLock lock;
};

const Wake kChanges{Wake::Kind::Changes, 0};
const Wake kOverflow{Wake::Kind::Overflow, 0};
const PassLock kNoPass{};
const PassLock kPassRuns{4242, 0, {}};
const PassLock kLockUnreadable{0, EACCES, "/proc/locks"};

// Records every step into the same list as the fake runner's commands; the
// batches run out with a read failure, which ends the loop.
struct FakeWatchSystem : WatchSystem {
  FakeWatchSystem(std::vector<std::string>& events, LinkProbe first,
                  const std::vector<Batch>& batches)
      : events_(events), first_(std::move(first)), batches_(batches.begin(), batches.end()) {}

  int subscribe() override {
    events_.push_back("subscribe");
    return subscribe_error;
  }
  Wake wait_for_changes() override {
    if (batches_.empty()) {
      events_.push_back("wait: failed");
      return {Wake::Kind::Failed, EBADF};
    }
    current_ = batches_.front();
    batches_.pop_front();
    events_.push_back(current_.wake.kind == Wake::Kind::Overflow ? "wait: overflow"
                                                                 : "wait: changes");
    return current_.wake;
  }
  LinkProbe probe() override {
    const LinkProbe look = looked_ ? current_.look : first_;
    looked_ = true;
    switch (look.kind) {
      case LinkProbe::Kind::Connected:
        events_.push_back("probe: " + look.name);
        break;
      case LinkProbe::Kind::Disconnected:
        events_.push_back("probe: none");
        break;
      case LinkProbe::Kind::Failed:
        events_.push_back("probe: failed");
        break;
    }
    return look;
  }
  PassLock pass_lock() override {
    events_.push_back("lock");
    return current_.lock;
  }
  void say(std::string_view line) override { events_.push_back("out: " + std::string(line)); }
  void complain(std::string_view line) override { events_.push_back("err: " + std::string(line)); }

  int subscribe_error = 0;
  std::vector<std::string>& events_;
  LinkProbe first_;
  std::deque<Batch> batches_;
  Batch current_;
  bool looked_ = false;
};

const std::string kOpening = "out: Orvelta Network Vuzovur watch, version " +
                             std::string(kVersion) + ", watching link and address changes; ";
const std::string kStart = "status systemctl start --no-block orvelta-network-vuzovur.service";
const std::string kStarted =
    "out: No connected network interface any more (last: eth0): started "
    "orvelta-network-vuzovur.service";
const std::string kBack = "out: Connected: eth0";
const std::string kReadFailed =
    "err: Cannot read link and address changes: Bad file descriptor "
    "(os error 9)";

struct LoopCase {
  const char* name;
  LinkProbe first;
  std::vector<Batch> batches;
  std::vector<std::string> events;  // after "subscribe"
  std::map<std::string, CommandOutcome> outcomes;
};

void PrintTo(const LoopCase& c, std::ostream* os) {
  *os << c.name;
}

class RunWatchTest : public ::testing::TestWithParam<LoopCase> {};

// Each row is one watcher's whole life: every look, lock read, command and
// line, in order.
TEST_P(RunWatchTest, StartsOnePassPerLoss) {
  const LoopCase& c = GetParam();
  std::vector<std::string> events;
  FakeWatchSystem system(events, c.first, c.batches);
  testing::FakeCommandRunner runner(events);
  runner.outcomes = c.outcomes;
  EXPECT_EQ(kExitWatchFailed, run_watch(system, runner));
  std::vector<std::string> expected{"subscribe"};
  expected.insert(expected.end(), c.events.begin(), c.events.end());
  expected.push_back("wait: failed");
  expected.push_back(kReadFailed);
  EXPECT_EQ(expected, events);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunWatchTest,
    ::testing::Values(
        LoopCase{"UpThenDownStartsOnce",
                 kUp,
                 {{kChanges, kDown, kNoPass}},
                 {"probe: eth0", kOpening + "connected now: eth0", "wait: changes", "probe: none",
                  "lock", kStart, kStarted},
                 {}},
        LoopCase{"StaysDownStartsNothing",
                 kDown,
                 {{kChanges, kDown, kNoPass}, {kChanges, kDown, kNoPass}},
                 {"probe: none",
                  kOpening + "no connected interface now (the timer's passes repair that)",
                  "wait: changes", "probe: none", "wait: changes", "probe: none"},
                 {}},
        LoopCase{
            "DownStaysDownAfterALoss",
            kUp,
            {{kChanges, kDown, kNoPass}, {kChanges, kDown, kNoPass}, {kChanges, kDown, kNoPass}},
            {"probe: eth0", kOpening + "connected now: eth0", "wait: changes", "probe: none",
             "lock", kStart, kStarted, "wait: changes", "probe: none", "wait: changes",
             "probe: none"},
            {}},
        LoopCase{"ReturnThenLossStartsAgain",
                 kUp,
                 {{kChanges, kDown, kNoPass}, {kChanges, kUp, kNoPass}, {kChanges, kDown, kNoPass}},
                 {"probe: eth0", kOpening + "connected now: eth0", "wait: changes", "probe: none",
                  "lock", kStart, kStarted, "wait: changes", "probe: eth0", kBack, "wait: changes",
                  "probe: none", "lock", kStart, kStarted},
                 {}},
        LoopCase{"FromDownReturnThenLoss",
                 kDown,
                 {{kChanges, kUp, kNoPass}, {kChanges, kDown, kNoPass}},
                 {"probe: none",
                  kOpening + "no connected interface now (the timer's passes repair that)",
                  "wait: changes", "probe: eth0", kBack, "wait: changes", "probe: none", "lock",
                  kStart, kStarted},
                 {}},
        LoopCase{"LossWhileAPassRunsStartsNothing",
                 kUp,
                 {{kChanges, kDown, kPassRuns}},
                 {"probe: eth0", kOpening + "connected now: eth0", "wait: changes", "probe: none",
                  "lock",
                  "out: No connected network interface any more (last: eth0); a pass is running "
                  "(PID 4242), none started"},
                 {}},
        // The first loss starts a pass, which then holds the lock while the
        // link comes and goes: one start for the lot.
        LoopCase{"FlappingStartsOnePassPerLossAndNoneWhileItRuns",
                 kUp,
                 {{kChanges, kDown, kNoPass},
                  {kChanges, kUp, kPassRuns},
                  {kChanges, kDown, kPassRuns},
                  {kChanges, kUp, kPassRuns},
                  {kChanges, kDown, kPassRuns},
                  {kChanges, kUp, kNoPass}},
                 {"probe: eth0",
                  kOpening + "connected now: eth0",
                  "wait: changes",
                  "probe: none",
                  "lock",
                  kStart,
                  kStarted,
                  "wait: changes",
                  "probe: eth0",
                  kBack,
                  "wait: changes",
                  "probe: none",
                  "lock",
                  "out: No connected network interface any more (last: eth0); a pass is running "
                  "(PID 4242), none started",
                  "wait: changes",
                  "probe: eth0",
                  kBack,
                  "wait: changes",
                  "probe: none",
                  "lock",
                  "out: No connected network interface any more (last: eth0); a pass is running "
                  "(PID 4242), none started",
                  "wait: changes",
                  "probe: eth0",
                  kBack},
                 {}},
        // Reports were dropped: what they said is unknown, so the look is
        // fresh, and a loss among them is still one start.
        LoopCase{
            "OverflowLooksAfresh",
            kUp,
            {{kOverflow, kUp, kNoPass}, {kOverflow, kDown, kNoPass}, {kOverflow, kDown, kNoPass}},
            {"probe: eth0", kOpening + "connected now: eth0", "wait: overflow",
             "err: The kernel dropped link and address changes (ENOBUFS); looking afresh",
             "probe: eth0", "wait: overflow",
             "err: The kernel dropped link and address changes (ENOBUFS); looking afresh",
             "probe: none", "lock", kStart, kStarted, "wait: overflow",
             "err: The kernel dropped link and address changes (ENOBUFS); looking afresh",
             "probe: none"},
            {}},
        LoopCase{"FailedLookKeepsTheState",
                 kUp,
                 {{kChanges, kFailed, kNoPass}, {kChanges, kDown, kNoPass}},
                 {"probe: eth0", kOpening + "connected now: eth0", "wait: changes", "probe: failed",
                  "err: Cannot list the network interfaces; the next change looks again",
                  "wait: changes", "probe: none", "lock", kStart, kStarted},
                 {}},
        LoopCase{"FailedFirstLook",
                 kFailed,
                 {{kChanges, kDown, kNoPass}, {kChanges, kUp, kNoPass}},
                 {"probe: failed", kOpening + "the interfaces cannot be listed yet",
                  "wait: changes", "probe: none", "wait: changes", "probe: eth0", kBack},
                 {}},
        LoopCase{"UnreadableLockStartsAllTheSame",
                 kUp,
                 {{kChanges, kDown, kLockUnreadable}},
                 {"probe: eth0", kOpening + "connected now: eth0", "wait: changes", "probe: none",
                  "lock",
                  "err: Cannot read /proc/locks: Permission denied (os error 13); starting a pass "
                  "all the same",
                  kStart, kStarted},
                 {}},
        // A start that failed is said; the next start waits for the next loss
        // (the timer is the backstop).
        LoopCase{
            "FailedStartIsSaid",
            kUp,
            {{kChanges, kDown, kNoPass}, {kChanges, kDown, kNoPass}},
            {"probe: eth0", kOpening + "connected now: eth0", "wait: changes", "probe: none",
             "lock", kStart,
             "err: No connected network interface any more (last: eth0): systemctl start "
             "--no-block orvelta-network-vuzovur.service exited with code 1",
             "wait: changes", "probe: none"},
            {{"systemctl start --no-block orvelta-network-vuzovur.service", testing::exited(1)}}},
        LoopCase{"SystemctlMissing",
                 kUp,
                 {{kChanges, kDown, kNoPass}},
                 {"probe: eth0", kOpening + "connected now: eth0", "wait: changes", "probe: none",
                  "lock", kStart,
                  "err: No connected network interface any more (last: eth0): systemctl start "
                  "--no-block orvelta-network-vuzovur.service could not be run: No such file or "
                  "directory (os error 2)"},
                 {{"systemctl start --no-block orvelta-network-vuzovur.service",
                   testing::system_error(ENOENT)}}},
        LoopCase{"SystemctlKilled",
                 kUp,
                 {{kChanges, kDown, kNoPass}},
                 {"probe: eth0", kOpening + "connected now: eth0", "wait: changes", "probe: none",
                  "lock", kStart,
                  "err: No connected network interface any more (last: eth0): systemctl start "
                  "--no-block orvelta-network-vuzovur.service was killed by signal 9"},
                 {{"systemctl start --no-block orvelta-network-vuzovur.service",
                   testing::signaled(9)}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunWatch, NoSubscriptionNoLook) {
  std::vector<std::string> events;
  FakeWatchSystem system(events, kUp, {});
  system.subscribe_error = EAFNOSUPPORT;
  testing::FakeCommandRunner runner(events);
  EXPECT_EQ(kExitWatchFailed, run_watch(system, runner));
  EXPECT_EQ(std::vector<std::string>(
                {"subscribe",
                 "err: Cannot subscribe to the kernel's link and address changes: Address family "
                 "not supported by protocol (os error 97)"}),
            events);
}

}  // namespace
}  // namespace orvelta
