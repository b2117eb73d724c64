// The palette fader: the colour table captured at start-up and the fades to black and back.
#pragma once

#include <cstdint>

#include "console/console.h"

namespace palette {

// 256 entries of red, green, blue, 6 bits each, in index order.
using Palette = console::ColourTable;

// The full-brightness colours, captured once at start-up before anything is drawn.
extern Palette SavedPalette;

// Chooses the uploader and captures SavedPalette.
void StartPalette();
// The colour table as it is loaded now.
void ReadPalette(Palette& out);
// From SavedPalette down to black.
void FadeOut();
// From what is loaded up to SavedPalette.
void FadeIn();

// The fades' arithmetic, one step at a time, without a clock.
constexpr int kFadeOutSteps = 64;  // one more than the brightest component: ends on black twice
constexpr int kFadeInSteps = 63;   // enough to bring black to any colour
// One step of FadeOut: every component above 0 down by one.
void DimStep(Palette& working);
// One step of FadeIn: every component that differs from the target one closer to it.
void BrightenStep(Palette& working, const Palette& target);
// Whether step `step` (0-based) of `steps`, due at frame `due`, still goes out at frame `now`:
// a step whose frame has passed is dropped so that the fade keeps its length; the last is not.
bool StepIsSent(int step, int steps, std::int64_t due, std::int64_t now);

}  // namespace palette
