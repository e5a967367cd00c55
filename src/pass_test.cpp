/*
 * Runs the recovery pass, and some of its steps on their own, against an in-memory outside world
 * and compares what happened with an ordered list of expected steps. `FakeSystem` is the centre: a
 * case sets its link state, files and failures before the run, the pass calls it through `System`,
 * and its steps, the commands and the log records land in one `events` vector. Small helpers build
 * the expected text, and `seq` joins it into a whole sequence. Most tests are tables, with a case
 * struct, a body that arranges, runs and compares, and a list of cases. The order matters:
 * arrangements come before the run, and a step called directly needs a logger built first.
 */
#include "pass.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>

#include "installed_paths.h"
#include "logging.h"
#include "test_util.h"
#include "version.h"

namespace orvelta {
namespace {

using testing::exited;
using testing::signaled;
using testing::system_error;

// The one interface in every fake list. 0x1043 has the up (0x1) and running (0x40) bits that
// 0x1002 lacks, and only the connected form has an address, so the two forms differ in both flags
// and networks. Index 2 is what an index lookup would find.
Interface eth0(bool connected) {
  Interface interface;
  interface.name = "eth0";
  interface.index = 2;
  if (connected) {
    interface.flags = 0x1043;
    interface.networks.push_back({IpFamily::V4, {192, 0, 2, 10}, 24});
  } else {
    interface.flags = 0x1002;
  }
  return interface;
}

// The installed paths; most cases run with these.
const Paths kPaths = installed_paths();
// Spelled out instead of being built from `kPaths`, so a change in how the lock path is joined
// from the data directory and the lock name shows up as an extra "lock" event.
const std::string kLock = "/var/lib/orvelta-network-checker/lock";

// The outside world of one pass. Every observable step lands in `events`, in
// order: log records, list calls, sleeps, commands, file changes, stderr.
struct FakeSystem : System {
  // The runner and the stop signals write into this object's own `events`, and the callback below
  // captures `this`. A copied or moved `FakeSystem` would still be wired to the old one, so each
  // test builds its own in place.
  FakeSystem() : runner(events), stops(events) {
    // Lets a command change the link. The key is the bare command line, such as "modprobe e1000e",
    // without the "capture" or "status" word that the event carries. The new state holds until
    // another command or list call changes it.
    runner.on_command = [this](const std::string& line) {
      if (auto found = link_after_command.find(line); found != link_after_command.end()) {
        link_up = found->second;
      }
    };
  }

  // Answers from `lock_results` in turn (then Taken); a lock at another
  // place than the installed one is an event.
  LockResult lock_pass(const std::string& path) override {
    // The installed path leaves no event, which keeps the lock out of the expected lists of the
    // ordinary cases. A wrong path adds one and so fails their comparison.
    if (path != kLock)
      events.push_back("lock " + path);
    // With nothing prepared the lock is simply taken. The fields are the state, the errno of a
    // failure and the PID of the holder, with 0 where there is none.
    if (lock_results.empty())
      return {LockState::Taken, 0, 0};
    // Copied before the erase, because `front()` refers into the vector. Using up one answer per
    // call is what lets a first attempt fail and the retry succeed: with a single Failed entry,
    // the second call finds the list empty and gets Taken.
    LockResult result = lock_results.front();
    lock_results.erase(lock_results.begin());
    return result;
  }
  ConfigLoad load_config(const std::string& path) override {
    // As with the lock, only an unexpected path is recorded. The content comes from `config_load`
    // whatever the path is.
    if (path != kPaths.config_file)
      events.push_back("load " + path);
    return config_load;
  }
  std::string setup_logging(const std::string& directory, const std::string& file_name) override {
    // This step is recorded in both branches, since its place before the first log record is part
    // of the sequence under test. Only the paths are left out when they are the installed ones.
    if (directory != kPaths.log_directory || file_name != kPaths.log_file_name)
      events.push_back("setup logging " + directory + " " + file_name);
    else
      events.push_back("setup logging");
    // Built after the event above, so "setup logging" comes before the first record. It is built
    // even when a refusal is returned, and `emplace` replaces a logger that a test made earlier.
    logger.emplace(events);
    // An empty string means the logger was accepted; other text makes the pass stop with that text
    // as the reason.
    return logging_refusal;
  }
  InterfaceList list_interfaces(IndexLookup lookup) override {
    // Looked up before the counter goes up, so call numbers start at 0: an entry for 1 takes
    // effect in the second list call and already shows in the list that call returns. Being
    // applied here, it also overrides a state that a command set earlier.
    if (auto found = link_at_list_call.find(list_calls); found != link_at_list_call.end()) {
      link_up = found->second;
    }
    ++list_calls;
    // Kept in step with `list_calls`: one entry per call, in call order, so a test can tell which
    // calls asked for indices.
    lookups.push_back(lookup);
    Interface interface = eth0(link_up);
    // A caller that asked for no lookup gets 0 instead of 2. A listing built from such a list
    // would not be the interface that `listing()` describes.
    if (lookup == IndexLookup::No)
      interface.index = 0;
    // eth0 always comes first and the extra interfaces follow in the order the case gave them. The
    // expected adapter samples rely on that order.
    InterfaceList list{interface};
    list.insert(list.end(), also_listed.begin(), also_listed.end());
    return list;
  }
  CommandRunner& commands() override { return runner; }
  StopSignals& stop_signals() override { return stops; }
  void sleep(std::uint64_t seconds, std::uint32_t nanoseconds) override {
    // Nothing really waits, so cases with long pauses cost no time. The two parts are recorded
    // apart: a pause of 1500 ms reads "sleep 1 500000000".
    events.push_back("sleep " + std::to_string(seconds) + " " + std::to_string(nanoseconds));
  }
  std::optional<std::string> read_file(const std::string& path) override {
    // Reads leave no event, so a pass that reads more files, such as the uevent files for the
    // textfile, still gives the same sequence. A path not in `files` acts as a file that cannot be
    // opened.
    const auto found = files.find(path);
    if (found == files.end())
      return std::nullopt;
    return found->second;
  }
  int create_directories(const std::string& path) override {
    // Recorded before the result is known, so a failed attempt is in the list too. `mkdir_error`
    // is 0 for success or the errno to report.
    events.push_back("mkdir " + path);
    return mkdir_error;
  }
  // One step: the content is in place unless the replace failed before its
  // rename (sys_util's own test shows the steps on a real file system).
  ReplaceResult replace_file(const std::string& path, std::string_view content) override {
    // The content is part of the event, which is how a sequence shows the count that was stored.
    // The event is there for a failed replace as well, so its presence alone does not mean that
    // the file changed.
    events.push_back("replace " + path + " " + std::string(content));
    // A directory flush comes after the rename, so that failure still leaves the new content in
    // `files`. A failure to create, write or rename leaves the old content. The one
    // `replace_failure` applies to whichever file is replaced, counter or textfile.
    if (replace_failure.failed == ReplaceStep::None ||
        replace_failure.failed == ReplaceStep::SyncDirectory)
      files[path] = std::string(content);
    return replace_failure;
  }
  void remove_file(const std::string& path) override {
    // Recorded whether or not the file is there; erasing a missing key does nothing, like the
    // ignored failure of the real call.
    events.push_back("remove " + path);
    files.erase(path);
  }
  void write_stderr(std::string_view text) override {
    events.push_back("stderr " + std::string(text));
  }
  // No event here either. The set starts empty, so a pass writes no textfile unless a test inserts
  // the directory.
  bool directory_exists(const std::string& path) override { return directories.count(path) != 0; }
  // Each call is one second later on both clocks.
  Instant now() override {
    // Counted before use, so the first reading is 1700000001 on the wall clock and 101 on the
    // monotonic one. Tests derive expected durations from this and check `clock_calls` to see
    // whether the clock was read at all.
    ++clock_calls;
    return {1700000000.0 + clock_calls, 100.0 + clock_calls};
  }

  // Has to stay ahead of `logger`, `runner` and `stops`: members are built in the order they are
  // declared and destroyed in reverse, and those three write into this vector.
  std::vector<std::string> events;
  // Used up from the front, one per attempt; empty means that the lock is free.
  std::vector<LockResult> lock_results;
  std::optional<testing::RecordingLogger> logger;  // from setup_logging on, into `events`
  testing::FakeCommandRunner runner;
  testing::RecordingStopSignals stops;
  // The leading 0 says the file opened. The `Config` values are, in order, the reboot limit, the
  // repair cycles, the wait cycles, the pause in milliseconds and whether to reboot. This default
  // waits for 3 cycles of 1000 ms, so it is announced as 3 seconds.
  ConfigLoad config_load{0, Config{2, 2, 3, 1000, true}};
  bool link_up = false;
  std::map<int, bool> link_at_list_call;  // list call number -> link state from then on
  // Bare command line -> link state once that command has run.
  std::map<std::string, bool> link_after_command;
  InterfaceList also_listed;  // after eth0 in every list
  std::map<std::string, std::string> files;
  // Empty when the logger is accepted, otherwise the reason it is refused.
  std::string logging_refusal;
  int mkdir_error = 0;
  // Its default is no failure. It holds for the whole run and for every path, so a case that
  // reaches both the counter and the textfile would see both replaces fail.
  ReplaceResult replace_failure;
  std::set<std::string> directories;
  int clock_calls = 0;
  int list_calls = 0;
  std::vector<IndexLookup> lookups;
};

const std::string kCounter = "/var/lib/orvelta-network-checker/reboots";
const std::string kFound = "INFO Found physical interface [eth0].";
// One of these, or one `kFound`, is logged for each probe. That makes the number of such records
// the number of probes, which the cycle-counting test relies on. Listings made during a repair log
// a different record.
const std::string kNotFound = "WARN Error while finding the physical interface.";
const std::string kBannerRecord = "INFO " + std::string(kBanner);
const std::string kRebootNotice =
    "INFO Reboot option enabled; will reboot if we can't fix the network";

// The record of the listing a repair cycle makes before it reloads. It describes the disconnected
// form because a cycle gets that far only when its own probe has found no connection.
std::string listing() {
  return "INFO " + describe_interface(eth0(false));
}
// `seconds` is the whole wait, cycles times pause, cut down to full seconds. The case whose total
// is too large for an int spells its text out instead.
std::string announce(int seconds) {
  return "INFO Will attempt to detect a connected network interface for " +
         std::to_string(seconds) + " seconds";
}
std::string no_connection(int seconds) {
  return "INFO No connected network interface detected after " + std::to_string(seconds) +
         " seconds, will try to repair";
}
// `cycle` counts from 1, and `total` is the configured number of repair cycles.
std::string reload(int cycle, int total) {
  return "INFO No network interface detected, attempting to reload drivers (" +
         std::to_string(cycle) + "/" + std::to_string(total) + ")";
}
// What one repair cycle leaves when every command succeeds. The modules come from `kModules`, so
// the order follows that list. Each module is unloaded and loaded again between its own hold and
// release of the stop signals, so a stop can take effect between two modules but not while a
// driver is out.
std::vector<std::string> reload_commands() {
  std::vector<std::string> events;
  for (const std::string_view name : kModules) {
    const std::string module(name);
    events.push_back("hold stops");
    events.push_back("capture rmmod " + module);
    events.push_back("INFO Unloaded [" + module + "].");
    events.push_back("capture modprobe " + module);
    events.push_back("INFO Loaded [" + module + "].");
    events.push_back("release stops");
  }
  return events;
}
// The events of a successful restart. The service name is written out, so adding a dependent
// service means changing this list as well.
std::vector<std::string> service_restart() {
  return {"INFO Restarting services that may depend on the interface",
          "INFO Restarting service: orvelta-vpn-client",
          "status service orvelta-vpn-client restart",
          "INFO  - Service orvelta-vpn-client restarted successfully"};
}

// A new count stored in the counter file, before anything else happens.
std::vector<std::string> stored(const std::string& count) {
  return {"replace " + kCounter + " " + count};
}

// Joins pieces of an expected event list.
std::vector<std::string> seq(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One whole pass: the settings, the changes to the fake world and the complete expected event
// list. The exit status comes last and has a default, so only the cases that end in a fatal stop
// name it.
struct PassCase {
  const char* name;
  Config config;
  // Runs after the configuration is in place and may replace it; null means that nothing is
  // changed.
  std::function<void(FakeSystem&)> arrange;
  std::vector<std::string> events;
  int exit_status = kExitOk;
};

// GoogleTest finds this by the type's namespace and uses it when it prints a parameter. Without it
// a failing case would be shown as raw bytes instead of by its name.
void PrintTo(const PassCase& c, std::ostream* os) {
  *os << c.name;
}

class RunPassTest : public ::testing::TestWithParam<PassCase> {};

// Compares the complete list, not selected events, so a step that is added, lost or moved fails
// the case.
TEST_P(RunPassTest, FollowsTheSequence) {
  const PassCase& c = GetParam();
  FakeSystem system;
  system.config_load = {0, c.config};
  // One reboot is already on record. A case that gets to the reboot therefore expects attempt 2,
  // and one that clears the counter has a real file to remove.
  system.files[kCounter] = "1";
  // Comes last so that a case can override the configuration or the counter set above.
  if (c.arrange)
    c.arrange(system);
  EXPECT_EQ(c.exit_status, run_pass(system, kPaths));
  EXPECT_EQ(c.events, system.events);
}

const auto kLinkUpFromStart = [](FakeSystem& s) { s.link_up = true; };

// For the pause arithmetic, take 3 wait cycles of 1500 ms: 4500 ms is announced as 4 seconds,
// while each pause is 1 s and 500000000 ns. That case probes 3 times in the wait, once after it
// and once at the end. List calls are numbered across the whole pass. With no wait cycles and 2
// repair cycles, call 0 is the check after the wait, 1 and 2 are the first cycle's probe and
// listing, 3 and 4 the second's, and 5 is the final check, which is why a link set at 5 counts as
// a repair.
INSTANTIATE_TEST_SUITE_P(
    Table, RunPassTest,
    ::testing::Values(PassCase{"FirstWaitProbeConnects",
                               Config{2, 5, 10, 1000, true},
                               kLinkUpFromStart,
                               {"setup logging", kBannerRecord, kRebootNotice, announce(10), kFound,
                                "INFO Detected connected network interface on load"}},
                      PassCase{"FirstWaitProbeConnectsWithoutRebootNotice",
                               Config{2, 5, 10, 1000, false},
                               kLinkUpFromStart,
                               {"setup logging", kBannerRecord, announce(10), kFound,
                                "INFO Detected connected network interface on load"}},
                      PassCase{
                          "NoWaitCyclesNoRepairCyclesRebootDisabled",
                          Config{2, 0, 0, 1000, false},
                          nullptr,
                          {"setup logging", kBannerRecord, announce(0), kNotFound, no_connection(0),
                           kNotFound, "INFO Network interface still not detected",
                           "INFO Not rebooting since reboot option was not enabled",
                           "remove " + kCounter}},
                      PassCase{
                          "SleeptimeZeroNeverSleeps", Config{2, 1, 2, 0, false}, nullptr,
                          seq({{"setup logging", kBannerRecord, announce(0), kNotFound, kNotFound,
                                kNotFound, no_connection(0), kNotFound, listing(), reload(1, 1)},
                               reload_commands(),
                               {kNotFound, "INFO Network interface still not detected",
                                "INFO Not rebooting since reboot option was not enabled",
                                "remove " + kCounter}})},
                      PassCase{"FractionalPauseAndTruncatedAnnouncement",
                               Config{2, 0, 3, 1500, false},
                               nullptr,
                               {"setup logging", kBannerRecord, announce(4), kNotFound,
                                "sleep 1 500000000", kNotFound, "sleep 1 500000000", kNotFound,
                                "sleep 1 500000000", kNotFound, no_connection(4), kNotFound,
                                "INFO Network interface still not detected",
                                "INFO Not rebooting since reboot option was not enabled",
                                "remove " + kCounter}},
                      PassCase{"AnnouncementWrapsIn64Bits",
                               Config{2, 0, 2, 18446744073709551615ULL, false},
                               kLinkUpFromStart,
                               // (2^64 - 1) * 2 mod 2^64 = 2^64 - 2; / 1000 = 18446744073709551.
                               {"setup logging", kBannerRecord,
                                "INFO Will attempt to detect a connected network interface for "
                                "18446744073709551 seconds",
                                kFound, "INFO Detected connected network interface on load"}},
                      PassCase{
                          "TwoRepairCyclesWithoutConnection", Config{2, 2, 1, 1000, false}, nullptr,
                          seq({{"setup logging", kBannerRecord, announce(1), kNotFound, "sleep 1 0",
                                kNotFound, no_connection(1), kNotFound, listing(), reload(1, 2)},
                               reload_commands(),
                               {"sleep 1 0", kNotFound, listing(), reload(2, 2)},
                               reload_commands(),
                               {"sleep 1 0", kNotFound, "INFO Network interface still not detected",
                                "INFO Not rebooting since reboot option was not enabled",
                                "remove " + kCounter}})},
                      PassCase{"ConnectedOnlyAtTheCheckAfterTheWait",
                               Config{2, 5, 1, 1000, true},
                               [](FakeSystem& s) { s.link_at_list_call[1] = true; },
                               {"setup logging", kBannerRecord, kRebootNotice, announce(1),
                                kNotFound, "sleep 1 0", kFound, kFound, "remove " + kCounter}},
                      PassCase{"ConnectedByTheFirstRepairProbe", Config{2, 5, 0, 1000, false},
                               [](FakeSystem& s) { s.link_at_list_call[1] = true; },
                               seq({{"setup logging", kBannerRecord, announce(0), kNotFound,
                                     no_connection(0), kFound,
                                     "INFO Detected a connected network interface after fix!"},
                                    service_restart(),
                                    {kFound, "remove " + kCounter}})},
                      PassCase{
                          "TypicalRoadReloadBringsTheLinkBack", Config{2, 5, 1, 1000, true},
                          [](FakeSystem& s) { s.link_after_command["modprobe e1000e"] = true; },
                          seq({{"setup logging", kBannerRecord, kRebootNotice, announce(1),
                                kNotFound, "sleep 1 0", kNotFound, no_connection(1), kNotFound,
                                listing(), reload(1, 5)},
                               reload_commands(),
                               {"sleep 1 0", kFound,
                                "INFO Detected a connected network interface after fix!"},
                               service_restart(),
                               {kFound, "remove " + kCounter}})},
                      // The last cycle's reload is the one that works: no cycle's
                      // probe sees it, the final check does, and the VPN client
                      // is restarted there, once.
                      PassCase{
                          "LastReloadRepairsRestartsAtTheFinalCheck", Config{2, 1, 0, 0, true},
                          [](FakeSystem& s) { s.link_after_command["modprobe e1000e"] = true; },
                          seq({{"setup logging", kBannerRecord, kRebootNotice, announce(0),
                                kNotFound, no_connection(0), kNotFound, listing(), reload(1, 1)},
                               reload_commands(),
                               {kFound, "INFO Detected a connected network interface after fix!"},
                               service_restart(),
                               {"remove " + kCounter}})},
                      PassCase{"SecondOfTwoReloadsRepairsAfterThePause",
                               Config{2, 2, 0, 1000, false},
                               [](FakeSystem& s) { s.link_at_list_call[5] = true; },
                               seq({{"setup logging", kBannerRecord, announce(0), kNotFound,
                                     no_connection(0), kNotFound, listing(), reload(1, 2)},
                                    reload_commands(),
                                    {"sleep 1 0", kNotFound, listing(), reload(2, 2)},
                                    reload_commands(),
                                    {"sleep 1 0", kFound,
                                     "INFO Detected a connected network interface after fix!"},
                                    service_restart(),
                                    {"remove " + kCounter}})},
                      // No driver was reloaded in this pass: nothing to restart.
                      PassCase{"NoReloadNoRestartAtTheFinalCheck",
                               Config{2, 0, 0, 0, false},
                               [](FakeSystem& s) { s.link_at_list_call[1] = true; },
                               {"setup logging", kBannerRecord, announce(0), kNotFound,
                                no_connection(0), kFound, "remove " + kCounter}},
                      PassCase{"LostAgainBeforeTheFinalCheck", Config{2, 5, 0, 0, true},
                               [](FakeSystem& s) {
                                 // With no wait cycles, call 0 is the check after the wait and
                                 // call 1 is the first repair probe, so the repair loop ends
                                 // before any driver is reloaded.
                                 s.link_at_list_call[1] = true;
                                 // The restart itself takes the link down again. The final check
                                 // has to notice, so the pass goes on to the reboot although the
                                 // loop had found a connection; the stored 1 becomes 2.
                                 s.link_after_command["service orvelta-vpn-client restart"] = false;
                               },
                               seq({{"setup logging", kBannerRecord, kRebootNotice, announce(0),
                                     kNotFound, no_connection(0), kFound,
                                     "INFO Detected a connected network interface after fix!"},
                                    service_restart(),
                                    {kNotFound, "INFO Network interface still not detected",
                                     "INFO Attempting to reboot (2/2)",
                                     "mkdir /var/lib/orvelta-network-checker"},
                                    stored("2"),
                                    {"status reboot", "INFO  - Rebooting"}})},
                      PassCase{"RebootFailsThenCounterReset", Config{3, 0, 0, 0, true},
                               [](FakeSystem& s) { s.runner.outcomes["reboot"] = exited(1); },
                               seq({{"setup logging", kBannerRecord, kRebootNotice, announce(0),
                                     kNotFound, no_connection(0), kNotFound,
                                     "INFO Network interface still not detected",
                                     "INFO Attempting to reboot (2/3)",
                                     "mkdir /var/lib/orvelta-network-checker"},
                                    stored("2"),
                                    {"status reboot", "WARN  - Failed to reboot!",
                                     "remove " + kCounter}})},
                      PassCase{"MissingRmmodIsFatal",
                               Config{2, 5, 0, 0, true},
                               [](FakeSystem&
                                      s) { s.runner.outcomes["rmmod alx"] = system_error(ENOENT); },
                               {"setup logging", kBannerRecord, kRebootNotice, announce(0),
                                kNotFound, no_connection(0), kNotFound, listing(), reload(1, 5),
                                "hold stops", "capture rmmod alx", "release stops",
                                "stderr Failed to execute process: No such file or directory (os "
                                "error 2)\n"},
                               kExitFatal},
                      PassCase{
                          "DataDirectoryNotCreatableIsFatal",
                          Config{2, 0, 0, 0, true},
                          [](FakeSystem& s) { s.mkdir_error = EEXIST; },
                          {"setup logging", kBannerRecord, kRebootNotice, announce(0), kNotFound,
                           no_connection(0), kNotFound, "INFO Network interface still not detected",
                           "INFO Attempting to reboot (2/2)",
                           "mkdir /var/lib/orvelta-network-checker",
                           "stderr Failed to create data directory: Os { code: 17, kind: "
                           "AlreadyExists, "
                           "message: \"File exists\" }\n"},
                          kExitFatal},
                      PassCase{
                          "CounterFileNotCreatableIsFatal",
                          Config{2, 0, 0, 0, true},
                          [](FakeSystem& s) {
                            // The new count cannot be kept, so the pass stops after the replace
                            // attempt and no reboot command appears. EROFS is the code 30 in the
                            // expected text.
                            s.replace_failure = {ReplaceStep::Create, EROFS};
                          },
                          {"setup logging", kBannerRecord, kRebootNotice, announce(0), kNotFound,
                           no_connection(0), kNotFound, "INFO Network interface still not detected",
                           "INFO Attempting to reboot (2/2)",
                           "mkdir /var/lib/orvelta-network-checker", "replace " + kCounter + " 2",
                           "stderr Failed to create reboots file: Os { code: 30, kind: "
                           "ReadOnlyFilesystem, "
                           "message: \"Read-only file system\" }\n"},
                          kExitFatal},
                      PassCase{
                          "LoggerRefusedIsFatal",
                          Config{2, 0, 0, 0, true},
                          [](FakeSystem&
                                 s) { s.logging_refusal = "a logger is already installed"; },
                          {"setup logging",
                           "stderr Failed to install the logger: a logger is already installed\n"},
                          kExitFatal},
                      PassCase{"MissingConfigurationIsFatalBeforeLogging",
                               Config{},
                               [](FakeSystem& s) {
                                 // Replaces the configuration that the test body set. The error
                                 // number alone decides the message here, and as logging is not
                                 // yet set up, standard error is the only place that gets it.
                                 s.config_load = {ENOENT, ConfigError{}};
                               },
                               {"stderr file should open read only: Os { code: 2, kind: NotFound, "
                                "message: "
                                "\"No such file or directory\" }\n"},
                               kExitFatal},
                      PassCase{"InvalidConfigurationIsFatalBeforeLogging",
                               Config{},
                               [](FakeSystem& s) {
                                 // The file opened, hence the 0, but its content was refused. The
                                 // 6 and the 1 come back as the line and column in the message.
                                 s.config_load = {0, ConfigError{"missing field `reboot`", 6, 1}};
                               },
                               {"stderr unexpected error result reading the configuration: "
                                "Error(\"missing field `reboot`\", line: 6, column: 1)\n"},
                               kExitFatal}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the number of probes against a formula at both ends of the range. No cycles at all still
// gives 2 probes, 3 repair and 4 wait cycles give 9, and 255 of each gives 512.
TEST(RunPass, ProbesEveryCycleWhenNothingConnects) {
  for (const Config& config :
       {Config{2, 0, 0, 0, false}, Config{2, 3, 4, 0, false}, Config{2, 255, 255, 0, false}}) {
    // Built anew for each configuration, because the events and the call counter would otherwise
    // add up over the rounds.
    FakeSystem system;
    system.config_load = {0, config};
    EXPECT_EQ(kExitOk, run_pass(system, kPaths));
    const auto probes = std::count(system.events.begin(), system.events.end(), kNotFound);
    // The two extra probes are the check between the wait and the repair, and the final check
    // after it. Both are made even when the cycles beside them are set to zero.
    EXPECT_EQ(config.initialwaittries + 1 + config.reloadtries + 1, probes);
    // Each repair cycle also lists the interfaces once.
    EXPECT_EQ(probes + config.reloadtries, system.list_calls);
  }
}

// One wait cycle and one repair cycle are the smallest setting in which each kind of list call
// occurs, so five entries cover them.
TEST(RunPass, OnlyTheListingLooksUpIndices) {
  FakeSystem system;
  system.config_load = {0, Config{2, 1, 1, 0, false}};
  EXPECT_EQ(kExitOk, run_pass(system, kPaths));
  using enum IndexLookup;
  // Wait cycle, check after the wait, repair probe, listing, final check.
  EXPECT_EQ((std::vector<IndexLookup>{No, No, No, Yes, No}), system.lookups);
  // Ties the lookup to the record: `listing()` describes eth0 with index 2, while a list fetched
  // without a lookup carries 0.
  EXPECT_NE(system.events.end(), std::find(system.events.begin(), system.events.end(), listing()));
}

// Shows that no installed path is used behind the caller's back. Each member differs from the
// installed one, so the lock, the configuration and the log setup, which are silent in other
// tests, now leave an event with their path.
TEST(RunPass, UsesOnlyThePathsItIsHanded) {
  FakeSystem system;
  system.config_load = {0, Config{2, 0, 0, 0, true}};
  const Paths paths{"/test/pass.conf", "/test/logs", "pass.log", "/test/data", "count",
                    "pass.lock",       "/test/prom", "p.prom",   "/test/net"};
  // The two counter files hold different counts, so the log tells which one was read: "2/2" is the
  // handed file's 1 plus one, where the installed file's 0 would have given "1/2".
  system.files["/test/data/count"] = "1";
  system.files[kCounter] = "0";
  EXPECT_EQ(kExitOk, run_pass(system, paths));
  EXPECT_EQ(
      (std::vector<std::string>{
          "lock /test/data/pass.lock", "load /test/pass.conf", "setup logging /test/logs pass.log",
          kBannerRecord, kRebootNotice, announce(0), kNotFound, no_connection(0), kNotFound,
          "INFO Network interface still not detected", "INFO Attempting to reboot (2/2)",
          "mkdir /test/data", "replace /test/data/count 2", "status reboot", "INFO  - Rebooting"}),
      system.events);
  // The other half of the check: the installed counter was not written or removed either.
  EXPECT_EQ("0", system.files[kCounter]);
}

// What the lock attempts return and what the pass then does. `mkdir_error` matters only where the
// first attempt fails with ENOENT, since only then is the directory made.
struct LockCase {
  const char* name;
  std::vector<LockResult> lock_results;
  int mkdir_error;
  std::vector<std::string> events;
};

void PrintTo(const LockCase& c, std::ostream* os) {
  *os << c.name;
}

class PassLockTest : public ::testing::TestWithParam<LockCase> {};

// A pass that finds another one running touches nothing, not even the
// clock for the textfile; one that cannot lock for any other reason runs
// and says so.
TEST_P(PassLockTest, OnePassAtATime) {
  const LockCase& c = GetParam();
  FakeSystem system;
  // The first probe connects, which keeps the expected list down to the lock handling and a short,
  // successful pass.
  system.link_up = true;
  // With the directory present a pass reads the clock and tries to write the textfile, so a pass
  // that truly does nothing can be told from one that merely logs nothing.
  system.directories.insert("/var/lib/prometheus/node-exporter");
  system.lock_results = c.lock_results;
  system.mkdir_error = c.mkdir_error;
  system.replace_failure = {ReplaceStep::Create, EACCES};  // keeps the textfile out of the list
  EXPECT_EQ(kExitOk, run_pass(system, kPaths));
  // Cuts the list at the textfile's replace, which also drops the warning that follows it. The
  // counter is not replaced in these cases because the link is up. When there is no such event,
  // `find_if` returns the end and the erase removes nothing.
  auto textfile = std::find_if(system.events.begin(), system.events.end(),
                               [](const std::string& e) { return e.rfind("replace ", 0) == 0; });
  system.events.erase(textfile, system.events.end());
  EXPECT_EQ(c.events, system.events);
  // Only the cases with another holder expect a single event, the line on standard error, and they
  // must not read the clock. The others read it twice, at the start and for the textfile.
  EXPECT_EQ(c.events.size() == 1 ? 0 : 2, system.clock_calls);
}

const std::string kBusy = "stderr orvelta-network-vuzovur: another pass is running (PID ";
const std::vector<std::string> kConnected = {kFound,
                                             "INFO Detected connected network interface on load"};

// A missing directory is the one failure that is retried: after ENOENT the directory is made and
// the lock tried again. If making it fails, the warning names that error, 30, and not the first
// one. ENOLCK leads to no mkdir. The warning comes after the banner although the lock is tried
// first, because the logger has to exist before it can be recorded.
INSTANTIATE_TEST_SUITE_P(
    Table, PassLockTest,
    ::testing::Values(
        LockCase{"Taken",
                 {},
                 0,
                 seq({{"setup logging", kBannerRecord, kRebootNotice, announce(3)}, kConnected})},
        LockCase{"HeldByAnother",
                 {{LockState::Busy, 0, 4242}},
                 0,
                 {kBusy + "4242); this one does nothing\n"}},
        // No /proc, or a holder in a PID namespace this one cannot see.
        LockCase{"HolderUnknown",
                 {{LockState::Busy, 0, 0}},
                 0,
                 {kBusy + "unknown); this one does nothing\n"}},
        LockCase{"DataDirectoryMadeFirst",
                 {{LockState::Failed, ENOENT, 0}},
                 0,
                 seq({{"mkdir /var/lib/orvelta-network-checker", "setup logging", kBannerRecord,
                       kRebootNotice, announce(3)},
                      kConnected})},
        LockCase{"DataDirectoryCannotBeMade",
                 {{LockState::Failed, ENOENT, 0}},
                 EROFS,
                 seq({{"mkdir /var/lib/orvelta-network-checker", "setup logging", kBannerRecord,
                       "WARN Failed to take the pass lock " + kLock +
                           ": Read-only file system (os error 30); running without it",
                       kRebootNotice, announce(3)},
                      kConnected})},
        LockCase{"LockCallFails",
                 {{LockState::Failed, ENOLCK, 0}},
                 0,
                 seq({{"setup logging", kBannerRecord,
                       "WARN Failed to take the pass lock " + kLock +
                           ": No locks available (os error 37); running without it",
                       kRebootNotice, announce(3)},
                      kConnected})}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection found during the wait ends the pass before the step that clears the counter, so a
// count of 2 survives. One found only by the check after the wait does remove it, as the sequence
// table shows.
TEST(RunPass, CounterUntouchedWhenConnectedDuringTheWait) {
  FakeSystem system;
  system.files[kCounter] = "2";
  system.link_up = true;
  EXPECT_EQ(kExitOk, run_pass(system, kPaths));
  EXPECT_EQ("2", system.files[kCounter]);
}

// The call that fetches the interfaces must not hang on whether its Info record will be kept.
// Otherwise the log level would change what the pass does, and the call count with it.
TEST(RunPass, ListingRunsEvenWhenInfoIsFiltered) {
  struct QuietSystem : FakeSystem {
    std::string setup_logging(const std::string&, const std::string&) override {
      // Stands in for the usual logger with a threshold of Warn, so the Info records are dropped
      // and only the number of list calls is left to check.
      logger.emplace(events, logging::Level::Warn);
      return {};
    }
  } system;
  system.config_load = {0, Config{2, 1, 0, 0, false}};
  EXPECT_EQ(kExitOk, run_pass(system, kPaths));
  // Step-8 probe, the cycle's probe and listing, and the final probe.
  EXPECT_EQ(4, system.list_calls);
}

// `content` is a C string, so a NUL byte cannot be part of a case and the printer can stop at the
// first one.
struct CounterCase {
  const char* content;
  std::uint8_t value;
};

// The content as a C string literal would spell it, and the value read.
void PrintTo(const CounterCase& c, std::ostream* os) {
  *os << '"';
  for (const char* at = c.content; *at != '\0'; ++at) {
    // Without the cast a byte such as 0xff may be a negative char. It would then miss the range
    // test below, and its shifted value could not serve as an index.
    const auto byte = static_cast<unsigned char>(*at);
    if (byte == '\n') {
      *os << "\\n";
    } else if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\') {
      // A byte is written as its high and then its low four bits: 0xff gives 15 and 15, printed as
      // \xff.
      static const char kHex[] = "0123456789abcdef";
      *os << "\\x" << kHex[byte >> 4] << kHex[byte & 0xf];
    } else {
      *os << *at;
    }
  }
  *os << "\" reads " << static_cast<int>(c.value);
}

class ParseRebootCounterTest : public ::testing::TestWithParam<CounterCase> {};

// Takes the content straight to the parser, without a pass or a file.
TEST_P(ParseRebootCounterTest, ReadsOnlyPlainDecimalUpTo255) {
  EXPECT_EQ(GetParam().value, parse_reboot_counter(GetParam().content))
      << "content: " << GetParam().content;
}

// The limit is on the value, not the length: "0000000255" reads 255, while "256" and a 20-digit
// number read 0 and are not cut down to 255. One plus sign is allowed, but it needs digits after
// it. Blanks and a line end spoil the whole content, so the counter has to be stored as bare
// digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRebootCounterTest,
    ::testing::Values(CounterCase{"0", 0}, CounterCase{"1", 1}, CounterCase{"+2", 2},
                      CounterCase{"007", 7}, CounterCase{"255", 255},
                      CounterCase{"0000000255", 255}, CounterCase{"256", 0},
                      CounterCase{"99999999999999999999", 0}, CounterCase{"-1", 0},
                      CounterCase{"2\n", 0}, CounterCase{" 2", 0}, CounterCase{"2 ", 0},
                      CounterCase{"", 0}, CounterCase{"+", 0}, CounterCase{"++2", 0},
                      CounterCase{"2a", 0}, CounterCase{"\xff", 0}, CounterCase{"1.0", 0}));

// One call of the reboot step. `stored` and `stored_after` are the counter file before and after
// it, with no value meaning that there is no file. `started` tells whether the reboot command
// succeeded.
struct RebootCase {
  const char* name;
  bool reboot;
  std::uint8_t reboottries;
  std::optional<std::string> stored;
  CommandOutcome outcome;
  std::vector<std::string> events;
  bool started;
  std::optional<std::string> stored_after;
};

void PrintTo(const RebootCase& c, std::ostream* os) {
  *os << c.name;
}

class RebootStepTest : public ::testing::TestWithParam<RebootCase> {};

TEST_P(RebootStepTest, DecidesRecordsAndStores) {
  const RebootCase& c = GetParam();
  FakeSystem system;
  // `reboot_step` is called directly here, so `setup_logging` does not run and the test has to
  // build the logger itself. Without it the expected records would not reach `events`.
  system.logger.emplace(system.events);
  if (c.stored)
    system.files[kCounter] = *c.stored;
  system.runner.outcomes["reboot"] = c.outcome;
  const RebootResult result = reboot_step(system, kPaths, c.reboot, c.reboottries);
  EXPECT_FALSE(result.fatal.has_value());
  EXPECT_EQ(c.started, result.started);
  EXPECT_EQ(c.events, system.events);
  const auto found = system.files.find(kCounter);
  // A missing file is compared as an empty optional, so "no file" and "a file with empty content"
  // remain different results.
  EXPECT_EQ(c.stored_after,
            found == system.files.end() ? std::nullopt : std::optional<std::string>(found->second));
}

const std::string kMkdir = "mkdir /var/lib/orvelta-network-checker";

// The refused cases leave the file as it was, and with a limit of 0 even a missing file, which
// counts as 0, has reached it. In the attempts the directory and the new count come before the
// command. A failed, killed or missing reboot command leaves the raised count in place here;
// clearing it is the caller's work, as the sequence table shows.
INSTANTIATE_TEST_SUITE_P(
    Table, RebootStepTest,
    ::testing::Values(
        RebootCase{"Disabled",
                   false,
                   2,
                   "1",
                   exited(0),
                   {"INFO Not rebooting since reboot option was not enabled"},
                   false,
                   "1"},
        RebootCase{"LimitZeroWithoutFile",
                   true,
                   0,
                   std::nullopt,
                   exited(0),
                   {"INFO Already tried maximum number of reboots (0), not trying again"},
                   false,
                   std::nullopt},
        RebootCase{"LimitReached",
                   true,
                   2,
                   "2",
                   exited(0),
                   {"INFO Already tried maximum number of reboots (2), not trying again"},
                   false,
                   "2"},
        RebootCase{"FirstAttempt", true, 2, std::nullopt, exited(0),
                   seq({{"INFO Attempting to reboot (1/2)", kMkdir},
                        stored("1"),
                        {"status reboot", "INFO  - Rebooting"}}),
                   true, "1"},
        RebootCase{"CountAboveLimitStillAttempts", true, 2, "5", exited(0),
                   seq({{"INFO Attempting to reboot (6/2)", kMkdir},
                        stored("6"),
                        {"status reboot", "INFO  - Rebooting"}}),
                   true, "6"},
        RebootCase{"CountWrapsAt256", true, 2, "255", exited(0),
                   seq({{"INFO Attempting to reboot (0/2)", kMkdir},
                        stored("0"),
                        {"status reboot", "INFO  - Rebooting"}}),
                   true, "0"},
        RebootCase{"MalformedCounterReadsZero", true, 2, "1\n", exited(0),
                   seq({{"INFO Attempting to reboot (1/2)", kMkdir},
                        stored("1"),
                        {"status reboot", "INFO  - Rebooting"}}),
                   true, "1"},
        RebootCase{"RebootExitsNonZero", true, 2, "1", exited(1),
                   seq({{"INFO Attempting to reboot (2/2)", kMkdir},
                        stored("2"),
                        {"status reboot", "WARN  - Failed to reboot!"}}),
                   false, "2"},
        RebootCase{"RebootKilled", true, 2, "1", signaled(9),
                   seq({{"INFO Attempting to reboot (2/2)", kMkdir},
                        stored("2"),
                        {"status reboot", "WARN  - Failed to reboot!"}}),
                   false, "2"},
        RebootCase{"RebootMissing", true, 2, "1", system_error(ENOENT),
                   seq({{"INFO Attempting to reboot (2/2)", kMkdir},
                        stored("2"),
                        {"status reboot", "WARN  - Failed to reboot!"}}),
                   false, "2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RebootStep, StoresTheCountReadAfterTheDirectoryIsMade) {
  // The file may change between the two reads; the second one is stored.
  struct ChangingSystem : FakeSystem {
    int create_directories(const std::string& path) override {
      // Changes the file between the two reads, as if something else had written it while the
      // directory was being made.
      files[kCounter] = "7";
      return FakeSystem::create_directories(path);
    }
  } system;
  system.logger.emplace(system.events);
  system.files[kCounter] = "1";
  EXPECT_TRUE(reboot_step(system, kPaths, true, 5).started);
  // The record is made from the first read, 1 + 1 = 2, before the directory step.
  EXPECT_EQ("INFO Attempting to reboot (2/5)", system.events.front());
  // The stored value is made from the second read, 7 + 1 = 8.
  EXPECT_EQ("8", system.files[kCounter]);
}

// A way for the replace to fail, the count the file holds afterwards and the fatal text, if there
// is one.
struct StoreCase {
  const char* name;
  ReplaceResult replace;
  std::string counter_after;
  std::string fatal;  // the fatal stop's text; "" when the reboot goes on
};

void PrintTo(const StoreCase& c, std::ostream* os) {
  *os << c.name;
}

class StoreRebootCounterTest : public ::testing::TestWithParam<StoreCase> {};

// A failed write or flush leaves the old count and the reboot still runs,
// without a record. A counter file that the rename cannot replace stops the
// pass before the reboot: it would never hold a count, so nothing would
// bound the reboots.
TEST_P(StoreRebootCounterTest, StopsOnlyWhenNoCountCanBeKept) {
  const StoreCase& c = GetParam();
  FakeSystem system;
  system.logger.emplace(system.events);
  system.files[kCounter] = "1";
  system.replace_failure = c.replace;
  const RebootResult result = reboot_step(system, kPaths, true, 5);
  // With a fatal stop the sequence has to end at the replace attempt; otherwise the reboot command
  // and its record follow.
  const std::vector<std::string> after =
      c.fatal.empty() ? std::vector<std::string>{"status reboot", "INFO  - Rebooting"}
                      : std::vector<std::string>{};
  // The replace event is expected in every case, because the fake records the attempt before it
  // fails. Whether the count was really kept shows only in the `counter_after` check.
  EXPECT_EQ(seq({{"INFO Attempting to reboot (2/5)", kMkdir}, stored("2"), after}), system.events);
  EXPECT_EQ(c.fatal.empty(), result.started);
  // The bare message, without the line end that `run_pass` adds when it prints one to standard
  // error.
  EXPECT_EQ(c.fatal, result.fatal ? result.fatal->message : "");
  EXPECT_EQ(c.counter_after, system.files[kCounter]);
}

// The step that failed decides the outcome, not the error number: EIO is fatal at the rename and
// harmless at the directory flush. Creating and renaming share one opening text, and only the
// code, kind and message after it vary. The counter reads 2 just where the rename went through.
INSTANTIATE_TEST_SUITE_P(
    Table, StoreRebootCounterTest,
    ::testing::Values(
        StoreCase{"Stored", {}, "2", ""},
        StoreCase{"WriteFails", {ReplaceStep::Write, ENOSPC}, "1", ""},
        StoreCase{"CreateFails",
                  {ReplaceStep::Create, EACCES},
                  "1",
                  "Failed to create reboots file: Os { code: 13, kind: PermissionDenied, message: "
                  "\"Permission denied\" }"},
        StoreCase{"RenameFails",
                  {ReplaceStep::Rename, EIO},
                  "1",
                  "Failed to create reboots file: Os { code: 5, kind: Uncategorized, message: "
                  "\"Input/output error\" }"},
        StoreCase{"RenameOntoADirectory",
                  {ReplaceStep::Rename, EISDIR},
                  "1",
                  "Failed to create reboots file: Os { code: 21, kind: IsADirectory, message: "
                  "\"Is a directory\" }"},
        StoreCase{"RenameOntoAMountPoint",
                  {ReplaceStep::Rename, EBUSY},
                  "1",
                  "Failed to create reboots file: Os { code: 16, kind: ResourceBusy, message: "
                  "\"Device or resource busy\" }"},
        // The rename has happened: the new count is in place, only its
        // flush is in doubt.
        StoreCase{"DirectoryFlushFails", {ReplaceStep::SyncDirectory, EIO}, "2", ""}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kMetricsDir = "/var/lib/prometheus/node-exporter";
const std::string kMetrics = kMetricsDir + "/orvelta-network-vuzovur.prom";

// The samples are kept as text because they are compared with the end of a line in the textfile.
struct MetricsCase {
  const char* name;
  Config config;
  std::function<void(FakeSystem&)> arrange;
  std::string outcome;         // the label whose sample is 1
  std::string cycles;          // the repair cycles sample
  std::string count;           // the reboot count sample
  std::string written_before;  // the event the textfile comes just before
};

void PrintTo(const MetricsCase& c, std::ostream* os) {
  *os << c.name;
}

class PassMetricsTest : public ::testing::TestWithParam<MetricsCase> {};

// Where the node exporter's directory exists, every pass leaves one textfile
// saying how it ended, written last, or just before the reboot command.
TEST_P(PassMetricsTest, OneTextfileWithTheOutcome) {
  const MetricsCase& c = GetParam();
  FakeSystem system;
  system.config_load = {0, c.config};
  system.directories.insert(kMetricsDir);
  c.arrange(system);
  (void)run_pass(system, kPaths);
  // Positions in the event list, not only a number: the last one is needed to check what the write
  // came just before.
  std::vector<std::size_t> writes;
  for (std::size_t i = 0; i < system.events.size(); ++i) {
    // The space after the path ends the match at the full file name.
    if (system.events[i].rfind("replace " + kMetrics + " ", 0) == 0)
      writes.push_back(i);
  }
  // A failed reboot rewrites the textfile that said it started.
  ASSERT_EQ(c.outcome == "reboot_failed" ? 2u : 1u, writes.size());
  // What the last write left. After a failed reboot this is the second version, which has replaced
  // the one that said the reboot had started.
  const std::string& text = system.files[kMetrics];
  EXPECT_NE(std::string::npos, text.find("orvelta_network_vuzovur_last_pass_outcome{outcome=\"" +
                                         c.outcome + "\"} 1\n"))
      << text;
  // The check above finds the right label set to 1; this one counts the outcome lines that end in
  // " 1", so a second outcome set at the same time fails the case.
  EXPECT_EQ(1u, [&] {
    std::size_t ones = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("orvelta_network_vuzovur_last_pass_outcome{", 0) == 0 &&
          line.substr(line.size() - 2) == " 1")
        ++ones;
    }
    return ones;
  }());
  // The line end in the search text matters: without it a value of 1 would also match 10.
  EXPECT_NE(std::string::npos,
            text.find("orvelta_network_vuzovur_last_pass_repair_cycles " + c.cycles + "\n"));
  EXPECT_NE(std::string::npos,
            text.find("orvelta_network_vuzovur_consecutive_reboots " + c.count + "\n"));
  // One clock reading at the start and one per write, a second apart.
  const std::string seconds = std::to_string(writes.size());
  // The start is reading 1 and the n-th write is reading n + 1, so the duration equals the number
  // of writes: 1.000 as a rule and 2.000 after a failed reboot.
  EXPECT_NE(std::string::npos,
            text.find("orvelta_network_vuzovur_last_pass_duration_seconds " + seconds + ".000\n"));
  // The literal holds nine digits and the sum adds the tenth: one write ends at 1700000002, two at
  // 1700000003.
  EXPECT_NE(std::string::npos,
            text.find("orvelta_network_vuzovur_last_pass_end_timestamp_seconds 170000000" +
                      std::to_string(writes.size() + 1) + ".000\n"));
  // No event named means that the textfile must be the very last step of the pass, after any
  // removal of the counter.
  if (c.written_before.empty()) {
    EXPECT_EQ(system.events.size() - 1, writes.back());
  } else {
    // Stops here if nothing follows the write, since the next line reads the event after it.
    ASSERT_LT(writes.back() + 1, system.events.size());
    EXPECT_EQ(c.written_before, system.events[writes.back() + 1]);
  }
}

// The count sample shows the order of the steps. When a reboot starts, the new count 2 is stored
// first and so is reported. At the limit and after a failed reboot the counter is removed before
// the final write, which then reports 0. A connection on load leaves the counter alone, and its 1
// is reported. A fatal stop is written out before its message goes to standard error.
INSTANTIATE_TEST_SUITE_P(
    Table, PassMetricsTest,
    ::testing::Values(
        MetricsCase{"ConnectedOnLoad", Config{2, 2, 3, 0, true},
                    [](FakeSystem& s) { s.link_up = true; }, "connected_on_load", "0", "0", ""},
        MetricsCase{"CountKeptWhenConnectedOnLoad", Config{2, 2, 3, 0, true},
                    [](FakeSystem& s) {
                      s.link_up = true;
                      s.files[kCounter] = "1";
                    },
                    "connected_on_load", "0", "1", ""},
        MetricsCase{"Repaired", Config{2, 3, 0, 0, true},
                    [](FakeSystem& s) { s.link_after_command["modprobe e1000e"] = true; },
                    "repaired", "1", "0", ""},
        MetricsCase{"NotRepaired", Config{2, 2, 0, 0, false}, [](FakeSystem&) {}, "not_repaired",
                    "2", "0", ""},
        MetricsCase{"RebootStarted", Config{2, 1, 0, 0, true},
                    [](FakeSystem& s) { s.files[kCounter] = "1"; }, "reboot_started", "1", "2",
                    "status reboot"},
        MetricsCase{"RebootLimitReached", Config{2, 0, 0, 0, true},
                    [](FakeSystem& s) { s.files[kCounter] = "2"; }, "reboot_limit_reached", "0",
                    "0", ""},
        MetricsCase{"RebootFailed", Config{2, 0, 0, 0, true},
                    [](FakeSystem& s) { s.runner.outcomes["reboot"] = exited(1); }, "reboot_failed",
                    "0", "0", ""},
        MetricsCase{"FatalStop", Config{2, 0, 0, 0, true},
                    [](FakeSystem& s) { s.mkdir_error = EROFS; }, "fatal_stop", "0", "0",
                    "stderr Failed to create data directory: Os { code: 30, kind: "
                    "ReadOnlyFilesystem, message: \"Read-only file system\" }\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two separate worlds, one without the directory and one where the textfile cannot be created. The
// link is up in both, so the counter is not replaced and the failure hits only the textfile.
TEST(PassMetrics, NothingWithoutTheDirectoryAndOneWarningWhenItFails) {
  FakeSystem without;
  without.link_up = true;
  (void)run_pass(without, kPaths);
  for (const std::string& event : without.events)
    EXPECT_EQ(std::string::npos, event.find(kMetrics)) << event;

  FakeSystem failing;
  failing.link_up = true;
  failing.directories.insert(kMetricsDir);
  failing.replace_failure = {ReplaceStep::Create, EACCES};
  EXPECT_EQ(kExitOk, run_pass(failing, kPaths));
  // Guards the index below: with fewer than two events, size minus 2 would wrap around.
  ASSERT_LE(2u, failing.events.size());
  // A find result of 0 means that the event begins with this text, so the attempt comes right
  // before the warning and nothing comes after the warning.
  EXPECT_EQ(0u, failing.events[failing.events.size() - 2].find("replace " + kMetrics + " "));
  EXPECT_EQ("WARN Failed to write the node exporter textfile " + kMetrics +
                ": Permission denied (os error 13)",
            failing.events.back());
}

// An extra interface for `also_listed`. The index is left at its default, since these cases
// compare names, flags and networks only.
Interface listed(std::string name, std::uint32_t flags, std::vector<IpNetwork> networks) {
  Interface interface;
  interface.name = std::move(name);
  interface.flags = flags;
  interface.networks = std::move(networks);
  return interface;
}

// Adds the uevent content for each interface to the usual settings. An interface with no entry has
// no such file, as with a virtual link. Each sample is the part of its line after the metric's
// name, so a pass that saw no connected interface gives just " 0".
struct LookCase {
  const char* name;
  Config config;
  std::function<void(FakeSystem&)> arrange;
  std::map<std::string, std::string> uevents;  // interface -> its device's uevent file
  std::string outcome;
  std::vector<std::string> samples;  // of the connected interface and the adapters, in order
};

void PrintTo(const LookCase& c, std::ostream* os) {
  *os << c.name;
}

class PassLookTest : public ::testing::TestWithParam<LookCase> {};

// The textfile says what the pass's last probe saw: the interface it counted
// as connected, and the carrier and address of each adapter whose driver a
// repair reloads (by its device's uevent file). The pass itself does the same
// as without it.
TEST_P(PassLookTest, TheTextfileSaysWhatTheLastProbeSaw) {
  const LookCase& c = GetParam();
  FakeSystem system;
  system.config_load = {0, c.config};
  system.directories.insert(kMetricsDir);
  c.arrange(system);
  // A twin with the same configuration and arrangement but no textfile directory, to show what the
  // pass does without a textfile. The two runs follow each other, and each builds its logger only
  // when its own pass sets up logging.
  FakeSystem without;
  without.config_load = {0, c.config};
  c.arrange(without);
  // Given to the first world only. Reading these files leaves no event, so they cannot make the
  // two event lists differ.
  for (const auto& [interface, uevent] : c.uevents)
    system.files["/sys/class/net/" + interface + "/device/uevent"] = uevent;
  (void)run_pass(system, kPaths);
  (void)run_pass(without, kPaths);
  std::vector<std::string> samples;
  std::istringstream lines(system.files[kMetrics]);
  for (std::string line; std::getline(lines, line);) {
    for (const char* name : {"connected_interface", "adapter_carrier", "adapter_address"}) {
      const std::string metric = std::string("orvelta_network_vuzovur_last_pass_") + name;
      // The match has to be at the start of the line, so a line that only mentions the metric
      // further on is passed over. Cutting the name off turns a line into, for example,
      // `{interface="eth0"} 1`.
      if (line.rfind(metric, 0) == 0)
        samples.push_back(line.substr(metric.size()));
    }
  }
  EXPECT_EQ(c.samples, samples) << system.files[kMetrics];
  EXPECT_NE(std::string::npos, system.files[kMetrics].find("{outcome=\"" + c.outcome + "\"} 1"));
  std::vector<std::string> events;
  // Leaves out just the textfile's own write. What remains has to equal the twin's list, so
  // reporting may not add, drop or move any other step.
  for (const std::string& event : system.events) {
    if (event.rfind("replace " + kMetrics, 0) != 0)
      events.push_back(event);
  }
  EXPECT_EQ(without.events, events);
}

// An address for a bridge that counts as connected although no physical adapter is.
const IpNetwork kDockerNet{IpFamily::V4, {172, 17, 0, 1}, 16};
// fe80::1 with a 64-bit prefix, a link-local address: enough for the address sample to be 1.
const IpNetwork kLinkLocal{
    IpFamily::V6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 64};
// Up, running and the lower-up bit: a carrier.
constexpr std::uint32_t kCarrier = 0x11043;

// Connected, carrier and address are separate findings. In the first case eth0 counts as connected
// and has an address, yet its carrier sample is 0, because 0x1043 lacks the 0x10000 bit. The
// samples come as the connected interface, then the carrier of each adapter, then the address of
// each adapter, in list order.
INSTANTIATE_TEST_SUITE_P(
    Table, PassLookTest,
    ::testing::Values(
        // eth0 (0x1043: up and running, no lower-up bit) is the adapter.
        LookCase{"AdapterConnected",
                 Config{2, 2, 3, 0, true},
                 [](FakeSystem& s) { s.link_up = true; },
                 {{"eth0", "DRIVER=e1000e\nPCI_CLASS=20000\n"}},
                 "connected_on_load",
                 {"{interface=\"eth0\"} 1", "{interface=\"eth0\",driver=\"e1000e\"} 0",
                  "{interface=\"eth0\",driver=\"e1000e\"} 1"}},
        // A bridge up with an address counts, with the adapter down and the
        // wireless one on a carrier with a link-local address only.
        LookCase{"AdapterDownBehindABridge",
                 Config{2, 2, 3, 0, true},
                 [](FakeSystem& s) {
                   // eth0 stays down and first in the list. docker0 has the up bit and an address,
                   // so it is the one reported as connected, but it has no uevent entry and so no
                   // adapter samples.
                   s.also_listed = {listed("docker0", 0x1003, {kDockerNet}),
                                    listed("wlp2s0", kCarrier, {kLinkLocal})};
                 },
                 {{"eth0", "DRIVER=e1000e\n"}, {"wlp2s0", "DEVTYPE=wlan\nDRIVER=iwlwifi\n"}},
                 "connected_on_load",
                 {"{interface=\"docker0\"} 1", "{interface=\"eth0\",driver=\"e1000e\"} 0",
                  "{interface=\"wlp2s0\",driver=\"iwlwifi\"} 1",
                  "{interface=\"eth0\",driver=\"e1000e\"} 0",
                  "{interface=\"wlp2s0\",driver=\"iwlwifi\"} 1"}},
        // Drivers no repair reloads, a device without a driver line and
        // virtual links are left out; a last line without its line end counts.
        LookCase{"OnlyTheReloadedDrivers",
                 Config{2, 2, 3, 0, true},
                 [](FakeSystem& s) {
                   s.link_up = true;
                   // None of these has an address, so eth0 is the connected one. Only enp3s0 names
                   // a driver that gets reloaded, which gives it a carrier of 1 and an address of
                   // 0.
                   s.also_listed = {listed("lo", 0x10049, {}), listed("eth1", kCarrier, {}),
                                    listed("eth2", kCarrier, {}), listed("enp3s0", kCarrier, {})};
                 },
                 {{"eth0", "INTERFACE=eth0\nIFINDEX=2\n"},
                  {"eth1", "DRIVER=virtio_net\n"},
                  {"eth2", "DRIVER=iwlmvm\n"},
                  {"enp3s0", "PCI_ID=10EC:8125\nDRIVER=r8125"}},
                 "connected_on_load",
                 {"{interface=\"eth0\"} 1", "{interface=\"enp3s0\",driver=\"r8125\"} 1",
                  "{interface=\"enp3s0\",driver=\"r8125\"} 0"}},
        LookCase{"RepairedByAReload",
                 Config{2, 2, 0, 0, true},
                 [](FakeSystem& s) { s.link_after_command["modprobe e1000e"] = true; },
                 {{"eth0", "DRIVER=e1000e\n"}},
                 "repaired",
                 {"{interface=\"eth0\"} 1", "{interface=\"eth0\",driver=\"e1000e\"} 0",
                  "{interface=\"eth0\",driver=\"e1000e\"} 1"}},
        // Found by a repair cycle's probe, gone again at the final check: the
        // textfile written before the reboot says what that check saw.
        LookCase{"LostAgainAtTheFinalCheck",
                 Config{2, 1, 0, 0, true},
                 [](FakeSystem& s) {
                   // Call 1 is the single repair cycle's probe and call 2 the final check. The
                   // probe connects, so the cycle makes no listing in between that would shift the
                   // numbers.
                   s.link_at_list_call = {{1, true}, {2, false}};
                 },
                 {{"eth0", "DRIVER=e1000e\n"}},
                 "reboot_started",
                 {" 0", "{interface=\"eth0\",driver=\"e1000e\"} 0",
                  "{interface=\"eth0\",driver=\"e1000e\"} 0"}},
        // A configuration that cannot be read: no probe, nothing seen.
        LookCase{"NoProbe",
                 Config{2, 1, 0, 0, true},
                 [](FakeSystem& s) { s.config_load.open_error = ENOENT; },
                 {{"eth0", "DRIVER=e1000e\n"}},
                 "fatal_stop",
                 {" 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// How the restart command ended and the one record that depends on it; the steps before it are the
// same in each case.
struct ServiceCase {
  const char* name;
  CommandOutcome outcome;
  std::string last_record;
};

void PrintTo(const ServiceCase& c, std::ostream* os) {
  *os << c.name;
}

class RestartServicesTest : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(RestartServicesTest, LogsTheOutcome) {
  std::vector<std::string> events;
  {
    // `restart_services` is handed only the runner, so having this object alive is what brings the
    // log records into `events`. It sits in an inner block and is gone before the comparison.
    testing::RecordingLogger logger(events);
    testing::FakeCommandRunner runner(events);
    // The key is the command line without the "status" word that its event starts with.
    runner.outcomes["service orvelta-vpn-client restart"] = GetParam().outcome;
    restart_services(runner);
  }
  EXPECT_EQ((std::vector<std::string>{"INFO Restarting services that may depend on the interface",
                                      "INFO Restarting service: orvelta-vpn-client",
                                      "status service orvelta-vpn-client restart",
                                      GetParam().last_record}),
            events);
}

// Four kinds of ending have to be told apart: success, a non-zero exit, shown as Some(n), a death
// by signal, which has no exit code and shows None, and a command that could not be started, which
// reports the system error instead of a code.
INSTANTIATE_TEST_SUITE_P(
    Table, RestartServicesTest,
    ::testing::Values(
        ServiceCase{"Success", exited(0),
                    "INFO  - Service orvelta-vpn-client restarted successfully"},
        ServiceCase{"ExitCodeOne", exited(1),
                    "WARN  - Attempt to restart service orvelta-vpn-client returned error code "
                    "Some(1)"},
        ServiceCase{"ExitCode255", exited(255),
                    "WARN  - Attempt to restart service orvelta-vpn-client returned error code "
                    "Some(255)"},
        ServiceCase{"Killed", signaled(9),
                    "WARN  - Attempt to restart service orvelta-vpn-client returned error code "
                    "None"},
        ServiceCase{"Missing", system_error(ENOENT),
                    "WARN  - Failed to restart service orvelta-vpn-client: No such file or "
                    "directory (os error 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvelta
