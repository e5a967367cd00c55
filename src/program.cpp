#include <unistd.h>

#include <cstdlib>

#include "main.h"

// The C++ runtime's default handler for an uncaught exception demangles the
// exception's type name, which links a 40 KiB demangler into every start of
// this static binary. The pass catches what it can throw; this stays a plain,
// reported abort.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
  static constexpr char kMessage[] = "orvelta-network-vuzovur: terminate called\n";
  (void)::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  std::abort();
}
}  // namespace __gnu_cxx

int main() {
  return orvelta::program_main();
}
