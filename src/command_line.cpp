/*
 * Sorts a command's arguments into one of four requests and answers those that are not a run.
 * parse_command_line only classifies and prints nothing; answer_command_line does the writing and
 * gives the exit status, taking the name, usage and operand wording from a CommandHelp. A caller
 * carries out Request::Run itself and passes the rest on. The usage texts are string literals, so
 * the views a CommandHelp holds stay valid as long as the process runs.
 */
#include "command_line.h"

#include <unistd.h>

#include "sys_util.h"
#include "version.h"

namespace orvelta {

namespace {

// A test searches this text for the names in kModules, in that order, right after "reload the
// drivers " and closed by a comma. Line breaks inside the list do not matter to it.
constexpr std::string_view kProgramUsage =
    "usage: orvelta-network-vuzovur [--help | --version]\n"
    "\n"
    "One pass, run as root by its systemd timer: read the configuration\n"
    "/etc/orvelta-network-vuzovur.conf, wait for a connected network interface,\n"
    "and when none comes, repair: reload the drivers alx, e1000e, r8125 and\n"
    "iwlmvm, restart orvelta-vpn-client once the link is back, and as a last\n"
    "resort reboot, no more often in a row than configured (the count is kept in\n"
    "/var/lib/orvelta-network-checker/reboots). Logs go to standard output and\n"
    "/var/log/orvelta-network-checker/orvelta-network-vuzovur.log.\n"
    "\n"
    "It takes no arguments: with any other than these two it does nothing.\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Check a configuration first: orvelta-network-vuzovur-checkconf [FILE]\n"
    "More: man orvelta-network-vuzovur\n";

// The exit statuses are written out by hand: 0, 1 and 3 are constants in checkconf.cpp and 2 is
// kExitUsage, so a change there needs one here.
constexpr std::string_view kCheckerUsage =
    "usage: orvelta-network-vuzovur-checkconf [--help | --version | [--] FILE]\n"
    "\n"
    "Checks a configuration file as orvelta-network-vuzovur would read it\n"
    "(default /etc/orvelta-network-vuzovur.conf). Prints OK and the values and\n"
    "exits 0, or says what is wrong and exits 1; exits 2 on a bad command line\n"
    "and 3 when it could not check (out of memory, its report not written).\n"
    "\n"
    "For a valid file it says what a pass will see on this box: the interfaces\n"
    "that count as connected now (up, not loopback, any address, an IPv6\n"
    "link-local one too, no vpn_orvelta in the name; the carrier is not looked\n"
    "at), those no driver reload takes down (a bridge such as docker0, a tunnel:\n"
    "while one is connected no repair ever starts), and per adapter of the\n"
    "reloaded drivers what configures it again after a reload and whether a\n"
    "pulled cable is seen (a stack that keeps an address hides it; the line\n"
    "names the setting that makes it seen). For that it reads the kernel's\n"
    "interface list, /sys, systemd-networkd's and NetworkManager's state under\n"
    "/run and their profiles, /etc/network/interfaces with what it sources,\n"
    "and /etc/default/ifplugd (regular files of at most 1 MiB, never /proc or\n"
    "/sys); what it cannot read it names, and says \"unknown\" rather than\n"
    "guess. It changes nothing.\n"
    "More: man orvelta-network-vuzovur-checkconf\n";

// Tests look for the first line, the enable command and the systemctl start command as unbroken
// strings, so rewrapping must not split them.
constexpr std::string_view kWatcherUsage =
    "usage: orvelta-network-vuzovur-watch [--help | --version]\n"
    "\n"
    "Watches the kernel's link and address changes (rtnetlink) and, the moment\n"
    "the box loses its last connected network interface, starts one pass:\n"
    "systemctl start --no-block orvelta-network-vuzovur.service. One start per\n"
    "loss, none while a pass runs or while the network stays down (the timer's\n"
    "passes repeat the repair). A start that fails or hangs (killed after\n"
    "30 s) is tried again while no interface is connected. It sleeps in the\n"
    "kernel between changes and runs until SIGTERM or SIGINT; SIGHUP makes it\n"
    "look again. It runs as its own service, shipped disabled and enabled\n"
    "with the timer; to start it now:\n"
    "  systemctl enable --now orvelta-network-vuzovur-watch.service\n"
    "\n"
    "It takes no arguments: with any other than these two it does nothing.\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "More: man orvelta-network-vuzovur-watch\n";

}  // namespace

CommandHelp watcher_help() {
  return {"orvelta-network-vuzovur-watch", kWatcherUsage, "it takes none"};
}

CommandHelp program_help() {
  return {"orvelta-network-vuzovur", kProgramUsage, "it takes none"};
}

CommandHelp checker_help() {
  return {"orvelta-network-vuzovur-checkconf", kCheckerUsage, "it takes one FILE at most"};
}

// Whole-line forms are settled first, then the arguments are scanned left to right up to the first
// one refused. With a limit of 0 the result is Run only when there are no arguments.
CommandLine parse_command_line(int argc, const char* const* argv, int max_files) {
  CommandLine line;
  if (argc == 2) {
    const std::string_view only = argv[1];
    if (only == "--help") {
      line.request = Request::Help;
      return line;
    }
    if (only == "--version") {
      line.request = Request::Version;
      return line;
    }
  }
  // --help or --version with more after it: what follows is the argument
  // too many ("--help x" names x).
  if (argc > 2) {
    // The scan below would name "--help" itself, as an option it does not know. Only the first
    // position counts: "-- --help" with a limit of 1 gives a FILE called "--help".
    const std::string_view first = argv[1];
    if (first == "--help" || first == "--version") {
      line.request = Request::Unexpected;
      line.unexpected = argv[2];
      return line;
    }
  }
  int files = 0;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Only a command that takes a FILE has "--": the program has nothing it
    // could end, and "--" alone must not start a pass.
    if (max_files > 0 && !options_ended && argument == "--") {
      // Only the first "--" is dropped; a second one is taken as a FILE.
      options_ended = true;
      continue;
    }
    // An option it does not know, or one FILE too many: nothing is guessed.
    const bool option = !options_ended && argument.size() > 1 && argument.front() == '-';
    // A lone "-" and an empty argument are not options, so the count decides. With a limit of 1,
    // "a b" stores a, raises files to 1 and then refuses b, with line.file still holding a.
    if (option || files == max_files) {
      line.request = Request::Unexpected;
      line.unexpected = argument;
      return line;
    }
    line.file = argument;
    ++files;
  }
  // Reached without a FILE too: file then stays empty, and the checker falls back to kConfigPath.
  return line;
}

std::string unexpected_argument_line(const CommandHelp& help, std::string_view argument) {
  std::string text(help.program);
  text += ": unexpected argument '";
  text += argument;
  text += "' (";
  text += help.takes;
  text += "; see --help)\n";
  return text;
}

int answer_command_line(const CommandLine& line, const CommandHelp& help) {
  switch (line.request) {
    case Request::Help:
      return write_all(STDOUT_FILENO, help.usage) == 0 ? 0 : kExitUsage;
    case Request::Version: {
      std::string text(help.program);
      text += ' ';
      text += kVersion;
      text += '\n';
      return write_all(STDOUT_FILENO, text) == 0 ? 0 : kExitUsage;
    }
    case Request::Unexpected:
      (void)write_all(STDERR_FILENO, unexpected_argument_line(help, line.unexpected));
      return kExitUsage;
    case Request::Run:
      break;
  }
  // Run has no answer to write; it gets the error status so that it cannot pass for an answered
  // request.
  return kExitUsage;
}

}  // namespace orvelta
