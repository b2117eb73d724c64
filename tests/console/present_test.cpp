#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/inside.h"

namespace {

using console::Cell;
using console::ColourMode;

constexpr std::string_view kBegin = "\x1b[?2026h";
constexpr std::string_view kEnd = "\x1b[?2026l";
constexpr std::uint8_t kGrey = 0x07;  // light grey on black

struct Frame {
  console::CellBuffer cells;
  console::ColourTable colours = console::StandardColours();
  console::Shown shown;
  console::Window window;
  unsigned encodings = console::kEveryEncoding;
  ColourMode mode = ColourMode::TrueColour;
  std::string out;
  Frame() { cells.fill(Cell{' ', kGrey}); }
  Cell& At(int column, int row) {
    return cells[static_cast<std::size_t>((row - 1) * console::kColumns + column - 1)];
  }
  const std::string& Render(int column = 1, int row = 1) {
    console::RenderFrame(cells, colours, column, row, mode, window, shown, out, encodings);
    return out;
  }
  // What lies between the frame marks, with the cursor's colour left out.
  std::string Inside(int column = 1, int row = 1) {
    std::string bytes = Render(column, row);
    if (bytes.empty()) return "(nothing)";
    EXPECT_EQ(bytes.rfind(kBegin, 0), 0u);
    EXPECT_EQ(bytes.substr(bytes.size() - kEnd.size()), kEnd);
    bytes = bytes.substr(kBegin.size(), bytes.size() - kBegin.size() - kEnd.size());
    const std::size_t osc = bytes.find("\x1b]12;");
    if (osc != std::string::npos) bytes.erase(osc, bytes.find("\x1b\\", osc) + 2 - osc);
    return bytes;
  }
};

std::size_t Count(const std::string& haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

void Write(Frame& f, int column, int row, std::string_view text, std::uint8_t attr = kGrey) {
  for (const char c : text) f.At(column++, row) = Cell{static_cast<std::uint8_t>(c), attr};
}

TEST(Present, FirstFrameClearsOnceThenOnlyChangesGo) {
  Frame f;
  Write(f, 10, 5, "Hi");
  EXPECT_EQ(f.Inside(), "\x1b[0;48;2;0;0;0m\x1b[2J\x1b[5;10H\x1b[38;2;170;170;170mHi\x1b[H")
      << "the screen's commonest blank erased, the rest written";
  EXPECT_EQ(f.Inside(), "(nothing)") << "nothing changed, nothing sent";
  EXPECT_EQ(f.Inside(40, 18), "\x1b[18;40H") << "a cursor move alone";
  f.At(40, 18) = Cell{'x', kGrey};
  EXPECT_EQ(f.Render(41, 18), std::string(kBegin) + "x" + std::string(kEnd))
      << "a typed character: the cursor moves on by itself";
}

// Each case: one frame drawn, then cells changed in light grey on black; the bytes between the
// marks of the second frame.
struct MoveCase {
  const char* name;
  std::vector<std::pair<int, int>> cells;  // column, row of each changed cell, in order
  std::pair<int, int> cursor;              // where the cursor ends
  const char* expected;
};

TEST(Present, CursorMovesAreTheCheapest) {
  const std::vector<MoveCase> cases = {
      {"CR LF after column 80", {{80, 3}, {1, 4}}, {2, 4}, "\x1b[3;80Hx\r\nx"},
      {"a one-cell gap rewritten", {{5, 2}, {7, 2}}, {8, 2}, "\n\x1b[5Gx x"},
      {"a three-cell gap rewritten", {{5, 2}, {9, 2}}, {10, 2}, "\n\x1b[5Gx   x"},
      {"a long gap skipped", {{5, 2}, {30, 2}}, {31, 2}, "\n\x1b[5Gx\x1b[30Gx"},
      {"the next row through its first cells", {{79, 2}, {2, 3}}, {3, 3}, "\n\x1b[79Gx\r\n x"},
      {"down one row in the same column", {{5, 2}, {6, 3}}, {7, 3}, "\n\x1b[5Gx\nx"},
      {"back to a column", {{5, 2}, {30, 2}}, {28, 2}, "\n\x1b[5Gx\x1b[30Gx\x1b[3D"},
      {"one column back", {{5, 2}}, {5, 2}, "\n\x1b[5Gx\b"},
      {"home", {{5, 2}}, {1, 1}, "\n\x1b[5Gx\x1b[H"},
  };
  for (const MoveCase& c : cases) {
    Frame f;
    f.At(1, 25) = Cell{'.', kGrey};  // the pen in light grey from the first frame on
    f.Render();
    for (const auto& [column, row] : c.cells) f.At(column, row) = Cell{'x', kGrey};
    EXPECT_EQ(f.Inside(c.cursor.first, c.cursor.second), c.expected) << c.name;
  }
}

TEST(Present, AGapOfOtherColoursIsSkippedNotRewritten) {
  Frame f;
  Write(f, 6, 2, "g", 0x02);  // green between the two
  f.Render();
  Write(f, 5, 2, "x");
  Write(f, 7, 2, "x");
  EXPECT_EQ(f.Inside(8, 2), "\n\x1b[5G\x1b[38;2;170;170;170mx\x1b[Cx");
}

// Each case: the screen drawn as `before`, then the cells of `after` written; the erase that the
// second frame uses, or none.
struct EraseCase {
  const char* name;
  int column, row, length;  // the run of blanks
  std::uint8_t attr;        // their colours
  bool eraseKeepsColour;
  const char* expected;  // a sequence the frame holds, or "" for none of X, K, J
};

TEST(Present, BlankRunsAreErased) {
  // Rows 3-25 full of letters, then a run of them blank on blue.
  const std::vector<EraseCase> cases = {
      {"a run within a row", 10, 3, 30, 0x17, true, "\x1b[3;10H\x1b[48;2;0;0;170m\x1b[30X"},
      {"a run to the row's end", 41, 4, 40, 0x17, true, "\x1b[4;41H\x1b[48;2;0;0;170m\x1b[K"},
      {"the rest of the screen", 1, 24, 160, 0x17, true, "\x1b[24H\x1b[48;2;0;0;170m\x1b[J"},
      {"a short run is written", 10, 3, 3, 0x17, true, "\x1b[3;10H\x1b[48;2;0;0;170m   "},
      {"no back-colour erase: spaces only", 10, 3, 30, 0x17, false, ""},
  };
  for (const EraseCase& c : cases) {
    Frame f;
    f.window.eraseKeepsColour = c.eraseKeepsColour;
    for (int row = 3; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) f.At(column, row) = Cell{'#', kGrey};
    }
    f.Render();
    for (int k = 0; k < c.length; ++k) {
      const int i = (c.row - 1) * 80 + c.column - 1 + k;
      f.cells[static_cast<std::size_t>(i)] = Cell{' ', c.attr};
    }
    const std::string inside = f.Inside(c.column, c.row);
    if (*c.expected != '\0') {
      EXPECT_NE(inside.find(c.expected), std::string::npos) << c.name << ": " << inside;
    } else {
      for (const char* erase : {"X", "K", "J"}) {
        for (char digit = '0'; digit <= '9'; ++digit) {
          EXPECT_EQ(inside.find(std::string(1, digit) + erase), std::string::npos) << c.name;
        }
        EXPECT_EQ(inside.find(std::string("\x1b[") + erase), std::string::npos) << c.name;
      }
      EXPECT_EQ(Count(inside, " "), static_cast<std::size_t>(c.length)) << c.name;
    }
  }
}

// Each case: a cell drawn, then changed in a way that shows the same, or does not.
struct LookCase {
  const char* name;
  Cell before;
  Cell after;
  bool sent;
};

TEST(Present, CellsAreComparedByWhatTheyShow) {
  const std::vector<LookCase> cases = {
      {"a blank's foreground", {' ', 0x17}, {' ', 0x1E}, false},
      {"a blank's blinking", {' ', 0x17}, {' ', 0x97}, false},
      {"a glyph turned its own background colour", {' ', 0x10}, {'A', 0x11}, false},
      {"an invisible glyph becomes another", {'A', 0x11}, {'B', 0x11}, false},
      {"a no-break space's foreground", {0xFF, 0x17}, {0xFF, 0x1E}, false},
      {"a space becomes a no-break space, the character typed", {' ', 0x17}, {0xFF, 0x17}, true},
      {"a glyph's blinking", {'A', 0x17}, {'A', 0x97}, true},
      {"a glyph's foreground", {'A', 0x17}, {'A', 0x1E}, true},
      {"an invisible glyph shows", {'A', 0x11}, {'A', 0x1F}, true},
      {"a blank's background", {' ', 0x17}, {' ', 0x27}, true},
  };
  for (const LookCase& c : cases) {
    Frame f;
    f.At(5, 5) = c.before;
    f.Render(1, 1);
    f.At(5, 5) = c.after;
    EXPECT_EQ(f.Inside(1, 1) != "(nothing)", c.sent) << c.name;
  }
  Frame f;
  f.Render();
  for (int column = 1; column <= 80; ++column) f.At(column, 7) = Cell{' ', 0x1E};
  EXPECT_EQ(f.Inside(), "\x1b[7H\x1b[48;2;0;0;170m\x1b[K\x1b[H")
      << "a blank's foreground is never sent";
}

TEST(Present, ColourByColourWhenColoursAlternate) {
  // Guide dots in three colours, cell by cell, on every row: one pass for each colour.
  Frame f;
  f.Render();
  const std::array<std::uint8_t, 3> dots = {0x08, 0x07, 0x0F};
  for (int row = 3; row <= 22; ++row) {
    for (int column = 1; column <= 78; ++column) {
      f.At(column, row) = Cell{0xFA, dots[static_cast<std::size_t>(column % 3)]};
    }
  }
  console::Shown before = f.shown;
  const std::string chosen = f.Render();
  f.shown = before;
  f.encodings = console::kRowMajor;
  const std::string rowMajor = f.Render();
  f.shown = before;
  f.encodings = console::kByPen;
  const std::string byPen = f.Render();
  EXPECT_EQ(chosen, byPen);
  EXPECT_LT(byPen.size() * 2, rowMajor.size());
  EXPECT_EQ(Count(byPen, "m"), 3u) << "one change of pen a colour";
}

TEST(Present, ColourTableChangesRepaintOnlyTheAffectedCells) {
  Frame f;
  f.At(1, 1) = Cell{'A', 0x02};
  f.At(2, 1) = Cell{'B', 0x0F};
  f.At(3, 1) = Cell{' ', 0x02};  // a blank shows no foreground
  f.Render();
  f.colours[2 * 3 + 1] = 21;  // green at half brightness
  const std::string step = f.Render();
  EXPECT_NE(step.find("38;2;0;85;0mA"), std::string::npos);
  EXPECT_EQ(step.find('B'), std::string::npos);
  EXPECT_EQ(step.find(' '), std::string::npos);
}

TEST(Present, IndexedModes) {
  Frame f;
  f.mode = ColourMode::Indexed256;
  f.At(1, 1) = Cell{'g', 0x2F};
  EXPECT_NE(f.Render().find("38;5;231;48;5;34mg"), std::string::npos) << f.out;  // white on green

  Frame p;
  p.mode = ColourMode::PaletteRegisters;
  p.At(1, 1) = Cell{'g', 0x2F};
  const std::string regs = p.Render();
  EXPECT_NE(regs.find("\x1b]4;6;rgb:aa/55/00\x1b\\"), std::string::npos);
  EXPECT_EQ(Count(regs, "\x1b]4;"), 16u);
  EXPECT_NE(regs.find("97;42mg"), std::string::npos) << regs;
  p.colours = console::ColourTable{};  // black: every colour but 0 changes
  const std::string dark = p.Render();
  EXPECT_EQ(Count(dark, "\x1b]4;"), 15u);
  EXPECT_EQ(dark.find("mg"), std::string::npos) << "the terminal repaints by itself";
  EXPECT_LE(dark.size(), 400u);
}

TEST(Present, TheCursorTakesItsCellsForegroundThroughTheColourTable) {
  for (const ColourMode mode :
       {ColourMode::TrueColour, ColourMode::Indexed256, ColourMode::PaletteRegisters}) {
    Frame f;
    f.mode = mode;
    f.window.cursorColour = true;
    f.At(10, 4) = Cell{' ', 0x1E};  // yellow on blue
    EXPECT_NE(f.Render(10, 4).find("\x1b]12;rgb:ff/ff/55\x1b\\"), std::string::npos);
    f.At(10, 4) = Cell{'x', 0x1E};
    EXPECT_EQ(f.Render(10, 4).find("\x1b]12;"), std::string::npos) << "same colour: not sent";
    f.colours[62 * 3 + 2] = 0;  // yellow (entry 62) loses its blue
    EXPECT_NE(f.Render(10, 4).find("\x1b]12;rgb:ff/ff/00\x1b\\"), std::string::npos);
    f.At(11, 4) = Cell{'y', 0x1C};
    EXPECT_NE(f.Render(11, 4).find("\x1b]12;rgb:ff/55/55\x1b\\"), std::string::npos)
        << "a cell of another colour";
    f.shown.valid = false;  // back from a suspend: the terminal's own cursor colour again
    EXPECT_NE(f.Render(11, 4).find("\x1b]12;"), std::string::npos);

    // A terminal that did not tell its own cursor colour keeps it: nothing to put back.
    Frame own;
    own.mode = mode;
    own.At(10, 4) = Cell{' ', 0x1E};
    EXPECT_EQ(own.Render(10, 4).find("\x1b]12;"), std::string::npos);
    own.colours[62 * 3 + 2] = 0;
    EXPECT_EQ(own.Render(10, 4).find("\x1b]12;"), std::string::npos);
  }
}

TEST(Present, TheScreenStandsInTheMiddleOfABlackWindow) {
  struct Case {
    ColourMode mode;
    const char* black;
  };
  for (const Case c :
       {Case{ColourMode::TrueColour, "48;2;0;0;0"}, Case{ColourMode::Indexed256, "48;5;16"},
        Case{ColourMode::PaletteRegisters, "48;5;16"}}) {
    Frame f;
    f.mode = c.mode;
    f.window = console::Window{101, 31, true};
    f.At(1, 1) = Cell{'a', kGrey};
    f.At(80, 25) = Cell{'z', kGrey};
    const std::string first = f.Render(80, 25);
    EXPECT_NE(first.find(std::string("\x1b[0;") + c.black + "m\x1b[2J"), std::string::npos)
        << "the window erased to a black of its own: " << first;
    EXPECT_NE(first.find("\x1b[4;11H"), std::string::npos) << "the screen's top left";

    // Later frames never reach past the screen, even with a whole row to blank.
    for (int column = 1; column <= 80; ++column) f.At(column, 25) = Cell{'#', kGrey};
    f.Render();
    for (int column = 1; column <= 80; ++column) f.At(column, 25) = Cell{' ', kGrey};
    const std::string blank = f.Render();
    EXPECT_EQ(blank.find("\x1b[K"), std::string::npos) << blank;
    EXPECT_EQ(blank.find('J'), std::string::npos) << blank;
    EXPECT_EQ(f.Render(), "") << "the same window: nothing to redraw";

    f.window = console::Window{120, 40, true};
    const std::string moved = f.Render();
    EXPECT_NE(moved.find("\x1b[2J"), std::string::npos) << "a new size redraws everything";
    EXPECT_NE(moved.find("\x1b[8;21H"), std::string::npos) << moved;
  }
}

TEST(Present, WithoutErasingTheMarginIsWrittenInSpaces) {
  Frame f;
  f.window = console::Window{84, 27, false};
  const std::string first = f.Render();
  EXPECT_EQ(first.find('J'), std::string::npos);
  EXPECT_EQ(first.find('X'), std::string::npos);
  EXPECT_EQ(first.find('K'), std::string::npos);
  // Every cell of the window once: the margin in explicit black, the screen in its colours.
  EXPECT_EQ(Count(first, " "), 84u * 27u);
  EXPECT_NE(first.find("\x1b[0;48;2;0;0;0m"), std::string::npos);
}

// The Linux console: its own 16 colours carry the colour table, bright foregrounds are bold
// (which the console keeps until told otherwise), and its colours are set back exactly.
TEST(Present, ConsolePalette) {
  Frame f;
  f.mode = ColourMode::ConsolePalette;
  f.window.cursorColour = true;  // whatever the window allows, the console has no cursor colour
  f.cells[0] = console::Cell{'g', 0x2F};  // white on green
  f.cells[1] = console::Cell{'d', 0x27};  // then light grey: the bold must end
  const std::string first = f.Render();
  EXPECT_EQ(Count(first, "\x1b]P"), 16u);
  EXPECT_NE(first.find("\x1b]P6aa5500"), std::string::npos) << "brown, one hex digit an entry";
  EXPECT_NE(first.find("\x1b]Pfffffff"), std::string::npos);
  EXPECT_EQ(first.find("\x1b]4;"), std::string::npos);
  EXPECT_NE(first.find("\x1b[0;1;37;42mg\x1b[22;37md"), std::string::npos) << first;
  EXPECT_EQ(first.find("\x1b]12;"), std::string::npos) << "the console's cursor keeps its colour";

  f.colours[2 * 3 + 1] = 21;  // green at half brightness: one entry changes, no cell
  EXPECT_EQ(f.Render(), "\x1b[?2026h\x1b]P2005500\x1b[?2026l");

  for (auto& v : f.colours) v = static_cast<std::uint8_t>(v / 2);  // a step of a fade
  const std::string step = f.Render();
  EXPECT_EQ(Count(step, "\x1b]P"), 15u) << "every colour but black";
  EXPECT_EQ(step.find("mg"), std::string::npos) << "the console repaints by itself";
  EXPECT_LE(step.size(), 400u);

  console::ConsoleColourMap saved{};
  for (std::size_t i = 0; i < saved.size(); ++i) saved[i] = static_cast<std::uint8_t>(i * 5);
  std::string back;
  console::AppendConsoleColoursBack(saved, back);
  EXPECT_EQ(Count(back, "\x1b]P"), 16u);
  EXPECT_EQ(back.substr(0, 20), "\x1b]P000050a\x1b]P10f1419");
  EXPECT_EQ(back.substr(back.size() - 10), "\x1b]Pfe1e6eb");
  back.clear();
  console::AppendConsoleColoursBack(std::nullopt, back);
  EXPECT_EQ(back, "\x1b]R") << "unread colours go back to the console's defaults";
}

// The Linux console on a framebuffer of more than 256 colours shows a colour changed only in
// what it draws next: after each change of its colours, the cells in the colours changed are
// drawn again as they were, those in other colours are not, and an unchanged table sends nothing.
TEST(Present, ConsoleThatDrawsColoursLateGetsTheirCellsAgain) {
  Frame f;
  f.mode = ColourMode::ConsolePalette;
  f.window.redrawForColours = true;
  f.cells[0] = console::Cell{'g', 0x2F};  // white on green
  f.cells[1] = console::Cell{'b', 0x17};  // light grey on blue
  f.cells[2] = console::Cell{'w', 0x0F};  // white on black
  f.Render();
  EXPECT_EQ(f.Render(), "") << "nothing changed";

  f.colours[2 * 3 + 1] = 21;  // green changes: the one cell on green is drawn again
  const std::string green = f.Render();
  EXPECT_NE(green.find("\x1b]P2005500"), std::string::npos);
  EXPECT_NE(green.find('g'), std::string::npos) << green.substr(1);
  EXPECT_EQ(green.find('b'), std::string::npos);
  EXPECT_EQ(green.find('w'), std::string::npos);

  f.colours[std::size_t{63} * 3] = 40;  // white changes: both white glyphs again, the blue cell not
  const std::string white = f.Render();
  EXPECT_NE(white.find('g'), std::string::npos);
  EXPECT_NE(white.find('w'), std::string::npos);
  EXPECT_EQ(white.find('b'), std::string::npos);
}

}  // namespace
