// The process-wide logger: records go to a list of appenders ("file", then
// "stdout"), each writing one line per record in the fixed line format.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvelta::logging {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Every record of this program carries this target.
inline constexpr std::string_view kTarget = "orvelta_network_vuzovur";

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

// A point in time as the local clock reports it.
struct WallTime {
  std::int64_t seconds = 0;             // since the Unix epoch, UTC
  std::uint32_t nanoseconds = 0;        // within the second
  std::int32_t utc_offset_seconds = 0;  // local zone's offset at that time
};

// The local time now, with the zone from TZ or the system setting.
WallTime local_now();

// RFC 3339 local time: 2024-05-17T09:41:07.318512047+02:00
std::string format_timestamp(const WallTime& time);

// "<time stamp> <LEVEL> <target> - <message>\n"
std::string format_line(const WallTime& time, const Record& record);

// An output of the logger. `append` writes one record and returns an empty
// string on success, or the error text to report on standard error.
struct Appender {
  virtual ~Appender() = default;
  virtual std::string append(const Record& record) = 0;
};

using NamedAppender = std::pair<std::string, std::unique_ptr<Appender>>;

// Where an appender takes each record's time stamp from.
using Clock = std::function<WallTime()>;

// Size above which the log file is rolled, and how many archives are kept.
inline constexpr std::uint64_t kLogSizeLimit = 1024000000;
inline constexpr unsigned kArchiveWindow = 50;

// Begins every line that reports a logging failure on standard error.
inline constexpr std::string_view kFailurePrefix = "orvelta-network-vuzovur logging";

// How the console marks each line's level for its reader.
enum class ConsolePriority {
  None,     // the line as it is: a terminal, a pipe, a file
  Journal,  // "<N>" first (3 error, 4 warning, 6 info, 7 debug), which the
            // journal takes off the line and keeps as its priority
};

// Writes each line to standard output, one write per record.
std::unique_ptr<Appender> make_console_appender(Clock clock = local_now,
                                                ConsolePriority priority = ConsolePriority::None);

// Whether `fd` is the journal's stream: systemd names that stream's device
// and inode in $JOURNAL_STREAM ("DEV:INO", decimal) for a service whose
// output goes to the journal; anything else, or nothing, gives false.
bool is_journal_stream(int fd, const char* journal_stream);

struct FileAppenderSettings {
  std::string path;
  std::uint64_t size_limit = kLogSizeLimit;  // rolls once the file is larger than this
  unsigned window = kArchiveWindow;          // archives "<path>.0" .. "<path>.<window - 1>"
  Clock clock = local_now;
};

struct FileAppenderResult {
  std::unique_ptr<Appender> appender;  // null when the file cannot be used
  int error = 0;                       // errno then
};

// The rolling log file: creates the file's directory with its parents
// (0777 less umask) and opens or creates the file (0666 less umask) at once.
FileAppenderResult make_file_appender(FileAppenderSettings settings);

// Name of archive `index` of the log file at `path`: "<path>.<index>".
std::string archive_path(const std::string& path, unsigned index);

// Threshold from the log-level variable's value; nullptr means unset.
Level threshold_from_env(const char* value);

// Global threshold: Off until a logger is installed.
Level threshold();

inline bool enabled(Level level) {
  return static_cast<int>(level) <= static_cast<int>(threshold());
}

// Installs the process-wide logger with the appenders in ascending order of
// name: "" when installed, else why not (one is installed already, or a
// name repeats).
std::string install(std::vector<NamedAppender> appenders, Level threshold);

// Removes the installed logger, so tests can install their own.
void uninstall_for_testing();

// Hands one record with the program's target to every appender in order and
// reports each failure on standard error afterwards.
void write(Level level, std::string_view message);

// `format` with each "{}" replaced by the next of `values`, in order; values
// are inserted as they stand, and a "{}" left over stays as it is.
std::string fill(std::string_view format, std::initializer_list<std::string_view> values);

namespace detail {
inline std::string_view value_text(std::string_view text) {
  return text;
}
template <typename Number>
requires std::is_integral_v<Number> &&(!std::is_same_v<Number, bool>)std::string
    value_text(Number number) {
  // Plain decimal, also for 8-bit numbers that would otherwise print as characters.
  if constexpr (std::is_signed_v<Number>) {
    return std::to_string(static_cast<long long>(number));
  } else {
    return std::to_string(static_cast<unsigned long long>(number));
  }
}

// A value whose text is costly is passed as a function that makes it, so
// that it is made only for a record that will be written.
template <typename MakeText>
requires std::is_invocable_r_v<std::string, const MakeText&> std::string value_text(
    const MakeText& make_text) {
  return make_text();
}

template <typename... Values>
void log(Level level, std::string_view format, const Values&... values) {
  // The threshold is checked before any text is built.
  if (!enabled(level))
    return;
  if constexpr (sizeof...(values) == 0) {
    write(level, format);
  } else {
    write(level, fill(format, {std::string_view(value_text(values))...}));
  }
}
}  // namespace detail

// One record at Info or Warn: info("Unloaded [{}].", name). Values are
// text, integers, or functions returning a std::string.
template <typename... Values>
void info(std::string_view format, const Values&... values) {
  detail::log(Level::Info, format, values...);
}
template <typename... Values>
void warn(std::string_view format, const Values&... values) {
  detail::log(Level::Warn, format, values...);
}

// The program's logging set-up: console appender (with the journal's level
// prefix when standard output is the journal), the rolling file appender
// for `directory`/`file_name` (silently left out when unusable), and the
// threshold from ORVELTA_LOG_LEVEL. Returns "" once installed, or why no
// logger could be installed (one is already there).
std::string setup(const std::string& directory, const std::string& file_name);

}  // namespace orvelta::logging
