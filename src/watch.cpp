// orvelta-network-vuzovur-watch: starts a pass the moment the box loses its
// last connected interface, instead of at the timer's next turn. It runs
// until stopped; --help and --version answer and do nothing else, and any
// other argument is refused before anything is touched.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "command_line.h"
#include "link_watch.h"
#include "paths.h"
#include "sys_util.h"
#include "watch_system.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    const orvelta::CommandLine line = orvelta::parse_command_line(argc, argv, 0);
    return orvelta::answer_command_line(line, orvelta::watcher_help());
  }
  // A parent that ignores SIGCHLD passes that on through exec, and then
  // systemctl's end would never be reported.
  (void)::signal(SIGCHLD, SIG_DFL);
  // A journal that went away must fail a write with EPIPE, not end the watcher.
  (void)::signal(SIGPIPE, SIG_IGN);
  try {
    orvelta::RealWatchSystem system(
        orvelta::join_path(orvelta::kDataDirectory, orvelta::kLockFileName),
        orvelta::kNetClassDirectory,
        orvelta::join_path(orvelta::kMetricsDirectory, orvelta::kWatchMetricsFileName));
    return orvelta::run_watch(system);
  } catch (const std::exception& error) {  // out of memory, in practice
    (void)std::fprintf(stderr, "orvelta-network-vuzovur-watch: %s\n", error.what());
    return orvelta::kExitWatchFailed;
  }
}
