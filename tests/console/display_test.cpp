/*
 * Checks text output, cursor movement and colours by calling the console and reading back its
 * cells, cursor and attribute. That display state is shared by the whole process, so the tests
 * that use it reset it first, and later steps in a test build on what earlier ones left. The
 * colour table test needs no reset, as it works on a table of its own.
 */
#include <gtest/gtest.h>

#include "console/inside.h"

namespace {

// Rows count from 1 but cells from 0: row 25 starts at cell 24 * 80 = 1920.
std::string RowText(int row) {
  std::string out;
  for (int c = 0; c < console::kColumns; ++c) {
    out += static_cast<char>(
        console::Cells()[static_cast<std::size_t>(row - 1) * 80 + static_cast<std::size_t>(c)].ch);
  }
  return out;
}

TEST(Display, WrapsAtColumn80AndScrollsPastTheLastCell) {
  console::ResetDisplay();
  console::MoveCursor(79, 24);
  console::WriteText("abc");
  // Offset 78 is column 79, so "ab" fills the row and 'c' wraps.
  EXPECT_EQ(RowText(24).substr(78), "ab");
  EXPECT_EQ(RowText(25)[0], 'c');
  EXPECT_EQ(console::CursorColumn(), 2);
  EXPECT_EQ(console::CursorRow(), 25);

  // Filling the last cell scrolls at once: the cursor stands at column 1 of a fresh row 25.
  console::SetBackground(2);
  console::MoveCursor(80, 25);
  console::WriteText("z");
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 25);
  // The scroll moved each row up one, so the text is looked for a row higher.
  EXPECT_EQ(RowText(24)[0], 'c');
  EXPECT_EQ(RowText(24)[79], 'z');
  EXPECT_EQ(RowText(23).substr(78), "ab");
  // Background 2 in the high four bits, foreground 7 kept from the reset.
  EXPECT_EQ(console::Cells()[std::size_t{24} * 80].attr, 0x27)
      << "the new row takes the current colours";

  console::MoveCursor(5, 25);
  console::WriteLine("x");
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 25);
  EXPECT_EQ(RowText(24)[4], 'x');
}

TEST(Display, CursorAndColoursKeepTheirRules) {
  console::ResetDisplay();
  EXPECT_EQ(console::TextAttr(), 0x07);
  console::MoveCursor(10, 5);
  // A position outside 1..80 by 1..25 is ignored, not clamped: {81, 5} leaves column 10, not 80.
  for (auto [c, r] : {std::pair{0, 5}, {81, 5}, {10, 0}, {10, 26}, {-1, -1}}) {
    console::MoveCursor(c, r);
    EXPECT_EQ(console::CursorColumn(), 10);
    EXPECT_EQ(console::CursorRow(), 5);
  }
  console::MoveCursor(80, 25);
  EXPECT_EQ(console::CursorColumn(), 80);

  console::SetBackground(2);
  console::SetForeground(15);
  EXPECT_EQ(console::TextAttr(), 0x2F);
  console::SetForeground(0x8F);  // only the colour is taken; the blink bit is cleared
  EXPECT_EQ(console::TextAttr(), 0x2F);
  console::SetBackground(0);
  EXPECT_EQ(console::TextAttr(), 0x0F);

  console::SetBackground(1);
  console::ClearScreen();
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 1);
  // The last cell, 24 * 80 + 79; foreground 15 is still set, giving 0x1F.
  EXPECT_EQ(console::Cells()[1999], (console::Cell{' ', 0x1F}));
}

TEST(Display, StandardColourTableIsVgaText) {
  const console::ColourTable t = console::StandardColours();
  // Text colours 6 (brown, entry 20), 7, 8 (entry 56) and 15 (entry 63).
  EXPECT_EQ(console::ShownColour(t, 6), 0xAA5500u);
  EXPECT_EQ(console::ShownColour(t, 7), 0xAAAAAAu);
  EXPECT_EQ(console::ShownColour(t, 8), 0x555555u);
  EXPECT_EQ(console::ShownColour(t, 2), 0x00AA00u);
  EXPECT_EQ(console::ShownColour(t, 15), 0xFFFFFFu);
  // Three bytes an entry, so this is entry 64's first.
  EXPECT_EQ(t[std::size_t{64} * 3], 0) << "entries past 63 are black";
}

}  // namespace
