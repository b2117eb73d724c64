// The screen of a session turned away at start (every place taken, or a spool without room):
// the program's own words and colours in place of the intro, until a key or a short time ends it.
#include "app/app.h"
#include "console/console.h"
#include "palette/palette.h"
#include "screen/screen.h"

namespace app {

namespace {

constexpr int kFirstRow = 11;
constexpr int kCursorColumn = 40;
constexpr int kCursorRow = 15;
constexpr int kBlack = 0;
constexpr int kWhite = 15;
// How long the words stay without a key.
constexpr int kShownSeconds = 30;

}  // namespace

void ShowTurnedAway(const std::array<std::string_view, 2>& lines, int status) {
  palette::StartPalette();
  console::SetBackground(kBlack);
  console::SetForeground(kWhite);
  console::ClearScreen();
  screen::WriteCentered(lines[0], kFirstRow);
  screen::WriteCentered(lines[1], kFirstRow + 2);
  console::MoveCursor(kCursorColumn, kCursorRow);
  console::SetSessionLimits({.overallSeconds = kShownSeconds, .quiet = true, .endStatus = status});
  (void)console::ReadKey();
  console::Finish(status);
}

}  // namespace app
