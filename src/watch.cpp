// orvelta-network-vuzovur-watch: starts a pass the moment the box loses its
// last connected interface, instead of at the timer's next turn. It runs
// until stopped; --help and --version answer and do nothing else, and any
// other argument is refused before anything is touched.
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "command_line.h"
#include "link_watch.h"
#include "paths.h"
#include "sys_util.h"
#include "watch_system.h"

int main(int argc, char** argv) {
  if (const int status = orvelta::start_without_arguments(argc, argv, &orvelta::watcher_help);
      status != orvelta::kGoOn)
    return status;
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
