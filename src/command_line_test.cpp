/*
 * Tests the parser, the answers and the start-up step by calling them directly in the test
 * process. A table drives the parser and states the request, the file and the refused argument for
 * each case. The answer tests capture descriptor 1 or 2 and compare the whole text along with the
 * status, and the start-up test compares signal dispositions. The last tests tie the real usage
 * texts to the command forms and to kModules.
 */
#include "command_line.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "drivers.h"
#include "test_util.h"
#include "version.h"

namespace orvelta {
namespace {

// Takes the vector by value, so inserting the program name leaves the table's copy alone. The
// array has no null pointer at its end, unlike the argv of main, so the parser must go by argc.
// The result owns its strings and outlives the vector.
CommandLine parse(std::vector<const char*> arguments, int max_files) {
  arguments.insert(arguments.begin(), "prog");
  return parse_command_line(static_cast<int>(arguments.size()), arguments.data(), max_files);
}

// The table fills these by position, so their order matters. The name also becomes the suffix of
// the test's name, where GoogleTest wants it unique and made of letters, digits or underscores.
struct ParseCase {
  const char* name;
  std::vector<const char*> arguments;
  int max_files;
  Request request;
  std::string file;
  std::string unexpected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

// Nothing is guessed: only the exact forms are taken, and the first argument
// that is not is named.
TEST_P(ParseCommandLineTest, TakesOnlyWhatItKnows) {
  const ParseCase& c = GetParam();
  const CommandLine line = parse(c.arguments, c.max_files);
  EXPECT_EQ(c.request, line.request);
  EXPECT_EQ(c.file, line.file);
  // Compared for accepted lines too, where it must be empty. For the empty argument it is empty as
  // well, so there only the request tells a refusal from a run.
  EXPECT_EQ(c.unexpected, line.unexpected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseCommandLineTest,
    ::testing::Values(
        ParseCase{"PassWithout", {}, 0, Request::Run, "", ""},
        ParseCase{"Help", {"--help"}, 0, Request::Help, "", ""},
        ParseCase{"Version", {"--version"}, 0, Request::Version, "", ""},
        ParseCase{"ShortHelpIsNotTaken", {"-h"}, 0, Request::Unexpected, "", "-h"},
        ParseCase{"AWord", {"now"}, 0, Request::Unexpected, "", "now"},
        ParseCase{"HelpWithMore", {"--help", "x"}, 0, Request::Unexpected, "", "x"},
        ParseCase{"CheckerVersionWithFile", {"--version", "a"}, 1, Request::Unexpected, "", "a"},
        ParseCase{"DoubleDashStartsNoPass", {"--"}, 0, Request::Unexpected, "", "--"},
        ParseCase{"EmptyArgument", {""}, 0, Request::Unexpected, "", ""},
        ParseCase{"CheckerDefault", {}, 1, Request::Run, "", ""},
        ParseCase{"CheckerFile", {"/etc/x.conf"}, 1, Request::Run, "/etc/x.conf", ""},
        ParseCase{"CheckerStdinName", {"-"}, 1, Request::Run, "-", ""},
        ParseCase{"CheckerDashFile", {"--", "-x.conf"}, 1, Request::Run, "-x.conf", ""},
        ParseCase{"CheckerTwoFiles", {"a", "b"}, 1, Request::Unexpected, "a", "b"},
        ParseCase{
            "CheckerUnknownOption", {"--verbose", "a"}, 1, Request::Unexpected, "", "--verbose"},
        ParseCase{"CheckerHelp", {"--help"}, 1, Request::Help, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerCommandLine, WritesTheTextAndTheStatus) {
  // Invented texts, so that rewording a real usage text does not break this test.
  const CommandHelp help{"prog", "usage: prog\n", "it takes none"};
  {
    testing::Capture out(1);
    EXPECT_EQ(0, answer_command_line({Request::Help, "", ""}, help));
    EXPECT_EQ("usage: prog\n", out.text());
  }
  {
    testing::Capture out(1);
    EXPECT_EQ(0, answer_command_line({Request::Version, "", ""}, help));
    EXPECT_EQ("prog " + std::string(kVersion) + "\n", out.text());
  }
  {
    testing::Capture err(2);
    EXPECT_EQ(kExitUsage, answer_command_line({Request::Unexpected, "", "-x"}, help));
    EXPECT_EQ("prog: unexpected argument '-x' (it takes none; see --help)\n", err.text());
  }
}

// An argument is answered and nothing else happens; none leaves the
// signals as a program that waits for its children needs them.
TEST(StartWithoutArguments, AnswersAnArgumentOrSetsTheSignals) {
  // Dispositions belong to the whole process, so both are saved here and put back at the end. In
  // between they are set to the opposite of what a start leaves, so that a change can be seen. The
  // checks are EXPECT, not ASSERT: a failed one does not skip the restoring.
  struct sigaction before[2] = {};
  (void)::sigaction(SIGCHLD, nullptr, &before[0]);
  (void)::sigaction(SIGPIPE, nullptr, &before[1]);
  (void)::signal(SIGCHLD, SIG_IGN);
  (void)::signal(SIGPIPE, SIG_DFL);
  const char* refused[] = {"prog", "-x"};
  {
    testing::Capture err(2);
    EXPECT_EQ(kExitUsage, start_without_arguments(2, refused, &watcher_help));
    EXPECT_EQ(unexpected_argument_line(watcher_help(), "-x"), err.text());
  }
  struct sigaction now {};
  EXPECT_EQ(0, ::sigaction(SIGCHLD, nullptr, &now));
  EXPECT_EQ(SIG_IGN, now.sa_handler) << "an answer changes nothing";

  const char* none[] = {"prog"};
  // With the name alone argc is 1, so no text is asked for and both signals are set.
  EXPECT_EQ(kGoOn, start_without_arguments(1, none, &program_help));
  EXPECT_EQ(0, ::sigaction(SIGCHLD, nullptr, &now));
  EXPECT_EQ(SIG_DFL, now.sa_handler);
  EXPECT_EQ(0, ::sigaction(SIGPIPE, nullptr, &now));
  EXPECT_EQ(SIG_IGN, now.sa_handler);
  (void)::sigaction(SIGCHLD, &before[0], nullptr);
  (void)::sigaction(SIGPIPE, &before[1], nullptr);
}

TEST(AnswerCommandLine, TheProgramsOwnTexts) {
  EXPECT_EQ("orvelta-network-vuzovur: unexpected argument '-h' (it takes none; see --help)\n",
            unexpected_argument_line(program_help(), "-h"));
  EXPECT_EQ(
      "orvelta-network-vuzovur-checkconf: unexpected argument 'b' (it takes one FILE at most; see "
      "--help)\n",
      unexpected_argument_line(checker_help(), "b"));
  EXPECT_EQ(0u, program_help().usage.find("usage: orvelta-network-vuzovur [--help | --version]\n"));
}

// The watcher takes nothing either, and its help says how to turn it on.
TEST(AnswerCommandLine, TheWatchersTexts) {
  EXPECT_EQ("orvelta-network-vuzovur-watch: unexpected argument 'x' (it takes none; see --help)\n",
            unexpected_argument_line(watcher_help(), "x"));
  // The view may outlive the temporary CommandHelp, because it points into a string literal.
  const std::string_view usage = watcher_help().usage;
  EXPECT_EQ(0u, usage.find("usage: orvelta-network-vuzovur-watch [--help | --version]\n"));
  EXPECT_NE(std::string_view::npos,
            usage.find("  systemctl enable --now orvelta-network-vuzovur-watch.service\n"));
  EXPECT_NE(std::string_view::npos,
            usage.find("systemctl start --no-block orvelta-network-vuzovur.service"));
}

// --help names the modules a repair reloads as the program lists them, so
// that a module added to the list cannot be left out of it.
TEST(AnswerCommandLine, TheProgramsHelpNamesEveryDriverModule) {
  std::string modules;
  for (std::size_t i = 0; i < kModules.size(); ++i) {
    // No separator before the first name, " and " before the last, a comma between the others:
    // four modules a, b, c, d give "a, b, c and d", since only i = 3 meets i + 1 == 4.
    if (i > 0)
      modules += i + 1 == kModules.size() ? " and " : ", ";
    modules += kModules[i];
  }
  std::string usage(program_help().usage);
  // The list is wrapped in the usage text, so line feeds become blanks before the search.
  std::replace(usage.begin(), usage.end(), '\n', ' ');
  // The comma after the last name makes the match cover the whole list: a further module named
  // only in the help would fail here too.
  EXPECT_NE(std::string::npos, usage.find("reload the drivers " + modules + ","))
      << "--help does not name " << modules;
}

}  // namespace
}  // namespace orvelta
