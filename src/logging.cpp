#include "logging.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "os_error.h"

namespace orvelta::logging {
namespace {

struct Logger {
  std::vector<NamedAppender> appenders;
  bool installed = false;
};

Logger& logger() {
  static Logger instance;
  return instance;
}

Level g_threshold = Level::Off;

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

void append_digits(std::string& out, std::uint64_t value, int width) {
  char buffer[24];
  int length = 0;
  do {
    buffer[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = length; i < width; ++i) out += '0';
  while (length > 0) out += buffer[--length];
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

// Writes all of `text` to `fd`; 0 or errno.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

struct ConsoleAppender : Appender {
  std::string append(const Record& record) override {
    const int err = write_all(STDOUT_FILENO, format_line(local_now(), record));
    return err == 0 ? std::string() : os_error_short(err);
  }
};

}  // namespace

WallTime local_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  WallTime time;
  time.seconds = now.tv_sec;
  time.nanoseconds = static_cast<std::uint32_t>(now.tv_nsec);
  tm local{};
  if (::localtime_r(&now.tv_sec, &local) != nullptr) {
    time.utc_offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
  }
  return time;
}

std::string format_timestamp(const WallTime& time) {
  // The offset is shown to the nearest minute and applied the same way.
  const std::int64_t offset_abs = time.utc_offset_seconds < 0
                                      ? -static_cast<std::int64_t>(time.utc_offset_seconds)
                                      : time.utc_offset_seconds;
  const std::int64_t offset_minutes_abs = (offset_abs + 30) / 60;
  const std::int64_t offset_minutes =
      time.utc_offset_seconds < 0 ? -offset_minutes_abs : offset_minutes_abs;
  const std::int64_t local = time.seconds + offset_minutes * 60;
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
    append_digits(out, static_cast<std::uint64_t>(-year), 4);
  } else {
    if (year > 9999) out += '+';
    append_digits(out, static_cast<std::uint64_t>(year), 4);
  }
  out += '-';
  append_digits(out, month, 2);
  out += '-';
  append_digits(out, day, 2);
  out += 'T';
  append_digits(out, static_cast<std::uint64_t>(second_of_day / 3600), 2);
  out += ':';
  append_digits(out, static_cast<std::uint64_t>(second_of_day / 60 % 60), 2);
  out += ':';
  append_digits(out, static_cast<std::uint64_t>(second_of_day % 60), 2);
  const std::uint32_t nanos = time.nanoseconds;
  if (nanos != 0) {
    out += '.';
    if (nanos % 1000000 == 0) {
      append_digits(out, nanos / 1000000, 3);
    } else if (nanos % 1000 == 0) {
      append_digits(out, nanos / 1000, 6);
    } else {
      append_digits(out, nanos, 9);
    }
  }
  out += offset_minutes < 0 ? '-' : '+';
  append_digits(out, static_cast<std::uint64_t>(offset_minutes_abs / 60), 2);
  out += ':';
  append_digits(out, static_cast<std::uint64_t>(offset_minutes_abs % 60), 2);
  return out;
}

std::string format_line(const WallTime& time, const Record& record) {
  std::string line = format_timestamp(time);
  line += ' ';
  line += level_name(record.level);
  line += ' ';
  line += record.target;
  line += " - ";
  line += record.message;
  line += '\n';
  return line;
}

Level threshold_from_env(const char* value) {
  if (value == nullptr) return Level::Info;
  const std::string_view text(value);
  const auto equals_ignoring_case = [&](std::string_view name) {
    if (text.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != name[i]) return false;
    }
    return true;
  };
  if (equals_ignoring_case("OFF")) return Level::Off;
  if (equals_ignoring_case("ERROR")) return Level::Error;
  if (equals_ignoring_case("WARN")) return Level::Warn;
  if (equals_ignoring_case("INFO")) return Level::Info;
  if (equals_ignoring_case("DEBUG")) return Level::Debug;
  if (equals_ignoring_case("TRACE")) return Level::Trace;
  return Level::Info;
}

Level threshold() {
  return g_threshold;
}

bool install(std::vector<NamedAppender> appenders, Level level) {
  Logger& instance = logger();
  if (instance.installed) return false;
  instance.appenders = std::move(appenders);
  instance.installed = true;
  g_threshold = level;
  return true;
}

void uninstall_for_testing() {
  Logger& instance = logger();
  instance.appenders.clear();
  instance.installed = false;
  g_threshold = Level::Off;
}

void write(Level level, std::string_view message) {
  if (!enabled(level)) return;
  const Record record{level, kTarget, message};
  std::vector<std::string> failures;
  for (auto& [name, appender] : logger().appenders) {
    std::string failure = appender->append(record);
    if (!failure.empty()) failures.push_back(std::move(failure));
  }
  for (const std::string& failure : failures) {
    write_all(STDERR_FILENO, "log: " + failure + "\n");
  }
}

void setup(const std::string& /*directory*/, const std::string& /*file_name*/) {
  std::vector<NamedAppender> appenders;
  appenders.emplace_back("stdout", std::make_unique<ConsoleAppender>());
  install(std::move(appenders), threshold_from_env(std::getenv("ORVELTA_LOG_LEVEL")));
}

}  // namespace orvelta::logging
