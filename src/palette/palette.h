// The palette fader: the colour table captured at start-up and the fades to black and back.
#pragma once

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
// Loads the colour table at the start of the next display frame.
void UploadPalette(const Palette& palette);
// From SavedPalette down to black.
void FadeOut();
// From what is loaded up to SavedPalette.
void FadeIn();

}  // namespace palette
