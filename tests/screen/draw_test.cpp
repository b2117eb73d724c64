/*
 * Runs hand-written byte strings through screen::DrawImage and texts of chosen lengths through
 * screen::WriteCentered, then reads the result back from the console's shared cell buffer. Each
 * case resets the display first, because the cells, cursor and colours outlive a test. Cells are
 * indexed from 0 but cursor columns and rows count from 1, so a position is cell (row - 1) * 80 +
 * column - 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "screen/screen.h"

namespace {

struct DrawCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::uint16_t length;  // the stored length, which may be shorter than the bytes
  int cell;              // 0-based cell to look at
  console::Cell expected;
  int drawn;  // cells that differ from the blank screen afterwards
};

// The screen before each case: '.' in attribute 0x1E everywhere.
constexpr console::Cell kBlank{'.', 0x1E};

TEST(DrawImage, CrunchedFormat) {
  const std::vector<DrawCase> cases = {
      {"white A", {15, 16, 65}, 3, 0, {'A', 0x0F}, 1},
      {"blinking X", {15, 27, 88}, 3, 0, {'X', 0x8F}, 1},
      {"blink toggles back", {15, 27, 27, 88}, 4, 0, {'X', 0x0F}, 1},
      {"decoder starts black on black", {65}, 1, 0, {'A', 0x00}, 1},
      {"background keeps the foreground", {12, 17, 66}, 3, 0, {'B', 0x1C}, 1},
      {"25,0 is one space", {25, 0}, 2, 0, {' ', 0x00}, 1},
      {"26,2,196 is three lines", {26, 2, 196}, 3, 2, {196, 0x00}, 3},
      {"24 after a run starts the next row", {26, 9, 'x', 24, 'y'}, 5, 80, {'y', 0}, 11},
      {"two new lines", {24, 24, 'z'}, 3, 160, {'z', 0}, 1},
      {"28-31 do nothing", {28, 29, 30, 31, 'q'}, 5, 0, {'q', 0}, 1},
      {"length 0 draws nothing", {65}, 0, 0, kBlank, 0},
      {"25 without its count", {'a', 25}, 2, 0, {'a', 0}, 1},
      {"26 without its character", {'a', 26, 3}, 3, 0, {'a', 0}, 1},
      {"26 without both operands", {'a', 26}, 2, 1, kBlank, 1},
      {"length stops before the last byte", {'a', 'b'}, 1, 1, kBlank, 1},
      {"16-bit count of 255", {25, 255}, 2, 255, {' ', 0}, 256},
  };
  for (const DrawCase& c : cases) {
    console::ResetDisplay();
    console::Cells().fill(kBlank);
    screen::DrawImage(screen::ScreenImage{c.bytes.data(), c.length});
    EXPECT_EQ(console::Cells()[static_cast<std::size_t>(c.cell)], c.expected) << c.what;
    // The total catches writes outside the one cell compared above: {26, 9, 'x'} gives 10 cells
    // and the 'y' on the next row one more, hence 11.
    int drawn = 0;
    for (const console::Cell& cell : console::Cells()) drawn += cell == kBlank ? 0 : 1;
    EXPECT_EQ(drawn, c.drawn) << c.what;
  }
}

TEST(DrawImage, LeavesCursorAndColoursAloneAndStaysInside) {
  console::ResetDisplay();
  console::MoveCursor(7, 9);
  console::SetForeground(3);
  std::vector<std::uint8_t> bytes(30, 24);  // 30 new lines: past the last row
  // The count 255 asks for 256 '#' from row 31, cell offset 30 * 80 = 2400, which is past the 2000
  // cells of the screen. None may wrap back onto it.
  bytes.push_back(26);
  bytes.push_back(255);
  bytes.push_back('#');
  screen::DrawImage(screen::ScreenImage{bytes.data(), static_cast<std::uint16_t>(bytes.size())});
  EXPECT_EQ(console::CursorColumn(), 7);
  EXPECT_EQ(console::CursorRow(), 9);
  EXPECT_EQ(console::TextAttr(), 0x03);
  for (const console::Cell& cell : console::Cells()) EXPECT_NE(cell.ch, '#');
}

TEST(WriteCentered, Columns) {
  struct Case {
    std::size_t length;
    int column;  // where the text starts; 0: where the cursor stood (column 5, row 3)
  };
  // The centred columns are (80 - length) / 2 rounded down: 57 gives 11 and 78 gives 1. From 79 on
  // the text starts at the cursor instead.
  for (const Case c : {Case{26, 27}, Case{57, 11}, Case{20, 30}, Case{28, 26}, Case{78, 1},
                       Case{79, 0}, Case{80, 0}, Case{200, 0}}) {
    console::ResetDisplay();
    console::MoveCursor(5, 3);
    screen::WriteCentered(std::string(c.length, 'w'), 12);
    const int start = c.column == 0 ? 2 * 80 + 4 : 11 * 80 + c.column - 1;
    EXPECT_EQ(console::Cells()[static_cast<std::size_t>(start)].ch, 'w') << c.length;
    // With length 78 the cell before is the last one of row 11, index 879.
    if (start > 0) {
      EXPECT_EQ(console::Cells()[static_cast<std::size_t>(start - 1)].ch, ' ') << c.length;
    }
  }
}

TEST(WriteCentered, CopiesAtMost255Characters) {
  console::ResetDisplay();
  std::string text(300, 'a');
  // Index 255 is the 256th character, the first past the limit, so a 'b' on the screen means that
  // too much was copied.
  text[255] = 'b';
  console::MoveCursor(1, 1);
  screen::WriteCentered(text, 1);
  // 255 characters from column 1 of row 1 fill three rows and 15 columns, leaving the cursor at
  // column 16 of row 4.
  EXPECT_EQ(console::CursorColumn(), 256 % 80);
  EXPECT_EQ(console::CursorRow(), 1 + 255 / 80);
  for (const console::Cell& cell : console::Cells()) EXPECT_NE(cell.ch, 'b');
}

}  // namespace
