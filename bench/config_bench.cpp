// Produces bench/RESULTS.md's `config_bench` rows (BM_TypicalFromFile, BM_LargeFromFile):
// the configuration reader on a typical small file, and on a 10 MiB file
// whose extra key holds a large nested value that is only checked.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <benchmark/benchmark.h>

#include "config.h"

namespace {

constexpr std::string_view kTypical =
    "{\n"
    "  \"reboottries\": 3,\n"
    "  \"reloadtries\": 5,\n"
    "  \"initialwaittries\": 10,\n"
    "  \"sleeptime\": 1000,\n"
    "  \"reboot\": true\n"
    "}\n";

// A file of about `size` bytes: the five keys after an extra key whose value
// is an array of records with every kind of JSON value, nested a few levels.
std::string large_config(std::size_t size) {
  std::string text = "{\n  \"comment\": [\n";
  for (int i = 0; text.size() < size; ++i) {
    if (i > 0) {
      text += ",\n";
    }
    const std::string n = std::to_string(i);
    text += "    {\"name\": \"interface-" + n + "\", \"index\": " + n +
            ", \"mtu\": 1500, \"up\": true, \"down\": false, \"note\": null,\n"
            "     \"addresses\": [{\"ip\": \"10.0." +
            n + "\", \"prefix\": 24}, {\"ip\": \"fe80::" + n +
            "\", \"prefix\": 64}],\n"
            "     \"weight\": -12.5e-3, \"text\": \"tab\\there \\\"quoted\\\" \\u00e9\",\n"
            "     \"nested\": [[1, 2, [3, [4, {\"deep\": [[[[[]]]]], \"more\": {}}]]]]}";
  }
  text += "\n  ],\n";
  text += std::string(kTypical.substr(2));
  return text;
}

const std::string& large() {
  static const std::string text = large_config(10 * 1024 * 1024);
  return text;
}

// A real temporary file holding `bytes`, removed at exit.
const std::string& large_file() {
  static const std::string path = [] {
    char pattern[] = "/tmp/config_bench.XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
      std::perror("mkstemp");
      std::exit(1);
    }
    const std::string& bytes = large();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        std::perror("write");
        std::exit(1);
      }
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    static const std::string name = pattern;
    std::atexit([] { unlink(name.c_str()); });
    return name;
  }();
  return path;
}

void check(benchmark::State& state, const orvelta::ConfigResult& result) {
  if (!std::holds_alternative<orvelta::Config>(result)) {
    state.SkipWithError(
        orvelta::describe_config_error(std::get<orvelta::ConfigError>(result)).c_str());
  }
}

void BM_TypicalFromFile(benchmark::State& state) {
  const int fd = memfd_create("config", MFD_CLOEXEC);
  if (fd < 0 ||
      write(fd, kTypical.data(), kTypical.size()) != static_cast<ssize_t>(kTypical.size())) {
    state.SkipWithError("memfd");
    return;
  }
  for (auto _ : state) {
    // read_config closes its descriptor, so each pass gets a fresh one.
    const int copy = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    auto result = orvelta::read_config(orvelta::Fd(copy));
    benchmark::DoNotOptimize(result);
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTypical.size()));
}
BENCHMARK(BM_TypicalFromFile);

void BM_LargeFromFile(benchmark::State& state) {
  const std::string& path = large_file();
  check(state, orvelta::read_config(orvelta::Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))));
  for (auto _ : state) {
    auto result = orvelta::read_config(orvelta::Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)));
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * large().size()));
}
BENCHMARK(BM_LargeFromFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
