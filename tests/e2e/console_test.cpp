// The console through a real terminal: window sizes, colour modes, and the ways out that the
// menu tests leave alone.
#include <signal.h>

#include "harness.h"

namespace {

using e2e::Terminal;

TEST(Console, SmallWindowShowsANoticeAndHoldsTheKeys) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  t.Resize(70, 20);
  ASSERT_TRUE(t.WaitFor([&] { return t.RowText(1).find("80\u00d725") != std::string::npos; }))
      << "the notice names the size it needs";
  EXPECT_EQ(t.RowText(11).find("ANSi"), std::string::npos) << "no mangled picture";
  t.Send(e2e::kDown);
  t.Pause(std::chrono::milliseconds(300));
  EXPECT_FALSE(t.MenuShown()) << "keys wait while the window is too small";

  t.Resize(80, 25);
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuHighlight() == 2; }))
      << "the whole menu is drawn again and the held key moves the highlight";
  EXPECT_EQ(t.TextAt(27, 11, 26), e2e::kMenuEntries[0]);
  EXPECT_EQ(t.RowText(1).find("80\u00d725"), std::string::npos) << "the notice is gone";
  t.Send(e2e::kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
  t.ExpectRestored();
}

TEST(Console, Without24BitColourTheNearestOf256Serve) {
  Terminal t;
  e2e::Options options;
  options.env = {"COLORTERM"};
  ASSERT_TRUE(t.Start(options));
  // The intro's two cards, then the menu with entry 1 on the nearest green of 256, colour 34.
  ASSERT_TRUE(t.WaitForText(31, 13, "orvanel Productions"));
  ASSERT_TRUE(t.WaitForCursor(40, 18));
  t.Send(" ");
  ASSERT_TRUE(t.WaitForText(32, 14, "Coded by Tarvik"));
  t.Send(" ");
  ASSERT_TRUE(t.WaitFor([&] {
    return t.MenuShown() && t.CellAt(27, 11).Shows(t.PaletteColour(231), t.PaletteColour(34));
  }));
  EXPECT_NE(t.Output().find("48;5;34m"), std::string::npos) << "green as colour 34";
  EXPECT_EQ(t.Output().find("48;2;"), std::string::npos) << "no 24-bit colour was sent";
  t.Send(e2e::kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
}

TEST(Console, ATerminalThatAnswersNothingStillGetsTheProgram) {
  Terminal t;
  e2e::Options options;
  options.replies = e2e::Replies::None;
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(t.ReachMenu());
  t.Signal(SIGQUIT);
  EXPECT_EQ(t.WaitExit(), 128 + SIGQUIT);
  t.ExpectRestored();
}

TEST(Console, KeysTypedAheadWaitInOrder) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  // Down four times and Up once, all at once: the highlight ends on entry 4.
  t.Send("\x1b[B\x1b[B\x1b[B\x1b[B\x1b[A");
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuHighlight() == 4; }));
  EXPECT_TRUE(t.WaitForCursor(53, 14));
}

}  // namespace

namespace {

// The terminal here has no job control (the program leads an orphaned process group, so the
// system discards the stop itself): what is seen is the hand-back and the redraw around it.
TEST(Console, SuspendHandsTheTerminalBackAndResumingRedrawsEverything) {
  Terminal t;
  e2e::Options options;
  options.answersCursor = true;  // it says it is xterm, which erases in the pen's colours
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(t.ReachMenu());
  const std::size_t mark = t.Output().size();
  t.Signal(SIGTSTP);
  ASSERT_TRUE(t.WaitFor([&] {
    const std::string after = t.Output().substr(mark);
    const std::size_t left = after.find("\x1b[?1049l");
    const std::size_t back = after.find("\x1b[?1049h", left == std::string::npos ? 0 : left);
    return left != std::string::npos && back != std::string::npos &&
           after.find("\x1b[2J", back) != std::string::npos;
  })) << "main screen, then the program's screen again, repainted whole";
  EXPECT_TRUE(t.WaitFor([&] { return t.AltScreen() && t.MenuHighlight() == 1; }));
  t.Send(e2e::kDown);
  EXPECT_TRUE(t.WaitFor([&] { return t.MenuHighlight() == 2; }));
}

}  // namespace
