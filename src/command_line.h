// The command lines of the program, its checker and its link watcher. A pass
// and the watcher take no argument and the checker one optional FILE; all
// answer --help and --version and then do nothing else, and refuse anything they do not know,
// so that a stray argument can never start a pass that reloads drivers or
// reboots the machine.
#pragma once

#include <signal.h>

#include <string>
#include <string_view>

namespace orvelta {

enum class Request {
  Run,         // a pass, or the checker's check
  Help,        // --help: print the usage, touch nothing
  Version,     // --version: print the version, touch nothing
  Unexpected,  // an argument it does not take: say so, touch nothing
};

struct CommandLine {
  Request request = Request::Run;
  std::string file;        // the checker's FILE, when one was given
  std::string unexpected;  // the first argument it does not take
};

// `max_files` is how many FILE operands the command takes (0 or 1); "--"
// ends the options, so a FILE may begin with "-" after it.
CommandLine parse_command_line(int argc, const char* const* argv, int max_files);

inline constexpr int kExitUsage = 2;

struct CommandHelp {
  std::string_view program;  // its name, as in "orvelta-network-vuzovur"
  std::string_view usage;    // the whole --help text
  std::string_view takes;    // what it takes, as in "it takes none"
};

// Answers every request but Run: the usage or "<program> <version>" on
// standard output (status 0), or one line on standard error naming the
// unexpected argument (status 2). A text that cannot be written also gives 2.
int answer_command_line(const CommandLine& line, const CommandHelp& help);

// "<program>: unexpected argument '<argument>' (<takes>; see --help)"
std::string unexpected_argument_line(const CommandHelp& help, std::string_view argument);

// The texts of the three commands.
CommandHelp program_help();
CommandHelp checker_help();
CommandHelp watcher_help();

// The start of a pass and of the watcher, which take no argument. Any
// argument is answered or refused (answer_command_line), and that is the
// exit status. With none, the program goes on (kGoOn) with SIGCHLD at its
// default, since a parent that ignores it passes that on through exec and
// then the kernel reaps the children itself: no command could be waited for;
// and SIGPIPE ignored, so that a write to a closed pipe or journal fails with
// EPIPE instead of ending the program. Inline: a pass runs it at every start.
inline constexpr int kGoOn = -1;
inline int start_without_arguments(int argc, const char* const* argv, CommandHelp (*help)()) {
  if (argc > 1)
    return answer_command_line(parse_command_line(argc, argv, 0), help());
  (void)::signal(SIGCHLD, SIG_DFL);
  (void)::signal(SIGPIPE, SIG_IGN);
  return kGoOn;
}

}  // namespace orvelta
