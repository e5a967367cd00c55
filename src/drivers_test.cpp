#include "drivers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>

#include "test_util.h"

namespace orvelta {
namespace {

using testing::exited;
using testing::FakeCommandRunner;
using testing::signaled;
using testing::system_error;

struct ReloadCase {
  const char* name;
  std::map<std::string, CommandOutcome> outcomes;
  std::map<std::string, int> read_errors;
  std::vector<std::string> events;
  std::optional<std::string> fatal;
};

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
  FakeCommandRunner runner(events_);
  runner.outcomes = c.outcomes;
  runner.read_errors = c.read_errors;
  std::vector<std::string> stop_events;  // their order is the test below
  testing::RecordingStopSignals stops(stop_events);
  const std::optional<ToolFailure> stop = reload_drivers(runner, stops);
  EXPECT_EQ(c.events, events_);
  ASSERT_EQ(c.fatal.has_value(), stop.has_value());
  if (stop) {
    EXPECT_EQ(*c.fatal, stop->message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReloadDriversTest,
    ::testing::Values(
        ReloadCase{"AllSucceed",
                   {},
                   {},
                   {"capture rmmod alx", "INFO Unloaded [alx].", "capture modprobe alx",
                    "INFO Loaded [alx].", "capture rmmod e1000e", "INFO Unloaded [e1000e].",
                    "capture modprobe e1000e", "INFO Loaded [e1000e].", "capture rmmod r8125",
                    "INFO Unloaded [r8125].", "capture modprobe r8125", "INFO Loaded [r8125].",
                    "capture rmmod iwlmvm", "INFO Unloaded [iwlmvm].", "capture modprobe iwlmvm",
                    "INFO Loaded [iwlmvm]."},
                   std::nullopt},
        ReloadCase{
            "FailedUnloadSkipsOnlyThatLoad",
            {{"rmmod alx", exited(1)}, {"rmmod iwlmvm", signaled(9)}},
            {},
            {"capture rmmod alx", "WARN Failed to unload [alx]", "capture rmmod e1000e",
             "INFO Unloaded [e1000e].", "capture modprobe e1000e", "INFO Loaded [e1000e].",
             "capture rmmod r8125", "INFO Unloaded [r8125].", "capture modprobe r8125",
             "INFO Loaded [r8125].", "capture rmmod iwlmvm", "WARN Failed to unload [iwlmvm]"},
            std::nullopt},
        ReloadCase{"FailedLoadGoesOn",
                   {{"modprobe r8125", exited(1)}, {"modprobe alx", signaled(15)}},
                   {},
                   {"capture rmmod alx", "INFO Unloaded [alx].", "capture modprobe alx",
                    "WARN Failed to Load [alx]", "capture rmmod e1000e", "INFO Unloaded [e1000e].",
                    "capture modprobe e1000e", "INFO Loaded [e1000e].", "capture rmmod r8125",
                    "INFO Unloaded [r8125].", "capture modprobe r8125",
                    "WARN Failed to Load [r8125]", "capture rmmod iwlmvm",
                    "INFO Unloaded [iwlmvm].", "capture modprobe iwlmvm", "INFO Loaded [iwlmvm]."},
                   std::nullopt},
        ReloadCase{"MissingRmmodStopsAtFirstModule",
                   {{"rmmod alx", system_error(ENOENT)}},
                   {},
                   {"capture rmmod alx"},
                   "Failed to execute process: No such file or directory (os error 2)"},
        ReloadCase{"MissingModprobeStopsThere",
                   {{"modprobe alx", system_error(ENOENT)}},
                   {},
                   {"capture rmmod alx", "INFO Unloaded [alx].", "capture modprobe alx"},
                   "Failed to execute process: No such file or directory (os error 2)"},
        ReloadCase{"OutputNotCollected",
                   {},
                   {{"rmmod alx", EIO}},
                   {"capture rmmod alx"},
                   "Failed to collect the output of rmmod: Input/output error (os error 5)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReloadDrivers, FilteredRecordsStillRunEveryCommand) {
  std::vector<std::string> events;
  testing::RecordingLogger logger(events, logging::Level::Warn);
  FakeCommandRunner runner(events);
  std::vector<std::string> stop_events;
  testing::RecordingStopSignals stops(stop_events);
  EXPECT_FALSE(reload_drivers(runner, stops).has_value());
  EXPECT_EQ(8u, events.size());
  for (const std::string& event : events)
    EXPECT_EQ(0u, event.rfind("capture ", 0)) << event;
}

struct HoldCase {
  const char* name;
  std::map<std::string, CommandOutcome> outcomes;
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
  testing::RecordingStopSignals stops(events);
  (void)reload_drivers(runner, stops);
  EXPECT_EQ(GetParam().events, events);
}

std::vector<std::string> held_pair(const std::string& module) {
  return {"hold stops", "capture rmmod " + module, "capture modprobe " + module, "release stops"};
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopsHeldTest,
    ::testing::Values(HoldCase{"EveryPair",
                               {},
                               joined({held_pair("alx"), held_pair("e1000e"), held_pair("r8125"),
                                       held_pair("iwlmvm")})},
                      HoldCase{"FailedUnloadReleasesAtOnce",
                               {{"rmmod e1000e", exited(1)}},
                               joined({held_pair("alx"),
                                       {"hold stops", "capture rmmod e1000e", "release stops"},
                                       held_pair("r8125"),
                                       held_pair("iwlmvm")})},
                      HoldCase{"ToolThatCannotRunReleases",
                               {{"modprobe alx", system_error(ENOENT)}},
                               {"hold stops", "capture rmmod alx", "capture modprobe alx",
                                "release stops"}},
                      HoldCase{"UnloadThatCannotRunReleases",
                               {{"rmmod alx", system_error(ENOENT)}},
                               {"hold stops", "capture rmmod alx", "release stops"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnloadModule, ReturnsWhetherTheUnloadSucceeded) {
  std::vector<std::string> events;
  testing::RecordingLogger logger(events);
  FakeCommandRunner runner(events);
  runner.outcomes["rmmod e1000e"] = exited(1);
  EXPECT_TRUE(unload_module(runner, "alx").unloaded);
  EXPECT_FALSE(unload_module(runner, "e1000e").unloaded);
}

}  // namespace
}  // namespace orvelta
