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
      {{"--help"}, 0, "usage: vyrapp [--help | --version]\r\n", "docs/vyrapp.1\r\n", ""},
      {{"foo"}, 2, "", "", "vyrapp: unknown argument: foo\nTry 'vyrapp --help'.\n"},
      {{"-h"}, 2, "", "", "vyrapp: unknown argument: -h\nTry 'vyrapp --help'.\n"},
      {{"--version", "x"}, 2, "", "", "vyrapp: unknown argument: x\nTry 'vyrapp --help'.\n"},
      {{""}, 2, "", "", "vyrapp: unknown argument: \nTry 'vyrapp --help'.\n"},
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

}  // namespace
}  // namespace e2e
