// The fades: the arithmetic of each step, which steps a late terminal drops, and the wiring to
// the console's colour table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "console/inside.h"
#include "palette/palette.h"

namespace {

using palette::Palette;

// After `uploads` steps of FadeOut from a palette whose every component is `start`.
int DimmedAfter(int start, int uploads) {
  Palette p{};
  p.fill(static_cast<std::uint8_t>(start));
  for (int k = 0; k < uploads; ++k) palette::DimStep(p);
  return p[0];
}

TEST(FadeArithmetic, FadeOutStepsEachComponentDownToBlack) {
  struct Case {
    int start;
    int uploads;
    int expected;
  };
  constexpr std::array<Case, 7> kCases = {{
      {63, 1, 62},   // the brightest falls by one per upload
      {63, 62, 1},   // still lit before the 63rd
      {63, 63, 0},   // black with the 63rd upload
      {63, 64, 0},   // the 64th repeats black
      {1, 1, 0},     // a dim component is gone with the first
      {0, 1, 0},     // black stays black
      {42, 20, 22},  // a standard colour part way
  }};
  for (const Case& c : kCases) {
    EXPECT_EQ(DimmedAfter(c.start, c.uploads), c.expected)
        << c.start << " after " << c.uploads << " uploads";
  }
}

TEST(FadeArithmetic, FadeInFromBlackEndsExactlyAtTheTarget) {
  const Palette target = console::StandardColours();
  Palette p{};
  Palette halfway{};
  for (int k = 1; k <= palette::kFadeInSteps; ++k) {
    palette::BrightenStep(p, target);
    if (k == 21) halfway = p;
  }
  EXPECT_EQ(p, target);
  // Part way, a component below its target has risen by the steps taken, the rest are there.
  for (std::size_t i = 0; i < p.size(); ++i) EXPECT_EQ(halfway[i], std::min<int>(target[i], 21));
  // One step more changes nothing.
  palette::BrightenStep(p, target);
  EXPECT_EQ(p, target);
}

TEST(FadeArithmetic, FadeInBringsAComponentAboveItsTargetDown) {
  Palette target{};
  target[0] = 10;
  Palette p{};
  p[0] = 63;  // brighter than it should be: not pushed past 63
  p[1] = 5;
  for (int k = 0; k < palette::kFadeInSteps; ++k) palette::BrightenStep(p, target);
  EXPECT_EQ(p, target);
}

TEST(FadeSchedule, LateStepsAreDroppedButTheLastIsAlwaysSent) {
  struct Case {
    int step;
    std::int64_t due;
    std::int64_t now;
    bool sent;
  };
  constexpr std::array<Case, 5> kCases = {{
      {0, 100, 99, true},    // early: waits for its frame
      {5, 105, 105, true},   // within its own frame
      {5, 105, 106, false},  // its frame has passed
      {63, 163, 200, true},  // the last step, however late
      {62, 162, 200, false},
  }};
  for (const Case& c : kCases) {
    EXPECT_EQ(palette::StepIsSent(c.step, palette::kFadeOutSteps, c.due, c.now), c.sent)
        << "step " << c.step << " due " << c.due << " at " << c.now;
  }
}

// Both fades for real on a console attached to a file, with one white cell on a black screen.
TEST(Fades, FadeOutStartsFromTheSavedPaletteAndFadeInRestoresIt) {
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  console::ResetDisplay();
  console::Attach(-1, fileno(sink));
  palette::StartPalette();
  console::Cells().fill(console::Cell{' ', 0x00});
  console::Cells()[0] = console::Cell{'A', 0x0F};
  // The display already black: FadeOut still starts from the saved colours.
  console::Colours().fill(0);

  palette::FadeOut();
  const Palette black{};
  EXPECT_EQ(console::Colours(), black);

  std::string sent(4096, '\0');
  std::rewind(sink);
  sent.resize(std::fread(sent.data(), 1, sent.size(), sink));
  // White is entry 63 (63,63,63); one step down is 62, shown as (62 << 2) | (62 >> 4) = 251.
  const std::size_t firstFrameEnd = sent.find("\x1b[?2026l");
  ASSERT_NE(firstFrameEnd, std::string::npos);
  EXPECT_NE(sent.substr(0, firstFrameEnd).find("38;2;251;251;251"), std::string::npos) << sent;

  palette::FadeIn();
  EXPECT_EQ(console::Colours(), palette::SavedPalette);
  EXPECT_EQ(palette::SavedPalette, console::StandardColours());

  console::Attach(-1, -1);  // nothing more goes to the file
  std::fclose(sink);
  console::ResetDisplay();
}

// The schedule on the console's test clock, which jumps to each frame instead of waiting for it:
// a fade out is one step a display frame, 64 frames from the next, each sending the step's
// colours; the 64th repeats black and sends nothing. A fade in is 63 frames.
TEST(Fades, OneStepEveryDisplayFrame) {
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  console::ResetDisplay();
  console::Attach(-1, fileno(sink));
  console::UseTestClock(true);
  palette::StartPalette();
  console::Cells()[0] = console::Cell{'A', 0x0F};
  console::Present();
  auto framesSent = [&] {
    std::string sent(1 << 16, '\0');
    std::rewind(sink);
    sent.resize(std::fread(sent.data(), 1, sent.size(), sink));
    int frames = 0;
    for (std::size_t at = sent.find("\x1b[?2026h"); at != std::string::npos;
         at = sent.find("\x1b[?2026h", at + 1)) {
      ++frames;
    }
    std::rewind(sink);
    EXPECT_EQ(ftruncate(fileno(sink), 0), 0);
    return frames;
  };
  EXPECT_EQ(framesSent(), 1);

  const std::int64_t before = console::FrameNow();
  palette::FadeOut();
  EXPECT_EQ(console::FrameNow() - before, palette::kFadeOutSteps);
  EXPECT_EQ(framesSent(), palette::kFadeOutSteps - 1) << "the last step repeats black";

  const std::int64_t dark = console::FrameNow();
  palette::FadeIn();
  EXPECT_EQ(console::FrameNow() - dark, palette::kFadeInSteps);
  EXPECT_EQ(framesSent(), palette::kFadeInSteps);
  EXPECT_EQ(console::Colours(), palette::SavedPalette);

  console::UseTestClock(false);
  console::Attach(-1, -1);
  std::fclose(sink);
  console::ResetDisplay();
}

}  // namespace
