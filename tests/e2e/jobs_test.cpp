// Job control as a shell user meets it: the program run from an interactive bash on the
// terminal, stopped, continued in the background, brought back, started with `&`, and started
// under `timeout` in a process group that no shell can bring to the foreground.
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// An interactive bash with job control leading the terminal's session, its prompt "$ ".
testing::AssertionResult StartShell(Terminal& t) {
  Options options;
  options.argv = {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"};
  options.env = {"PS1=$ ", "PS2=> "};
  if (auto started = t.Start(options); !started) return started;
  return t.WaitFor([&] { return t.RowText(1).starts_with("$ "); });
}

bool ScreenHas(const Terminal& t, std::string_view text) {
  for (int row = 1; row <= 25; ++row) {
    if (t.RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

// How many times the text stands on the screen, row by row.
int TimesShown(const Terminal& t, std::string_view text) {
  int count = 0;
  for (int row = 1; row <= 25; ++row) {
    if (t.RowText(row).find(text) != std::string::npos) ++count;
  }
  return count;
}

void Type(Terminal& t, const std::string& line) { t.Send(line + "\r"); }

// The shell's prompt where the cursor stands: the shell has the terminal again.
testing::AssertionResult WaitPrompt(Terminal& t) {
  return t.WaitFor([&] {
    return !t.AltScreen() && t.CursorColumn() == 3 && t.RowText(t.CursorRow()).starts_with("$ ");
  });
}

// The program ended, the shell tells its status.
testing::AssertionResult EndsWithStatus(Terminal& t, int status) {
  if (auto prompt = WaitPrompt(t); !prompt) return prompt;
  Type(t, "echo status=$?");
  const std::string said = "status=" + std::to_string(status);
  return t.WaitFor([&] { return ScreenHas(t, said); });
}

// Stopped with Ctrl-Z in a half-filled form, then continued in any order before `fg`: the form
// comes back with what was typed, and the program goes on. In a job of more than the program
// (a subshell), Ctrl-Z stops the rest at once, and the shell may take the terminal back before
// the program has handed it back.
TEST(JobsEndToEnd, StoppedAndContinuedInAnyOrderKeepsTheForm) {
  const std::string program = VYRAPP_PATH;
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {program, {"bg", "fg"}},
      {"cd . && " + program, {"kill -CONT %1", "fg"}},
      {program, {"bg", "kill -CONT %1", "bg", "fg"}},
  };
  for (const auto& [line, order] : cases) {
    SCOPED_TRACE(line + ": " + order.front() + ", " + std::to_string(order.size()) + " commands");
    Terminal t;
    ASSERT_TRUE(StartShell(t));
    Type(t, line);
    ASSERT_TRUE(t.ReachMenu());
    ASSERT_TRUE(t.OpenForm(1));
    t.Send("kept");
    ASSERT_TRUE(t.WaitFor([&] { return ScreenHas(t, "kept"); }));
    t.Send("\x1a");
    ASSERT_TRUE(t.WaitFor([&] { return !t.AltScreen() && ScreenHas(t, "Stopped"); }));
    for (const std::string& command : order) {
      t.Pause(milliseconds{300});
      Type(t, command);
    }
    ASSERT_TRUE(t.WaitFor([&] { return t.AltScreen() && ScreenHas(t, "kept"); }))
        << "the form again, its answer kept";
    t.Send(" too");
    ASSERT_TRUE(t.WaitFor([&] { return ScreenHas(t, "kept too"); }));
    t.Send(std::string(32, '\r'));
    ASSERT_TRUE(t.WaitForSaveQuestion());
    t.Send("y");
    ASSERT_TRUE(t.WaitForCursor(40, 15));  // the closing words: saved
    t.Send(" ");
    ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown(); }));
    t.Send(kEsc);
    EXPECT_TRUE(EndsWithStatus(t, 0));
    std::ifstream saved(t.Dir() + "/ANSI.APP", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(saved), {}};
    EXPECT_NE(text.find("kept too"), std::string::npos) << text;
  }
}

// Started in the background, the program changes nothing on the terminal until `fg` brings it
// to the foreground, then starts as it would have there. So does a shell job whose group is led
// by a shell without job control (`sh -c` that does not exec the program).
TEST(JobsEndToEnd, StartedInTheBackgroundWaitsForFg) {
  const std::string program = VYRAPP_PATH;
  for (const std::string& line : {program + " &", "sh -c '" + program + "; true' &"}) {
    SCOPED_TRACE(line);
    Terminal t;
    ASSERT_TRUE(StartShell(t));
    Type(t, line);
    t.Pause(milliseconds{1500});
    Type(t, "");  // the shell tells of the job's stop before the next prompt
    ASSERT_TRUE(t.WaitFor([&] { return ScreenHas(t, "Stopped"); }));
    EXPECT_EQ(t.Output().find("\x1b[?1049h"), std::string::npos) << "nothing changed meanwhile";
    Type(t, "fg");
    ASSERT_TRUE(t.ReachMenu());
    t.Send(kEsc);
    ASSERT_TRUE(t.WaitFor([&] { return !t.AltScreen(); }));
    EXPECT_TRUE(EndsWithStatus(t, 0));
  }
}

// Under `timeout` in a script, the program's group is one timeout made for itself, which no
// shell will ever bring to the foreground: it says so at once, with the fix, and touches nothing.
TEST(JobsEndToEnd, AGroupNoShellKnowsIsToldAtOnce) {
  Terminal t;
  ASSERT_TRUE(StartShell(t));
  Type(t, "sh -c 'timeout 60 " VYRAPP_PATH "'; echo status=$?");
  ASSERT_TRUE(t.WaitFor([&] { return ScreenHas(t, "status=206"); }, milliseconds{10000}));
  EXPECT_TRUE(ScreenHas(t, "timeout --foreground"));
  EXPECT_EQ(TimesShown(t, "vyrapp:"), 1) << "one line on standard error";
  EXPECT_EQ(t.Output().find("\x1b[?1049h"), std::string::npos) << "nothing sent to the terminal";
  EXPECT_EQ(t.Count().attributeQueries, 0u);
  // timeout --foreground leaves the program in the shell's job: it runs as usual.
  ASSERT_TRUE(WaitPrompt(t));
  Type(t, "sh -c 'timeout --foreground 60 " VYRAPP_PATH "'");
  ASSERT_TRUE(t.ReachMenu());
  t.Send(kEsc);
  ASSERT_TRUE(t.WaitFor([&] { return !t.AltScreen(); }));
  EXPECT_TRUE(EndsWithStatus(t, 0));
}

}  // namespace
}  // namespace e2e
