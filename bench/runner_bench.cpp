// Produces bench/RESULTS.md's `runner_bench` rows: what the command runner
// adds to starting a tool, each form against the bare platform calls it
// cannot avoid. The tool is `true` from PATH; its own start
// dominates every figure, so read the differences.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "process.h"

extern char** environ;

namespace {

char kTrue[] = "true";

// posix_spawnp and waitpid, nothing else: the floor of the status form.
void BM_BareSpawnWait(benchmark::State& state) {
  char* argv[] = {kTrue, nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (::posix_spawnp(&pid, kTrue, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start true");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_BareSpawnWait)->Unit(benchmark::kMicrosecond);

void BM_RunStatus(benchmark::State& state) {
  const std::vector<std::string> args;
  for (auto _ : state) {
    const orvelta::CommandOutcome outcome = orvelta::run_status("true", args);
    if (!outcome.success()) {
      state.SkipWithError("true did not succeed");
      break;
    }
  }
}
BENCHMARK(BM_RunStatus)->Unit(benchmark::kMicrosecond);

// Two pipes as the child's output streams, /dev/null as its input, both
// pipes read to their end, then waitpid: the floor of the capture form.
void BM_BareSpawnCapture(benchmark::State& state) {
  char* argv[] = {kTrue, nullptr};
  for (auto _ : state) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe2 failed");
      break;
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, null, STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    const int started = ::posix_spawnp(&pid, kTrue, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(null);
    ::close(out[1]);
    ::close(err[1]);
    if (started != 0) {
      ::close(out[0]);
      ::close(err[0]);
      state.SkipWithError("cannot start true");
      break;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0 && ::poll(fds, 2, -1) > 0) {
      for (pollfd& fd : fds) {
        if (fd.fd < 0 || fd.revents == 0)
          continue;
        if (::read(fd.fd, buffer, sizeof buffer) <= 0) {
          ::close(fd.fd);
          fd.fd = -1;
          --open_count;
        }
      }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_BareSpawnCapture)->Unit(benchmark::kMicrosecond);

void BM_RunCapture(benchmark::State& state) {
  const std::vector<std::string> args;
  for (auto _ : state) {
    const orvelta::CapturedOutput captured = orvelta::run_capture("true", args);
    if (!captured.outcome.success()) {
      state.SkipWithError("true did not succeed");
      break;
    }
  }
}
BENCHMARK(BM_RunCapture)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
