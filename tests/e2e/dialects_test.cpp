// How the program meets each kind of terminal, read from the bytes it sends: the colour mode
// inside multiplexers, the PC's cursor and the window title handed back on every way out, the
// notice of a window too small, Ctrl-\ as a key, and resize signals that change nothing.
// libvterm knows neither the cursor's shape nor the title stack, so those are checked in the
// stream itself.
#include <signal.h>

#include <string>
#include <string_view>

#include "harness.h"

namespace e2e {
namespace {

constexpr std::string_view kUnderline = "\x1b[3 q";
constexpr std::string_view kShapeReset = "\x1b[0 q";
constexpr std::string_view kCursorColour = "\x1b]12;rgb:";
constexpr std::string_view kCursorColourReset = "\x1b]112";  // never: the reported colour goes back
constexpr std::string_view kAskCursorStyle = "\x1bP$q q\x1b\\";
constexpr std::string_view kTitleSave = "\x1b[22;0t";
constexpr std::string_view kTitleRestore = "\x1b[23;0t";
constexpr std::string_view kTitle = "\x1b]2;VYR Application Generator";
constexpr std::string_view kEnterScreen = "\x1b[?1049h";
constexpr std::string_view kLeaveScreen = "\x1b[?1049l";

std::size_t Occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++count;
  }
  return count;
}

// Answers both intro cards; true once the menu stands (in whatever colours the mode gives).
testing::AssertionResult PassIntro(Terminal& t) {
  if (auto card = t.WaitForText(31, 13, "orvanel Productions"); !card) return card;
  if (auto waits = t.WaitForCursor(40, 18); !waits) return waits;
  t.Send(" ");
  if (auto card = t.WaitForText(32, 14, "Coded by Tarvik"); !card) return card;
  t.Send(" ");
  return t.WaitFor([&] { return t.MenuShown(); });
}

// Inside a multiplexer the palette is never asked for, even from a terminal that would answer:
// tmux gets 24-bit repaints whatever COLORTERM says, GNU screen the nearest of 256 colours.
TEST(Dialects, MultiplexersGetRepaintsInTheColoursTheyShow) {
  const struct {
    const char* name;
    std::vector<std::string> env;
    std::string_view green;  // how the menu's green bar goes out
    std::string_view never;
    std::size_t cursorQueries;        // its colour, and its shape but where a DCS string would leak
    std::string_view secondary = {};  // what it answers for who it is, if anything
  } cases[] = {
      {"tmux, no COLORTERM",
       {"TMUX=/tmp/tmux-0/default,4242,0", "TERM=screen-256color", "COLORTERM"},
       "48;2;0;170;0m",
       "48;5;",
       2},
      {"tmux, COLORTERM=truecolor",
       {"TMUX=/tmp/tmux-0/default,4242,0", "TERM=tmux-256color"},
       "48;2;0;170;0m",
       "48;5;",
       2},
      {"screen with STY, COLORTERM=truecolor",
       {"STY=4242.pts-0.host", "TERM=screen.xterm-256color"},
       "48;5;34m",
       "48;2;",
       1},
      {"screen by TERM alone, COLORTERM=truecolor",
       {"TERM=screen-256color"},
       "48;5;34m",
       "48;2;",
       1},
      {"GNU screen in a tmux pane: TMUX inherited, screen's own answer",
       {"TMUX=/tmp/tmux-0/default,4242,0", "STY=4242.pts-0.host", "TERM=screen"},
       "48;5;34m",
       "48;2;",
       1,
       "\x1b[>83;40900;0c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t;
    Options options;
    options.env = c.env;
    options.replies = Replies::Palette;
    options.answersIdentity = !c.secondary.empty();
    options.secondaryReply = std::string(c.secondary);
    ASSERT_TRUE(t.Start(options));
    ASSERT_TRUE(PassIntro(t));
    ASSERT_TRUE(t.WaitFor([&] { return t.Output().find(c.green) != std::string::npos; }));
    EXPECT_EQ(t.Output().find(c.never), std::string::npos);
    EXPECT_EQ(t.Count().paletteQueries, 0u) << "the palette was asked for";
    EXPECT_EQ(t.Count().paletteSets, 0u);
    EXPECT_EQ(t.Count().cursorQueries, c.cursorQueries) << "what is asked of the cursor";
    t.Send(kEsc);
    EXPECT_EQ(t.WaitExit(), 0);
    t.ExpectRestored();
  }
}

// Checks the stream of a whole run. Where the terminal said who it is and reported its cursor
// (`reported`, as xterm does): the title saved and set and the PC's cursor taken on entering,
// after the terminal was asked for its own; on leaving, its own shape, cursor colour and title
// back, after the last time the program took them. Where it told nothing, the title and the
// cursor are never touched. Either way every update ended that was begun, and none that was not.
void ExpectHandedBack(const Terminal& t, bool reported) {
  const std::string out = t.Output();
  EXPECT_EQ(out.find(kCursorColourReset), std::string::npos)
      << "the cursor's colour as reported, not the one configured";
  const std::size_t enter = out.find(kEnterScreen);
  ASSERT_NE(enter, std::string::npos);
  const std::size_t asked = out.find(kAskCursorStyle);
  ASSERT_NE(asked, std::string::npos);
  EXPECT_GT(enter, asked) << "the screen entered once the terminal has answered";
  EXPECT_LT(out.rfind(kFrameBegin, enter), enter) << "inside the first frame";
  const std::size_t leave = out.rfind(kLeaveScreen);
  ASSERT_NE(leave, std::string::npos);
  if (reported) {
    EXPECT_LT(out.find(kTitleSave), out.find(kTitle)) << "the title is saved before it is set";
    EXPECT_LT(out.find(kTitle), enter);
    EXPECT_GT(out.find(kUnderline), asked) << "the PC's cursor, a blinking underline, after asking";
    const std::size_t underline = out.rfind(kUnderline);
    const std::string shapeBack = "\x1b[" + std::to_string(kReportedCursorStyle) + " q";
    const std::string colourBack = "\x1b]12;" + std::string(kReportedCursorColour) + "\x1b\\";
    EXPECT_NE(out.find(shapeBack, underline), std::string::npos) << "the terminal's cursor shape";
    EXPECT_LT(out.find(kCursorColour), out.find(colourBack))
        << "the PC's cursor in its cell's colour";
    EXPECT_EQ(out.rfind(kCursorColour), out.rfind(colourBack))
        << "the terminal's cursor colour, after the last one the program gave";
    EXPECT_GT(out.rfind(kTitleRestore), out.rfind(kTitle)) << "the terminal's title";
  } else {
    EXPECT_EQ(out.find(kUnderline), std::string::npos) << "a shape that could not be put back";
    EXPECT_EQ(out.find(kShapeReset), std::string::npos);
    EXPECT_EQ(out.find(kCursorColour), std::string::npos) << "a colour that could not be put back";
    EXPECT_EQ(out.find(kTitle), std::string::npos) << "a title that could not be put back";
  }
  EXPECT_EQ(Occurrences(out, kTitleSave), Occurrences(out, kTitleRestore))
      << "each save of the title is restored once, no more";
  EXPECT_EQ(Occurrences(out, kFrameEnd), Occurrences(out, kFrameBegin))
      << "an update is ended only after it was begun";
}

TEST(Dialects, EveryWayOutHandsBackTheCursorAndTheTitle) {
  const struct {
    const char* name;
    void (*leave)(Terminal&);
    int exitCode;
    bool answersCursor;  // the terminal reports its cursor's colour and shape
  } cases[] = {
      {"Esc from the menu", [](Terminal& t) { t.Send(kEsc); }, 0, true},
      {"Esc, a terminal that tells nothing of its cursor", [](Terminal& t) { t.Send(kEsc); }, 0,
       false},
      {"Ctrl-C", [](Terminal& t) { t.Send(kCtrlC); }, 130, false},
      {"SIGTERM", [](Terminal& t) { t.Signal(SIGTERM); }, 128 + SIGTERM, true},
      {"SIGQUIT from outside", [](Terminal& t) { t.Signal(SIGQUIT); }, 128 + SIGQUIT, false},
      {"a crash", [](Terminal& t) { t.Signal(SIGSEGV); }, 128 + SIGSEGV, true},
      {"continued without a stop, then Esc",
       [](Terminal& t) {
         t.Signal(SIGCONT);
         t.Pause(milliseconds(200));
         t.Send(kDown);
         ASSERT_TRUE(t.WaitFor([&] { return t.MenuHighlight() == 2; }));
         t.Send(kEsc);
       },
       0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t;
    Options options;
    options.answersCursor = c.answersCursor;
    ASSERT_TRUE(t.Start(options));
    ASSERT_TRUE(t.ReachMenu());
    c.leave(t);
    EXPECT_EQ(t.WaitExit(), c.exitCode);
    t.ExpectRestored();
    ExpectHandedBack(t, c.answersCursor);
  }
}

// While suspended the terminal has its own cursor and title; on resuming the program's are set
// again.
TEST(Dialects, SuspendHandsBackTheCursorAndTitleAndResumingTakesThemAgain) {
  Terminal t;
  Options options;
  options.answersCursor = true;
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(t.ReachMenu());
  const std::size_t mark = t.Output().size();
  t.Signal(SIGTSTP);
  ASSERT_TRUE(t.WaitFor([&] {
    const std::string after = t.Output().substr(mark);
    const std::size_t left = after.find(kLeaveScreen);
    return left != std::string::npos && after.find(kEnterScreen, left) != std::string::npos;
  }));
  ASSERT_TRUE(t.WaitFor([&] { return t.AltScreen() && t.MenuHighlight() == 1; }));
  const std::string after = t.Output().substr(mark);
  const std::size_t back = after.find(kEnterScreen, after.find(kLeaveScreen));
  const std::string_view suspended = std::string_view(after).substr(0, back);
  EXPECT_NE(suspended.find("\x1b[" + std::to_string(kReportedCursorStyle) + " q"),
            std::string::npos);
  EXPECT_NE(suspended.find("\x1b]12;" + std::string(kReportedCursorColour) + "\x1b\\"),
            std::string::npos);
  EXPECT_NE(suspended.find(kTitleRestore), std::string::npos);
  const std::string_view resumed = std::string_view(after).substr(suspended.find(kTitleRestore));
  EXPECT_NE(resumed.find(kTitleSave), std::string::npos);
  EXPECT_NE(resumed.find(kTitle), std::string::npos);
  EXPECT_NE(resumed.find(kUnderline), std::string::npos);
  EXPECT_NE(resumed.find(kCursorColour), std::string::npos) << "the cursor coloured again";

  t.Send(kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
  t.ExpectRestored();
  ExpectHandedBack(t, true);
}

// The notice says what to do, in words wrapped to any width, with the size the window has now;
// Ctrl-C still ends the program from it.
TEST(Dialects, TooSmallNoticeSaysWhatToDoAtAnyWidth) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  const struct {
    int columns;
    int rows;
    int lines;
  } sizes[] = {{70, 20, 1}, {40, 10, 2}, {20, 8, 4}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    t.Resize(size.columns, size.rows);
    const std::string expected = "Make the window at least 80\u00d725 (now " +
                                 std::to_string(size.columns) + "\u00d7" +
                                 std::to_string(size.rows) + "), or press Ctrl-C to quit.";
    std::string shown;
    auto notice = [&] {
      shown.clear();
      for (int row = 1; row <= size.lines; ++row) {
        std::string line = t.RowText(row);
        line.erase(line.find_last_not_of(' ') + 1);
        shown += (row > 1 ? " " : "") + line;
      }
      return shown == expected;
    };
    EXPECT_TRUE(t.WaitFor(notice)) << "shown: " << shown;
    EXPECT_EQ(t.RowText(size.lines + 1), std::string(static_cast<std::size_t>(size.columns), ' '));
  }
  t.Send(kCtrlC);
  EXPECT_EQ(t.WaitExit(), 130);
  t.ExpectRestored();
}

// Ctrl-\ reaches the program as a key: it does nothing to a half-filled form.
TEST(Dialects, CtrlBackslashIsAKeyAndKeepsTheForm) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  t.Send(kEnter);
  ASSERT_TRUE(t.WaitForCursor(11, 4));
  t.Send("abc");
  ASSERT_TRUE(t.WaitForCursor(14, 4));
  t.Send("\x1c");
  t.Send("d");
  EXPECT_TRUE(t.WaitForCursor(15, 4));
  EXPECT_EQ(t.TextAt(11, 4, 4), "abcd");
  EXPECT_TRUE(t.Running());
  t.Signal(SIGTERM);
  EXPECT_EQ(t.WaitExit(), 128 + SIGTERM);
  t.ExpectRestored();
}

// A resize signal with the window's size unchanged sends nothing; a real change still redraws.
TEST(Dialects, ResizeSignalsWithoutANewSizeSendNothing) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  const std::size_t before = t.Count().bytes;
  for (int i = 0; i < 50; ++i) {
    t.Signal(SIGWINCH);
    t.Pause(milliseconds(4));
  }
  t.Pause(milliseconds(300));
  EXPECT_EQ(t.Count().bytes, before) << "no repaint for a size that did not change";

  // A new size is drawn again, the screen centred in it: 10 columns and 2 rows in.
  t.Resize(100, 30);
  ASSERT_TRUE(t.WaitFor([&] {
    return t.Count().bytes > before && t.TextAt(38, 13, 25) == "ANSi Artist Application  ";
  })) << "a new size is drawn again";
  t.Send(kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
}

// Erasing paints in the pen's colours only where the terminal is known to keep them: one that
// says nothing of itself (a multiplexer without back-colour erase, say) gets its black margin
// and its blanks written as spaces, and never an erase; one that says it is xterm gets erases.
TEST(Dialects, BlanksAreErasedOnlyWhereTheTerminalIsKnownToKeepThePensColour) {
  for (const bool identifies : {false, true}) {
    SCOPED_TRACE(identifies ? "xterm by its attributes" : "a terminal that answers nothing");
    Terminal t;
    Options options;
    options.env = {"TERM=dvtm-256color"};
    options.replies = identifies ? Replies::AttributesOnly : Replies::None;
    options.answersIdentity = identifies;
    options.columns = 90;
    options.rows = 30;
    ASSERT_TRUE(t.Start(options));
    // The studio card, centred: five columns and two rows in.
    ASSERT_TRUE(t.WaitForText(36, 15, "orvanel Productions"));
    const std::string out = t.Output();
    std::size_t erases = 0;
    for (std::size_t at = out.find("\x1b[", out.find(kEnterScreen)); at != std::string::npos;
         at = out.find("\x1b[", at + 1)) {
      const std::size_t end = out.find_first_not_of("0123456789;", at + 2);
      if (end != std::string::npos && std::string_view("JKX").find(out[end]) != std::string::npos) {
        ++erases;
      }
    }
    EXPECT_EQ(erases > 0, identifies) << erases << " erases";
    EXPECT_TRUE(t.CellAt(1, 1).Shows({}, Rgb{0, 0, 0})) << "the margin black";
    EXPECT_TRUE(t.CellAt(90, 30).Shows({}, Rgb{0, 0, 0}));
    t.Signal(SIGTERM);
    EXPECT_EQ(t.WaitExit(), 128 + SIGTERM);
    t.ExpectRestored();
  }
}

}  // namespace
}  // namespace e2e
