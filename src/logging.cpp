#include "logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "number_text.h"
#include "os_error.h"
#include "sys_util.h"

namespace orvelta::logging {
namespace {

struct Logger {
  std::vector<NamedAppender> appenders;
  bool installed = false;
};

// Installed once and kept until the process ends: never destroyed, so the
// exit runs no teardown (every record has been written by then).
Logger& logger() {
  static Logger& instance = *new Logger;
  return instance;
}

Level g_threshold = Level::Off;

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  return "OFF";
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// The program logs from its one thread and the logger starts none, so the
// appenders need no lock: nothing can come between the write of one line.
struct ConsoleAppender : Appender {
  ConsoleAppender(Clock clock, ConsolePriority priority)
      : clock(std::move(clock)), priority(priority) {}

  std::string append(const Record& record) override {
    std::string line;
    if (priority == ConsolePriority::Journal)
      line = journal_prefix(record.level);
    line += format_line(clock(), record);
    const int err = write_all(STDOUT_FILENO, line);
    return err == 0 ? std::string() : os_error_short(err);
  }

  // sd-daemon's levels, as the journal reads them off a line's start.
  static std::string_view journal_prefix(Level level) {
    switch (level) {
      case Level::Error:
        return "<3>";
      case Level::Warn:
        return "<4>";
      case Level::Info:
        return "<6>";
      case Level::Debug:
      case Level::Trace:
      case Level::Off:
        break;
    }
    return "<7>";
  }

  Clock clock;
  ConsolePriority priority;
};

struct FileAppender : Appender {
  explicit FileAppender(FileAppenderSettings settings) : settings(std::move(settings)) {}
  ~FileAppender() override { close_file(); }

  // Opens or creates the live file and takes its size as the running length.
  int open_file() {
    struct stat status {};
    const int err =
        open_with_status(settings.path, O_WRONLY | O_APPEND | O_CREAT, 0666, fd, status);
    if (err != 0)
      return err;
    length = static_cast<std::uint64_t>(status.st_size);
    return 0;
  }

  // The descriptor is released even when close reports an error.
  void close_file() { fd.reset(); }

  int roll() {
    close_file();
    const std::string newest = archive_path(settings.path, 0);
    int err = create_directories(parent_directory(newest));
    if (err != 0)
      return err;
    // Oldest first, so each archive moves into a free place; the last one
    // in the window is replaced.
    for (unsigned index = settings.window - 1; index-- > 0;) {
      err = move_file(archive_path(settings.path, index), archive_path(settings.path, index + 1));
      if (err != 0)
        return err;
    }
    err = move_file(settings.path, newest);
    if (err != 0) {
      write_all(STDOUT_FILENO,
                "err compressing: \"" + settings.path + "\", dst: \"" + newest + "\"\n");
    }
    return err;
  }

  std::string append(const Record& record) override {
    const std::string line = format_line(settings.clock(), record);
    if (!fd.valid()) {
      const int err = open_file();
      if (err != 0)
        return os_error_short(err);
    }
    // The whole line in one write: the record is in the file at once, and
    // a short write goes on where it stopped.
    std::uint64_t written = 0;
    int err = write_all(fd.get(), line, written);
    length += written;
    if (err != 0)
      return os_error_short(err);
    if (length > settings.size_limit) {
      err = roll();
      if (err != 0)
        return os_error_short(err);
    }
    return std::string();
  }

  FileAppenderSettings settings;
  Fd fd;
  std::uint64_t length = 0;  // size at open plus every byte written since
};

}  // namespace

WallTime local_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  WallTime time;
  time.seconds = now.tv_sec;
  time.nanoseconds = static_cast<std::uint32_t>(now.tv_nsec);
  // localtime_r reads the zone once (TZ, else the system setting); with
  // neither it gives UTC.
  tm local{};
  if (::localtime_r(&now.tv_sec, &local) != nullptr) {
    time.utc_offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
  }
  return time;
}

std::string format_timestamp(const WallTime& time) {
  // The clock fields show the true local time; only the printed offset is
  // brought to the nearest minute.
  const std::int64_t local = time.seconds + time.utc_offset_seconds;
  std::int64_t days = local / 86400;
  std::int64_t second_of_day = local % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    days -= 1;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(days, year, month, day);

  std::string out;
  out.reserve(40);
  if (year < 0) {
    out += '-';
    append_decimal(out, static_cast<std::uint64_t>(-year), 4);
  } else {
    if (year > 9999)
      out += '+';
    append_decimal(out, static_cast<std::uint64_t>(year), 4);
  }
  out += '-';
  append_decimal(out, month, 2);
  out += '-';
  append_decimal(out, day, 2);
  out += 'T';
  append_decimal(out, static_cast<std::uint64_t>(second_of_day / 3600), 2);
  out += ':';
  append_decimal(out, static_cast<std::uint64_t>(second_of_day / 60 % 60), 2);
  out += ':';
  append_decimal(out, static_cast<std::uint64_t>(second_of_day % 60), 2);
  const std::uint32_t nanos = time.nanoseconds;
  if (nanos != 0) {
    out += '.';
    if (nanos % 1000000 == 0) {
      append_decimal(out, nanos / 1000000, 3);
    } else if (nanos % 1000 == 0) {
      append_decimal(out, nanos / 1000, 6);
    } else {
      append_decimal(out, nanos, 9);
    }
  }
  const bool west = time.utc_offset_seconds < 0;
  const std::int64_t offset_abs = west ? -static_cast<std::int64_t>(time.utc_offset_seconds)
                                       : static_cast<std::int64_t>(time.utc_offset_seconds);
  const std::int64_t offset_minutes = (offset_abs + 30) / 60;
  // "-00:00" would mean an unknown offset: a zone that rounds to zero is "+".
  out += west && offset_minutes != 0 ? '-' : '+';
  append_decimal(out, static_cast<std::uint64_t>(offset_minutes / 60), 2);
  out += ':';
  append_decimal(out, static_cast<std::uint64_t>(offset_minutes % 60), 2);
  return out;
}

std::string format_line(const WallTime& time, const Record& record) {
  std::string line = format_timestamp(time);
  line.reserve(line.size() + record.target.size() + record.message.size() + 12);
  line += ' ';
  line += level_name(record.level);
  line += ' ';
  line += record.target;
  line += " - ";
  line += record.message;
  line += '\n';
  return line;
}

std::unique_ptr<Appender> make_console_appender(Clock clock, ConsolePriority priority) {
  return std::make_unique<ConsoleAppender>(std::move(clock), priority);
}

bool is_journal_stream(int fd, const char* journal_stream) {
  if (journal_stream == nullptr)
    return false;
  // "DEV:INO", both decimal, nothing else.
  std::uint64_t numbers[2] = {0, 0};
  int field = 0;
  bool digits = false;
  for (const char* c = journal_stream; *c != '\0'; ++c) {
    if (*c == ':' && field == 0 && digits) {
      field = 1;
      digits = false;
    } else if (*c >= '0' && *c <= '9' && numbers[field] <= (UINT64_MAX - 9) / 10) {
      numbers[field] = numbers[field] * 10 + static_cast<std::uint64_t>(*c - '0');
      digits = true;
    } else {
      return false;
    }
  }
  if (field != 1 || !digits)
    return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    return false;
  return static_cast<std::uint64_t>(status.st_dev) == numbers[0] &&
         static_cast<std::uint64_t>(status.st_ino) == numbers[1];
}

std::string archive_path(const std::string& path, unsigned index) {
  return path + "." + std::to_string(index);
}

FileAppenderResult make_file_appender(FileAppenderSettings settings) {
  FileAppenderResult result;
  if (settings.path.empty() || settings.window == 0 || !settings.clock) {
    result.error = EINVAL;
    return result;
  }
  auto appender = std::make_unique<FileAppender>(std::move(settings));
  // The directory is there on every pass but the first: open first, and
  // make the directory (with its parents) only when the open misses it.
  result.error = appender->open_file();
  if (result.error == ENOENT) {
    result.error = create_directories(parent_directory(appender->settings.path));
    if (result.error == 0)
      result.error = appender->open_file();
  }
  if (result.error == 0)
    result.appender = std::move(appender);
  return result;
}

Level threshold_from_env(const char* value) {
  if (value == nullptr)
    return Level::Info;
  // Only ASCII names match; any other value, invalid UTF-8 included, is Info.
  const std::string_view text(value);
  const auto equals_ignoring_case = [&](std::string_view name) {
    if (text.size() != name.size())
      return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
      if (c != name[i])
        return false;
    }
    return true;
  };
  for (const Level level :
       {Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    if (equals_ignoring_case(level_name(level)))
      return level;
  }
  return Level::Info;
}

Level threshold() {
  return g_threshold;
}

std::string install(std::vector<NamedAppender> appenders, Level level) {
  Logger& instance = logger();
  if (instance.installed)
    return "a logger is already installed";
  std::stable_sort(
      appenders.begin(), appenders.end(),
      [](const NamedAppender& a, const NamedAppender& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < appenders.size(); ++i) {
    if (appenders[i].first == appenders[i - 1].first) {
      return "duplicate appender name \"" + appenders[i].first + "\"";
    }
  }
  instance.appenders = std::move(appenders);
  instance.installed = true;
  g_threshold = level;
  return std::string();
}

void uninstall_for_testing() {
  Logger& instance = logger();
  instance.appenders.clear();
  instance.installed = false;
  g_threshold = Level::Off;
}

void write(Level level, std::string_view message) {
  if (!enabled(level))
    return;
  const Record record{level, kTarget, message};
  // A failing appender does not keep the record from the others; failures
  // are reported once every appender has had it.
  std::vector<std::string> failures;
  for (auto& [name, appender] : logger().appenders) {
    std::string failure = appender->append(record);
    if (!failure.empty())
      failures.push_back(std::move(failure));
  }
  for (const std::string& failure : failures) {
    std::string line(kFailurePrefix);
    line += ": ";
    line += failure;
    line += '\n';
    write_all(STDERR_FILENO, line);
  }
}

std::string fill(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string text;
  text.reserve(format.size() + 32);
  auto next = values.begin();
  while (next != values.end()) {
    const std::size_t slot = format.find("{}");
    if (slot == std::string_view::npos)
      break;
    text.append(format.substr(0, slot));
    text.append(*next++);
    format.remove_prefix(slot + 2);
  }
  text.append(format);
  return text;
}

std::string setup(const std::string& directory, const std::string& file_name) {
  std::vector<NamedAppender> appenders;
  const ConsolePriority priority = is_journal_stream(STDOUT_FILENO, std::getenv("JOURNAL_STREAM"))
                                       ? ConsolePriority::Journal
                                       : ConsolePriority::None;
  appenders.emplace_back("stdout", make_console_appender(local_now, priority));
  FileAppenderSettings settings;
  settings.path = join_path(directory, file_name);
  // A log file that cannot be made is no reason to stop: the console alone
  // carries the log then, without a word about it.
  FileAppenderResult file = make_file_appender(std::move(settings));
  if (file.appender != nullptr)
    appenders.emplace_back("file", std::move(file.appender));
  const Level level = threshold_from_env(std::getenv("ORVELTA_LOG_LEVEL"));
  return install(std::move(appenders), level);
}

}  // namespace orvelta::logging
