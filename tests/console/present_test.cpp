#include <gtest/gtest.h>

#include <string>

#include "console/inside.h"

namespace {

using console::ColourMode;

struct Frame {
  console::CellBuffer cells;
  console::ColourTable colours = console::StandardColours();
  console::Shown shown;
  std::string out;
  Frame() { cells.fill(console::Cell{' ', 0x07}); }
  const std::string& Render(ColourMode mode, int column = 1, int row = 1) {
    console::RenderFrame(cells, colours, column, row, mode, shown, out);
    return out;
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

TEST(Present, SendsOnlyWhatChanged) {
  Frame f;
  const std::string first = f.Render(ColourMode::TrueColour);
  EXPECT_EQ(first.rfind("\x1b[?2026h", 0), 0u);
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos) << "the first frame repaints everything";
  EXPECT_EQ(Count(first, " "), 2000u);
  EXPECT_EQ(Count(first, "38;2;170;170;170"), 1u) << "one colour change for one run";

  EXPECT_EQ(f.Render(ColourMode::TrueColour), "") << "nothing changed, nothing sent";

  f.cells[81] = console::Cell{0xC4, 0x8A};  // blinking light green line at column 2, row 2
  const std::string one = f.Render(ColourMode::TrueColour);
  EXPECT_EQ(one, "\x1b[?2026h\x1b[2;2H\x1b[5;38;2;85;255;85m\xe2\x94\x80\x1b[H\x1b[?2026l");

  f.cells[85] = console::Cell{'a', 0x8A};
  f.cells[98] = console::Cell{'b', 0x8A};
  EXPECT_EQ(f.Render(ColourMode::TrueColour, 1, 1),
            "\x1b[?2026h\x1b[2;6Ha\x1b[12Cb\x1b[H\x1b[?2026l")
      << "forward along a row by counting cells";

  f.Render(ColourMode::TrueColour, 40, 18);
  EXPECT_EQ(f.out, "\x1b[?2026h\x1b[18;40H\x1b[?2026l") << "a cursor move alone";
}

TEST(Present, ColourTableChangesRepaintOnlyTheAffectedCells) {
  Frame f;
  f.cells[0] = console::Cell{'A', 0x02};
  f.cells[1] = console::Cell{'B', 0x0F};
  f.cells[2] = console::Cell{' ', 0x02};  // a blank shows no foreground
  f.Render(ColourMode::TrueColour);
  f.colours[2 * 3 + 1] = 21;  // green at half brightness
  const std::string step = f.Render(ColourMode::TrueColour);
  EXPECT_NE(step.find("38;2;0;85;0mA"), std::string::npos);
  EXPECT_EQ(step.find('B'), std::string::npos);
  EXPECT_EQ(step.find(' '), std::string::npos);
}

TEST(Present, IndexedModes) {
  Frame f;
  f.cells[0] = console::Cell{'g', 0x2F};
  const std::string wide = f.Render(ColourMode::Indexed256);
  EXPECT_NE(wide.find("38;5;231;48;5;34mg"), std::string::npos) << wide;  // white on green

  Frame p;
  p.cells[0] = console::Cell{'g', 0x2F};
  const std::string regs = p.Render(ColourMode::PaletteRegisters);
  EXPECT_NE(regs.find("\x1b]4;6;rgb:aa/55/00\x1b\\"), std::string::npos);
  EXPECT_EQ(Count(regs, "\x1b]4;"), 16u);
  EXPECT_NE(regs.find("97;42mg"), std::string::npos) << regs;
  p.colours = console::ColourTable{};  // black: every colour but 0 changes
  const std::string dark = p.Render(ColourMode::PaletteRegisters);
  EXPECT_EQ(Count(dark, "\x1b]4;"), 15u);
  EXPECT_EQ(dark.find("mg"), std::string::npos) << "the terminal repaints by itself";
}

// The Linux console: its own 16 colours carry the colour table, bright foregrounds are bold
// (which the console keeps until told otherwise), and its colours are set back exactly.
TEST(Present, ConsolePalette) {
  Frame f;
  f.cells[0] = console::Cell{'g', 0x2F};  // white on green
  f.cells[1] = console::Cell{'d', 0x27};  // then light grey: the bold must end
  const std::string first = f.Render(ColourMode::ConsolePalette);
  EXPECT_EQ(Count(first, "\x1b]P"), 16u);
  EXPECT_NE(first.find("\x1b]P6aa5500"), std::string::npos) << "brown, one hex digit an entry";
  EXPECT_NE(first.find("\x1b]Pfffffff"), std::string::npos);
  EXPECT_EQ(first.find("\x1b]4;"), std::string::npos);
  EXPECT_NE(first.find("\x1b[0;1;37;42mg\x1b[22;37md"), std::string::npos) << first;

  f.colours[2 * 3 + 1] = 21;  // green at half brightness: one entry changes, no cell
  EXPECT_EQ(f.Render(ColourMode::ConsolePalette), "\x1b[?2026h\x1b]P2005500\x1b[?2026l");

  for (auto& v : f.colours) v = static_cast<std::uint8_t>(v / 2);  // a step of a fade
  const std::string step = f.Render(ColourMode::ConsolePalette);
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

}  // namespace
