// Produces bench/RESULTS.md's `logging_bench` rows (BM_FormatLine,
// BM_FileAppender, BM_LoggerRecord): one log record formatted alone, through
// the file appender, and through the installed logger with both outputs
// (standard output sent to /dev/null while it runs).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "logging.h"

namespace {

using namespace orvelta::logging;

constexpr std::string_view kMessage =
    "Will attempt to detect a connected network interface for 30 seconds";

// Owns a scratch directory for one benchmark. An empty path means none was created, and the
// destructor then removes nothing.
struct TempDir {
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "logging_bench.XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable string.
    if (::mkdtemp(pattern.data()) != nullptr)
      path = pattern;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    if (!path.empty())
      std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

void BM_FormatLine(benchmark::State& state) {
  // The time is built once, so reading the clock is not part of the figure.
  const WallTime time{1715931667, 318512047, 7200};
  const Record record{Level::Info, kTarget, kMessage};
  for (auto _ : state) {
    benchmark::DoNotOptimize(format_line(time, record));
  }
}
BENCHMARK(BM_FormatLine);

void BM_FileAppender(benchmark::State& state) {
  // Declared before the appender, so it is destroyed after it and the directory outlives the
  // appender.
  TempDir dir;
  FileAppenderSettings settings;
  settings.path = dir.path + "/bench.log";
  FileAppenderResult file = make_file_appender(std::move(settings));
  if (file.appender == nullptr) {
    state.SkipWithError("cannot make the log file");
    return;
  }
  const Record record{Level::Info, kTarget, kMessage};
  for (auto _ : state) {
    benchmark::DoNotOptimize(file.appender->append(record));
  }
  state.SetItemsProcessed(state.iterations());
}
// The fixed count makes a run append 100000 records, whatever the speed of the machine.
BENCHMARK(BM_FileAppender)->Iterations(100000)->Unit(benchmark::kMicrosecond);

// Both outputs, as the program runs them.
void BM_LoggerRecord(benchmark::State& state) {
  TempDir dir;
  // Keeps a duplicate of standard output, on the lowest free descriptor, to restore after the
  // loop.
  const int saved_stdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
  uninstall_for_testing();
  (void)setup(dir.path, "bench.log");
  for (auto _ : state) {
    info(kMessage);
  }
  // The logger goes first, while standard output is still /dev/null and the directory still
  // exists.
  uninstall_for_testing();
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerRecord)->Iterations(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
