// The main menu through a real terminal: its entries and colours, the cursor, the key pairs,
// choosing a form, and every way the program ends from it.
#include <signal.h>

#include "harness.h"

namespace e2e {
namespace {

// Only entry `k` is white on green; the rest are white on black, every cell of each.
testing::AssertionResult OnlyHighlighted(const Terminal& t, int k) {
  for (int entry = 1; entry <= 5; ++entry) {
    const int row = kMenuFirstRow + entry - 1;
    for (int column = kMenuColumn; column < kMenuColumn + 26; ++column) {
      const Cell cell = t.CellAt(column, row);
      if (!cell.Shows(kWhite, entry == k ? kGreen : kBlack)) {
        return testing::AssertionFailure()
               << "entry " << entry << ", column " << column << ": "
               << testing::PrintToString(cell.fg) << " on " << testing::PrintToString(cell.bg)
               << " (only " << k << " highlighted)";
      }
    }
  }
  return testing::AssertionSuccess();
}

// Waits until entry `k` alone is highlighted and the cursor rests after it.
testing::AssertionResult WaitHighlight(Terminal& t, int k) {
  return t.WaitFor(
      [&] { return OnlyHighlighted(t, k) && t.CursorColumn() == 53 && t.CursorRow() == 10 + k; });
}

// Both ways of showing colours: repainted cells, and the terminal's own palette registers.
class MenuColours : public testing::TestWithParam<Replies> {
 protected:
  testing::AssertionResult StartAtMenu(Terminal& t) {
    Options options;
    options.replies = GetParam();
    if (testing::AssertionResult started = t.Start(options); !started) return started;
    return t.ReachMenu();
  }
};

TEST_P(MenuColours, FiveEntriesFirstHighlightedCursorAfterItThenAtTheRowStart) {
  Terminal t;
  ASSERT_TRUE(StartAtMenu(t));
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(t.TextAt(kMenuColumn, 10 + k, 26), kMenuEntries[static_cast<std::size_t>(k - 1)]);
  }
  EXPECT_TRUE(OnlyHighlighted(t, 1));
  EXPECT_EQ(t.CursorColumn(), 53);
  EXPECT_EQ(t.CursorRow(), 11);
  EXPECT_TRUE(t.CursorVisible());
  if (GetParam() == Replies::Palette) {
    EXPECT_GT(t.Count().paletteSets, 0u) << "the fade goes out as palette changes";
  }

  t.Send("x");  // the first key of a pair: the cursor goes to column 1 of the entry's row
  ASSERT_TRUE(t.WaitForCursor(1, 11));
  EXPECT_TRUE(OnlyHighlighted(t, 1));
}

INSTANTIATE_TEST_SUITE_P(Terminals, MenuColours,
                         testing::Values(Replies::AttributesOnly, Replies::Palette),
                         [](const auto& param) {
                           return param.param == Replies::Palette ? "PaletteRegisters" : "Repaint";
                         });

TEST(Menu, ArrowsMoveAndWrapAndKeysComeInPairs) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  const struct {
    std::string_view keys;
    int highlighted;  // afterwards, with the cursor after that entry
  } steps[] = {
      {"xP", 2},                    // a letter, then a plain "P" as the second key: down
      {kUp, 1},                     // an arrow is 0 and its scan code: one whole pair
      {kUp, 5},                     // up from the first wraps to the last
      {kDown, 1},                   // and down from the last to the first
      {"xH", 5},                    // a plain "H" as the second key: up
      {"x\x1b[Bx\x1b[B\x1b[B", 1},  // arrows as second keys do nothing; the last one moves
  };
  for (const auto& step : steps) {
    t.Send(step.keys);
    ASSERT_TRUE(WaitHighlight(t, step.highlighted)) << testing::PrintToString(step.keys);
  }
}

TEST(Menu, EnterOrEscAfterALetterIsIgnoredAndEnterFirstOpensTheForm) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  t.Send("x");
  t.Send(kEsc);   // Esc as a second key: ignored
  t.Send("x\r");  // Enter as a second key: ignored
  t.Send("xP");   // so this pair is read as a pair, and moves down
  ASSERT_TRUE(WaitHighlight(t, 2));
  EXPECT_TRUE(t.Running());

  t.Send(kEnter);  // Enter as a first key opens the highlighted entry's form
  ASSERT_TRUE(t.WaitFor([&] {
    return !t.MenuShown() && t.TextAt(kMenuColumn, 2, 26) == kMenuEntries[1] &&
           t.CellAt(kMenuColumn, 2).fg == kWhite;
  }));
}

TEST_P(MenuColours, EscEndsWithABlankScreenAndTheTerminalRestored) {
  Terminal t;
  ASSERT_TRUE(StartAtMenu(t));
  t.Send(kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
  t.ExpectRestored();
  ASSERT_TRUE(t.LeftAltScreen().has_value()) << "the program never left the alternate screen";
  const Screen& last = *t.LeftAltScreen();
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(last.RowText(row), std::string(80, ' ')) << "row " << row << "\n" << last.Dump();
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(last.At(column, row).bg, kBlack) << column << "," << row;
    }
  }
}

// Every other way out: the status, and the terminal as it was found where one is left.
struct Ending {
  const char* name;
  std::string_view key;  // typed at the menu
  int signal;            // or sent
  bool hangup;           // or the terminal closed under it
  int status;
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

class MenuEnding : public testing::TestWithParam<Ending> {};

TEST_P(MenuEnding, EndsWithItsStatus) {
  const Ending& e = GetParam();
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  if (!e.key.empty()) t.Send(e.key);
  if (e.signal != 0) t.Signal(e.signal);
  if (e.hangup) t.Hangup();
  EXPECT_EQ(t.WaitExit(), e.status);
  EXPECT_FALSE(t.AnyLeft());
  if (!e.hangup) t.ExpectRestored();
}

INSTANTIATE_TEST_SUITE_P(Menu, MenuEnding,
                         testing::Values(Ending{"CtrlC", kCtrlC, 0, false, 130},
                                         Ending{"Sigterm", "", SIGTERM, false, 143},
                                         Ending{"Sighup", "", SIGHUP, false, 129},
                                         Ending{"TerminalClosed", "", 0, true, 129}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Menu, WithoutATerminalSaysSoInOneLineAndChangesNothing) {
  for (const bool inputNull : {true, false}) {
    SCOPED_TRACE(inputNull ? "standard input from /dev/null" : "standard output to /dev/null");
    Terminal t;
    Options options;
    options.stdinNull = inputNull;
    options.stdoutNull = !inputNull;
    options.captureStderr = true;
    ASSERT_TRUE(t.Start(options));
    EXPECT_EQ(t.WaitExit(), 201);
    EXPECT_FALSE(t.Stderr().empty());
    EXPECT_EQ(t.Stderr().find('\n'), t.Stderr().size() - 1) << t.Stderr();
    EXPECT_EQ(t.Count().bytes, 0u) << "nothing reaches the terminal";
    t.ExpectRestored();
  }
}

}  // namespace
}  // namespace e2e
