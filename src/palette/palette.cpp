// The palette fader: the colours captured at start-up, stepped to black and back, one upload per
// display frame.
#include "palette/palette.h"

namespace palette {

namespace {

enum class Direction : std::uint8_t { ToBlack, ToSaved };

// Runs a fade from `working`, step k going out at the k-th frame boundary from now. A terminal
// that falls behind loses steps, not time: the console's pacing tells which steps go.
void Fade(Palette& working, Direction direction) {
  const int steps = direction == Direction::ToBlack ? kFadeOutSteps : kFadeInSteps;
  const std::int64_t first = console::FrameNow() + 1;
  const std::int64_t lastDue = first + steps - 1;
  for (int k = 0; k < steps; ++k) {
    if (direction == Direction::ToBlack) {
      DimStep(working);
    } else {
      BrightenStep(working, SavedPalette);
    }
    const std::int64_t due = first + k;
    if (!StepIsSent(k, steps, due, console::FrameNow())) continue;
    console::WaitForFrame(due);
    console::Colours() = working;
    console::PresentStep(due, lastDue);
  }
}

}  // namespace

Palette SavedPalette{};

// The console chose how colours reach the terminal when it started; what is left is the capture.
void StartPalette() { ReadPalette(SavedPalette); }

void ReadPalette(Palette& out) { out = console::Colours(); }

void DimStep(Palette& working) {
  for (auto& component : working) {
    if (component > 0) --component;
  }
}

void BrightenStep(Palette& working, const Palette& target) {
  for (std::size_t i = 0; i < working.size(); ++i) {
    // Only rising after a FadeOut; a component above its target comes down instead of climbing
    // past 63.
    if (working[i] < target[i]) {
      ++working[i];
    } else if (working[i] > target[i]) {
      --working[i];
    }
  }
}

bool StepIsSent(int step, int steps, std::int64_t due, std::int64_t now) {
  return step == steps - 1 || now <= due;
}

void FadeOut() {
  Palette working = SavedPalette;
  Fade(working, Direction::ToBlack);
}

void FadeIn() {
  Palette working{};
  ReadPalette(working);
  // Where the terminal keeps its own colours, the screen drawn in the dark goes out now, so
  // that every step of the fade carries colours alone.
  if (console::TerminalKeepsColours()) console::Present();
  Fade(working, Direction::ToSaved);
}

}  // namespace palette
