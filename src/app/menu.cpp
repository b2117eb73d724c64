// The main menu and the loop around it.
#include "app/app.h"
#include "console/console.h"
#include "forms/forms.h"
#include "palette/palette.h"
#include "screen/screen.h"

namespace app {

namespace {

constexpr int kFirstEntryRow = 11;

void WriteEntry(int entry) {
  screen::WriteCentered(forms::GetForm(entry).title, kFirstEntryRow - 1 + entry);
}

// Un-highlights the current entry and highlights its neighbour, wrapping at both ends.
void MoveSelection(int& selection, int step) {
  console::SetBackground(0);
  WriteEntry(selection);
  console::SetBackground(2);
  selection += step;
  if (selection < 1) selection = forms::kFormCount;
  if (selection > forms::kFormCount) selection = 1;
  WriteEntry(selection);
  console::SetBackground(0);
}

}  // namespace

void GetKey(int& character, bool& extended) {
  extended = false;
  character = console::ReadKey();
  if (character == console::kKeyExtended) {
    extended = true;
    character = console::ReadKey();
  }
}

void RunMenu(bool& quitRequested) {
  palette::FadeOut();
  console::SetBackground(0);
  console::ClearScreen();
  screen::DrawImage(screen::ImageId::Menu);
  int selection = 1;
  console::SetForeground(15);
  for (int entry = forms::kFormCount; entry >= 1; --entry) {
    console::SetBackground(entry == 1 ? 2 : 0);
    WriteEntry(entry);
  }
  palette::FadeIn();

  // Keys come in pairs: the first is tested for Enter and Esc, the second for Up and Down, so
  // an arrow's leading 0 and its scan code fill one pair exactly.
  int current = console::ReadKey();
  console::MoveCursor(1, selection + 10);
  for (;;) {
    if (current == console::kKeyEsc) {
      selection = -1;
      quitRequested = true;
    }
    if (current == console::kKeyEnter || current == console::kKeyEsc) break;
    int second = 0;
    bool extended = false;
    GetKey(second, extended);
    if (!extended && second == console::kScanUp) MoveSelection(selection, -1);
    if (!extended && second == console::kScanDown) MoveSelection(selection, +1);
    current = console::ReadKey();
  }
  if (quitRequested) return;
  forms::RunForm(selection);
}

int RunProgram() {
  palette::StartPalette();
  screen::ShowIntro();
  bool quitRequested = false;
  while (!quitRequested) RunMenu(quitRequested);
  console::SetBackground(0);
  palette::FadeOut();
  console::ClearScreen();
  palette::FadeIn();
  return 0;
}

}  // namespace app
