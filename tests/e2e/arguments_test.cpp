// The command line: help, version and anything else are answered in plain lines, before the
// terminal is touched.
#include <algorithm>

#include "harness.h"

namespace e2e {
namespace {

TEST(ArgumentsEndToEnd, AreAnsweredInPlainLinesWithoutTouchingTheTerminal) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string outputStart;  // standard output, its first and last text (CR LF from the terminal)
    std::string outputEnd;
    std::string error;  // standard error, exactly
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, "vyrapp " VYRAPP_VERSION, "\r\n", ""},
      {{"--help"},
       0,
       "usage: vyrapp [--help | --version | --read FILE... | --spool DIR [OPTION...]]\r\n",
       "docs/vyrapp.1\r\n",
       ""},
      {{"foo"}, 200, "", "", "vyrapp: unknown argument: foo\nTry 'vyrapp --help'.\n"},
      {{"-h"}, 200, "", "", "vyrapp: unknown argument: -h\nTry 'vyrapp --help'.\n"},
      {{"--version", "x"}, 200, "", "", "vyrapp: unknown argument: x\nTry 'vyrapp --help'.\n"},
      {{""}, 200, "", "", "vyrapp: unknown argument: \nTry 'vyrapp --help'.\n"},
      {{"--spool"}, 200, "", "", "vyrapp: --spool needs a folder\nTry 'vyrapp --help'.\n"},
      {{"--spool", ".", "x"}, 200, "", "", "vyrapp: unknown argument: x\nTry 'vyrapp --help'.\n"},
      {{"--spool", ".", "--help"},
       200,
       "",
       "",
       "vyrapp: unknown argument: --help\nTry 'vyrapp --help'.\n"},
      {{"--idle-limit", "60"},
       200,
       "",
       "",
       "vyrapp: --idle-limit needs --spool\nTry 'vyrapp --help'.\n"},
      {{"--spool", ".", "--max-sessions", "-1"},
       200,
       "",
       "",
       "vyrapp: --max-sessions takes a number, not -1\nTry 'vyrapp --help'.\n"},
      {{"--spool", ".", "--time-limit"},
       200,
       "",
       "",
       "vyrapp: --time-limit needs a number of seconds\nTry 'vyrapp --help'.\n"},
      {{"--read"}, 200, "", "", "vyrapp: --read needs a file\nTry 'vyrapp --help'.\n"},
      // A spool that cannot take new files is refused before the terminal is touched.
      {{"--spool", "/nonexistent"},
       202,
       "",
       "",
       "vyrapp: cannot save applications in /nonexistent: No such file or directory\n"},
      {{"--spool", "/dev/null"},
       202,
       "",
       "",
       "vyrapp: cannot save applications in /dev/null: Not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    Terminal t;
    Options options;
    options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
    options.captureStderr = true;
    ASSERT_TRUE(t.Start(options));
    EXPECT_EQ(t.WaitExit(), c.status);
    const std::string output = t.Output();
    EXPECT_TRUE(output.starts_with(c.outputStart) && output.ends_with(c.outputEnd)) << output;
    EXPECT_EQ(c.outputStart.empty(), output.empty()) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\x1b'), 0) << output;
    EXPECT_EQ(t.Stderr(), c.error);
    EXPECT_EQ(t.Count().paletteQueries + t.Count().attributeQueries, 0u);
    EXPECT_FALSE(t.LeftAltScreen().has_value());
    t.ExpectRestored();
  }
}

// Started without the terminal as its session's own (setsid, the terminal of another session on
// its standard input and output), where Ctrl-C and window changes would never arrive, the
// program refuses at once and touches nothing.
TEST(ArgumentsEndToEnd, ATerminalOfAnotherSessionIsRefused) {
  Terminal t;
  Options options;
  options.argv.insert(options.argv.begin(), {"/usr/bin/setsid", "-w"});
  options.captureStderr = true;
  ASSERT_TRUE(t.Start(options));
  EXPECT_EQ(t.WaitExit(), 201);
  EXPECT_NE(t.Stderr().find("the terminal is another session's"), std::string::npos) << t.Stderr();
  EXPECT_EQ(t.Output().find('\x1b'), std::string::npos) << "nothing sent to the terminal";
  t.ExpectRestored();
}

}  // namespace
}  // namespace e2e
