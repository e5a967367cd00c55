#include "link_watch.h"

#include <net/if.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// IFF_LOWER_UP: the carrier.
constexpr std::uint32_t kCarrier = 0x10000;

// 192.0.2.1/24 when `address`; then fe80::1/64 when `link_local`.
Interface iface(const std::string& name, std::uint32_t flags, bool address,
                bool link_local = false) {
  Interface out;
  out.name = name;
  out.flags = flags;
  if (address)
    out.networks.push_back(IpNetwork{IpFamily::V4, {192, 0, 2, 1}, 24});
  if (link_local)
    out.networks.push_back(
        IpNetwork{IpFamily::V6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 64});
  return out;
}

struct ProbeCase {
  const char* name;
  InterfaceList list;
  LinkProbe::Kind kind;
  std::string connected;
  std::string address = {};
  std::vector<std::string> carriers = {};
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

// The drivers as sysfs would name them; the rest have no device.
const std::map<std::string, std::string> kDrivers{
    {"eth0", "e1000e"}, {"eth1", "e1000e"}, {"wlan0", "iwlwifi"}, {"ens3", "virtio_net"}};

class ProbeFromListTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeFromListTest, AsksWhatThePassAsks) {
  const ProbeCase& c = GetParam();
  std::vector<std::string> asked;
  const LinkProbe probe = probe_from_list(c.list, [&](const std::string& name) {
    asked.push_back(name);
    const auto found = kDrivers.find(name);
    return found == kDrivers.end() ? std::string() : found->second;
  });
  EXPECT_EQ(c.kind, probe.kind);
  EXPECT_EQ(c.connected, probe.name);
  EXPECT_EQ(c.address, probe.address);
  EXPECT_EQ(c.carriers, probe.carriers);
  // Only a link with a carrier costs a read of its driver.
  for (const Interface& interface : c.list) {
    const bool was_asked = std::find(asked.begin(), asked.end(), interface.name) != asked.end();
    EXPECT_EQ(was_asked, has_carrier(interface)) << interface.name;
  }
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
                  "eth1",
                  "192.0.2.1/24"},
        // The address named is the first: the one the listing shows first.
        ProbeCase{"LinkLocalAloneKeepsItConnected",
                  {iface("lo", IFF_UP | IFF_LOOPBACK, true), iface("eth0", IFF_UP, false, true)},
                  LinkProbe::Kind::Connected,
                  "eth0",
                  "fe80::1/64"},
        // Every adapter of a reloaded driver with a carrier, connected or
        // not, whatever is connected; iwlwifi's are iwlmvm's.
        ProbeCase{
            "CarriersOfTheReloadedDrivers",
            {iface("lo", IFF_UP | IFF_LOOPBACK | kCarrier, true),
             iface("docker0", IFF_UP | kCarrier, true), iface("eth0", IFF_UP | kCarrier, false),
             iface("eth1", IFF_UP, true), iface("wlan0", IFF_UP | kCarrier, true, true),
             iface("ens3", IFF_UP | kCarrier, true)},
            LinkProbe::Kind::Connected,
            "docker0",
            "192.0.2.1/24",
            {"eth0", "wlan0"}},
        // A pulled cable: the carrier goes, the address stays.
        ProbeCase{"NoCarrierStillConnected",
                  {iface("lo", IFF_UP | IFF_LOOPBACK | kCarrier, true),
                   iface("eth0", IFF_UP, true, true)},
                  LinkProbe::Kind::Connected,
                  "eth0",
                  "192.0.2.1/24"},
        ProbeCase{"CarrierWithoutAddress",
                  {iface("lo", IFF_UP | IFF_LOOPBACK | kCarrier, true),
                   iface("eth0", IFF_UP | kCarrier, false)},
                  LinkProbe::Kind::Disconnected,
                  "",
                  "",
                  {"eth0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the edge, one look at a time

const LinkProbe kUp{LinkProbe::Kind::Connected, "eth0", "192.0.2.1/24", {}};
const LinkProbe kUpOther{LinkProbe::Kind::Connected, "wlan0", "192.0.2.1/24", {}};
const LinkProbe kDown{LinkProbe::Kind::Disconnected, "", "", {}};
const LinkProbe kFailed{LinkProbe::Kind::Failed, "", "", {}};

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

// --- the carrier, one look at a time

LinkProbe seen(LinkProbe::Kind kind, std::vector<std::string> carriers, std::string name = "eth0") {
  if (kind != LinkProbe::Kind::Connected)
    name.clear();
  return {kind, name, name.empty() ? "" : "192.0.2.1/24", std::move(carriers)};
}

struct CarrierCase {
  const char* name;
  std::vector<LinkProbe> looks;
  std::vector<std::vector<std::string>> said;  // what each look returned
};

void PrintTo(const CarrierCase& c, std::ostream* os) {
  *os << c.name;
}

class AdvanceCarriersTest : public ::testing::TestWithParam<CarrierCase> {};

TEST_P(AdvanceCarriersTest, OnlyTheLastCarrierUnseen) {
  const CarrierCase& c = GetParam();
  WatchState state;
  std::vector<std::vector<std::string>> said;
  for (const LinkProbe& probe : c.looks)
    said.push_back(advance_carriers(state, probe));
  EXPECT_EQ(c.said, said);
}

constexpr auto kConnected = LinkProbe::Kind::Connected;
constexpr auto kNotConnected = LinkProbe::Kind::Disconnected;

INSTANTIATE_TEST_SUITE_P(
    Table, AdvanceCarriersTest,
    ::testing::Values(
        CarrierCase{"CableOutStillConnected",
                    {seen(kConnected, {"eth0"}), seen(kConnected, {})},
                    {{}, {"eth0"}}},
        // Once per loss: the changes after it say nothing, a carrier back
        // and lost again says it again.
        CarrierCase{"OncePerLoss",
                    {seen(kConnected, {"eth0"}), seen(kConnected, {}), seen(kConnected, {}),
                     seen(kConnected, {"eth0"}), seen(kConnected, {})},
                    {{}, {"eth0"}, {}, {}, {"eth0"}}},
        // The first look only sets what is known.
        CarrierCase{"FirstLookWithoutCarrier", {seen(kConnected, {})}, {{}}},
        CarrierCase{"OneOfTwoLeft",
                    {seen(kConnected, {"eth0", "wlan0"}), seen(kConnected, {"wlan0"}),
                     seen(kConnected, {})},
                    {{}, {}, {"wlan0"}}},
        CarrierCase{"BothAtOnce",
                    {seen(kConnected, {"eth0", "wlan0"}), seen(kConnected, {}, "docker0")},
                    {{}, {"eth0", "wlan0"}}},
        // The network went too: the ordinary loss, which starts a pass.
        CarrierCase{
            "NotConnectedEither",
            {seen(kConnected, {"eth0"}), seen(kNotConnected, {}), seen(kConnected, {}, "docker0")},
            {{}, {}, {}}},
        CarrierCase{
            "FailedLookKeepsTheCarriers",
            {seen(kConnected, {"eth0"}), seen(LinkProbe::Kind::Failed, {}), seen(kConnected, {})},
            {{}, {}, {"eth0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the loop, on fakes

// One step of the fake world: what ends the watcher's next wait and after how
// long, what a look after it finds, who holds the lock, and whether a start
// after it fails to begin.
struct Step {
  Wake wake;
  LinkProbe look;
  PassLock lock;
  std::int64_t after_ms = 0;  // a Timeout takes the wait's own limit instead
  int start_error = 0;
};

const Wake kChanges{Wake::Kind::Changes, 0, {}, 0};
const Wake kOverflow{Wake::Kind::Overflow, 0, {}, 0};
const Wake kTimeout{Wake::Kind::Timeout, 0, {}, 0};
const Wake kHangup{Wake::Kind::Look, 0, {}, 0};
Wake ended(CommandOutcome outcome) {
  return {Wake::Kind::StartEnded, 0, outcome, 0};
}
Wake stopped(int signal) {
  return {Wake::Kind::Stop, 0, {}, signal};
}
const PassLock kNoPass{};
const PassLock kPassRuns{4242, 0, {}};
const PassLock kLockUnreadable{0, EACCES, "/proc/locks"};

std::string wake_name(const Wake& wake) {
  switch (wake.kind) {
    case Wake::Kind::Changes:
      return "changes";
    case Wake::Kind::Overflow:
      return "overflow";
    case Wake::Kind::Failed:
      return "failed";
    case Wake::Kind::StartEnded:
      return "start ended";
    case Wake::Kind::Timeout:
      return "timeout";
    case Wake::Kind::Stop:
      return wake.signal == SIGTERM ? "SIGTERM" : "SIGINT";
    case Wake::Kind::Look:
      return "SIGHUP";
  }
  return "?";
}

// Records every step in one list: each wait with its limit in milliseconds
// ("wait 5000: timeout"; none: "wait: changes"), looks, lock reads, starts,
// kills and lines. Its clock moves only by what the steps say; when the
// steps run out, the wait fails and the loop ends.
struct FakeWatchSystem : WatchSystem {
  FakeWatchSystem(std::vector<std::string>& events, LinkProbe first, const std::vector<Step>& steps)
      : events_(events), first_(std::move(first)), steps_(steps.begin(), steps.end()) {}

  int subscribe() override {
    events_.push_back("subscribe");
    return subscribe_error;
  }
  Wake wait(std::int64_t timeout_ms) override {
    if (steps_.empty()) {
      events_.push_back("end of row");
      return {Wake::Kind::Failed, EBADF, {}, 0};
    }
    current_ = steps_.front();
    steps_.pop_front();
    const std::string limit = timeout_ms < 0 ? "" : " " + std::to_string(timeout_ms);
    events_.push_back("wait" + limit + ": " + wake_name(current_.wake));
    if (current_.wake.kind == Wake::Kind::Timeout) {
      EXPECT_GE(timeout_ms, 0) << "a timeout without a limit";
      now_ += timeout_ms;
    } else {
      EXPECT_TRUE(timeout_ms < 0 || current_.after_ms <= timeout_ms) << "a step after the limit";
      now_ += current_.after_ms;
    }
    return current_.wake;
  }
  std::int64_t now_ms() override { return now_; }
  LinkProbe probe() override {
    const LinkProbe look = looked_ ? current_.look : first_;
    looked_ = true;
    std::string carriers;
    for (const std::string& name : look.carriers)
      carriers += " " + name;
    if (!carriers.empty())
      carriers = ", carrier:" + carriers;
    switch (look.kind) {
      case LinkProbe::Kind::Connected:
        events_.push_back("probe: " + look.name + carriers);
        break;
      case LinkProbe::Kind::Disconnected:
        events_.push_back("probe: none" + carriers);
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
  int start(const std::string& program, const std::vector<std::string>& args) override {
    events_.push_back("start " + testing::command_line(program, args));
    return current_.start_error;
  }
  void kill_start() override { events_.push_back("kill start"); }
  void say(std::string_view line) override { events_.push_back("out: " + std::string(line)); }
  void complain(std::string_view line) override { events_.push_back("err: " + std::string(line)); }
  double wall_seconds() override { return 1.8e9 + static_cast<double>(now_) / 1000; }
  // Each textfile written, apart from the events: most rows are about these.
  ReplaceResult write_textfile(std::string_view content) override {
    textfiles.emplace_back(content);
    ReplaceResult result;
    if (!textfile_results.empty()) {
      result = textfile_results.front();
      textfile_results.pop_front();
    }
    if (result.failed != ReplaceStep::None)
      events_.push_back("textfile failed");
    return result;
  }
  std::string textfile_path() override { return "/n/watch.prom"; }

  int subscribe_error = 0;
  std::vector<std::string> textfiles;
  std::deque<ReplaceResult> textfile_results;
  std::vector<std::string>& events_;
  LinkProbe first_;
  std::deque<Step> steps_;
  Step current_;
  bool looked_ = false;
  std::int64_t now_ = 1'000'000;
};

const std::string kOpening = "out: Orvelta Network Vuzovur watch, version " +
                             std::string(kVersion) + ", watching link and address changes; ";
const std::string kOpeningUp = kOpening + "connected now: eth0";
const std::string kOpeningDown =
    kOpening + "no connected interface now (the timer's passes repair that)";
const std::string kStart = "start systemctl start --no-block orvelta-network-vuzovur.service";
const std::string kLost = "No connected network interface any more (last: eth0)";
const std::string kStarted = "out: " + kLost + ": started orvelta-network-vuzovur.service";
const std::string kBack = "out: Connected: eth0";
const std::string kPassNamed = "out: " + kLost + "; a pass is running (PID 4242), none started";
const std::string kRetried =
    "; trying again after 5 s, 30 s, then every 2 min while no interface is connected";
std::string start_failed(const std::string& how, const std::string& then = kRetried) {
  return "err: " + kLost + ": systemctl start --no-block orvelta-network-vuzovur.service " + how +
         then;
}
const std::string kReadFailed =
    "err: Cannot read link and address changes: Bad file descriptor "
    "(os error 9)";
// Up at the first look, then lost in the first batch: the start follows.
const std::vector<std::string> kUpThenLoss{"probe: eth0", kOpeningUp, "wait: changes",
                                           "probe: none", "lock",     kStart};

struct LoopCase {
  const char* name;
  LinkProbe first;
  std::vector<Step> steps;
  std::vector<std::string> events;  // after "subscribe"
  int status = kExitWatchFailed;    // a failed wait ends the row unless it stops
};

void PrintTo(const LoopCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<std::string> seq(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

class RunWatchTest : public ::testing::TestWithParam<LoopCase> {};

// Each row is one watcher's whole life: every wait and its limit, look, lock
// read, start, kill and line, in order.
TEST_P(RunWatchTest, StartsOnePassPerLoss) {
  const LoopCase& c = GetParam();
  std::vector<std::string> events;
  FakeWatchSystem system(events, c.first, c.steps);
  EXPECT_EQ(c.status, run_watch(system));
  std::vector<std::string> expected{"subscribe"};
  expected.insert(expected.end(), c.events.begin(), c.events.end());
  if (c.status == kExitWatchFailed) {
    expected.push_back("end of row");
    expected.push_back(kReadFailed);
  }
  EXPECT_EQ(expected, events);
}

const LinkProbe kUpCarrier = seen(kConnected, {"eth0"});
const LinkProbe kCableOut = seen(kConnected, {});
const std::string kCarrierLost =
    "out: No adapter has a carrier any more (last: eth0), but eth0 still counts as connected "
    "with 192.0.2.1/24: no pass started";

const Step kLoss{kChanges, kDown, kNoPass};
const Step kReturn{kChanges, kUp, kNoPass};
const Step kStartWorks{ended(testing::exited(0)), {}, {}};
const Step kStartFails{ended(testing::exited(1)), {}, {}};
const Step kRetryTime{kTimeout, {}, kNoPass};

INSTANTIATE_TEST_SUITE_P(
    Table, RunWatchTest,
    ::testing::Values(
        LoopCase{"UpThenDownStartsOnce",
                 kUp,
                 {kLoss, kStartWorks},
                 seq({kUpThenLoss, {"wait 30000: start ended", kStarted}})},
        LoopCase{"StaysDownStartsNothing",
                 kDown,
                 {kLoss, kLoss},
                 {"probe: none", kOpeningDown, "wait: changes", "probe: none", "wait: changes",
                  "probe: none"}},
        LoopCase{"DownStaysDownAfterALoss",
                 kUp,
                 {kLoss, kStartWorks, kLoss, kLoss},
                 seq({kUpThenLoss,
                      {"wait 30000: start ended", kStarted, "wait: changes", "probe: none",
                       "wait: changes", "probe: none"}})},
        LoopCase{"ReturnThenLossStartsAgain",
                 kUp,
                 {kLoss, kStartWorks, kReturn, kLoss, kStartWorks},
                 seq({kUpThenLoss,
                      {"wait 30000: start ended", kStarted, "wait: changes", "probe: eth0", kBack,
                       "wait: changes", "probe: none", "lock", kStart, "wait 30000: start ended",
                       kStarted}})},
        LoopCase{
            "FromDownReturnThenLoss",
            kDown,
            {kReturn, kLoss, kStartWorks},
            {"probe: none", kOpeningDown, "wait: changes", "probe: eth0", kBack, "wait: changes",
             "probe: none", "lock", kStart, "wait 30000: start ended", kStarted}},
        LoopCase{"LossWhileAPassRunsStartsNothing",
                 kUp,
                 {{kChanges, kDown, kPassRuns}},
                 {"probe: eth0", kOpeningUp, "wait: changes", "probe: none", "lock", kPassNamed}},
        // The first loss starts a pass, which then holds the lock while the
        // link comes and goes: one start for the lot.
        LoopCase{"FlappingStartsOnePassPerLossAndNoneWhileItRuns",
                 kUp,
                 {kLoss,
                  kStartWorks,
                  {kChanges, kUp, kPassRuns},
                  {kChanges, kDown, kPassRuns},
                  {kChanges, kUp, kPassRuns},
                  {kChanges, kDown, kPassRuns},
                  kReturn},
                 seq({kUpThenLoss,
                      {"wait 30000: start ended", kStarted, "wait: changes", "probe: eth0", kBack,
                       "wait: changes", "probe: none", "lock", kPassNamed, "wait: changes",
                       "probe: eth0", kBack, "wait: changes", "probe: none", "lock", kPassNamed,
                       "wait: changes", "probe: eth0", kBack}})},
        // Reports were dropped: what they said is unknown, so the look is
        // fresh, and a loss among them is still one start.
        LoopCase{
            "OverflowLooksAfresh",
            kUp,
            {{kOverflow, kUp, kNoPass},
             {kOverflow, kDown, kNoPass},
             kStartWorks,
             {kOverflow, kDown, kNoPass}},
            {"probe: eth0", kOpeningUp, "wait: overflow",
             "err: The kernel dropped link and address changes (ENOBUFS); looking afresh",
             "probe: eth0", "wait: overflow",
             "err: The kernel dropped link and address changes (ENOBUFS); looking afresh",
             "probe: none", "lock", kStart, "wait 30000: start ended", kStarted, "wait: overflow",
             "err: The kernel dropped link and address changes (ENOBUFS); looking afresh",
             "probe: none"}},
        LoopCase{
            "FailedLookKeepsTheState",
            kUp,
            {{kChanges, kFailed, kNoPass}, kLoss, kStartWorks},
            {"probe: eth0", kOpeningUp, "wait: changes", "probe: failed",
             "err: Cannot list the network interfaces; the next change looks again",
             "wait: changes", "probe: none", "lock", kStart, "wait 30000: start ended", kStarted}},
        LoopCase{"FailedFirstLook",
                 kFailed,
                 {kLoss, kReturn},
                 {"probe: failed", kOpening + "the interfaces cannot be listed yet",
                  "wait: changes", "probe: none", "wait: changes", "probe: eth0", kBack}},
        LoopCase{"UnreadableLockStartsAllTheSame",
                 kUp,
                 {{kChanges, kDown, kLockUnreadable}, kStartWorks},
                 seq({{"probe: eth0", kOpeningUp, "wait: changes", "probe: none", "lock",
                       "err: Cannot read /proc/locks: Permission denied (os error 13); starting "
                       "a pass all the same",
                       kStart, "wait 30000: start ended", kStarted}})},
        // A start that failed is said once; the tries after it wait 5 s,
        // 30 s, then 2 min each, and the one that works says so.
        LoopCase{"FailedStartRetriedWithBackoffThenStarted",
                 kUp,
                 {kLoss, kStartFails, kRetryTime, kStartFails, kRetryTime, kStartFails, kRetryTime,
                  kStartFails, kRetryTime, kStartWorks},
                 seq({kUpThenLoss,
                      {"wait 30000: start ended", start_failed("exited with code 1"),
                       "wait 5000: timeout", "lock", kStart, "wait 30000: start ended",
                       "wait 30000: timeout", "lock", kStart, "wait 30000: start ended",
                       "wait 120000: timeout", "lock", kStart, "wait 30000: start ended",
                       "wait 120000: timeout", "lock", kStart, "wait 30000: start ended",
                       kStarted + " (try 5)"}})},
        // The outage ends: so do the tries, and the next loss is a new one,
        // said again.
        LoopCase{
            "ReturnEndsTheTries",
            kUp,
            {kLoss, kStartFails, {kChanges, kUp, kNoPass, 1000}, kLoss, kStartFails},
            seq({kUpThenLoss,
                 {"wait 30000: start ended", start_failed("exited with code 1"),
                  "wait 5000: changes", "probe: eth0", kBack, "wait: changes", "probe: none",
                  "lock", kStart, "wait 30000: start ended", start_failed("exited with code 1")}})},
        LoopCase{"TryFindsAPassRunning",
                 kUp,
                 {kLoss, kStartFails, {kTimeout, {}, kPassRuns}, kLoss},
                 seq({kUpThenLoss,
                      {"wait 30000: start ended", start_failed("exited with code 1"),
                       "wait 5000: timeout", "lock", kPassNamed, "wait: changes", "probe: none"}})},
        // systemctl hangs: killed at its limit, said, and tried again.
        LoopCase{
            "HungStartKilledAtTheLimit",
            kUp,
            {kLoss, kRetryTime, {ended(testing::signaled(9)), {}, {}}, kRetryTime, kStartWorks},
            seq({kUpThenLoss,
                 {"wait 30000: timeout", "kill start", "wait: start ended",
                  start_failed("did not end within 30 s and was killed"), "wait 5000: timeout",
                  "lock", kStart, "wait 30000: start ended", kStarted + " (try 2)"}})},
        // The link comes back and goes again while systemctl hangs: the
        // second loss starts a pass as soon as the hung start is gone.
        LoopCase{
            "LossDuringAHungStartIsNotLost",
            kUp,
            {kLoss,
             {kChanges, kUp, kNoPass, 1000},
             {kChanges, kDown, kNoPass, 1000},
             kRetryTime,
             {ended(testing::signaled(9)), {}, kNoPass},
             kStartWorks},
            seq({kUpThenLoss,
                 {"wait 30000: changes", "probe: eth0", kBack, "wait 29000: changes", "probe: none",
                  "out: " + kLost + "; the start before is still running, a new one follows it",
                  "wait 28000: timeout", "kill start", "wait: start ended",
                  start_failed("did not end within 30 s and was killed", ""), "lock", kStart,
                  "wait 30000: start ended", kStarted}})},
        // A hung start that works in the end is followed by the start the
        // loss during it asked for.
        LoopCase{
            "LossDuringASlowStartStartsAgain",
            kUp,
            {kLoss,
             {kChanges, kUp, kNoPass, 1000},
             {kChanges, kDown, kNoPass, 1000},
             {ended(testing::exited(0)), {}, kNoPass, 1000},
             kStartWorks},
            seq({kUpThenLoss,
                 {"wait 30000: changes", "probe: eth0", kBack, "wait 29000: changes", "probe: none",
                  "out: " + kLost + "; the start before is still running, a new one follows it",
                  "wait 28000: start ended", kStarted, "lock", kStart, "wait 30000: start ended",
                  kStarted}})},
        LoopCase{"SystemctlMissingIsTriedAgain",
                 kUp,
                 {{kChanges, kDown, kNoPass, 0, ENOENT}, kRetryTime, kStartWorks},
                 seq({kUpThenLoss,
                      {start_failed("could not be run: No such file or directory (os error 2)"),
                       "wait 5000: timeout", "lock", kStart, "wait 30000: start ended",
                       kStarted + " (try 2)"}})},
        LoopCase{"SystemctlKilledBySomeoneElse",
                 kUp,
                 {kLoss, {ended(testing::signaled(9)), {}, {}}},
                 seq({kUpThenLoss,
                      {"wait 30000: start ended", start_failed("was killed by signal 9")}})},
        // SIGTERM and SIGINT end it cleanly, also with a start in flight
        // (systemd ends that with the unit) or a try ahead.
        LoopCase{"SigtermEndsCleanly",
                 kUp,
                 {kLoss, {stopped(SIGTERM), {}, {}}},
                 seq({kUpThenLoss, {"wait 30000: SIGTERM", "out: Stopped by SIGTERM"}}),
                 kExitWatchStopped},
        // The carrier goes while an address stays: one line per loss, no
        // start, and the changes after it say nothing more.
        LoopCase{
            "CableOutSaidOnceStartsNothing",
            kUpCarrier,
            {{kChanges, kCableOut, kNoPass},
             {kChanges, kCableOut, kNoPass},
             {kChanges, kUpCarrier, kNoPass},
             {kChanges, kCableOut, kNoPass},
             kLoss,
             kStartWorks},
            {"probe: eth0, carrier: eth0", kOpeningUp, "wait: changes", "probe: eth0", kCarrierLost,
             "wait: changes", "probe: eth0", "wait: changes", "probe: eth0, carrier: eth0",
             "wait: changes", "probe: eth0", kCarrierLost, "wait: changes", "probe: none", "lock",
             kStart, "wait 30000: start ended", kStarted}},
        // A bridge keeps the box connected once every adapter's cable is out.
        LoopCase{
            "BridgeKeepsItConnected",
            seen(kConnected, {"eth0", "wlan0"}, "docker0"),
            {{kChanges, seen(kConnected, {"wlan0"}, "docker0"), kNoPass},
             {kChanges, seen(kConnected, {}, "docker0"), kNoPass},
             {kHangup, seen(kConnected, {}, "docker0"), kNoPass}},
            {"probe: docker0, carrier: eth0 wlan0", kOpening + "connected now: docker0",
             "wait: changes", "probe: docker0, carrier: wlan0", "wait: changes", "probe: docker0",
             "out: No adapter has a carrier any more (last: wlan0), but docker0 still counts "
             "as connected with 192.0.2.1/24: no pass started",
             "wait: SIGHUP", "probe: docker0",
             "out: Looking again (SIGHUP): connected now: docker0"}},
        // Carrier and address gone together: the ordinary loss, and a return
        // without a carrier is no carrier loss.
        LoopCase{
            "CarrierAndNetworkLostTogether",
            kUpCarrier,
            {kLoss, kStartWorks, {kChanges, kCableOut, kNoPass}},
            {"probe: eth0, carrier: eth0", kOpeningUp, "wait: changes", "probe: none", "lock",
             kStart, "wait 30000: start ended", kStarted, "wait: changes", "probe: eth0", kBack}},
        // Connected again by another link as the adapter's carrier goes: the
        // return first, then the carrier.
        LoopCase{"ReturnAsTheCarrierGoes",
                 seen(kNotConnected, {"eth0"}),
                 {{kChanges, seen(kConnected, {}, "docker0"), kNoPass}},
                 {"probe: none, carrier: eth0", kOpeningDown, "wait: changes", "probe: docker0",
                  "out: Connected: docker0",
                  "out: No adapter has a carrier any more (last: eth0), but docker0 still counts "
                  "as connected with 192.0.2.1/24: no pass started"}},
        LoopCase{"SigintEndsCleanly",
                 kDown,
                 {{stopped(SIGINT), {}, {}}},
                 {"probe: none", kOpeningDown, "wait: SIGINT", "out: Stopped by SIGINT"},
                 kExitWatchStopped},
        // SIGHUP: one look, said, acted on like any batch.
        LoopCase{"SighupLooksAgain",
                 kUp,
                 {{kHangup, kUp, kNoPass}, {kHangup, kDown, kNoPass}, kStartWorks},
                 {"probe: eth0", kOpeningUp, "wait: SIGHUP", "probe: eth0",
                  "out: Looking again (SIGHUP): connected now: eth0", "wait: SIGHUP", "probe: none",
                  "out: Looking again (SIGHUP): no connected interface now", "lock", kStart,
                  "wait 30000: start ended", kStarted}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunWatch, NoSubscriptionNoLook) {
  std::vector<std::string> events;
  FakeWatchSystem system(events, kUp, {});
  system.subscribe_error = EAFNOSUPPORT;
  EXPECT_EQ(kExitWatchFailed, run_watch(system));
  EXPECT_EQ(std::vector<std::string>(
                {"subscribe",
                 "err: Cannot subscribe to the kernel's link and address changes: Address family "
                 "not supported by protocol (os error 97)"}),
            events);
}

// --- the textfile: each loss, and each start systemctl took

// The two times of one textfile, "LOSS START".
std::string textfile_times(const std::string& text) {
  const auto value = [&](const std::string& name) {
    const std::string key = "orvelta_network_vuzovur_" + name + " ";
    const std::size_t at = text.find("\n" + key);
    return at == std::string::npos
               ? std::string("?")
               : text.substr(at + 1 + key.size(), text.find('\n', at + 1) - at - 1 - key.size());
  };
  return value("watch_last_loss_timestamp_seconds") + " " +
         value("watch_last_start_timestamp_seconds");
}

struct TextfileCase {
  const char* name;
  LinkProbe first;
  std::vector<Step> steps;
  std::vector<std::string> written;  // each textfile's times, in order
};

void PrintTo(const TextfileCase& c, std::ostream* os) {
  *os << c.name;
}

class WatchTextfileTest : public ::testing::TestWithParam<TextfileCase> {};

TEST_P(WatchTextfileTest, HoldsTheLastLossAndStart) {
  const TextfileCase& c = GetParam();
  std::vector<std::string> events;
  FakeWatchSystem system(events, c.first, c.steps);
  EXPECT_EQ(kExitWatchFailed, run_watch(system));
  std::vector<std::string> written;
  for (const std::string& text : system.textfiles)
    written.push_back(textfile_times(text));
  EXPECT_EQ(c.written, written);
}

// The fake's wall clock is 1800000000 s plus its monotonic one (1000 s at
// the start); a step takes after_ms.
INSTANTIATE_TEST_SUITE_P(
    Table, WatchTextfileTest,
    ::testing::Values(
        TextfileCase{"LossThenItsStart",
                     kUp,
                     {kLoss, {ended(testing::exited(0)), {}, {}, 250}},
                     {"1800001000.000 0.000", "1800001000.000 1800001000.250"}},
        // A running pass serves the loss: the loss alone.
        TextfileCase{
            "LossWhileAPassRuns", kUp, {{kChanges, kDown, kPassRuns}}, {"1800001000.000 0.000"}},
        // A start that failed changes nothing; the retry that works does.
        TextfileCase{"FailedStartThenRetry",
                     kUp,
                     {kLoss, kStartFails, {kTimeout, {}, kNoPass}, kStartWorks},
                     {"1800001000.000 0.000", "1800001000.000 1800001005.000"}},
        // A return, or a look that stays down, writes nothing.
        TextfileCase{"ReturnsAndNoChange", kDown, {kReturn, {kChanges, kUp, kNoPass}}, {}},
        // The loss during a start is kept; the start after it overwrites the
        // start time only once it is taken.
        TextfileCase{"LossDuringAStart",
                     kUp,
                     {kLoss,
                      {kChanges, kUp, kNoPass, 100},
                      {kChanges, kDown, kNoPass, 100},
                      kStartWorks,
                      kStartWorks},
                     {"1800001000.000 0.000", "1800001000.200 0.000",
                      "1800001000.200 1800001000.200", "1800001000.200 1800001000.200"}}),
    [](const auto& info) { return std::string(info.param.name); });

// No directory is no node exporter, and not said; any other failure is said
// once, and the first write that works after it too.
TEST(WatchTextfile, FailuresSaidOnce) {
  std::vector<std::string> events;
  FakeWatchSystem system(
      events, kUp, {kLoss, kStartWorks, kReturn, kLoss, kStartWorks, kReturn, kLoss, kStartWorks});
  system.textfile_results = {{ReplaceStep::Create, ENOENT},
                             {ReplaceStep::Create, ENOENT},
                             {ReplaceStep::Write, ENOSPC},
                             {ReplaceStep::Rename, EROFS},
                             {ReplaceStep::SyncDirectory, EIO}};
  EXPECT_EQ(kExitWatchFailed, run_watch(system));
  EXPECT_EQ(6U, system.textfiles.size());
  std::vector<std::string> said;
  for (const std::string& event : events) {
    if (event.find("textfile") != std::string::npos)
      said.push_back(event);
  }
  EXPECT_EQ(std::vector<std::string>(
                {"textfile failed", "textfile failed", "textfile failed",
                 "err: Cannot write the node exporter textfile /n/watch.prom: No space left on "
                 "device (os error 28); trying again at the next loss",
                 "textfile failed", "textfile failed",
                 "out: The node exporter textfile /n/watch.prom is written again"}),
            said);
}

}  // namespace
}  // namespace orvelta
