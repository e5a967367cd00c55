/*
 * Exercises the logging library from the bottom up: stamp and line formatting, the level
 * threshold, the process-wide logger, the rolling file appender, and set-up from the environment.
 * Appender tests inject fixed_clock, so that whole lines can be compared byte for byte with
 * fixed_line; set-up tests run on real time and strip the stamps instead. Tests that install a
 * logger use a fixture that removes it before and after, since a second install is refused. File
 * tests work in a temporary directory and look at the live file, the numbered archives and the
 * open descriptors after an append. Expected failures are Linux errno texts, provoked with
 * /dev/full, bind mounts and directories placed in the way.
 */
#include "logging.h"
#include "sys_util.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
// Included on purpose: its LOG_INFO and LOG_WARN must not clash with ours.
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_util.h"

namespace orvelta::logging {
namespace {

namespace fs = std::filesystem;

using testing::Capture;
using testing::CaptureBoth;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every descriptor of this process that refers to `path`.
std::vector<int> descriptors_of(const std::string& path) {
  // The kernel gives the present name of the open file as the link target, so `path` has to be
  // absolute and free of symbolic links to match. An open file that was renamed shows up under its
  // new name.
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor can be gone by the time its link is read; the error code form skips it instead
    // of throwing.
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target == path)
      found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

// Zero nanoseconds leave out the fraction and a zero offset prints as +00:00, so the stamp is
// exactly the 25 characters of kFixedStamp.
WallTime fixed_clock() {
  return WallTime{0, 0, 0};
}

// Every line stamped by fixed_clock starts with this.
constexpr std::string_view kFixedStamp = "1970-01-01T00:00:00+00:00";

// Adds up to 58 bytes plus the message at level INFO: 25 for the stamp, 1 blank, 4 for the level,
// 27 for the target with its separators, and the newline. A one-letter message thus makes 59
// bytes, which the roll tests use to place their limits.
std::string fixed_line(std::string_view message, std::string_view level = "INFO") {
  std::string line(kFixedStamp);
  line += ' ';
  line += level;
  line += " orvelta_network_vuzovur - ";
  line += message;
  line += '\n';
  return line;
}

Record info_record(std::string_view message) {
  return Record{Level::Info, kTarget, message};
}

// A limit of 1 makes each record roll the file, since a line is longer than that. Callers that
// pass no window get kArchiveWindow.
std::unique_ptr<Appender> file_appender(const std::string& path, std::uint64_t limit,
                                        unsigned window = kArchiveWindow) {
  FileAppenderSettings settings;
  settings.path = path;
  settings.size_limit = limit;
  settings.window = window;
  settings.clock = fixed_clock;
  FileAppenderResult result = make_file_appender(std::move(settings));
  // A fatal assertion needs a function that returns void, so this one only records the failure and
  // the caller still gets the pointer.
  EXPECT_EQ(result.error, 0);
  return std::move(result.appender);
}

// The logger is process-wide: each test that installs one starts and ends
// without any.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { uninstall_for_testing(); }
  void TearDown() override { uninstall_for_testing(); }
};

// --- Time stamp ---------------------------------------------------------

struct TimestampCase {
  // Counted in UTC since 1970, negative before that. The offset is in seconds too, positive to the
  // east, and is added to get the clock time shown.
  std::int64_t seconds;
  std::uint32_t nanoseconds;
  std::int32_t offset;
  std::string_view expected;
};

// The fraction takes 0, 3, 6 or 9 digits, the fewest groups of three that lose nothing: 250000000
// ns gives .250 and 1000 ns gives .000001. Half a minute of offset rounds away from zero, so 9 min
// 30 s becomes +00:10 and -44 min 30 s becomes -00:45. An offset of -1 s rounds to zero and is
// written with a plus, while the clock still steps back to 23:59:59 of the day before. Years above
// 9999 carry a plus sign, and the day before year 0 falls in year -0001.
TEST(FormatTimestamp, Table) {
  const TimestampCase cases[] = {
      // 2024-05-17T07:41:07Z, two hours east.
      {1715931667, 250000000, 7200, "2024-05-17T09:41:07.250+02:00"},
      {1715931667, 318512047, 7200, "2024-05-17T09:41:07.318512047+02:00"},
      {1715931667, 0, 7200, "2024-05-17T09:41:07+02:00"},
      {1715931667, 123456000, 7200, "2024-05-17T09:41:07.123456+02:00"},
      {1715931667, 1000, 7200, "2024-05-17T09:41:07.000001+02:00"},
      {1715931667, 1000000, 7200, "2024-05-17T09:41:07.001+02:00"},
      {1715931667, 1, 7200, "2024-05-17T09:41:07.000000001+02:00"},
      {1715931667, 0, -5 * 3600, "2024-05-17T02:41:07-05:00"},
      {1715931667, 0, -(3 * 3600 + 30 * 60), "2024-05-17T04:11:07-03:30"},
      {1715931667, 0, 0, "2024-05-17T07:41:07+00:00"},
      {1715931667, 0, 5 * 3600 + 45 * 60, "2024-05-17T13:26:07+05:45"},
      // Offsets with seconds: the clock shows the true local time, the
      // offset is rounded to the nearest minute.
      {1715931667, 0, 9 * 60 + 21, "2024-05-17T07:50:28+00:09"},
      {1715931667, 0, 9 * 60 + 30, "2024-05-17T07:50:37+00:10"},
      {1715931667, 0, -(44 * 60 + 30), "2024-05-17T06:56:37-00:45"},
      {1715931667, 0, -(60 + 15), "2024-05-17T07:39:52-00:01"},
      // Day, month and year boundaries.
      {1715931667 - 7 * 3600 - 41 * 60 - 7, 0, -1, "2024-05-16T23:59:59+00:00"},
      {0, 0, 0, "1970-01-01T00:00:00+00:00"},
      {-1, 0, 0, "1969-12-31T23:59:59+00:00"},
      {-1, 500000000, 0, "1969-12-31T23:59:59.500+00:00"},
      {-86400 * 365, 0, 3600, "1969-01-01T01:00:00+01:00"},
      {951782400, 0, 0, "2000-02-29T00:00:00+00:00"},
      {253402300799, 0, 0, "9999-12-31T23:59:59+00:00"},
      {253402300800, 0, 0, "+10000-01-01T00:00:00+00:00"},
      {-62135596800, 0, 0, "0001-01-01T00:00:00+00:00"},
      {-62167219200 - 86400, 0, 0, "-0001-12-31T00:00:00+00:00"},
  };
  for (const TimestampCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_timestamp(WallTime{c.seconds, c.nanoseconds, c.offset}), c.expected);
  }
}

// The inner block ends before the last tzset(), so that ScopedEnv has put TZ back by then. Without
// that order the C library would keep the zone of the last case for the tests that follow.
TEST(LocalNow, TakesTheZoneFromTz) {
  {
    const testing::ScopedEnv tz("TZ", std::nullopt);  // the test's own TZ comes back at the end
    // tzset() makes the C library read the changed variable; the reentrant conversion functions
    // are not required to do so themselves.
    const auto offset_with = [](const char* zone) {
      ::setenv("TZ", zone, 1);
      ::tzset();
      return local_now().utc_offset_seconds;
    };
    EXPECT_EQ(offset_with("UTC0"), 0);
    // POSIX zone strings count hours west of Greenwich, the reverse of the offset: "XYZ-2" lies
    // two hours east and gives 7200, "XYZ+5:30" lies west and gives -19800.
    EXPECT_EQ(offset_with("XYZ-2"), 7200);
    EXPECT_EQ(offset_with("XYZ+5:30"), -(5 * 3600 + 30 * 60));
    // A zone that names nothing is UTC.
    EXPECT_EQ(offset_with(""), 0);
    const std::string stamp = format_timestamp(local_now());
    EXPECT_THAT(stamp, ::testing::EndsWith("+00:00"));
  }
  ::tzset();
}

// The reading is bracketed by two calls of time(). Equality is allowed on both sides because all
// three can fall within the same second.
TEST(LocalNow, IsTheCurrentTime) {
  const std::time_t before = std::time(nullptr);
  const WallTime now = local_now();
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(now.seconds, before);
  EXPECT_LE(now.seconds, after);
  EXPECT_LT(now.nanoseconds, 1000000000u);
}

// --- Line format --------------------------------------------------------

TEST(FormatLine, Levels) {
  const WallTime time{1715931667, 318512047, 7200};
  const std::pair<Level, std::string_view> cases[] = {
      {Level::Error, "ERROR"}, {Level::Warn, "WARN"},   {Level::Info, "INFO"},
      {Level::Debug, "DEBUG"}, {Level::Trace, "TRACE"},
  };
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(format_line(time, Record{level, kTarget, "Some text"}),
              "2024-05-17T09:41:07.318512047+02:00 " + std::string(name) +
                  " orvelta_network_vuzovur - Some text\n");
  }
}

// Slots are taken from left to right. Spare values are ignored, spare slots stay in the text as
// "{}", and an inserted value is not scanned for slots of its own.
TEST(Fill, InsertsValuesByPosition) {
  struct Case {
    std::string_view format;
    // Refers to an array that lives as long as `cases`. Copying a Case does not copy the values,
    // so a copy must not outlive that array.
    std::initializer_list<std::string_view> values;
    std::string expected;
  };
  const Case cases[] = {
      {"Unloaded [{}].", {"alx"}, "Unloaded [alx]."},
      {"Attempting to reboot ({}/{})", {"1", "2"}, "Attempting to reboot (1/2)"},
      {"no slots", {"x"}, "no slots"},
      {"{} and {} and {}", {"a", "b"}, "a and b and {}"},
      {"values are not read again: {}", {"{}"}, "values are not read again: {}"},
      {"{}{}", {"", "z"}, "z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fill(c.format, c.values), c.expected) << c.format;
}

TEST_F(LoggerTest, ValuesAreTextIntegersOrFunctions) {
  std::vector<std::string> events;
  testing::RecordingLogger logger(events);
  // An eight-bit integer is a character type in C++, so this case makes sure that it comes out as
  // the digit 7 and not as a control character. The next value is 2^64 - 1, which would turn into
  // -1 if it went through a signed type.
  const std::uint8_t eight_bit = 7;
  logging::info("{} {} {} {}", eight_bit, std::uint64_t{18446744073709551615ULL}, -1,
                std::string("name"));
  logging::warn("made {}", [] { return std::string("late"); });
  EXPECT_EQ(events,
            (std::vector<std::string>{"INFO 7 18446744073709551615 -1 name", "WARN made late"}));
}

// Passing a function puts off the cost of making the text. The info record lies below the Warn
// threshold, so its function must not run; a count of 1 also shows that the kept record calls its
// function once, not once for the test and again for the output.
TEST_F(LoggerTest, NoTextIsMadeForAFilteredRecord) {
  std::vector<std::string> events;
  testing::RecordingLogger logger(events, Level::Warn);
  int made = 0;
  logging::info("{}", [&] {
    ++made;
    return std::string("costly");
  });
  logging::warn("{}", [&] {
    ++made;
    return std::string("kept");
  });
  EXPECT_EQ(made, 1);
  EXPECT_EQ(events, std::vector<std::string>{"WARN kept"});
}

// Line breaks, tabs and quotes in a message are not escaped, and one newline is added at the end.
// An empty message still leaves the blank after the hyphen, and a message that begins with " - "
// gives two hyphens in a row.
TEST(FormatLine, MessageIsWrittenUnchanged) {
  const WallTime time{1715931667, 319000000, 7200};
  EXPECT_EQ(format_line(time, info_record("[eth0]\n  index: 2\n  flags: UP\r\ttab \"q\"")),
            "2024-05-17T09:41:07.319+02:00 INFO orvelta_network_vuzovur - [eth0]\n"
            "  index: 2\n  flags: UP\r\ttab \"q\"\n");
  EXPECT_EQ(format_line(time, Record{Level::Warn, kTarget, ""}),
            "2024-05-17T09:41:07.319+02:00 WARN orvelta_network_vuzovur - \n");
  EXPECT_EQ(format_line(time, Record{Level::Info, "other", " - Rebooting"}),
            "2024-05-17T09:41:07.319+02:00 INFO other -  - Rebooting\n");
}

// --- Threshold ----------------------------------------------------------

TEST(ThresholdFromEnv, Table) {
  // The whole value has to be a level name, with ASCII case ignored and blanks not trimmed.
  // Anything else falls back to Info, be it an unset variable, a list of directives or invalid
  // UTF-8. "warn,x=debug" therefore gives Info, not Warn.
  const std::pair<const char*, Level> cases[] = {
      {nullptr, Level::Info},
      {"INFO", Level::Info},
      {"info", Level::Info},
      {"Info", Level::Info},
      {"WARN", Level::Warn},
      {"warn", Level::Warn},
      {"wArN", Level::Warn},
      {"ERROR", Level::Error},
      {"error", Level::Error},
      {"OFF", Level::Off},
      {"off", Level::Off},
      {"DEBUG", Level::Debug},
      {"TRACE", Level::Trace},
      {"trace", Level::Trace},
      {"warning", Level::Info},
      {"info ", Level::Info},
      {" warn", Level::Info},
      {"", Level::Info},
      {"info,x=debug", Level::Info},
      {"warn,x=debug", Level::Info},
      {"orvelta_network_vuzovur=warn", Level::Info},
      {"W", Level::Info},
      {"\xff\xfe", Level::Info},
      {"warn\xc3", Level::Info},
      {"\xc0\xaf", Level::Info},
      // Only ASCII letters fold: the "ff" ligature is not "FF".
      {"o\xef\xac\x80", Level::Info},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value == nullptr ? "(unset)" : value);
    EXPECT_EQ(threshold_from_env(value), expected);
  }
}

// --- Logger -------------------------------------------------------------

// Records what it is given under its own name, and fails on request: the
// order of the appenders and of their failure reports is the logger's own
// concern, and testing::RecordingAppender can neither tell two apart nor fail.
struct FakeAppender : Appender {
  // An empty `failure` means success, as append() answers with an error text.
  FakeAppender(std::vector<std::string>& log, std::string name, std::string failure = "")
      : log(log), name(std::move(name)), failure(std::move(failure)) {}
  std::string append(const Record& record) override {
    // The record is logged even when a failure is to be returned, so a test can see that the
    // appender was reached.
    log.push_back(name + ": " + std::string(record.message));
    return failure;
  }
  // Belongs to the test. It has to outlive the last record, but the appender may be destroyed
  // after it, as happens when TearDown removes the logger.
  std::vector<std::string>& log;
  std::string name;
  std::string failure;
};

TEST_F(LoggerTest, RecordsBeforeInstallAreDropped) {
  // With no logger installed the threshold reads Off, so both the info() helper and a direct
  // write() come to nothing.
  EXPECT_EQ(threshold(), Level::Off);
  Capture out(STDOUT_FILENO);
  logging::info("nobody hears this");
  write(Level::Warn, "nor this");
  EXPECT_EQ(out.text(), "");
}

TEST_F(LoggerTest, AppendersGoInOrderOfNameAndFailuresComeLast) {
  std::vector<std::string> log;
  std::vector<NamedAppender> appenders;
  // Handed over in the reverse of name order: "file" sorts before "stdout" and must receive each
  // record first. The failure texts are numbered by that sorted order, not by the order of
  // insertion.
  appenders.emplace_back("stdout", std::make_unique<FakeAppender>(log, "stdout", "second"));
  appenders.emplace_back("file", std::make_unique<FakeAppender>(log, "file", "first"));
  ASSERT_EQ("", install(std::move(appenders), Level::Info));
  Capture err(STDERR_FILENO);
  // Both appenders fail here, yet the second still gets the record, and both are tried again for
  // the next one. The Debug record is filtered out and so adds neither a log entry nor a report.
  logging::warn("one");
  logging::info("two");
  write(Level::Debug, "three");
  EXPECT_EQ(log,
            (std::vector<std::string>{"file: one", "stdout: one", "file: two", "stdout: two"}));
  EXPECT_EQ(err.text(),
            "orvelta-network-vuzovur logging: first\n"
            "orvelta-network-vuzovur logging: second\n"
            "orvelta-network-vuzovur logging: first\n"
            "orvelta-network-vuzovur logging: second\n");
}

// A record passes when its level is at least as severe as the threshold, in the order Error, Warn,
// Info, Debug, Trace. At Info the first three pass and the last two are dropped; Off lets none
// through.
TEST_F(LoggerTest, ThresholdDecides) {
  const std::pair<Level, std::vector<std::string>> cases[] = {
      {Level::Off, {}},
      {Level::Error, {"ERROR error"}},
      {Level::Warn, {"ERROR error", "WARN warn"}},
      {Level::Info, {"ERROR error", "WARN warn", "INFO info"}},
      {Level::Trace, {"ERROR error", "WARN warn", "INFO info", "DEBUG debug", "TRACE trace"}},
  };
  // The recorder lives inside the loop body, so each pass works with a logger at its own level.
  for (const auto& [level, expected] : cases) {
    std::vector<std::string> log;
    testing::RecordingLogger logger(log, level);
    EXPECT_EQ(threshold(), level);
    write(Level::Error, "error");
    logging::warn("warn");
    logging::info("info");
    write(Level::Debug, "debug");
    write(Level::Trace, "trace");
    EXPECT_EQ(log, expected);
  }
}

// An install that fails must change nothing. After the repeated name the threshold is still Off
// and an install without appenders succeeds; after the second refusal the threshold is still Warn,
// not Info.
TEST_F(LoggerTest, InstallRefusesASecondLoggerAndRepeatedNames) {
  std::vector<std::string> log;
  std::vector<NamedAppender> twice;
  twice.emplace_back("a", std::make_unique<testing::RecordingAppender>(log));
  twice.emplace_back("a", std::make_unique<testing::RecordingAppender>(log));
  EXPECT_EQ("duplicate appender name \"a\"", install(std::move(twice), Level::Info));
  EXPECT_EQ(threshold(), Level::Off);
  EXPECT_EQ("", install({}, Level::Warn));
  EXPECT_EQ("a logger is already installed", install({}, Level::Info));
  EXPECT_EQ(threshold(), Level::Warn);
}

TEST_F(LoggerTest, ConsoleAppenderWritesOneLinePerRecord) {
  std::vector<NamedAppender> appenders;
  appenders.emplace_back("stdout", make_console_appender(fixed_clock));
  ASSERT_EQ("", install(std::move(appenders), Level::Info));
  Capture out(STDOUT_FILENO);
  logging::info("first");
  // A message of two lines is one record: it gets a single stamp, and its second line starts bare.
  logging::warn("second\nline");
  EXPECT_EQ(out.text(), fixed_line("first") + fixed_line("second\nline", "WARN"));
}

TEST_F(LoggerTest, EachAppenderTakesItsOwnTimeStamp) {
  TempDir dir;
  int calls = 0;
  // Uses the number of the call as the seconds, so the stamp itself tells which appender asked
  // first. One record gives 1 to the file, which sorts first by name, and 2 to the console.
  const Clock counting = [&calls] {
    ++calls;
    return WallTime{calls, 0, 0};
  };
  FileAppenderSettings settings;
  settings.path = dir / "log";
  settings.clock = counting;
  std::vector<NamedAppender> appenders;
  appenders.emplace_back("stdout", make_console_appender(counting));
  appenders.emplace_back("file", make_file_appender(std::move(settings)).appender);
  ASSERT_EQ("", install(std::move(appenders), Level::Info));
  Capture out(STDOUT_FILENO);
  logging::info("hello");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(read_file(dir / "log"),
            "1970-01-01T00:00:01+00:00 INFO orvelta_network_vuzovur - hello\n");
  EXPECT_EQ(out.text(), "1970-01-01T00:00:02+00:00 INFO orvelta_network_vuzovur - hello\n");
}

// --- File appender ------------------------------------------------------

TEST(FileAppender, CreatesDirectoriesAndFileWithOpenPermissions) {
  TempDir dir;
  const std::string path = dir / "a/b/c/test.log";
  // With the mask cleared, the modes seen below are the ones the appender asks for; a mask of 022
  // would turn them into 0755 and 0644. The mask belongs to the whole process, so it is put back
  // before an assertion can leave the test.
  const mode_t saved = ::umask(0);
  const FileAppenderResult result = make_file_appender({path, kLogSizeLimit, 50, fixed_clock});
  ::umask(saved);
  ASSERT_EQ(result.error, 0);
  ASSERT_NE(result.appender, nullptr);
  // The file exists before the first record.
  EXPECT_EQ(read_file(path), "");
  struct stat status {};
  // Checks a directory in the middle of the path, since each level that was made has to be open,
  // not just the last one.
  ASSERT_EQ(::stat((dir / "a/b").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0777u);
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666u);
}

TEST(FileAppender, AppendsToAnExistingFile) {
  TempDir dir;
  const std::string path = dir / "test.log";
  write_file(path, "old line\n");
  auto appender = file_appender(path, kLogSizeLimit);
  EXPECT_EQ(appender->append(info_record("new")), "");
  EXPECT_EQ(read_file(path), "old line\n" + fixed_line("new"));
}

TEST(FileAppender, DescriptorIsCloseOnExec) {
  TempDir dir;
  const std::string path = dir / "test.log";
  // Already over the limit of 100 bytes, so the first append rolls. Opening the file does not,
  // which is why its descriptor can be inspected before that.
  write_file(path, std::string(200, 'x'));
  auto appender = file_appender(path, 100);
  std::vector<int> fds = descriptors_of(path);
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_NE(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  // O_APPEND makes the kernel place each write at the end of the file, even if something else has
  // written to it meanwhile. The mask leaves out the other flags that F_GETFL reports.
  EXPECT_EQ(::fcntl(fds[0], F_GETFL) & (O_APPEND | O_ACCMODE), O_APPEND | O_WRONLY);

  // A roll closes the file; the next record opens it again, close-on-exec too.
  EXPECT_EQ(appender->append(info_record("rolls")), "");
  // Both names are checked because a descriptor left open across the rename would be listed under
  // the archive's name, not the live one.
  EXPECT_TRUE(descriptors_of(path).empty());
  EXPECT_TRUE(descriptors_of(archive_path(path, 0)).empty());
  EXPECT_EQ(appender->append(info_record("reopens")), "");
  fds = descriptors_of(path);
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_NE(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
}

TEST(FileAppender, ClosesTheFileWhenDestroyed) {
  TempDir dir;
  const std::string path = dir / "test.log";
  auto appender = file_appender(path, kLogSizeLimit);
  EXPECT_EQ(descriptors_of(path).size(), 1u);
  appender.reset();
  EXPECT_TRUE(descriptors_of(path).empty());
}

TEST(FileAppender, RollsOnlyWhenLargerThanTheLimit) {
  TempDir dir;
  const std::string path = dir / "test.log";
  const std::string line = fixed_line("a");
  // Two lines of 59 bytes make a limit of 118. The second record reaches 118, which is not larger,
  // and the third brings the file to 177 and rolls it.
  auto appender = file_appender(path, 2 * line.size());

  EXPECT_EQ(appender->append(info_record("a")), "");
  EXPECT_EQ(appender->append(info_record("a")), "");
  // Exactly at the limit: no roll.
  EXPECT_EQ(read_file(path), line + line);
  EXPECT_FALSE(fs::exists(archive_path(path, 0)));

  // The record that goes over is written first, then the file rolls.
  EXPECT_EQ(appender->append(info_record("b")), "");
  EXPECT_EQ(read_file(archive_path(path, 0)), line + line + fixed_line("b"));
  EXPECT_FALSE(fs::exists(path));

  // The next record starts a new file, and counting starts again from 0.
  EXPECT_EQ(appender->append(info_record("c")), "");
  EXPECT_EQ(read_file(path), fixed_line("c"));
  EXPECT_EQ(appender->append(info_record("d")), "");
  EXPECT_EQ(read_file(path), fixed_line("c") + fixed_line("d"));
  EXPECT_FALSE(fs::exists(archive_path(path, 1)));
  EXPECT_EQ(appender->append(info_record("e")), "");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(read_file(archive_path(path, 0)), fixed_line("c") + fixed_line("d") + fixed_line("e"));
  // The archive of the first roll has moved up from 0 to 1 to make room for the second.
  EXPECT_EQ(read_file(archive_path(path, 1)), line + line + fixed_line("b"));
}

TEST(FileAppender, CountsTheExistingSize) {
  TempDir dir;
  const std::string path = dir / "test.log";
  const std::string line = fixed_line("a");
  // The 59 bytes found on opening count towards the limit: the first record fills the file to 118
  // exactly, and the second takes it to 177 and rolls it. If counting began at 0, neither would
  // roll.
  write_file(path, std::string(line.size(), 'x'));
  auto appender = file_appender(path, 2 * line.size());
  EXPECT_EQ(appender->append(info_record("a")), "");
  EXPECT_FALSE(fs::exists(archive_path(path, 0)));
  EXPECT_EQ(appender->append(info_record("a")), "");
  EXPECT_EQ(read_file(archive_path(path, 0)), std::string(line.size(), 'x') + line + line);
}

TEST(FileAppender, OversizedFileRollsAfterTheFirstRecord) {
  TempDir dir;
  const std::string path = dir / "test.log";
  // One byte over the limit. The size is compared after a write and not on opening, so the old
  // content takes one more record with it into archive 0.
  const std::string old(1001, 'o');
  write_file(path, old);
  auto appender = file_appender(path, 1000);
  EXPECT_EQ(appender->append(info_record("first")), "");
  EXPECT_EQ(read_file(archive_path(path, 0)), old + fixed_line("first"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(appender->append(info_record("second")), "");
  EXPECT_EQ(read_file(path), fixed_line("second"));
}

TEST(FileAppender, RollSkipsMissingArchives) {
  TempDir dir;
  const std::string path = dir / "test.log";
  // These 5 bytes equal the limit passed below, so the file is not yet too large and any record
  // tips it over.
  write_file(path, "live\n");
  write_file(archive_path(path, 0), "zero\n");
  // Leaves a gap at 1 and 2. Each archive found moves up by one, 3 to 4 and 0 to 1, and the
  // missing ones are passed over without an error and without closing the gap.
  write_file(archive_path(path, 3), "three\n");
  auto appender = file_appender(path, 5);
  EXPECT_EQ(appender->append(info_record("x")), "");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(read_file(archive_path(path, 0)), "live\n" + fixed_line("x"));
  EXPECT_EQ(read_file(archive_path(path, 1)), "zero\n");
  EXPECT_FALSE(fs::exists(archive_path(path, 2)));
  EXPECT_FALSE(fs::exists(archive_path(path, 3)));
  EXPECT_EQ(read_file(archive_path(path, 4)), "three\n");
  // Archives 0, 1 and 4 and nothing else: the roll leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 3);
}

TEST(FileAppender, FullWindowDropsTheOldestArchive) {
  TempDir dir;
  const std::string path = dir / "test.log";
  write_file(path, "live\n");
  // The 50 has to agree with kArchiveWindow, which applies because no window is passed. Each
  // archive holds its own index, so its content tells where it came from after the roll.
  for (unsigned i = 0; i < 50; ++i)
    write_file(archive_path(path, i), std::to_string(i));
  auto appender = file_appender(path, 5);
  EXPECT_EQ(appender->append(info_record("x")), "");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(archive_path(path, 50)));
  EXPECT_EQ(read_file(archive_path(path, 0)), "live\n" + fixed_line("x"));
  for (unsigned i = 1; i < 50; ++i) {
    // Moving up by one puts the former archive i - 1 here. What was in archive 49 has no place
    // left in the window and is gone.
    EXPECT_EQ(read_file(archive_path(path, i)), std::to_string(i - 1)) << i;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 50);
}

TEST(FileAppender, SmallerWindow) {
  TempDir dir;
  const std::string path = dir / "test.log";
  // Each of the three records rolls the file. Archives 0 and 1 hold "1" and nothing, then "2" and
  // "1", then "3" and "2"; the oldest record drops out.
  auto appender = file_appender(path, 1, 2);
  for (const char* message : {"1", "2", "3"})
    EXPECT_EQ(appender->append(info_record(message)), "");
  EXPECT_EQ(read_file(archive_path(path, 0)), fixed_line("3"));
  EXPECT_EQ(read_file(archive_path(path, 1)), fixed_line("2"));
  EXPECT_FALSE(fs::exists(archive_path(path, 2)));
}

TEST(FileAppender, FailedArchiveMoveEndsTheRoll) {
  // Neither rename nor copy can put a directory over a non-empty one.
  TempDir dir;
  const std::string path = dir / "test.log";
  write_file(path, "live\n");
  // Archives 0 and 1 are both directories with content, so the first step of the roll, from 0 to
  // 1, is the one that fails. A rename alone would report that the directory is not empty; the
  // error text expected below comes from the copy tried after it.
  fs::create_directories(archive_path(path, 1) + "/inside");
  fs::create_directories(archive_path(path, 0) + "/inside");
  auto appender = file_appender(path, 1, 2);
  Capture out(STDOUT_FILENO);
  EXPECT_EQ(appender->append(info_record("x")), "Is a directory (os error 21)");
  // Stopped while moving the archives: no notice about archive 0.
  EXPECT_EQ(out.text(), "");
  // The record was written before the roll began, so it is kept although append() reports an
  // error.
  EXPECT_EQ(read_file(path), "live\n" + fixed_line("x"));
}

// A mount point cannot be renamed over nor deleted (EBUSY); it stands in
// for a file on another file system. Lays out the live file "live\n",
// archive 0 "zero\n" and archive 1, then runs `body` in a child with a mount
// namespace of its own where archive 1 is a bind mount of the file
// "elsewhere" holding `elsewhere`; the mount vanishes with the child.
testing::ChildReport with_archive_one_mounted(
    const TempDir& dir, const std::string& path, const std::string& elsewhere,
    const std::function<void(testing::ChildChecks&)>& body) {
  write_file(path, "live\n");
  write_file(archive_path(path, 0), "zero\n");
  // A bind mount needs an existing file to be mounted on, so archive 1 is made empty first.
  write_file(archive_path(path, 1), "");
  write_file(dir / "elsewhere", elsewhere);
  // The checks run in another process, where a gtest failure would not reach this one. They are
  // collected as text in ChildChecks and come back in the report, where an empty text means that
  // they passed.
  return testing::run_in_namespace(CLONE_NEWNS, [&] {
    testing::ChildChecks checks;
    if (::mount((dir / "elsewhere").c_str(), archive_path(path, 1).c_str(), nullptr, MS_BIND,
                nullptr) != 0) {
      checks.expect(false, "bind mount: " + std::string(std::strerror(errno)));
      return checks.failures;
    }
    body(checks);
    return checks.failures;
  });
}

TEST(FileAppender, CopiesWhereRenameCannot) {
  TempDir dir;
  const std::string path = dir / "test.log";
  const testing::ChildReport report =
      with_archive_one_mounted(dir, path, "", [&](testing::ChildChecks& checks) {
        // The window of 2 makes 0 to 1 the first move. Renaming over the mount point fails, so the
        // content is copied through it.
        auto appender = file_appender(path, 5, 2);
        checks.expect_eq(appender->append(info_record("x")), "", "append");
        checks.expect_eq(read_file(archive_path(path, 0)), "live\n" + fixed_line("x"), "archive 0");
        // Archive 0 was copied into the mounted file and then deleted.
        checks.expect_eq(read_file(dir / "elsewhere"), "zero\n", "archive 1");
        checks.expect(!fs::exists(path), "the live file is still there");
      });
  // This comes before the look at the failures, which would be empty too if the body had not run.
  if (!report.skipped.empty())
    ORVELTA_SKIP_UNLESS_CI(report.skipped);
  EXPECT_EQ(report.failures, "");
}

TEST(FileAppender, FailedDeleteEndsTheRoll) {
  TempDir dir;
  const std::string path = dir / "test.log";
  const testing::ChildReport report =
      with_archive_one_mounted(dir, path, "one\n", [&](testing::ChildChecks& checks) {
        // With a window of 3 the roll starts at the top, moving 1 to 2. The copy succeeds but the
        // mount point cannot be deleted. Going on would write archive 0 over an archive 1 that is
        // still in place, so the roll has to stop here.
        auto appender = file_appender(path, 5, 3);
        checks.expect_eq(appender->append(info_record("x")),
                         "Device or resource busy (os error 16)", "append");
        // Archive 1 was copied to 2, could not be deleted, and nothing else moved.
        checks.expect_eq(read_file(archive_path(path, 2)), "one\n", "archive 2");
        checks.expect_eq(read_file(archive_path(path, 1)), "one\n", "archive 1");
        checks.expect_eq(read_file(archive_path(path, 0)), "zero\n", "archive 0");
        checks.expect_eq(read_file(path), "live\n" + fixed_line("x"), "live file");
        // The live file is closed before anything is moved, and a failed roll does not open it
        // again; the next record does that.
        checks.expect(descriptors_of(path).empty(), "the live file is still open");
      });
  if (!report.skipped.empty())
    ORVELTA_SKIP_UNLESS_CI(report.skipped);
  EXPECT_EQ(report.failures, "");
}

TEST(FileAppender, ReportsWhenTheLiveFileCannotBecomeArchiveZero) {
  TempDir dir;
  const std::string path = dir / "test.log";
  fs::create_directories(archive_path(path, 0) + "/inside");
  // A window of 1 leaves no archives to move, so the roll goes straight to the step that turns the
  // live file into archive 0. When that step fails there is a notice on standard output as well as
  // the returned error.
  auto appender = file_appender(path, 1, 1);
  Capture out(STDOUT_FILENO);
  EXPECT_EQ(appender->append(info_record("x")), "Is a directory (os error 21)");
  EXPECT_EQ(out.text(),
            "err compressing: \"" + path + "\", dst: \"" + archive_path(path, 0) + "\"\n");
  EXPECT_TRUE(descriptors_of(path).empty());

  // The next record reopens the file, appends and tries again.
  Capture again(STDOUT_FILENO);
  EXPECT_EQ(appender->append(info_record("y")), "Is a directory (os error 21)");
  EXPECT_EQ(again.text(),
            "err compressing: \"" + path + "\", dst: \"" + archive_path(path, 0) + "\"\n");
  // A failed roll leaves the live file in place, so the records gather there.
  EXPECT_EQ(read_file(path), fixed_line("x") + fixed_line("y"));

  // Once the way is clear the roll goes through.
  fs::remove_all(archive_path(path, 0));
  // The size on reopening includes the earlier records, and one successful roll takes all three
  // into archive 0.
  EXPECT_EQ(appender->append(info_record("z")), "");
  EXPECT_EQ(read_file(archive_path(path, 0)), fixed_line("x") + fixed_line("y") + fixed_line("z"));
}

TEST(FileAppender, ReopenFailureIsReportedAndRetried) {
  TempDir dir;
  const std::string path = dir / "logs/test.log";
  // The first record rolls and so closes the file. Only then does the next one have to open it by
  // name, which is where the missing directory shows.
  auto appender = file_appender(path, 1, 1);
  EXPECT_EQ(appender->append(info_record("rolls")), "");
  // The directory is made at set-up only, not when reopening.
  fs::remove_all(dir / "logs");
  EXPECT_EQ(appender->append(info_record("lost")), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "logs"));
  fs::create_directories(dir / "logs");
  EXPECT_EQ(appender->append(info_record("back")), "");
  // Just the one record: "lost" was dropped when the open failed and is not kept for a later try.
  EXPECT_EQ(read_file(archive_path(path, 0)), fixed_line("back"));
}

TEST(FileAppender, UnusableDirectoryIsAnError) {
  TempDir dir;
  write_file(dir / "plain", "");
  // A plain file stands where a directory is needed. This gives ENOTDIR even to root, unlike a
  // directory closed off by its permissions.
  const FileAppenderResult under_file =
      make_file_appender({dir / "plain/sub/test.log", kLogSizeLimit, 50, fixed_clock});
  EXPECT_EQ(under_file.appender, nullptr);
  EXPECT_EQ(under_file.error, ENOTDIR);
  fs::create_directories(dir / "taken");
  const FileAppenderResult is_directory =
      make_file_appender({dir / "taken", kLogSizeLimit, 50, fixed_clock});
  EXPECT_EQ(is_directory.appender, nullptr);
  EXPECT_EQ(is_directory.error, EISDIR);
  // A window of 0 has no place for even one archive and is refused as an invalid argument.
  EXPECT_EQ(make_file_appender({dir / "x.log", kLogSizeLimit, 0, fixed_clock}).error, EINVAL);
  // A log file that is a link into a missing directory: the directories of
  // the path are made, the open still misses, and that is the answer.
  fs::create_directories(dir / "logs");
  fs::create_symlink(dir / "gone/target.log", dir / "logs/test.log");
  const FileAppenderResult dangling =
      make_file_appender({dir / "logs/test.log", kLogSizeLimit, 50, fixed_clock});
  EXPECT_EQ(dangling.appender, nullptr);
  EXPECT_EQ(dangling.error, ENOENT);
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(ArchivePath, AppendsTheIndex) {
  EXPECT_EQ(archive_path("/var/log/x/y.log", 0), "/var/log/x/y.log.0");
  // The highest index in a window of 50.
  EXPECT_EQ(archive_path("/var/log/x/y.log", 49), "/var/log/x/y.log.49");
}

TEST_F(LoggerTest, FullDiskIsReportedForEveryRecordAndTheConsoleGoesOn) {
  FileAppenderSettings settings;
  // This device can be opened like a file, but each write to it fails with ENOSPC. Set-up
  // therefore succeeds and the error appears with the first record.
  settings.path = "/dev/full";
  settings.clock = fixed_clock;
  FileAppenderResult file = make_file_appender(std::move(settings));
  ASSERT_NE(file.appender, nullptr);
  std::vector<NamedAppender> appenders;
  appenders.emplace_back("file", std::move(file.appender));
  appenders.emplace_back("stdout", make_console_appender(fixed_clock));
  ASSERT_EQ("", install(std::move(appenders), Level::Info));
  Capture err(STDERR_FILENO);
  Capture out(STDOUT_FILENO);
  logging::info("one");
  logging::warn("two");
  logging::info("three");
  EXPECT_EQ(out.text(), fixed_line("one") + fixed_line("two", "WARN") + fixed_line("three"));
  const std::string report =
      "orvelta-network-vuzovur logging: No space left on device (os error 28)\n";
  // One report per record: the appender stays in use after a failure, and repeated errors are not
  // suppressed.
  EXPECT_EQ(err.text(), report + report + report);
}

TEST_F(LoggerTest, FailureIsReportedAfterTheConsoleLine) {
  FileAppenderSettings settings;
  settings.path = "/dev/full";
  settings.clock = fixed_clock;
  std::vector<NamedAppender> appenders;
  appenders.emplace_back("stdout", make_console_appender(fixed_clock));
  appenders.emplace_back("file", make_file_appender(std::move(settings)).appender);
  ASSERT_EQ("", install(std::move(appenders), Level::Info));
  // Standard output and standard error go into one text, which makes their order visible. The file
  // fails before the console has written, since it sorts first by name, yet its report must come
  // after the console line.
  CaptureBoth both;
  logging::info("one");
  EXPECT_EQ(both.text(), fixed_line("one") +
                             "orvelta-network-vuzovur logging: No space left on device (os error "
                             "28)\n");
}

TEST_F(LoggerTest, RollNoticeComesBeforeTheConsoleLine) {
  TempDir dir;
  const std::string path = dir / "test.log";
  fs::create_directories(archive_path(path, 0) + "/inside");
  std::vector<NamedAppender> appenders;
  appenders.emplace_back("file", file_appender(path, 1, 1));
  appenders.emplace_back("stdout", make_console_appender(fixed_clock));
  ASSERT_EQ("", install(std::move(appenders), Level::Info));
  // Three outputs of one record, in order: the notice printed by the file appender while it rolls,
  // the line of the console appender that follows it, and the logger's report once both are done.
  CaptureBoth both;
  logging::info("x");
  EXPECT_EQ(both.text(), "err compressing: \"" + path + "\", dst: \"" + archive_path(path, 0) +
                             "\"\n" + fixed_line("x") +
                             "orvelta-network-vuzovur logging: Is a directory (os error 21)\n");
}

// --- Set-up -------------------------------------------------------------

// Each test starts without the log-level variable; what was there comes back.
class SetupTest : public LoggerTest {
 private:
  // As members, these are set before SetUp runs and put back after TearDown, so they cover the
  // whole test.
  testing::ScopedEnv level_{"ORVELTA_LOG_LEVEL", std::nullopt};
  testing::ScopedEnv journal_{"JOURNAL_STREAM", std::nullopt};
};

// "<time stamp> " dropped from every line.
std::string without_stamps(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    // Cuts through the first blank, which ends the stamp. This suits messages of one line; in a
    // longer message the further lines would lose their first word.
    const std::size_t blank = line.find(' ');
    out += (blank == std::string::npos ? line : line.substr(blank + 1)) + "\n";
  }
  return out;
}

// "DEV:INO" of what `fd` is now.
std::string stream_id(int fd) {
  struct stat status {};
  EXPECT_EQ(0, ::fstat(fd, &status));
  // Both numbers are decimal, the form that systemd uses in JOURNAL_STREAM. The result belongs to
  // the file open at the time, so it has to be asked for after Capture has replaced the
  // descriptor.
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

TEST(JournalStream, OnlyTheExactDeviceAndInodeOfTheDescriptor) {
  TempDir dir;
  ASSERT_TRUE(testing::write_file(dir / "out", ""));
  const orvelta::Fd fd(::open((dir / "out").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  struct stat status {};
  ASSERT_EQ(0, ::fstat(fd.get(), &status));
  const std::string dev = std::to_string(status.st_dev);
  const std::string ino = std::to_string(status.st_ino);
  EXPECT_TRUE(is_journal_stream(fd.get(), (dev + ":" + ino).c_str()));
  // Each entry spoils one thing: a neighbouring inode or device, text after the number, a missing
  // half or colon, no digits at all. The last number has 23 digits and does not fit in 64 bits, so
  // it must be refused and not wrapped or cut off.
  const std::string others[] = {dev + ":" + std::to_string(status.st_ino + 1),
                                std::to_string(status.st_dev + 1) + ":" + ino,
                                dev + ":" + ino + ":1",
                                dev + ":" + ino + " ",
                                ":" + ino,
                                dev + ":",
                                dev + ino,
                                "",
                                "x:y",
                                dev + ":99999999999999999999999"};
  for (const std::string& other : others)
    EXPECT_FALSE(is_journal_stream(fd.get(), other.c_str())) << other;
  EXPECT_FALSE(is_journal_stream(fd.get(), nullptr));
  // The text is right but the descriptor is not open, so there is nothing to compare with and the
  // answer is no.
  EXPECT_FALSE(is_journal_stream(-1, (dev + ":" + ino).c_str()));
}

// Under systemd with standard output to the journal, each console line
// starts with the journal's level prefix; the log file never has it.
TEST_F(SetupTest, TheJournalGetsEachLinesLevel) {
  TempDir dir;
  // The order matters: the descriptor is replaced first, then its identity goes into the variable,
  // and then setup() runs. Taken earlier, the identity would be that of the original output.
  Capture out(STDOUT_FILENO);
  ::setenv("JOURNAL_STREAM", stream_id(STDOUT_FILENO).c_str(), 1);
  (void)setup(dir.path, "test.log");
  logging::info("up");
  logging::warn(" - Failed to reboot!");
  const std::string console = out.text();
  // The numbers are syslog severities, 6 for information and 4 for a warning. The second is looked
  // for after a line break because a prefix counts only at the start of a line.
  EXPECT_EQ(0u, console.find("<6>")) << console;
  EXPECT_NE(std::string::npos, console.find("\n<4>")) << console;
  const std::string lines =
      "INFO orvelta_network_vuzovur - up\n"
      "WARN orvelta_network_vuzovur -  - Failed to reboot!\n";
  EXPECT_EQ(without_stamps(*read_file(dir / "test.log")), lines);
}

TEST_F(SetupTest, AnotherStreamGetsThePlainLine) {
  TempDir dir;
  // The variable is set to a well-formed pair here, but one that stands for a different stream, so
  // its mere presence must not switch the prefixes on.
  Capture out(STDOUT_FILENO);
  ::setenv("JOURNAL_STREAM", "1:2", 1);
  (void)setup(dir.path, "test.log");
  logging::warn("plain");
  EXPECT_EQ(without_stamps(out.text()), "WARN orvelta_network_vuzovur - plain\n");
}

TEST_F(SetupTest, WritesToTheFileFirstThenTheConsole) {
  TempDir dir;
  Capture err(STDERR_FILENO);
  Capture out(STDOUT_FILENO);
  (void)setup(dir / "missing/parent", "test.log");
  logging::info("The first record");
  logging::warn(" - Rebooting");
  const std::string expected =
      "INFO orvelta_network_vuzovur - The first record\n"
      "WARN orvelta_network_vuzovur -  - Rebooting\n";
  const std::string console = out.text();
  EXPECT_EQ(without_stamps(console), expected);
  const std::optional<std::string> file = read_file(dir / "missing/parent/test.log");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(without_stamps(*file), expected);
  // The pattern has to match the whole file. It spells out the first stamp, and ".*" takes in the
  // rest, line breaks included. Real time decides how many digits the fraction has, so all four
  // forms are allowed.
  EXPECT_THAT(*file,
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                      "(\\.[0-9]{3}|\\.[0-9]{6}|\\.[0-9]{9})?[+-][0-9]{2}:[0-9]"
                                      "{2} INFO .*"));
  EXPECT_EQ(err.text(), "");
}

TEST_F(SetupTest, JoinsWithOneSeparator) {
  TempDir dir;
  (void)setup(dir.path + "/", "test.log");
  EXPECT_EQ(descriptors_of(dir / "test.log").size(), 1u);
}

TEST_F(SetupTest, UnusableDirectoryLeavesTheConsoleAloneAndSaysNothing) {
  TempDir dir;
  // A plain file where the log directory's parent should be, so neither the directory nor the log
  // can be made. The logger is then installed with the console alone, and nothing on standard
  // error mentions it.
  write_file(dir / "plain", "");
  Capture err(STDERR_FILENO);
  Capture out(STDOUT_FILENO);
  (void)setup(dir / "plain/logs", "test.log");
  logging::info("hello");
  EXPECT_EQ(without_stamps(out.text()), "INFO orvelta_network_vuzovur - hello\n");
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(threshold(), Level::Info);
}

TEST_F(SetupTest, ThresholdComesFromTheEnvironment) {
  TempDir dir;
  ::setenv("ORVELTA_LOG_LEVEL", "warn", 1);
  Capture out(STDOUT_FILENO);
  (void)setup(dir.path, "test.log");
  // One threshold stands before both appenders, so a dropped record is missing from the console
  // and the file alike.
  logging::info("dropped");
  logging::warn("kept");
  EXPECT_EQ(without_stamps(out.text()), "WARN orvelta_network_vuzovur - kept\n");
  EXPECT_EQ(without_stamps(*read_file(dir / "test.log")), "WARN orvelta_network_vuzovur - kept\n");
}

TEST_F(SetupTest, OffStillCreatesTheFile) {
  TempDir dir;
  ::setenv("ORVELTA_LOG_LEVEL", "OFF", 1);
  Capture out(STDOUT_FILENO);
  (void)setup(dir.path, "test.log");
  logging::warn("dropped");
  EXPECT_EQ(out.text(), "");
  // The file appender is made even at Off, and making it creates the file. Equality with "" shows
  // that the file is there and that nothing was written to it.
  EXPECT_EQ(read_file(dir / "test.log"), "");
}

TEST_F(SetupTest, SecondSetUpIsRefused) {
  TempDir dir;
  (void)setup(dir.path, "test.log");
  // The refusal comes from install(), whose text setup() passes on to its caller.
  EXPECT_EQ(setup(dir.path, "test.log"), "a logger is already installed");
}

}  // namespace
}  // namespace orvelta::logging
