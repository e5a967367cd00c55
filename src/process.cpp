#include "process.h"

#include <cerrno>

namespace orvelta {
// Placeholder until the runner lands.
CommandOutcome outcome_from_wait_status(int) { return {}; }
CommandOutcome run_status(const std::string&, const std::vector<std::string>&) {
  return {CommandOutcome::Kind::SystemError, ENOSYS, 0, 0};
}
CapturedOutput run_capture(const std::string&, const std::vector<std::string>&) {
  return {{CommandOutcome::Kind::SystemError, ENOSYS, 0, 0}, 0, {}, {}};
}
}  // namespace orvelta
