#include "palette/palette.h"

namespace palette {

Palette SavedPalette{};

void StartPalette() { ReadPalette(SavedPalette); }

void ReadPalette(Palette& out) { out = console::Colours(); }

void UploadPalette(const Palette& palette) {
  console::WaitForFrame(console::FrameNow() + 1);
  console::Colours() = palette;
  console::Present();
}

// The fades arrive with their own issue; until then a change of screen is immediate.
void FadeOut() {}
void FadeIn() {}

}  // namespace palette
