// orvelta-network-vuzovur: one check-and-repair pass over the installed paths.
// --help and --version answer and do nothing else; any other argument is
// refused before anything is touched.
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "command_line.h"
#include "installed_paths.h"
#include "pass.h"
#include "real_system.h"

// The C++ runtime's default handler for an uncaught exception demangles the
// exception's type name, which links a 40 KiB demangler into every start of
// this static binary. The pass catches what it can throw; this stays a plain,
// reported abort.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
  static constexpr char kMessage[] = "orvelta-network-vuzovur: terminate called\n";
  // Nothing is left to tell if this write fails; _FORTIFY_SOURCE wants the
  // result taken all the same.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  std::abort();
}
}  // namespace __gnu_cxx

int main(int argc, char** argv) {
  if (const int status = orvelta::start_without_arguments(argc, argv, &orvelta::program_help);
      status != orvelta::kGoOn)
    return status;
  orvelta::RealSystem system;
  try {
    return orvelta::run_pass(system, orvelta::installed_paths());
  } catch (const std::exception& error) {
    // Out of memory, in practice: still a fatal stop with its status, not an abort.
    system.write_stderr("unexpected failure: ");
    system.write_stderr(error.what());
    system.write_stderr("\n");
    return orvelta::kExitFatal;
  }
}
