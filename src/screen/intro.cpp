// The intro: the studio card, brightening by being redrawn in three colours, then the title card
// faded in from black. Each card waits for a key.
#include <array>
#include <string_view>

#include "console/console.h"
#include "palette/palette.h"
#include "screen/screen.h"

namespace screen {

namespace {

// Dark grey, light grey, white: the studio card brightens through these.
constexpr std::array<int, 3> kColourSteps = {8, 7, 15};
constexpr int kStepDelayMs = 400;
constexpr int kPauseMs = 500;

// The studio's name, its long s stacked from three glyphs on rows 12-14.
constexpr std::array<std::string_view, 3> kBanner = {
    "\xF4                   ",  // the top of the long s
    "\xB3orvanel Productions",  // its stem, and the rest of the name
    "\xF5                   ",  // its foot
};
static_assert(kBanner[0].size() == 20 && kBanner[1].size() == 20 && kBanner[2].size() == 20);
constexpr int kBannerRow = 12;
constexpr std::string_view kPresents = "Presents...         ";
static_assert(kPresents.size() == 20);
constexpr int kPresentsRow = 20;

// Where the cursor waits on both cards.
constexpr int kRestColumn = 40;
constexpr int kRestRow = 18;

// The title line, "The VYR Application Generator", a colour to each piece.
struct TitlePiece {
  int colour;
  std::string_view text;
};
constexpr std::array<TitlePiece, 5> kTitle = {{
    {7, "The "},                    // light grey
    {2, "V"},                       // green
    {8, "Y"},                       // dark grey
    {15, "R"},                      // white
    {7, " Application Generator"},  // light grey
}};
constexpr int kTitleColumn = 25;
constexpr int kTitleRow = 12;
constexpr std::string_view kCredit = "Coded by Tarvik";
constexpr int kCreditColumn = 32;
constexpr int kCreditRow = 14;

void ParkCursor() { console::MoveCursor(kRestColumn, kRestRow); }

}  // namespace

void ShowIntro() {
  // The studio card, in the colours the screen had at start: only the foreground changes.
  console::ClearScreen();
  for (const int colour : kColourSteps) {
    console::SetForeground(colour);
    for (int i = 0; i < 3; ++i) WriteCentered(kBanner[static_cast<std::size_t>(i)], kBannerRow + i);
    console::Delay(kStepDelayMs);
  }
  console::Delay(kPauseMs);
  for (const int colour : kColourSteps) {
    console::SetForeground(colour);
    WriteCentered(kPresents, kPresentsRow);
    console::Delay(kStepDelayMs);
  }
  ParkCursor();
  console::ReadKey();

  // The title card, drawn in the dark and faded in.
  palette::FadeOut();
  console::ClearScreen();
  console::MoveCursor(kTitleColumn, kTitleRow);
  for (const TitlePiece& piece : kTitle) {
    console::SetForeground(piece.colour);
    console::WriteText(piece.text);
  }
  console::MoveCursor(kCreditColumn, kCreditRow);
  console::WriteLine(kCredit);
  ParkCursor();
  palette::FadeIn();
  console::ReadKey();
}

}  // namespace screen
