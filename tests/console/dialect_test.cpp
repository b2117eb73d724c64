// The dialect table as rows: what start-up found in, the dialect and the queries out, with no
// environment and no terminal. Then the sequences that enter and leave each kind of terminal,
// and the notice for a window too small, as the pure functions build them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/inside.h"

namespace {

using console::ColourMode;
using console::TerminalEnvironment;
using console::TerminalReplies;

// What a terminal answered at start: `secondary` its secondary device attributes, `version`
// its XTVERSION, `palette` all sixteen colours and whether a colour set took, `shape` its
// cursor's shape.
TerminalReplies Answered(std::optional<std::array<std::uint32_t, 3>> secondary = {},
                         std::string_view version = {}, int palette = 0,
                         std::optional<std::uint8_t> shape = {}) {
  // Every answer built here has attributesSeen set, even a bare Answered(), so the tables can tell
  // a terminal that replied without naming itself from TerminalReplies{}, which stands for
  // silence.
  TerminalReplies answers;
  answers.attributesSeen = true;
  answers.secondary = secondary;
  // std::copy neither checks nor grows the destination, so a version added to the tables must fit
  // answers.version; the longest now, "Konsole 22.12.3", has 15 characters. The length travels
  // apart in 8 bits, and an empty version copies nothing.
  std::copy(version.begin(), version.end(), answers.version.begin());
  answers.versionLength = static_cast<std::uint8_t>(version.size());
  // One bit for each of the sixteen colours. `palette` is a level: 0 leaves the mask as it was, 1
  // fills it, 2 also says that a set colour took.
  if (palette > 0) answers.colourMask = 0xFFFF;
  // Level 1 gives a full mask without this flag. The tables expect such a terminal not to get
  // PaletteRegisters, however completely it reported its colours.
  answers.paletteTakes = palette > 1;
  answers.cursorStyle = shape;
  return answers;
}
constexpr int kPaletteIgnored = 1;  // all sixteen reported, a colour set did not take
constexpr int kPaletteTakes = 2;

// Takes and returns the replies by value, so these helpers can be wrapped around Answered() inside
// a table row. The three components differ, so a swapped channel would show in the
// `rgb:1234/5678/9abc` expected on leaving.
TerminalReplies WithCursorColour(TerminalReplies answers) {
  answers.cursorColour = console::Rgb16{0x1234, 0x5678, 0x9abc};
  return answers;
}

TerminalReplies WithUtf8Columns(TerminalReplies answers, std::uint32_t before,
                                std::uint32_t after) {
  // The cursor's column before and after the test character. The count must be set with them:
  // replies without it are the case where no position was reported, which is taken as UTF-8.
  answers.positionColumn = {before, after};
  answers.positionCount = 2;
  return answers;
}

TerminalReplies WithTrueColourHeld(TerminalReplies answers) {
  // Both flags go together: the settings query was answered, and the answer still held the 24-bit
  // colour. The row using this has no COLORTERM and no palette, so the read-back alone has to earn
  // it TrueColour.
  answers.settingsAnswered = true;
  answers.trueColourHeld = true;
  return answers;
}

// ChooseDialect gets only the two structs of a row, so a terminal is added to this test by adding
// a row, with nothing to set up or reset.
TEST(Dialects, EachTerminalGetsItsRow) {
  struct Case {
    const char* what;
    TerminalEnvironment env;
    TerminalReplies answers;
    // The name of the dialect expected, not of the terminal: several different terminals below
    // share "any other terminal".
    std::string_view row;
    ColourMode colours;
    // Four bools in a row are filled by position in the table, so two of them swapped still
    // compile. Keep this order: title stack, cursor shape, cursor colour, erase.
    bool titleStack;
    bool cursorShape;
    bool cursorColour;
    bool eraseKeepsColour;
  };
  using Secondary = std::array<std::uint32_t, 3>;
  // Environment fields a row does not name keep their defaults. Many rows are near copies of a
  // neighbour with one fact changed, which pins down the fact that decides; a change to one row
  // may take away the contrast with another.
  const std::vector<Case> cases = {
      {"xterm, whose colours take",
       {.term = "xterm"},
       Answered(Secondary{41, 379, 0}, "XTerm(379)", kPaletteTakes, 2),
       "xterm",
       ColourMode::PaletteRegisters,
       true,
       true,
       false,
       true},
      {"xterm known by its attributes alone, over a link",
       {.term = "xterm-256color"},
       Answered(Secondary{41, 379, 0}),
       "xterm by its attributes",
       ColourMode::Indexed256,
       true,
       false,
       false,
       true},
      {"pterm answers the palette query and ignores every change",
       {.term = "xterm"},
       Answered(Secondary{0, 136, 0}, "", kPaletteIgnored),
       "PuTTY",
       ColourMode::TrueColour,
       false,
       false,
       false,
       true},
      {"xterm.js: its shape set back by its own setting",
       {.term = "xterm-256color"},
       Answered(Secondary{0, 276, 0}, "", kPaletteTakes, 2),
       "xterm.js",
       ColourMode::PaletteRegisters,
       false,
       true,
       false,
       true},
      {"mosh, over ssh as a rule: 24 bits, though it answers neither palette nor DECRQSS",
       {.term = "xterm-256color"},
       Answered(Secondary{1, 10, 0}),
       "mosh",
       ColourMode::TrueColour,
       false,
       false,
       false,
       true},
      {"a terminal not known that kept a 24-bit colour set, read back",
       {.term = "xterm-256color"},
       WithTrueColourHeld(Answered()),
       "any other terminal",
       ColourMode::TrueColour,
       false,
       false,
       false,
       false},
      {"zutty likewise",
       {.term = "xterm-256color"},
       Answered(Secondary{64, 0, 0}, "", kPaletteIgnored),
       "zutty",
       ColourMode::TrueColour,
       false,
       false,
       false,
       true},
      {"Konsole, known by its version over ssh too",
       {.term = "xterm-256color"},
       Answered(Secondary{1, 115, 0}, "Konsole 22.12.3", kPaletteIgnored),
       "Konsole",
       ColourMode::TrueColour,
       false,
       false,
       false,
       true},
      {"kitty",
       {.term = "xterm-kitty", .colorTerm = "truecolor"},
       WithCursorColour(Answered(Secondary{1, 4000, 26}, "kitty(0.26.5)", kPaletteTakes, 1)),
       "kitty",
       ColourMode::PaletteRegisters,
       true,
       true,
       true,
       true},
      {"a VTE terminal",
       {.term = "xterm-256color"},
       Answered(Secondary{65, 7006, 1}, "", kPaletteTakes, 0),
       "VTE",
       ColourMode::PaletteRegisters,
       true,
       true,
       false,
       true},
      {"rxvt-unicode",
       {.term = "rxvt-unicode-256color"},
       Answered(Secondary{85, 95, 0}, "", kPaletteTakes),
       "rxvt-unicode",
       ColourMode::PaletteRegisters,
       false,
       false,
       false,
       true},
      {"st tells nothing of itself: its title is left alone",
       {.term = "st-256color"},
       Answered({}, "", kPaletteTakes),
       "any other terminal",
       ColourMode::PaletteRegisters,
       false,
       false,
       false,
       false},
      {"a terminal that answers nothing, announcing 24 bits",
       {.term = "xterm-256color", .colorTerm = "truecolor"},
       TerminalReplies{},
       "any other terminal",
       ColourMode::TrueColour,
       false,
       false,
       false,
       false},
      {"nor announcing them",
       {.term = "xterm", .colorTerm = "yes"},
       TerminalReplies{},
       "any other terminal",
       ColourMode::Indexed256,
       false,
       false,
       false,
       false},
      {"a reported cursor is shaped, coloured and set back",
       {.term = "xterm"},
       WithCursorColour(Answered({}, "", 0, 2)),
       "any other terminal",
       ColourMode::Indexed256,
       false,
       true,
       true,
       false},
      {"fifteen colours are not the palette",
       {.term = "xterm"},
       [] {
         // Starts from full replies whose colour set took, then drops bit 15 (0xFFFF to 0x7FFF).
         // paletteTakes stays true, so the one colour not reported is what must bring the result
         // down to Indexed256.
         TerminalReplies r = Answered(Secondary{41, 379, 0}, "", kPaletteTakes);
         r.colourMask = 0x7FFF;
         return r;
       }(),
       "xterm by its attributes",
       ColourMode::Indexed256,
       true,
       false,
       false,
       true},
      {"the Linux console, by its ioctl whatever TERM says",
       {.term = "xterm", .virtualConsole = true},
       TerminalReplies{},
       "Linux console",
       ColourMode::ConsolePalette,
       false,
       false,
       false,
       true},
      {"the Linux console over a link",
       {.term = "linux"},
       TerminalReplies{},
       "Linux console over a link",
       ColourMode::Indexed256,
       false,
       false,
       false,
       true},
      {"tmux: 24 bits whatever it answers",
       {.term = "screen-256color", .tmux = true, .screen = true},
       Answered(Secondary{84, 0, 0}, "tmux 3.3a", kPaletteTakes),
       "tmux",
       ColourMode::TrueColour,
       true,
       true,
       false,
       true},
      {"tmux over a link",
       {.term = "tmux-256color"},
       TerminalReplies{},
       "tmux over a link",
       ColourMode::TrueColour,
       true,
       true,
       false,
       true},
      {"GNU screen: 256 colours, no title, no shape, erases to its own colours",
       {.term = "screen", .colorTerm = "truecolor", .screen = true},
       Answered(Secondary{83, 40900, 0}, "", 0, 2),
       "GNU screen",
       ColourMode::Indexed256,
       false,
       false,
       false,
       false},
      {"GNU screen in a tmux pane: screen answers, the innermost, whatever TMUX says",
       {.term = "screen", .colorTerm = "truecolor", .tmux = true, .screen = true},
       Answered(Secondary{83, 40900, 0}),
       "GNU screen",
       ColourMode::Indexed256,
       false,
       false,
       false,
       false},
      {"tmux answers where only STY was inherited, by its name and version alone",
       {.term = "tmux-256color", .screen = true},
       Answered({}, "tmux 3.3a"),
       "tmux",
       ColourMode::TrueColour,
       true,
       true,
       false,
       true},
      {"GNU screen over a link",
       {.term = "screen.xterm-256color"},
       TerminalReplies{},
       "GNU screen over a link",
       ColourMode::Indexed256,
       false,
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    // The checks below are shared by all rows, so a failure names its row only through this trace.
    // They are EXPECTs, so one run reports every field and row that disagrees.
    SCOPED_TRACE(c.what);
    const console::Dialect d = console::ChooseDialect(c.env, c.answers);
    EXPECT_EQ(d.name, c.row);
    EXPECT_EQ(d.colours, c.colours);
    EXPECT_EQ(d.titleStack, c.titleStack);
    EXPECT_EQ(d.cursorShape, c.cursorShape);
    EXPECT_EQ(d.cursorColour, c.cursorColour);
    EXPECT_EQ(d.eraseKeepsColour, c.eraseKeepsColour);
    // Worked out from the environment instead of given a column: only the local Linux console goes
    // without the probe. The console over a link, known by TERM alone, is still expected to have
    // it.
    EXPECT_EQ(d.probesOutput, !c.env.virtualConsole);
    EXPECT_TRUE(d.utf8) << "no position reported: taken as UTF-8";
  }
}

// Erasing is used where the row knows the terminal erases in the pen's colours; every other
// terminal (a multiplexer without back-colour erase that answers nothing, say) gets its black
// margin and its blanks written as spaces, which every terminal shows in the pen's colours.
TEST(Dialects, ErasedOnlyWhereErasingIsKnownToKeepTheColour) {
  struct Case {
    const char* what;
    TerminalEnvironment env;
    TerminalReplies answers;
    // Used twice: as the flag ChooseDialect must return, and as whether the rendered frame may
    // hold any erase at all.
    bool erases;
  };
  using Secondary = std::array<std::uint32_t, 3>;
  // The last two rows are a silent terminal and one that replies without naming itself. Neither is
  // known to erase in the pen's colours, so both must be false.
  const std::vector<Case> cases = {
      {"xterm", {.term = "xterm"}, Answered(Secondary{41, 379, 0}, "XTerm(379)"), true},
      {"tmux", {.term = "tmux-256color", .tmux = true}, Answered(Secondary{84, 0, 0}), true},
      {"GNU screen", {.term = "screen", .screen = true}, Answered(Secondary{83, 40900, 0}), false},
      {"a multiplexer that answers nothing", {.term = "dvtm-256color"}, TerminalReplies{}, false},
      {"one that answers but does not say what it is", {.term = "xterm"}, Answered(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const console::Dialect d = console::ChooseDialect(c.env, c.answers);
    EXPECT_EQ(d.eraseKeepsColour, c.erases);
    // The menu's colours in a window larger than the screen: blue blanks in a black margin.
    console::CellBuffer cells;
    // 0x1F is white on blue (background 1, foreground 15), so a blank inside the screen differs
    // from the black margin and cannot be covered by the same erase.
    cells.fill(console::Cell{' ', 0x1F});
    // The one cell that is not a blank. Index 500 is 6 * 80 + 20, row 7, column 21; the count of
    // spaces below allows for it.
    cells[500] = console::Cell{'V', 0x1F};
    // Ten columns and five rows more than the 80x25 screen: 2,700 cells, of which 700 are margin.
    // The dialect's own flag is passed on, so the test covers the path from choosing a dialect to
    // the bytes written.
    const console::Window window{90, 30, d.eraseKeepsColour};
    // New for every case, so that no frame is drawn against what an earlier case left on its
    // terminal.
    console::Shown shown;
    std::string out;
    console::RenderFrame(cells, console::StandardColours(), 1, 1, ColourMode::Indexed256, window,
                         shown, out);
    // Every erase (CSI J, K or X) the frame holds.
    std::size_t erases = 0;
    for (std::size_t at = out.find("\x1b["); at != std::string::npos;
         at = out.find("\x1b[", at + 1)) {
      // Skips the parameters to reach the letter that ends the sequence: `ESC[2J` stops at J and
      // counts, `ESC[0m` stops at m and does not.
      const std::size_t end = out.find_first_not_of("0123456789;?", at + 2);
      // The npos test must come first: a sequence cut off at the end of the output has no final
      // letter, and out[end] would read outside the string.
      if (end != std::string::npos && std::string_view("JKX").find(out[end]) != std::string::npos) {
        ++erases;
      }
    }
    // Checked both ways: a renderer that never erased would fail the first two rows, one that
    // always erased the other three.
    EXPECT_EQ(erases > 0, c.erases);
    if (!c.erases) {
      // Without erasing, each of the 90 * 30 = 2,700 cells except the V has to arrive as a written
      // space, hence 2,699. It is a lower bound, so extra spaces in the output do no harm.
      EXPECT_GE(static_cast<std::size_t>(std::count(out.begin(), out.end(), ' ')),
                std::size_t{90 * 30 - 1})
          << "the margin and the blanks written";
    }
  }
}

// What start-up may ask is decided by the environment alone, before anything is answered.
TEST(Dialects, WhatStartUpAsks) {
  struct Case {
    const char* what;
    TerminalEnvironment env;
    bool any;
    bool palette;
    bool controlStrings;
  };
  // Where several facts hold, the stricter answer wins. tmux alone allows control strings but no
  // palette query, GNU screen allows neither, so the row naming both expects neither. The two
  // Linux rows must reach the same plan by different facts, virtualConsole in one and TERM alone
  // in the other.
  const std::vector<Case> cases = {
      {"any terminal: everything", {.term = "xterm-256color"}, true, true, true},
      {"the Linux console: nothing",
       {.term = "linux", .virtualConsole = true},
       false,
       false,
       false},
      {"the Linux console over a link: nothing", {.term = "linux"}, false, false, false},
      {"tmux: not its palette", {.term = "tmux-256color", .tmux = true}, true, false, true},
      {"GNU screen: no DCS string, which it passes on raw",
       {.term = "screen", .screen = true},
       true,
       false,
       false},
      {"tmux and GNU screen both named, either may answer: what both allow",
       {.term = "screen", .tmux = true, .screen = true},
       true,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const console::StartQueries q = console::PlanQueries(c.env);
    EXPECT_EQ(q.any, c.any);
    EXPECT_EQ(q.palette, c.palette);
    EXPECT_EQ(q.controlStrings, c.controlStrings);
  }
}

// One character of two UTF-8 bytes moves the cursor one cell where the terminal decodes UTF-8,
// and two where it takes each byte for a character.
TEST(Dialects, Utf8ToldByWhereTheCursorWent) {
  const TerminalEnvironment env{.term = "xterm"};
  // What counts is the distance between the columns: 2 - 1 is one cell and means UTF-8, while 4 -
  // 1 = 3 and 7 - 5 = 2 do not. The last pair starts at column 5, so the cursor need not have been
  // at the left edge.
  EXPECT_TRUE(console::ChooseDialect(env, WithUtf8Columns(Answered(), 1, 2)).utf8);
  EXPECT_FALSE(console::ChooseDialect(env, WithUtf8Columns(Answered(), 1, 4)).utf8);
  EXPECT_FALSE(console::ChooseDialect(env, WithUtf8Columns(Answered(), 5, 7)).utf8);
}

TEST(Dialects, EveryRowHasAName) {
  // An ASSERT, since the last check subtracts one from this count: with an empty table the
  // unsigned result would wrap round to a huge row number.
  ASSERT_GT(console::DialectCount(), 1u);
  for (std::size_t row = 0; row < console::DialectCount(); ++row) {
    EXPECT_FALSE(console::DialectName(row).empty()) << row;
  }
  // The row for terminals nothing else describes is expected at the end of the table, so new rows
  // go before it.
  EXPECT_EQ(console::DialectName(console::DialectCount() - 1), "any other terminal");
}

// The way in and the way out, mirror images: what was pushed is popped, what was set is set back.
TEST(Dialects, EnteringAndLeavingMirrorEachOther) {
  // What the terminal had before the program. Only colour 1 is given a value, so the expected text
  // below shows colour 0 as zeros and colour 1 as `cdcd/0000/0000`.
  console::OwnSettings own;
  own.cursorStyle = 2;
  own.cursorColour = console::Rgb16{0x1234, 0x5678, 0x9abc};
  own.colours[1] = console::Rgb16{0xcdcd, 0, 0};
  // The replies hold a cursor shape, a cursor colour and a palette that takes, so this dialect has
  // everything switched on and both sequences come out at their fullest.
  const console::Dialect xterm = console::ChooseDialect(
      {.term = "xterm"}, WithCursorColour(Answered(std::array<std::uint32_t, 3>{41, 379, 0},
                                                   "XTerm(379)", kPaletteTakes, 2)));
  // In order: push the title, set the program's, switch to the alternate screen, wrapping off,
  // cursor shown, underline cursor. The push has to precede the set, or the program's own title
  // would be the one saved.
  EXPECT_EQ(console::EnterSequence(xterm, false),
            "\x1b[22;0t\x1b]2;VYR Application Generator\x07\x1b[?1049h\x1b[?7l\x1b[?25h\x1b[3 q");
  // A second push would put the program's title on top of the user's, and the single pop on
  // leaving would then bring back the wrong one.
  EXPECT_EQ(console::EnterSequence(xterm, true),
            "\x1b]2;VYR Application Generator\x07\x1b[?7l\x1b[?25h\x1b[3 q")
      << "continued: the title and the screen are the program's already";
  // Attributes are reset before the screen is cleared, so that the clearing uses the terminal's
  // own colours, and the palette is restored last, after the alternate screen is left. Only the
  // first two of the colours are spelled out here; the count below covers the rest.
  const std::string leave = console::LeaveSequence(xterm, own, false);
  EXPECT_TRUE(leave.starts_with(
      "\x1b[0m\x1b[?7h\x1b[?25h\x1b[2 q\x1b]12;rgb:1234/5678/9abc\x1b\\\x1b[23;0t"
      "\x1b[2J\x1b[H\x1b[?1049l\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b]4;1;rgb:cdcd/0000/0000\x1b\\"))
      << leave.substr(1);
  // Every `]` here opens an operating system command: one for the cursor's colour and sixteen for
  // the palette. The title adds none, being popped and not set again.
  EXPECT_EQ(std::count(leave.begin(), leave.end(), ']'), 17) << "16 colours and the cursor's";
  // 0x18 is CAN, which makes a terminal drop the sequence it is in the middle of, and `?2026l`
  // ends a synchronized update. CAN has to be the very first byte, or what follows could be read
  // as the rest of the broken sequence.
  EXPECT_TRUE(console::LeaveSequence(xterm, own, true).starts_with("\x18\x1b[?2026l\x1b[0m"))
      << "a frame broken off is ended first, a sequence it stopped inside cancelled";

  // The reply says shape 1 and `own` still says 2, yet 0 is expected, so neither number may leak
  // into kitty's sequence.
  const console::Dialect kitty = console::ChooseDialect(
      {.term = "xterm-kitty"},
      Answered(std::array<std::uint32_t, 3>{1, 4000, 26}, "kitty(0.26.5)", 0, 1));
  EXPECT_NE(console::LeaveSequence(kitty, own, false).find("\x1b[0 q"), std::string::npos)
      << "the shape back to its own setting, not pinned to the number it reported";

  const console::Dialect screen = console::ChooseDialect({.term = "screen", .screen = true}, {});
  EXPECT_EQ(console::EnterSequence(screen, false), "\x1b[?1049h\x1b[?7l\x1b[?25h");
  EXPECT_EQ(console::LeaveSequence(screen, {}, false),
            "\x1b[0m\x1b[?7h\x1b[?25h\x1b[2J\x1b[H\x1b[?1049l")
      << "without an alternate screen the window is left empty in its own colours";

  const console::Dialect narrow =
      console::ChooseDialect({.term = "Eterm"}, WithUtf8Columns(Answered(), 1, 4));
  // `ESC)0` loads the line-drawing set into G1, where the shift bytes of the narrow glyphs find
  // it. Leaving must send `ESC)B`, or a later shift in the user's shell would still print lines
  // for letters.
  EXPECT_EQ(console::EnterSequence(narrow, false), "\x1b[?1049h\x1b)0\x1b[?7l\x1b[?25h")
      << "DEC special graphics in G1";
  EXPECT_EQ(console::LeaveSequence(narrow, {}, false),
            "\x1b[0m\x1b[?7h\x1b[?25h\x1b)B\x1b[2J\x1b[H\x1b[?1049l")
      << "every terminal's window left empty in its own colours, with or without an alternate "
         "screen";

  const console::Dialect vc = console::ChooseDialect({.term = "linux", .virtualConsole = true}, {});
  EXPECT_TRUE(console::LeaveSequence(vc, {}, false).ends_with("\x1b[2J\x1b[H\x1b[?1049l\x1b]R"))
      << "a console whose colours could not be read gets its defaults";
}

// A terminal that does not decode UTF-8 gets one byte for every cell: DEC special graphics for
// the lines and shades it has, plain stand-ins for the rest, never a character of several.
TEST(Dialects, NarrowGlyphsAreOneCellEach) {
  struct Case {
    char32_t ch;
    std::string_view out;
  };
  // 0x0E shifts to G1 and 0x0F back again, so each glyph brings its own pair and the text after it
  // stays plain: a horizontal line is `q` between the two. The literal for the shade is split
  // because `\x0ea` would be read as one longer hex escape.
  for (const Case& c : {Case{U'A', "A"}, Case{U'\u2500', "\x0eq\x0f"}, Case{U'\u2502', "\x0ex\x0f"},
                        Case{U'\u2592',
                             "\x0e"
                             "a\x0f"},
                        Case{U'\u2219', "\x0e~\x0f"}, Case{U'\u2588', "#"}, Case{U'\u2584', "_"},
                        Case{U'\u00E9', "e"}, Case{U'\u00BB', ">"}, Case{U'\u263A', "?"}}) {
    // AppendNarrowGlyph adds to what the string holds, so each case needs an empty one.
    std::string out;
    console::AppendNarrowGlyph(out, c.ch);
    EXPECT_EQ(out, c.out) << static_cast<std::uint32_t>(c.ch);
  }
}

// In 256 colours a colour keeps its hue as it fades: every step of every VGA colour's fade
// goes to black or a colour of the cube that is not grey, unless the colour is grey itself.
TEST(Dialects, FadesIn256ColoursKeepTheirHue) {
  for (int k = 0; k < 16; ++k) {
    console::ColourTable table = console::StandardColours();
    // Components have 6 bits, at most 63: step 0 is the full colour, and after 63 decrements step
    // 63 is black for every entry.
    for (int step = 0; step < 64; ++step) {
      const std::uint32_t rgb = console::ShownColour(table, k);
      // Grey means red, green and blue bytes all equal. Black passes as grey too, so the checks
      // below are skipped once a colour has faded out completely.
      const bool grey = (rgb >> 16) == ((rgb >> 8) & 0xFF) && ((rgb >> 8) & 0xFF) == (rgb & 0xFF);
      const std::uint32_t index = console::Nearest256(rgb);
      if (!grey) {
        // Indices 232 to 255 are the 24 greys of the 256-colour palette; the colour cube lies
        // below them, from 16 to 231.
        EXPECT_LT(index, 232u) << "colour " << k << " step " << step << ": no grey ramp";
        const std::uint32_t cube = index - 16;
        // A cube index is 36 * red + 6 * green + blue, each 0 to 5, and is grey when the three are
        // equal. Index 59 gives 43, levels 1, 1, 1: grey. Index 196 gives 180, levels 5, 0, 0:
        // red.
        const bool cubeGrey = cube / 36 == (cube / 6) % 6 && (cube / 6) % 6 == cube % 6;
        // Index 16 has levels 0, 0, 0 and is grey by that sum, but black is allowed: a very dark
        // colour may have nothing nearer.
        EXPECT_TRUE(index == 16 || !cubeGrey) << "colour " << k << " step " << step;
      }
      // The same arithmetic as the program's fade out. Components stop at 0 one by one, so the mix
      // changes on the way: 42, 21, 0 has become 21, 0, 0 after 21 steps.
      for (auto& component : table) {
        if (component > 0) --component;
      }
    }
  }
}

TEST(SizeNotice, WrapsToTheWindowAndNeverOverflowsIt) {
  struct Case {
    int columns;
    int rows;
    std::string_view text;  // after the blanking of the window
  };
  // Widths count cells, not bytes: the multiplication sign is two bytes but one cell. At 20
  // columns "Make the window at" takes 18, and "least" would make it 24, so it wraps. A word
  // exactly as wide as the window still fits, as "Make" in 4. Lines beyond the last row are
  // dropped with no line end after the last one kept, which would scroll the window. The literals
  // are split after `\x97` so that the digits do not join the escape.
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
      {65535, 65535,
       "Make the window at most 1000\xc3\x97"
       "1000 (now 65535\xc3\x97"
       "65535), or press Ctrl-C to quit."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    // The reset, clear and cursor home come before every notice, so the table holds only the
    // words.
    EXPECT_EQ(console::SizeNotice(c.columns, c.rows), "\x1b[0m\x1b[2J\x1b[H" + std::string(c.text));
  }
}

// One cell a character in a terminal that does not decode UTF-8 too: the multiplication sign
// goes out as one byte, and the words wrap by the cells they take there.
TEST(SizeNotice, OneByteACellWhereTheTerminalDoesNotDecodeUtf8) {
  EXPECT_EQ(console::SizeNotice(79, 25, false),
            "\x1b[0m\x1b[2J\x1b[HMake the window at least 80x25 (now 79x25), or press Ctrl-C to "
            "quit.");
  // "least 80x25" needs 11 cells in a window of 10, so the size moves to a fourth line, which
  // three rows do not have.
  EXPECT_EQ(console::SizeNotice(10, 3, false),
            "\x1b[0m\x1b[2J\x1b[HMake the\r\nwindow at\r\nleast");
  // "window" is wider than these 5 columns, but the two rows are used up before its turn comes.
  EXPECT_EQ(console::SizeNotice(5, 2, false), "\x1b[0m\x1b[2J\x1b[HMake\r\nthe");
  std::string sign;
  console::AppendNarrowGlyph(sign, U'\u00D7');
  EXPECT_EQ(sign, "x");
}

}  // namespace
