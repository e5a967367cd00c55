#include "main.h"

namespace orvelta {
// Placeholder until the pass lands.
std::uint8_t parse_reboot_counter(std::string_view) { return 0; }
std::uint8_t read_reboot_counter(System&) { return 0; }
RebootResult reboot_step(System&, bool, std::uint8_t) { return {}; }
void reset_reboot_counter(System&) {}
void restart_services(CommandRunner&) {}
int run_pass(System&) { return kExitOk; }
int program_main() { return kExitOk; }
}  // namespace orvelta
