// The parts of the services that need no platform: splitting a command line
// and building one.
#include <gtest/gtest.h>

#include <vector>

#include "common/services.h"

namespace sv {
namespace {

std::vector<std::string> AllParameters(const std::string& line) {
  CommandLineParameters parameters(line);
  std::vector<std::string> all;
  // The longest expected list has five entries, so eight reads go at least three past the end of
  // every case, where Next() must keep answering "".
  for (int i = 0; i < 8; ++i) all.push_back(parameters.Next());
  return all;
}

TEST(CommandLineParameters, SplitsAtBlanksAndQuotes) {
  struct Case {
    const char* line;
    // The program's own name is left out, even when quoted with blanks inside. A quote counts only
    // at a parameter's start: "b c"d gives b c and then d, while say"hi"there stays whole. A tab
    // does not split.
    std::vector<std::string> expected;  // then "" for ever
  } cases[] = {
      {"launcher.exe", {}},
      {"\"C:\\Games\\Diablo II\\ra300z\\launcher.exe\"", {}},
      {"\"C:\\Diablo II\\launcher.exe\" -w", {"-w"}},
      {"launcher.exe  a \"b c\"d \"\" e", {"a", "b c", "d", "", "e"}},
      {"launcher.exe -w\t-ns", {"-w\t-ns"}},
      {"launcher.exe say\"hi\"there", {"say\"hi\"there"}},
      {"launcher.exe \"unclosed quote", {"unclosed quote"}},
      {"launcher.exe    ", {}},
      {"launcher.exe -direct -txt", {"-direct", "-txt"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = AllParameters(c.line);
    std::vector<std::string> expected = c.expected;
    // Pads with "" to the eight reads, since EXPECT_EQ on vectors compares lengths too.
    expected.resize(8);
    EXPECT_EQ(expected, got) << c.line;
  }
}

TEST(ChildProcessCommandLine, QuotesTheProgramAndAddsArgumentsAsGiven) {
  EXPECT_EQ("\"..\\game.exe\" -direct -txt -w",
            ChildProcess::BuildCommandLine("..\\game.exe", "-direct -txt -w"));
  // Without arguments no blank trails the closing quote.
  EXPECT_EQ("\"..\\game.exe\"", ChildProcess::BuildCommandLine("..\\game.exe", ""));
  // A program already in quotes is not quoted twice.
  EXPECT_EQ("\"C:\\D2\\game.exe\" x", ChildProcess::BuildCommandLine("\"C:\\D2\\game.exe\"", "x"));
  EXPECT_EQ("\"\"", ChildProcess::BuildCommandLine("", ""));
}

}  // namespace
}  // namespace sv
