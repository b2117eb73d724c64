// The dialect table as rows: what start-up found in, the dialect and the queries out, with no
// environment and no terminal. Then the sequences that enter and leave each kind of terminal,
// and the notice for a window too small, as the pure functions build them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "console/inside.h"

namespace {

using console::ColourMode;
using console::TerminalEnvironment;
using console::TerminalReplies;

TerminalReplies AllSixteenColours() {
  TerminalReplies answers;
  answers.colourMask = 0xFFFF;
  answers.attributesSeen = true;
  return answers;
}

TerminalReplies ACursorReported() {
  TerminalReplies answers;
  answers.cursorStyle = 2;
  answers.cursorColour = console::Rgb16{0x1234, 0x5678, 0x9abc};
  answers.attributesSeen = true;
  return answers;
}

TEST(Dialects, EachTerminalGetsItsRow) {
  struct Case {
    const char* what;
    TerminalEnvironment env;
    TerminalReplies answers;
    std::string_view row;
    ColourMode colours;
    bool titleStack;
    bool cursorShape;
    bool cursorColour;
    bool eraseKeepsColour;
    bool asks;
    bool asksPalette;
  };
  const TerminalReplies none;
  const std::vector<Case> cases = {
      {"xterm answering the palette query",
       {.term = "xterm-256color"},
       AllSixteenColours(),
       "any other terminal",
       ColourMode::PaletteRegisters,
       true,
       true,
       false,
       true,
       true,
       true},
      {"a terminal that answers nothing, announcing 24 bits",
       {.term = "xterm-256color", .colorTerm = "truecolor"},
       none,
       "any other terminal",
       ColourMode::TrueColour,
       true,
       true,
       false,
       true,
       true,
       true},
      {"nor announcing them",
       {.term = "xterm", .colorTerm = "yes"},
       none,
       "any other terminal",
       ColourMode::Indexed256,
       true,
       true,
       false,
       true,
       true,
       true},
      {"a reported cursor is coloured and set back",
       {.term = "xterm"},
       ACursorReported(),
       "any other terminal",
       ColourMode::Indexed256,
       true,
       true,
       true,
       true,
       true,
       true},
      {"the Linux console, by its ioctl whatever TERM says",
       {.term = "xterm", .virtualConsole = true},
       none,
       "Linux console",
       ColourMode::ConsolePalette,
       true,
       true,
       false,
       true,
       false,
       false},
      {"the Linux console over a link: never asked",
       {.term = "linux"},
       AllSixteenColours(),
       "Linux console over a link",
       ColourMode::Indexed256,
       true,
       true,
       false,
       true,
       false,
       false},
      {"tmux: 24 bits, its palette never asked",
       {.term = "screen-256color", .tmux = true, .screen = true},
       AllSixteenColours(),
       "tmux",
       ColourMode::TrueColour,
       true,
       true,
       false,
       true,
       true,
       false},
      {"tmux over a link",
       {.term = "tmux-256color"},
       none,
       "tmux over a link",
       ColourMode::TrueColour,
       true,
       true,
       false,
       true,
       true,
       false},
      {"GNU screen: 256 colours, no title, erases to its own colours",
       {.term = "screen", .colorTerm = "truecolor", .screen = true},
       none,
       "GNU screen",
       ColourMode::Indexed256,
       false,
       true,
       false,
       false,
       true,
       false},
      {"GNU screen over a link",
       {.term = "screen.xterm-256color"},
       none,
       "GNU screen over a link",
       ColourMode::Indexed256,
       false,
       true,
       false,
       false,
       true,
       false},
      {"rxvt-unicode: the shape only once reported",
       {.term = "rxvt-unicode-256color"},
       none,
       "rxvt-unicode",
       ColourMode::Indexed256,
       false,
       false,
       false,
       true,
       true,
       true},
      {"rxvt-unicode reporting its shape",
       {.term = "rxvt-unicode"},
       ACursorReported(),
       "rxvt-unicode",
       ColourMode::Indexed256,
       false,
       true,
       true,
       true,
       true,
       true},
      {"st",
       {.term = "st"},
       AllSixteenColours(),
       "st",
       ColourMode::PaletteRegisters,
       false,
       true,
       false,
       true,
       true,
       true},
      {"st with colours",
       {.term = "st-256color"},
       none,
       "st with colours",
       ColourMode::Indexed256,
       false,
       true,
       false,
       true,
       true,
       true},
      {"Konsole answers the palette query, never shows it",
       {.term = "xterm-256color", .konsole = true},
       AllSixteenColours(),
       "Konsole",
       ColourMode::Indexed256,
       true,
       true,
       false,
       true,
       true,
       false},
      {"fifteen colours are not the palette",
       {.term = "xterm"},
       [] {
         TerminalReplies r = AllSixteenColours();
         r.colourMask = 0x7FFF;
         return r;
       }(),
       "any other terminal",
       ColourMode::Indexed256,
       true,
       true,
       false,
       true,
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const console::Dialect d = console::ChooseDialect(c.env, c.answers);
    EXPECT_EQ(d.name, c.row);
    EXPECT_EQ(d.colours, c.colours);
    EXPECT_EQ(d.titleStack, c.titleStack);
    EXPECT_EQ(d.cursorShape, c.cursorShape);
    EXPECT_EQ(d.cursorColour, c.cursorColour);
    EXPECT_EQ(d.eraseKeepsColour, c.eraseKeepsColour);
    EXPECT_EQ(d.probesOutput, !c.env.virtualConsole);
    const console::StartQueries q = console::PlanQueries(c.env);
    EXPECT_EQ(q.any, c.asks);
    EXPECT_EQ(q.palette, c.asksPalette);
  }
}

TEST(Dialects, EveryRowHasAName) {
  ASSERT_GT(console::DialectCount(), 1u);
  for (std::size_t row = 0; row < console::DialectCount(); ++row) {
    EXPECT_FALSE(console::DialectName(row).empty()) << row;
  }
  EXPECT_EQ(console::DialectName(console::DialectCount() - 1), "any other terminal");
}

// The way in and the way out, mirror images: what was pushed is popped, what was set is set back.
TEST(Dialects, EnteringAndLeavingMirrorEachOther) {
  console::OwnSettings own;
  own.cursorStyle = 2;
  own.cursorColour = console::Rgb16{0x1234, 0x5678, 0x9abc};
  own.colours[1] = console::Rgb16{0xcdcd, 0, 0};
  const console::Dialect xterm = console::ChooseDialect({.term = "xterm"}, [] {
    TerminalReplies r = AllSixteenColours();
    r.cursorStyle = 2;
    r.cursorColour = console::Rgb16{0x1234, 0x5678, 0x9abc};
    return r;
  }());
  EXPECT_EQ(console::EnterSequence(xterm, false),
            "\x1b[22;0t\x1b]2;VYR Application Generator\x07\x1b[?1049h\x1b[?7l\x1b[?25h\x1b[3 q");
  EXPECT_EQ(console::EnterSequence(xterm, true),
            "\x1b]2;VYR Application Generator\x07\x1b[?7l\x1b[?25h\x1b[3 q")
      << "continued: the title and the screen are the program's already";
  const std::string leave = console::LeaveSequence(xterm, own, false);
  EXPECT_TRUE(leave.starts_with(
      "\x1b[0m\x1b[?7h\x1b[?25h\x1b[2 q\x1b]12;rgb:1234/5678/9abc\x1b\\\x1b]112\x07\x1b[23;0t"
      "\x1b[?1049l\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b]4;1;rgb:cdcd/0000/0000\x1b\\"))
      << leave.substr(1);
  EXPECT_EQ(std::count(leave.begin(), leave.end(), ']'), 18) << "16 colours and the cursor's";
  EXPECT_TRUE(console::LeaveSequence(xterm, own, true).starts_with("\x1b[?2026l\x1b[0m"))
      << "a frame broken off is ended first";

  const console::Dialect screen = console::ChooseDialect({.term = "screen", .screen = true}, {});
  EXPECT_EQ(console::EnterSequence(screen, false), "\x1b[?1049h\x1b[?7l\x1b[?25h\x1b[3 q");
  EXPECT_EQ(console::LeaveSequence(screen, {}, false),
            "\x1b[0m\x1b[?7h\x1b[?25h\x1b[0 q\x1b[?1049l");

  const console::Dialect rxvt = console::ChooseDialect({.term = "rxvt-unicode"}, {});
  EXPECT_EQ(console::EnterSequence(rxvt, false), "\x1b[?1049h\x1b[?7l\x1b[?25h");
  EXPECT_EQ(console::LeaveSequence(rxvt, {}, false), "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l");

  const console::Dialect vc = console::ChooseDialect({.term = "linux", .virtualConsole = true}, {});
  EXPECT_TRUE(console::LeaveSequence(vc, {}, false).ends_with("\x1b[?1049l\x1b]R"))
      << "a console whose colours could not be read gets its defaults";
}

TEST(SizeNotice, WrapsToTheWindowAndNeverOverflowsIt) {
  struct Case {
    int columns;
    int rows;
    std::string_view text;  // after the blanking of the window
  };
  const std::vector<Case> cases = {
      {79, 25,
       "Make the window at least 80\xc3\x97"
       "25 (now 79\xc3\x97"
       "25), or press Ctrl-C to quit."},
      {20, 25,
       "Make the window at\r\nleast 80\xc3\x97"
       "25 (now\r\n20\xc3\x97"
       "25), or press\r\nCtrl-C to quit."},
      {20, 2,
       "Make the window at\r\nleast 80\xc3\x97"
       "25 (now"},
      {4, 1, "Make"},
      {6, 3, "Make\r\nthe\r\nwindow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    EXPECT_EQ(console::SizeNotice(c.columns, c.rows), "\x1b[0m\x1b[2J\x1b[H" + std::string(c.text));
  }
}

}  // namespace
