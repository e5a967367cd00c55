// The whole set of installed paths as the pass takes them: main() runs the
// pass with these, and so do the tests and benchmarks of an installed pass.
#pragma once

#include "pass.h"
#include "paths.h"

namespace orvelta {

inline Paths installed_paths() {
  return {kConfigPath,   kLogDirectory,     kLogFileName,     kDataDirectory,    kCounterFileName,
          kLockFileName, kMetricsDirectory, kMetricsFileName, kNetClassDirectory};
}

}  // namespace orvelta
