// The intro through a real terminal: the studio card brightening in three steps, the title card
// fading in, and the keys that end them.
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// Both ways of showing colours: repainted cells, and the terminal's own palette registers.
class IntroColours : public testing::TestWithParam<Replies> {};

std::string Describe(Replies replies) {
  return replies == Replies::Palette ? "PaletteRegisters" : "Repaint";
}

struct Step {
  std::string line;  // "banner" or "presents"
  Rgb fg;
  bool operator==(const Step&) const = default;
};
void PrintTo(const Step& s, std::ostream* out) {
  *out << s.line << " in " << testing::PrintToString(s.fg);
}

bool ParkedOnTheStudioCard(const Terminal& t) {
  return t.CursorColumn() == 40 && t.CursorRow() == 18 && t.TextAt(30, 20, 11) == "Presents..." &&
         t.CellAt(30, 20).fg == kWhite;
}

TEST_P(IntroColours, StudioCardBrightensThenTitleCardFadesIn) {
  Terminal t;
  Options options;
  options.replies = GetParam();
  ASSERT_TRUE(t.Start(options));

  // Every colour each line of the studio card shows, in the order they come.
  std::vector<Step> steps;
  auto note = [&steps](const std::string& line, const Cell& cell, char32_t ch) {
    if (cell.ch != ch) return;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      if (it->line == line) {
        if (it->fg == cell.fg) return;
        break;
      }
    }
    steps.push_back(Step{line, cell.fg});
  };
  ASSERT_TRUE(t.WaitFor([&] {
    note("banner", t.CellAt(30, 13), U'\u2502');
    note("presents", t.CellAt(30, 20), U'P');
    return ParkedOnTheStudioCard(t);
  }));
  const std::vector<Step> expected = {
      {"banner", kDarkGrey},   {"banner", kLightGrey},   {"banner", kWhite},
      {"presents", kDarkGrey}, {"presents", kLightGrey}, {"presents", kWhite},
  };
  EXPECT_EQ(steps, expected);
  // The long s stacked from three glyphs, each line 20 cells from column 30, on black.
  EXPECT_EQ(t.TextAt(30, 12, 20), "\u2320                   ");
  EXPECT_EQ(t.TextAt(30, 13, 20), "\u2502orvanel Productions");
  EXPECT_EQ(t.TextAt(30, 14, 20), "\u2321                   ");
  for (const int row : {12, 13, 14, 20}) {
    EXPECT_TRUE(t.CellAt(30, row).Shows(kWhite, kBlack)) << "row " << row;
  }

  t.Send(" ");
  // The title card rises from black: the R only ever brightens, through colours between.
  std::vector<Rgb> rising;
  ASSERT_TRUE(t.WaitFor([&] {
    const Cell r = t.CellAt(31, 12);
    if (r.ch == U'R' && (rising.empty() || !(rising.back() == r.fg))) rising.push_back(r.fg);
    return r.ch == U'R' && r.fg == kWhite;
  }));
  ASSERT_GE(rising.size(), 3u);
  for (std::size_t i = 1; i < rising.size(); ++i) {
    EXPECT_GE(rising[i].r, rising[i - 1].r) << "step " << i;
  }
  EXPECT_LT(rising.front().r, 100) << "the title card came up from the dark";

  EXPECT_EQ(t.TextAt(25, 12, 29), "The VYR Application Generator");
  struct Piece {
    int column;
    int length;
    Rgb fg;
  };
  for (const Piece& p : {Piece{25, 4, kLightGrey}, Piece{29, 1, kGreen}, Piece{30, 1, kDarkGrey},
                         Piece{31, 1, kWhite}, Piece{32, 22, kLightGrey}}) {
    for (int column = p.column; column < p.column + p.length; ++column) {
      EXPECT_TRUE(t.CellAt(column, 12).Shows(p.fg, kBlack)) << "column " << column;
    }
  }
  EXPECT_EQ(t.TextAt(32, 14, 15), "Coded by Tarvik");
  EXPECT_TRUE(t.CellAt(32, 14).Shows(kLightGrey, kBlack));
  EXPECT_EQ(t.CursorColumn(), 40);
  EXPECT_EQ(t.CursorRow(), 18);

  t.Send(" ");
  EXPECT_TRUE(t.WaitFor([&] { return t.MenuShown(); }));
}

INSTANTIATE_TEST_SUITE_P(Terminals, IntroColours,
                         testing::Values(Replies::AttributesOnly, Replies::Palette),
                         [](const auto& param) { return Describe(param.param); });

TEST(Intro, AKeyTypedDuringTheDelaysWaitsUntilTheStudioCardIsDone) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.WaitForText(31, 13, "orvanel Productions"));
  t.Send(" ");  // while the banner is still dark grey
  // The card runs to its end before the key is taken (the cursor parks and the fade starts in
  // one frame, so only the white line is seen).
  ASSERT_TRUE(t.WaitFor(
      [&] { return t.TextAt(30, 20, 11) == "Presents..." && t.CellAt(30, 20).fg == kWhite; }));
  // The key ends the card: the title card follows, and waits for a key of its own.
  ASSERT_TRUE(t.WaitFor(
      [&] { return t.TextAt(32, 14, 15) == "Coded by Tarvik" && t.CellAt(31, 12).fg == kWhite; }));
  t.Pause(milliseconds(500));
  EXPECT_EQ(t.TextAt(32, 14, 15), "Coded by Tarvik");
  t.Send(" ");
  EXPECT_TRUE(t.WaitFor([&] { return t.MenuShown(); }));
}

TEST(Intro, AnExtendedKeyOnTheStudioCardEndsTheTitleCardOnceFadedIn) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.WaitFor([&] { return ParkedOnTheStudioCard(t); }));
  t.Send(kUp);  // 0 ends the studio card; its scan code is left for the title card
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown(); })) << "no second key needed";
  // The title card was shown whole first: its last step put the R in full white.
  EXPECT_NE(t.Output().find("38;2;255;255;255mR"), std::string::npos);
}

}  // namespace
}  // namespace e2e
