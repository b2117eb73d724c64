// The fades through a real terminal, both ways: a terminal that answers the palette query has
// its own colours stepped, one that does not has the cells repainted; both end on the same
// picture, and the terminal's colours are set back however the program ends.
#include <signal.h>

#include <string>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

TEST(Fades, EitherUploaderEndsOnTheSameColours) {
  Terminal registers;
  Terminal repaint;
  Options options;
  options.replies = Replies::Palette;
  ASSERT_TRUE(registers.Start(options));
  options.replies = Replies::AttributesOnly;
  ASSERT_TRUE(repaint.Start(options));
  ASSERT_TRUE(registers.ReachMenu());
  ASSERT_TRUE(repaint.ReachMenu());

  // Palette registers: cells in the terminal's own colours, the fades as colour settings.
  EXPECT_GT(registers.Count().paletteSets, 0u);
  EXPECT_EQ(registers.Output().find("38;2;"), std::string::npos) << "no cell in 24-bit colour";
  // Repaint: the terminal's colours untouched, the cells sent in the colours of each step.
  EXPECT_GT(repaint.Count().paletteQueries, 0u) << "the terminal was asked";
  EXPECT_EQ(repaint.Count().paletteSets, 0u);
  EXPECT_NE(repaint.Output().find("38;2;"), std::string::npos);

  const Screen a = registers.Capture();
  const Screen b = repaint.Capture();
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const Cell& x = a.At(column, row);
      const Cell& y = b.At(column, row);
      ASSERT_EQ(x.ch, y.ch) << column << "," << row;
      ASSERT_TRUE(x.Shows(y.fg, y.bg) && y.Shows(x.fg, x.bg))
          << column << "," << row << ": " << testing::PrintToString(x.fg) << " on "
          << testing::PrintToString(x.bg) << " against " << testing::PrintToString(y.fg) << " on "
          << testing::PrintToString(y.bg);
    }
  }
  // Full brightness again: the highlighted entry in the VGA colours themselves.
  EXPECT_TRUE(a.At(28, 11).Shows(kWhite, kGreen));
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(registers.PaletteColour(k), kVgaColours[static_cast<std::size_t>(k)]) << k;
  }
}

TEST(Fades, TheTerminalsColoursAreSetBackWhenTheProgramEndsMidFade) {
  Terminal t;
  Options options;
  options.replies = Replies::Palette;
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(t.ReachMenu());
  t.Send(kEsc);  // the way out fades to black
  ASSERT_TRUE(t.WaitFor([&] {
    const Rgb white = t.PaletteColour(15);
    return white.r < 200 && white.r > 50;
  }));
  t.Signal(SIGTERM);
  EXPECT_EQ(t.WaitExit(), 128 + SIGTERM);
  t.ExpectRestored();
}

// One answer late (the terminal busy for a moment) holds back at most the fade it came in:
// the fades after it have their steps again, not a jump from black to the full colours. A
// terminal that never answers, busy for a moment, is not taken for a slow link either.
TEST(Fades, ALateAnswerOrAStallHoldsBackOnlyItsOwnFade) {
  const struct {
    Replies replies;
    std::string_view step;  // how each step of a fade begins
  } cases[] = {
      {Replies::Palette, "\x1b[?2026h\x1b]4;"},  // a colour setting
      {Replies::None, kFrameBegin},              // a repainted frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.replies));
    Terminal t;
    Options options;
    options.replies = c.replies;
    ASSERT_TRUE(t.Start(options));
    ASSERT_TRUE(t.ReachMenu());
    t.Send(kEnter);  // the ANSI artist form: a fade out and in, during which the terminal stalls
    t.StopReading();
    std::this_thread::sleep_for(milliseconds(1200));
    t.ResumeReading();
    ASSERT_TRUE(t.WaitForText(27, 2, std::string(kMenuEntries[0])));
    t.Pause(milliseconds(500));
    const std::size_t mark = t.Output().size();
    t.Send(std::string(32, '\r'));  // every answer empty, then not saved: back to the menu
    t.Send("n");
    ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown() && t.MenuHighlight() == 1; }));
    t.Pause(milliseconds(500));
    const std::string after = t.Output().substr(mark);
    std::size_t steps = 0;
    for (std::size_t at = after.find(c.step); at != std::string::npos;
         at = after.find(c.step, at + 1)) {
      ++steps;
    }
    EXPECT_GT(steps, 40u) << "the menu's fade out and in, 127 steps at most";
    t.Send(kEsc);
    EXPECT_EQ(t.WaitExit(), 0);
  }
}

}  // namespace
}  // namespace e2e
