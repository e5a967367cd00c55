/*
 * Checks the driver reload against fakes, without touching real modules. The fake runner, the
 * recording logger and the recording stop signals append plain strings to event lists, so a test
 * compares one ordered list to see what ran, what was logged and when stops were held. Two
 * parameterized suites share the approach: one follows commands and log records, the other
 * commands and stop holds. Their expected lists are mostly built by helpers that walk kModules,
 * and the remaining tests cover unload_module and the two string functions of the header directly.
 */
#include "drivers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "test_util.h"

namespace orvelta {
namespace {

using testing::exited;
using testing::FakeCommandRunner;
using testing::signaled;
using testing::system_error;

struct ReloadCase {
  const char* name;
  // Keyed by the whole command line, such as "rmmod alx", as is read_errors. The rows leave out
  // commands that should succeed.
  std::map<std::string, CommandOutcome> outcomes;
  std::map<std::string, int> read_errors;
  std::vector<std::string> events;
  // The exact message of the ToolFailure expected back; nullopt when the reload should run through
  // the whole list.
  std::optional<std::string> fatal;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// a dump of the struct.
void PrintTo(const ReloadCase& c, std::ostream* os) {
  *os << c.name;
}

class ReloadDriversTest : public ::testing::TestWithParam<ReloadCase> {
 protected:
  std::vector<std::string> events_;  // before the logger, which writes into it
  testing::RecordingLogger logger_{events_};
};

TEST_P(ReloadDriversTest, RunsToolsAndLogsEachOutcome) {
  const ReloadCase& c = GetParam();
  // Shares events_ with the logger, so the comparison also proves that each record comes after its
  // command and before the next one.
  FakeCommandRunner runner(events_);
  runner.outcomes = c.outcomes;
  runner.read_errors = c.read_errors;
  std::vector<std::string> stop_events;  // their order is the test below
  testing::RecordingStopSignals stops(stop_events);
  const std::optional<ToolFailure> stop = reload_drivers(runner, stops);
  EXPECT_EQ(c.events, events_);
  // An ASSERT, because the comparison below dereferences c.fatal: a mismatch has to end the test
  // before an empty optional is read.
  ASSERT_EQ(c.fatal.has_value(), stop.has_value());
  if (stop) {
    EXPECT_EQ(*c.fatal, stop->message);
  }
}

// The cases name modules by their place in the list, so that a module added
// to it is covered without a change here.
static_assert(kModules.size() >= 3, "the cases below use three places of the list");
// With the present list these are alx, r8125 and iwlmvm. In a list of exactly three, kThird and
// kLast would be the same module, so a row using both would then have duplicate keys.
const std::string kFirst(kModules.front());
const std::string kThird(kModules[2]);
const std::string kLast(kModules.back());

// What one module's reload shows: its unload, and its load when the unload
// succeeded, each with its record.
std::vector<std::string> module_events(const std::string& module, bool unloads, bool loads) {
  // `loads` has no effect on this path, since no modprobe follows a failed unload.
  if (!unloads)
    return {"capture rmmod " + module, "WARN Failed to unload [" + module + "]"};
  return {"capture rmmod " + module, "INFO Unloaded [" + module + "].",
          "capture modprobe " + module,
          loads ? "INFO Loaded [" + module + "]." : "WARN Failed to Load [" + module + "]"};
}

// The events of a whole reload in which the commands named in `failing` fail.
std::vector<std::string> reload_events(const std::set<std::string>& failing) {
  // Entries of `failing` are full command lines. With "rmmod alx" in the set, alx contributes two
  // events instead of four, and a "modprobe alx" entry beside it would change nothing.
  std::vector<std::string> events;
  for (const std::string_view name : kModules) {
    const std::string module(name);
    const auto more = module_events(module, failing.count("rmmod " + module) == 0,
                                    failing.count("modprobe " + module) == 0);
    events.insert(events.end(), more.begin(), more.end());
  }
  return events;
}

// A nonzero exit and a death by signal both give a WARN record, and the remaining modules still
// run. The last three rows expect an early end instead: the list stops at the command that failed,
// with no record for it, because unload_module and load_module return the failure before they log.
// The lambda turns each case name into part of the test's name, so names must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, ReloadDriversTest,
    ::testing::Values(
        ReloadCase{"AllSucceed", {}, {}, reload_events({}), std::nullopt},
        ReloadCase{"FailedUnloadSkipsOnlyThatLoad",
                   {{"rmmod " + kFirst, exited(1)}, {"rmmod " + kLast, signaled(9)}},
                   {},
                   reload_events({"rmmod " + kFirst, "rmmod " + kLast}),
                   std::nullopt},
        ReloadCase{"FailedLoadGoesOn",
                   {{"modprobe " + kThird, exited(1)}, {"modprobe " + kFirst, signaled(15)}},
                   {},
                   reload_events({"modprobe " + kThird, "modprobe " + kFirst}),
                   std::nullopt},
        ReloadCase{"MissingRmmodStopsAtFirstModule",
                   {{"rmmod " + kFirst, system_error(ENOENT)}},
                   {},
                   {"capture rmmod " + kFirst},
                   "Failed to execute process: No such file or directory (os error 2)"},
        ReloadCase{"MissingModprobeStopsThere",
                   {{"modprobe " + kFirst, system_error(ENOENT)}},
                   {},
                   {"capture rmmod " + kFirst, "INFO Unloaded [" + kFirst + "].",
                    "capture modprobe " + kFirst},
                   "Failed to execute process: No such file or directory (os error 2)"},
        ReloadCase{"OutputNotCollected",
                   {},
                   {{"rmmod " + kFirst, EIO}},
                   {"capture rmmod " + kFirst},
                   "Failed to collect the output of rmmod: Input/output error (os error 5)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The literal texts once, for the first module, so that the derived rows
// above cannot drift from what an operator reads.
TEST(ReloadDrivers, RecordTextsOfOneModule) {
  // Compares the helper with literals and runs no reload. The second check passes loads as true to
  // show that a failed unload still yields no modprobe.
  EXPECT_EQ((std::vector<std::string>{"capture rmmod alx", "INFO Unloaded [alx].",
                                      "capture modprobe alx", "WARN Failed to Load [alx]"}),
            module_events("alx", true, false));
  EXPECT_EQ((std::vector<std::string>{"capture rmmod alx", "WARN Failed to unload [alx]"}),
            module_events("alx", false, true));
}

TEST(ReloadDrivers, FilteredRecordsStillRunEveryCommand) {
  std::vector<std::string> events;
  // At this level the INFO records of a successful reload are dropped, which leaves the commands
  // alone in the list.
  testing::RecordingLogger logger(events, logging::Level::Warn);
  FakeCommandRunner runner(events);
  std::vector<std::string> stop_events;
  testing::RecordingStopSignals stops(stop_events);
  EXPECT_FALSE(reload_drivers(runner, stops).has_value());
  // One rmmod and one modprobe for each module: four modules give 8 events.
  EXPECT_EQ(2 * kModules.size(), events.size());
  // rfind with position 0 can match only at the start of the string, so a result of 0 means the
  // event begins with "capture ".
  for (const std::string& event : events)
    EXPECT_EQ(0u, event.rfind("capture ", 0)) << event;
}

struct HoldCase {
  const char* name;
  std::map<std::string, CommandOutcome> outcomes;
  // Commands and stop events interleaved; the expected lists contain no log records.
  std::vector<std::string> events;
};

void PrintTo(const HoldCase& c, std::ostream* os) {
  *os << c.name;
}

class StopsHeldTest : public ::testing::TestWithParam<HoldCase> {};

// A stop is held from each unload until its load has ended, or until the
// unload failed or could not run; never across two drivers.
TEST_P(StopsHeldTest, FromEachUnloadToItsLoad) {
  std::vector<std::string> events;
  FakeCommandRunner runner(events);
  runner.outcomes = GetParam().outcomes;
  // Writes into the runner's list, unlike in the reload test above, because the place of each hold
  // and release among the commands is what is being checked.
  testing::RecordingStopSignals stops(events);
  (void)reload_drivers(runner, stops);
  EXPECT_EQ(GetParam().events, events);
}

std::vector<std::string> held_pair(const std::string& module) {
  return {"hold stops", "capture rmmod " + module, "capture modprobe " + module, "release stops"};
}

// Every module's held pair, but `module`'s, which is `instead`.
std::vector<std::string> held_pairs(const std::string& module = {},
                                    const std::vector<std::string>& instead = {}) {
  std::vector<std::string> all;
  for (const std::string_view name : kModules) {
    // The replacement keeps the module's place in the order: for kThird, the pairs of the first
    // two modules come before `instead` and that of the fourth after it.
    const auto part = std::string(name) == module ? instead : held_pair(std::string(name));
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// After a failed unload the release comes at once and the next module gets a hold of its own. In
// the two rows with a tool that cannot run, "release stops" is the last event: the early return
// still releases, and no further module is begun.
INSTANTIATE_TEST_SUITE_P(
    Table, StopsHeldTest,
    ::testing::Values(HoldCase{"EveryPair", {}, held_pairs()},
                      HoldCase{"FailedUnloadReleasesAtOnce",
                               {{"rmmod " + kThird, exited(1)}},
                               held_pairs(kThird, {"hold stops", "capture rmmod " + kThird,
                                                   "release stops"})},
                      HoldCase{"ToolThatCannotRunReleases",
                               {{"modprobe " + kFirst, system_error(ENOENT)}},
                               {"hold stops", "capture rmmod " + kFirst,
                                "capture modprobe " + kFirst, "release stops"}},
                      HoldCase{"UnloadThatCannotRunReleases",
                               {{"rmmod " + kFirst, system_error(ENOENT)}},
                               {"hold stops", "capture rmmod " + kFirst, "release stops"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnloadModule, ReturnsWhetherTheUnloadSucceeded) {
  std::vector<std::string> events;
  testing::RecordingLogger logger(events);
  FakeCommandRunner runner(events);
  // Only the last module's rmmod is set to fail; a plain exit code of 1 must come back as unloaded
  // == false.
  runner.outcomes["rmmod " + kLast] = exited(1);
  EXPECT_TRUE(unload_module(runner, kFirst).unloaded);
  EXPECT_FALSE(unload_module(runner, kLast).unloaded);
}

// Which driver names the pass reloads: the checker lists these adapters, the
// textfile reports them.
TEST(ReloadedModule, MapsTheDriverSysfsShowsToTheModuleReloaded) {
  // The match is exact and case-sensitive, so "E1000E" and "e1000" map to nothing although
  // "e1000e" is in the list. "iwlmvm" itself also gives an empty result, as it is reached through
  // "iwlwifi" alone.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"e1000e", "e1000e"}, {"alx", "alx"},     {"r8125", "r8125"}, {"iwlwifi", "iwlmvm"},
      {"iwlmvm", ""},       {"virtio_net", ""}, {"r8169", ""},      {"E1000E", ""},
      {"e1000", ""},        {"", ""},
  };
  for (const auto& [driver, module] : cases)
    EXPECT_EQ(reloaded_module(driver), module) << driver;
}

// The pass and the watcher both take an adapter's driver from its uevent file.
TEST(UeventDriver, TakesTheDriverLineAlone) {
  // The key has to stand at the very start of a line, which rules out "OF_DRIVER=x" and the row
  // with a leading space. The last line needs no newline, and "DRIVER=" without a value gives the
  // same empty result as a missing line.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"DRIVER=e1000e\nPCI_CLASS=20000\n", "e1000e"},
      {"PCI_CLASS=20000\nDRIVER=iwlwifi", "iwlwifi"},
      {"DEVTYPE=wlan\nOF_DRIVER=x\nDRIVER=alx\n", "alx"},
      {"PCI_CLASS=20000\n", ""},
      {"DRIVER=\n", ""},
      {"", ""},
      {" DRIVER=e1000e\n", ""},
  };
  for (const auto& [uevent, driver] : cases)
    EXPECT_EQ(uevent_driver(uevent), driver) << uevent;
}

}  // namespace
}  // namespace orvelta
