/* The timer of bench/process.sh and bench/links.sh (their time figures in
   bench/RESULTS.md).
   interleave RUNS WARMUP 'COMMAND A' 'COMMAND B' ...: runs the commands in
   turn, RUNS rounds after WARMUP rounds that are not counted, each round
   starting with the next command so that no command always goes first.
   Every run is timed from just before posix_spawn to just after wait4, and
   its CPU time (user + system) is the kernel's account of the child.
   Prints one line per command, "wall_median cpu_median wall_p10 wall_p90"
   in microseconds, then one line per command after the first with the
   medians of the per-round ratios first/that: "wall_ratio cpu_ratio".
   Commands are split at blanks and started without a shell; their standard
   output and error go to /dev/null. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxCommands = 8, kMaxArgs = 32 };

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

static double quantile(double* values, int n, double q) {
  qsort(values, (size_t)n, sizeof *values, compare);
  return values[(int)(q * (n - 1) + 0.5)];
}

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

int main(int argc, char** argv) {
  if (argc < 4 || argc - 3 > kMaxCommands) {
    fputs("usage: interleave RUNS WARMUP 'COMMAND' ...\n", stderr);
    return 2;
  }
  const int runs = atoi(argv[1]);
  const int warmup = atoi(argv[2]);
  const int n = argc - 3;
  if (runs < 1 || warmup < 0)
    return 2;

  char* args[kMaxCommands][kMaxArgs + 1];
  for (int c = 0; c < n; ++c) {
    int k = 0;
    for (char* word = strtok(argv[3 + c], " "); word != NULL && k < kMaxArgs;
         word = strtok(NULL, " ")) {
      args[c][k++] = word;
    }
    args[c][k] = NULL;
    if (k == 0)
      return 2;
  }

  double* wall[kMaxCommands];
  double* cpu[kMaxCommands];
  for (int c = 0; c < n; ++c) {
    wall[c] = calloc((size_t)runs, sizeof(double));
    cpu[c] = calloc((size_t)runs, sizeof(double));
    if (wall[c] == NULL || cpu[c] == NULL)
      return 1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  for (int round = 0; round < warmup + runs; ++round) {
    for (int j = 0; j < n; ++j) {
      const int c = (round + j) % n;
      pid_t pid;
      struct rusage usage;
      int status;
      const double start = now_us();
      if (posix_spawn(&pid, args[c][0], &actions, NULL, args[c], environ) != 0) {
        fprintf(stderr, "interleave: cannot start %s\n", args[c][0]);
        return 1;
      }
      if (wait4(pid, &status, 0, &usage) != pid)
        return 1;
      const double end = now_us();
      if (round < warmup)
        continue;
      wall[c][round - warmup] = end - start;
      cpu[c][round - warmup] = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                               (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }
  }

  double* ratio_wall = calloc((size_t)runs, sizeof(double));
  double* ratio_cpu = calloc((size_t)runs, sizeof(double));
  double* scratch = calloc((size_t)runs, sizeof(double));
  if (ratio_wall == NULL || ratio_cpu == NULL || scratch == NULL)
    return 1;
  for (int c = 1; c < n; ++c) {
    for (int i = 0; i < runs; ++i) {
      ratio_wall[i] = wall[0][i] / wall[c][i];
      ratio_cpu[i] = cpu[c][i] > 0 ? cpu[0][i] / cpu[c][i] : 0;
    }
    printf("ratio %d %.4f %.4f\n", c, quantile(ratio_wall, runs, 0.5),
           quantile(ratio_cpu, runs, 0.5));
  }
  for (int c = 0; c < n; ++c) {
    memcpy(scratch, cpu[c], (size_t)runs * sizeof(double));
    const double cpu_median = quantile(scratch, runs, 0.5);
    printf("time %d %.1f %.1f %.1f %.1f\n", c, quantile(wall[c], runs, 0.5), cpu_median,
           quantile(wall[c], runs, 0.1), quantile(wall[c], runs, 0.9));
  }
  return 0;
}
