// The built-in pictures as a real terminal shows them: every cell's character and colours
// against the picture's art, once the screen has faded in.
#include <functional>
#include <sstream>
#include <string>

#include "console/inside.h"
#include "forms/forms.h"
#include "harness.h"
#include "screen/screen.h"

namespace e2e {
namespace {

// The cells where the terminal differs from the art (blank cells: a space on black), up to a
// few; `skip` names the cells that others draw over the picture.
std::string Differences(const Terminal& t, screen::ImageId id,
                        const std::function<bool(int, int)>& skip) {
  std::ostringstream out;
  int count = 0;
  for (int row = 1; row <= console::kRows; ++row) {
    for (int column = 1; column <= console::kColumns; ++column) {
      if (skip(column, row)) continue;
      const screen::ArtCell art = screen::GetArtCell(id, column, row);
      const Cell cell = t.CellAt(column, row);
      const bool blank = art.ch == ' ' && (art.attr & 0xF0) == 0;
      const bool same = blank ? cell.ch == U' ' && cell.bg == kBlack
                              : cell.ch == console::Cp437ToUnicode(art.ch) &&
                                    cell.fg == kVgaColours[art.attr & 0x0F] &&
                                    cell.bg == kVgaColours[(art.attr >> 4) & 0x07] && !cell.blink;
      if (!same && ++count <= 5) out << " column " << column << " row " << row << ";";
    }
  }
  return out.str();
}

TEST(PicturesOnTheTerminal, MenuLogoAndFrame) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  // The entries stand inside the frame; the rest is the picture.
  const auto entries = [](int column, int row) {
    return row >= 11 && row <= 15 && column >= 27 && column <= 52;
  };
  std::string differences;
  EXPECT_TRUE(t.WaitFor([&] {
    differences = Differences(t, screen::ImageId::Menu, entries);
    return differences.empty();
  })) << differences;
  EXPECT_EQ(t.TextAt(26, 10, 28), "┌─────────»      «─────────┐");
  EXPECT_EQ(t.TextAt(26, 13, 1), "∙");
  EXPECT_EQ(t.TextAt(26, 16, 28), "└─────────»      «─────────┘");
  EXPECT_EQ(t.CellAt(35, 10).fg, kDarkGrey);
  EXPECT_EQ(t.CellAt(30, 16).fg, kLightGreen);
  t.Send(kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
}

TEST(PicturesOnTheTerminal, SiteFormUnderItsTitle) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  t.Send(kUp);  // from entry 1 round to entry 5
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuHighlight() == 5; }));
  t.Send(kEnter);
  const std::string_view title = forms::GetForm(5).title;
  ASSERT_TRUE(t.WaitForText(27, 2, title));
  // Rows 2 and 3 belong to the title beyond the frame's first column.
  const auto titleRows = [](int column, int row) { return column > 1 && (row == 2 || row == 3); };
  std::string differences;
  EXPECT_TRUE(t.WaitFor([&] {
    differences = Differences(t, screen::ImageId::SiteForm, titleRows);
    return differences.empty();
  })) << differences;
  EXPECT_EQ(t.RowText(2), "│" + std::string(25, ' ') + std::string(title) + std::string(28, ' '));
  EXPECT_EQ(t.RowText(3), "│" + std::string(79, ' '));
  EXPECT_EQ(t.CellAt(40, 2).fg, kWhite);
  EXPECT_EQ(t.TextAt(3, 6, 35), "Voice Phone #:        (...)...-....");
  EXPECT_EQ(t.TextAt(3, 16, 13), "BBS Software:");
  EXPECT_EQ(t.TextAt(77, 25, 4), "───┘");
  // The first answer is typed at the end of "Handle :".
  EXPECT_TRUE(t.WaitForCursor(11, 4));
}

}  // namespace
}  // namespace e2e
