/*
 * Checks the stored screen pictures three ways: by walking their bytes, by comparing what
 * DrawImage draws with GetArtCell, and by comparing it with layouts written out by hand. For the
 * layouts, helpers build a list of Expect entries, Want turns them into wanted cells, and
 * CheckScreen compares those with the shared console buffer, so Draw must run first. The last
 * tests tie pictures to forms: title rows stay intact and fields begin where guides do. Expect and
 * its helpers take row before column, At takes column before row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "console/console.h"
#include "forms/forms.h"
#include "screen/screen.h"

namespace {

using screen::ImageId;

// The size comes from kImageCount, so a list that is too short still compiles: the slots left over
// hold the ImageId of value 0, and a new picture would go unchecked.
constexpr std::array<ImageId, screen::kImageCount> kAllImages = {
    ImageId::Menu,        ImageId::AnsiForm,    ImageId::VgaForm,
    ImageId::CourierForm, ImageId::MusicalForm, ImageId::SiteForm,
};
// A picture added here also needs a case in Block, or its lower-left labels and guides are
// reported as cells that should be blank.
constexpr std::array<ImageId, 5> kFormImages = {
    ImageId::AnsiForm,    ImageId::MusicalForm, ImageId::VgaForm,
    ImageId::CourierForm, ImageId::SiteForm,
};

constexpr int kWhite = 15;
constexpr int kLightGrey = 7;
constexpr int kDarkGrey = 8;
constexpr int kLightGreen = 10;
constexpr int kGreen = 2;
// A guide's colours: its dots green, dark grey, white in turn from the first dot, the brackets
// and hyphen of a phone guide dark grey and not counted.
constexpr int kGuide = -1;

// Code page 437.
constexpr char kTopLeft = '\xDA';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';
constexpr char kLine = '\xC4';
constexpr char kBar = '\xB3';
constexpr char kPointRight = '\xAF';  // »
constexpr char kPointLeft = '\xAE';   // «
constexpr char kDot = '\xF9';         // ∙
constexpr char kSmallDot = '\xFA';    // ·

// Positions count from 1, and the text runs to the right from its column.
struct Expect {
  int row;
  int column;
  std::string text;
  int colour;  // 0-15 on black, or kGuide
};
using Expectations = std::vector<Expect>;

std::string Run(char ch, int count) { return std::string(static_cast<std::size_t>(count), ch); }
// Both ends are included: Guide(4, 11, 37) is 27 dots.
Expect Guide(int row, int first, int last) {
  return {row, first, Run('.', last - first + 1), kGuide};
}
// The pattern is 13 characters long, so a phone guide from column 25 ends at 37 and one from 65
// ends at 77, level with the plain guides of its column.
Expect Phone(int row, int first) { return {row, first, "(...)...-....", kGuide}; }
Expect Label(int row, int column, std::string text) {
  return {row, column, std::move(text), kWhite};
}

// One character a row, down a column.
void AddColumn(Expectations& e, int column, int first, int last, char ch, int colour) {
  for (int row = first; row <= last; ++row) e.push_back({row, column, std::string(1, ch), colour});
}

// Clearing in white on black first gives the cells that a picture skips a black background, which
// IsBlank needs. The reset keeps state from an earlier picture out.
void Draw(ImageId id) {
  console::ResetDisplay();
  console::SetBackground(0);
  console::SetForeground(15);
  console::ClearScreen();
  screen::DrawImage(id);
}

// Turns a position counted from 1 into a buffer index without a range check: At(28, 2) is cell 80
// + 27 = 107.
const console::Cell& At(int column, int row) {
  return console::Cells()[static_cast<std::size_t>((row - 1) * console::kColumns + column - 1)];
}

// The mask 0xF0 covers the background and the blink bit. The foreground is ignored because a space
// does not show it, so a cleared cell with 0x0F and a drawn one with 0x00 both pass.
bool IsBlank(const console::Cell& cell) { return cell.ch == ' ' && (cell.attr & 0xF0) == 0; }

// Checks the drawn screen against the expectations; every other cell must be blank, except
// inside `free` (first column, first row, last column, last row), which is checked elsewhere.
using Wanted = std::array<std::optional<console::Cell>, console::kCellCount>;

// The cells one expectation wants.
void Want(const Expect& e, Wanted& want) {
  // Counts dots only, so the colour cycle runs on across brackets and hyphen: in a phone guide the
  // dots after ')' start again with green, being the fourth, and the tenth and last dot is green
  // too.
  int dots = 0;
  for (std::size_t k = 0; k < e.text.size(); ++k) {
    // Plain char may be signed, which makes '\xDA' negative; the cast gives 218, as the cell
    // stores it.
    const auto ch = static_cast<std::uint8_t>(e.text[k]);
    int colour = e.colour;
    if (colour == kGuide) {
      colour = ch == '.'
                   ? std::array{kGreen, kDarkGrey, kWhite}[static_cast<std::size_t>(dots++ % 3)]
                   : kDarkGrey;
    }
    // Adding k to the index means that a text too long for its row carries on in the next one.
    // Only the end of the whole buffer is checked below.
    const auto at = static_cast<std::size_t>((e.row - 1) * console::kColumns + e.column - 1) + k;
    ASSERT_LT(at, want.size()) << e.text;
    // Two entries on one cell are a mistake in the tables here, for example a guide that starts
    // before its label ends, so it fails instead of letting the later entry win.
    ASSERT_FALSE(want[at].has_value()) << "expected twice: row " << e.row << " " << e.text;
    want[at] = console::Cell{ch, static_cast<std::uint8_t>(colour)};
  }
}

// The default area is empty, since columns and rows start at 1 and none is at or below 0.
void CheckScreen(const Expectations& expectations, std::array<int, 4> free = {0, 0, 0, 0}) {
  Wanted want{};
  for (const Expect& e : expectations) Want(e, want);
  // An ASSERT in Want leaves only Want, so the failure has to be looked up here before an
  // incomplete table is compared with the screen.
  if (testing::Test::HasFatalFailure()) return;
  int faults = 0;
  for (int row = 1; row <= console::kRows; ++row) {
    for (int column = 1; column <= console::kColumns; ++column) {
      const console::Cell& got = At(column, row);
      const auto& expected =
          want[static_cast<std::size_t>((row - 1) * console::kColumns + column - 1)];
      const bool ok = expected ? got == *expected
                               : IsBlank(got) || (column >= free[0] && row >= free[1] &&
                                                  column <= free[2] && row <= free[3]);
      // The count goes up for each bad cell, but only the first ten are described, so a shifted
      // picture does not flood the log.
      if (!ok && ++faults <= 10) {
        const std::string wanted =
            expected ? std::to_string(expected->ch) + "/" + std::to_string(expected->attr)
                     : "blank";
        ADD_FAILURE() << "column " << column << " row " << row << ": got " << int{got.ch} << "/"
                      << int{got.attr} << ", want " << wanted;
      }
    }
  }
  EXPECT_EQ(faults, 0);
}

// The frame, labels and guides that all five form pictures share.
// clang-format off
Expectations SharedForm() {
  // The frame looks the same after a half turn: an entry at (row, column) has its partner at (26 -
  // row, 81 - column). The dark grey run at row 1, columns 34-38, matches row 25, columns 43-47.
  // Change both halves together.
  Expectations e = {
      {1, 1, std::string(1, kTopLeft), kWhite},
      {1, 2, Run(kLine, 17), kWhite},
      {1, 19, Run(kLine, 5), kLightGrey},
      {1, 24, Run(kLine, 5), kLightGreen},
      {1, 29, Run(kLine, 5), kGreen},
      {1, 34, Run(kLine, 5), kDarkGrey},
      {1, 45, std::string(1, kDot), kDarkGrey},
      {1, 51, std::string(1, kSmallDot), kDarkGrey},
      {17, 1, std::string(1, kDot), kDarkGrey},
      {19, 1, std::string(1, kSmallDot), kDarkGrey},
      {7, 80, std::string(1, kSmallDot), kDarkGrey},
      {9, 80, std::string(1, kDot), kDarkGrey},
      {25, 30, std::string(1, kSmallDot), kDarkGrey},
      {25, 36, std::string(1, kDot), kDarkGrey},
      {25, 43, Run(kLine, 5), kDarkGrey},
      {25, 48, Run(kLine, 5), kGreen},
      {25, 53, Run(kLine, 5), kLightGreen},
      {25, 58, Run(kLine, 5), kLightGrey},
      {25, 63, Run(kLine, 17), kWhite},
      {25, 80, std::string(1, kBottomRight), kWhite},
      // Row by row: the left column, then the right.
      Label(4, 3, "Handle :"),          Guide(4, 11, 37),
      Label(4, 42, "Affiliations (Past and Present) :"),
      Label(5, 3, "Real Name:"),        Guide(5, 13, 37),  Guide(5, 42, 77),
      Label(6, 3, "Voice Phone #:"),    Phone(6, 25),      Guide(6, 42, 77),
      Label(7, 3, "Data Phone #:"),     Phone(7, 25),
      Label(8, 42, "Personal References:"),
      Label(9, 3, "BBS Name:"),         Guide(9, 12, 37),  Guide(9, 42, 77),
      Label(10, 3, "BBS Phone #:"),     Phone(10, 25),     Guide(10, 42, 77),
      Label(11, 3, "BBS Affiliations:"), Guide(11, 20, 37), Guide(11, 42, 77),
      Guide(12, 3, 37),
      Guide(13, 3, 37),                 Label(13, 42, "BBS References:"),
      Label(18, 42, "Anything else you'd like to say ?"),
  };
  AddColumn(e, 1, 2, 7, kBar, kWhite);
  AddColumn(e, 1, 8, 9, kBar, kLightGrey);
  AddColumn(e, 1, 10, 11, kBar, kLightGreen);
  AddColumn(e, 1, 12, 13, kBar, kGreen);
  AddColumn(e, 1, 14, 15, kBar, kDarkGrey);
  AddColumn(e, 80, 11, 12, kBar, kDarkGrey);
  AddColumn(e, 80, 13, 14, kBar, kGreen);
  AddColumn(e, 80, 15, 16, kBar, kLightGreen);
  AddColumn(e, 80, 17, 18, kBar, kLightGrey);
  AddColumn(e, 80, 19, 24, kBar, kWhite);
  // These rows hold two guides each, a plain one and a phone guide, which is why the field order
  // of the right column also depends on the column.
  for (int row = 14; row <= 16; ++row) {
    e.push_back(Guide(row, 42, 57));
    e.push_back(Phone(row, 65));
  }
  for (int row = 19; row <= 24; ++row) e.push_back(Guide(row, 42, 77));
  return e;
}

// The lower-left block of one form picture, rows 15-24.
Expectations Block(ImageId id) {
  // Three forms share this layout and differ only in two labels. Rows 19 and 24 get no entry, so
  // CheckScreen wants them blank between the frame's marks.
  const auto artist = [](std::string references, std::string work) {
    Expectations e = {Label(15, 3, std::move(references)), Label(20, 3, std::move(work))};
    for (int row : {16, 17, 18, 21, 22, 23}) e.push_back(Guide(row, 3, 37));
    return e;
  };
  switch (id) {
    case ImageId::AnsiForm:
      return artist("ANSI Artist References:", "Artwork you've done:");
    case ImageId::MusicalForm:
      return artist("Musician References:", "Music you've written:");
    case ImageId::VgaForm:
      return artist("VGA Artist References:", "VGA stuff you've done:");
    case ImageId::CourierForm:
      // A guide beside a label starts in the column right after it: "# of Modems:" has 12
      // characters in columns 3-14, so its guide starts at 15. A changed label moves the guide,
      // and the form's field with it.
      return {
          Label(15, 3, "Hard Drive Space:"), Guide(15, 20, 37),
          Label(16, 3, "# of Modems:"),      Guide(16, 15, 37),
          Label(17, 3, "Modem(s):"),         Guide(17, 12, 37),
          Guide(18, 3, 37),
          Label(19, 3, "# of Phone lines:"), Guide(19, 20, 37),
          Label(20, 3, "Do you phreak?:"),   Guide(20, 18, 37),
          Label(21, 3, "System Stats:"),
          Guide(22, 3, 37),                  Guide(23, 3, 37),
          Guide(24, 3, 37),
      };
    case ImageId::SiteForm:
      return {
          Label(15, 3, "Hard Drive Space:"), Guide(15, 20, 37),
          Label(16, 3, "BBS Software:"),     Guide(16, 16, 37),
          Label(17, 3, "# of Nodes:"),       Guide(17, 14, 37),
          Label(18, 3, "Modem(s):"),         Guide(18, 12, 37),
          Guide(19, 3, 37),
          Label(20, 3, "Networks:"),
          Guide(21, 3, 37),                  Guide(22, 3, 37),
          Guide(23, 3, 37),
      };
    // The menu has no form block; it gets the empty list below.
    case ImageId::Menu:
      break;
  }
  return {};
}
// clang-format on

TEST(Pictures, StayInsideTheScreenAndUseTheirLengthExactly) {
  // Follows the codes with a small decoder of its own that tracks positions only, so it can see an
  // overrun that DrawImage would keep off the screen.
  for (ImageId id : kAllImages) {
    SCOPED_TRACE(static_cast<int>(id));
    const screen::ScreenImage image = screen::GetImage(id);
    ASSERT_NE(image.bytes, nullptr);
    ASSERT_GT(image.length, 0);
    int row = 1;
    int column = 1;  // where the next character goes
    // The row is checked only when something is written, so new lines at the very end may pass row
    // 25. Column 81 is allowed afterwards, because it means that column 80 was just filled.
    const auto write = [&](int count) {
      EXPECT_LE(row, console::kRows);
      column += count;
      EXPECT_LE(column, console::kColumns + 1) << "row " << row << " runs past column 80";
    };
    std::size_t at = 0;
    while (at < image.length) {
      const std::uint8_t code = image.bytes[at++];
      if (code == 24) {
        ++row;
        column = 1;
      } else if (code == 25) {
        ASSERT_LT(at, image.length) << "a run of spaces without its count";
        // The count byte holds one less than the number of cells: 0 is one space and 255 is 256.
        write(image.bytes[at++] + 1);
      } else if (code == 26) {
        // Both operands, at index at and at + 1, must lie within the length.
        ASSERT_LE(at + 2, image.length) << "a run without its count or character";
        write(image.bytes[at] + 1);
        at += 2;
      } else if (code >= 32) {
        // The codes left over, 0-23 and 27-31, set colours or do nothing and take up no cell.
        write(1);
      }
    }
    EXPECT_EQ(at, image.length);
  }
}

TEST(Pictures, DecodeToTheirArt) {
  // A screen that no picture draws, so that what a picture leaves alone shows.
  constexpr console::Cell kUntouched{'#', 0x4E};
  for (ImageId id : kAllImages) {
    SCOPED_TRACE(static_cast<int>(id));
    console::ResetDisplay();
    console::Cells().fill(kUntouched);
    screen::DrawImage(id);
    int faults = 0;
    for (int row = 1; row <= console::kRows; ++row) {
      for (int column = 1; column <= console::kColumns; ++column) {
        const screen::ArtCell art = screen::GetArtCell(id, column, row);
        const console::Cell& got = At(column, row);
        const bool blank = art.ch == ' ' && (art.attr & 0xF0) == 0;
        // A picture may pass over a blank cell or write a space there, so both the filler and a
        // blank are accepted. A visible cell must match in character and attribute.
        const bool ok =
            blank ? got == kUntouched || IsBlank(got) : got == console::Cell{art.ch, art.attr};
        if (!ok && ++faults <= 10) ADD_FAILURE() << "column " << column << " row " << row;
      }
    }
    EXPECT_EQ(faults, 0);
  }
}

TEST(Pictures, MenuFrame) {
  Expectations e;
  for (const auto& [row, left, right] :
       {std::tuple{10, kTopLeft, kTopRight}, std::tuple{16, kBottomLeft, kBottomRight}}) {
    // The nine-line runs shade from the corners towards the marks in the middle.
    constexpr std::array<int, 9> kShade = {kWhite, kLightGrey, kLightGrey, kLightGreen, kLightGreen,
                                           kGreen, kGreen,     kDarkGrey,  kDarkGrey};
    e.push_back({row, 26, std::string(1, left), kWhite});
    e.push_back({row, 36, std::string(1, kPointRight), kWhite});
    e.push_back({row, 43, std::string(1, kPointLeft), kWhite});
    e.push_back({row, 53, std::string(1, right), kWhite});
    // Works inwards from both corners: k = 0 is columns 27 and 52 in white, k = 8 is columns 35
    // and 44 in dark grey, right beside the marks at 36 and 43.
    for (int k = 0; k < 9; ++k) {
      e.push_back({row, 27 + k, std::string(1, kLine), kShade[static_cast<std::size_t>(k)]});
      e.push_back({row, 52 - k, std::string(1, kLine), kShade[static_cast<std::size_t>(k)]});
    }
  }
  for (int column : {26, 53}) {
    e.push_back({11, column, std::string(1, kBar), kLightGrey});
    e.push_back({12, column, std::string(1, kBar), kDarkGrey});
    e.push_back({13, column, std::string(1, kDot), kGreen});
    e.push_back({14, column, std::string(1, kBar), kDarkGrey});
    e.push_back({15, column, std::string(1, kBar), kLightGrey});
  }
  Draw(ImageId::Menu);
  // The area is columns 15-66 of rows 2-4, the same one that MenuLogo goes through. Keep the two
  // in step, or cells drop out of both tests.
  CheckScreen(e, {15, 2, 66, 4});  // the logo's place
}

TEST(Pictures, MenuLogo) {
  Draw(ImageId::Menu);
  // The sets make the check work both ways: the loop rejects a glyph, colour or row outside the
  // allowed ones, and the comparisons at the end fail if an allowed one is not used.
  std::set<int> glyphs;
  std::set<int> foregrounds;
  std::set<int> rows;
  bool onLightGrey = false;
  for (int row = 2; row <= 4; ++row) {
    for (int column = 15; column <= 66; ++column) {
      const console::Cell& cell = At(column, row);
      if (IsBlank(cell)) continue;
      SCOPED_TRACE(testing::Message() << "column " << column << " row " << row);
      // Code page 437: lower half block, upper half block, full block and horizontal line. A space
      // on light grey is not blank to IsBlank, so it would fail here.
      EXPECT_TRUE(cell.ch == 220 || cell.ch == 223 || cell.ch == 219 || cell.ch == 196);
      const int fg = cell.attr & 0x0F;
      // Bits 4-6 are the background; bit 7 is blink, which has its own check below.
      const int bg = (cell.attr >> 4) & 0x07;
      EXPECT_TRUE(fg == kWhite || fg == kLightGrey || fg == kDarkGrey);
      EXPECT_TRUE(bg == 0 || bg == kLightGrey);
      EXPECT_EQ(cell.attr & 0x80, 0);
      glyphs.insert(cell.ch);
      foregrounds.insert(fg);
      rows.insert(row);
      onLightGrey = onLightGrey || bg == kLightGrey;
    }
  }
  EXPECT_EQ(glyphs, (std::set<int>{196, 219, 220, 223}));
  EXPECT_EQ(foregrounds, (std::set<int>{kLightGrey, kDarkGrey, kWhite}));
  EXPECT_EQ(rows, (std::set<int>{2, 3, 4}));
  EXPECT_TRUE(onLightGrey);
}

TEST(FormPictures, FrameLabelsAndGuides) {
  for (ImageId id : kFormImages) {
    SCOPED_TRACE(static_cast<int>(id));
    Expectations e = SharedForm();
    const Expectations block = Block(id);
    // The shared part has nothing in the left column between rows 14 and 24, which leaves that
    // space to the block; an overlap would fail in Want.
    e.insert(e.end(), block.begin(), block.end());
    Draw(id);
    CheckScreen(e);
  }
}

TEST(FormPictures, LeaveTheTitleRowAndTheRowBelowAlone) {
  for (int n = 1; n <= forms::kFormCount; ++n) {
    SCOPED_TRACE(n);
    const forms::FormDefinition& form = forms::GetForm(n);
    console::ResetDisplay();
    console::SetBackground(0);
    console::SetForeground(15);
    console::ClearScreen();
    screen::WriteCentered(form.title, 2);
    // Starts at column 2 because column 1 belongs to the frame. The index 2 * 80 + column - 1 is
    // in row 3, and the changing letters would show a shifted row as well as an overwritten one.
    for (int column = 2; column <= console::kColumns; ++column) {
      console::Cells()[static_cast<std::size_t>(2 * console::kColumns + column - 1)] =
          console::Cell{static_cast<std::uint8_t>('a' + column % 26), 0x1E};
    }
    // A copy, not a reference, since DrawImage changes the same buffer.
    const console::CellBuffer before = console::Cells();
    screen::DrawImage(form.image);
    for (int row : {2, 3}) {
      for (int column = 2; column <= console::kColumns; ++column) {
        const auto at = static_cast<std::size_t>((row - 1) * console::kColumns + column - 1);
        EXPECT_EQ(console::Cells()[at], before[at]) << "column " << column << " row " << row;
      }
    }
    // The title's first character still stands where it was written, white on black.
    EXPECT_EQ(At(28, 2), (console::Cell{static_cast<std::uint8_t>(form.title[1]), 0x0F}));
  }
}

// Each field starts a guide of its form's picture (a phone guide just after its bracket), every
// guide has its field, and the left column is typed first.
TEST(FormPictures, FieldsStartTheirGuides) {
  const std::string_view phone = "(...)...-....";
  for (int n = 1; n <= forms::kFormCount; ++n) {
    SCOPED_TRACE(n);
    const forms::FormDefinition& form = forms::GetForm(n);
    Draw(form.image);
    std::set<std::pair<int, int>> guides;  // row, column of where typing starts
    for (int row = 1; row <= console::kRows; ++row) {
      for (int column = 1; column <= console::kColumns;) {
        std::string rest;
        // Holds the row from this column to its end, so a phone guide can be recognised by its
        // whole pattern.
        for (int c = column; c <= console::kColumns; ++c) rest += static_cast<char>(At(c, row).ch);
        if (rest.starts_with(phone)) {
          // Skipping all 13 characters keeps the three runs of dots inside from counting as guides
          // of their own. A phone guide at column 25 is recorded as 26.
          guides.insert({row, column + 1});
          column += static_cast<int>(phone.size());
        } else if (rest[0] == '.') {
          guides.insert({row, column});
          while (column <= console::kColumns && At(column, row).ch == '.') ++column;
        } else {
          ++column;
        }
      }
    }
    std::set<std::pair<int, int>> fields;
    for (const forms::FieldPos& pos : form.fields) fields.insert({pos.row, pos.column});
    // A set drops duplicates, so without this check two fields at one position would pass the
    // comparison below.
    EXPECT_EQ(fields.size(), form.fields.size()) << "a position used twice";
    EXPECT_EQ(fields, guides);

    // Left column first, row by row; then the right column, row by row and left to right.
    const auto right = std::find_if(form.fields.begin(), form.fields.end(),
                                    [](const forms::FieldPos& p) { return p.column >= 40; });
    // Column 40 lies between the left guides, which end at 37, and the right ones, which start at
    // 42. A left field after the first right one fails here.
    EXPECT_TRUE(std::all_of(right, form.fields.end(),
                            [](const forms::FieldPos& p) { return p.column >= 40; }));
    const auto byRow = [](const forms::FieldPos& a, const forms::FieldPos& b) {
      return a.row < b.row;
    };
    EXPECT_TRUE(std::is_sorted(form.fields.begin(), right, byRow));
    // Rows 14-16 have two fields on the right, at columns 42 and 66, so the column has to decide
    // between equal rows.
    EXPECT_TRUE(std::is_sorted(right, form.fields.end(), [](const auto& a, const auto& b) {
      return std::pair{a.row, a.column} < std::pair{b.row, b.column};
    }));
  }
}

}  // namespace
