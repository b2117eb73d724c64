// Line input as the PC's console gives it: echo at the cursor, a few editing keys, and recall
// of the line typed before.
#include <string>

#include "console/console.h"

namespace console {

namespace {

constexpr std::size_t kMaxLine = 126;

std::string gPrevious;  // the line typed before

void Append(std::string& line, char ch) {
  if (line.size() >= kMaxLine) return;
  line += ch;
  WriteText(std::string_view(&ch, 1));
}

// Takes the last character back off the line and off the screen, across a wrap if need be.
void EraseLast(std::string& line) {
  if (line.empty()) return;
  line.pop_back();
  int column = CursorColumn() - 1;
  int row = CursorRow();
  if (column < 1) {
    if (row == 1) return;
    column = kColumns;
    --row;
  }
  Cells()[static_cast<std::size_t>((row - 1) * kColumns + column - 1)] = Cell{' ', TextAttr()};
  MoveCursor(column, row);
}

}  // namespace

void ForgetLine() { gPrevious.clear(); }

std::string ReadLine() {
  std::string line;
  for (;;) {
    const int key = ReadKey();
    if (key == kKeyExtended) {
      ReadKey();  // an extended key means nothing here: its scan code is dropped too
      continue;
    }
    switch (key) {
      case kKeyEnter:
        WriteLine("");
        gPrevious = line;
        return line;
      case kKeyBackspace:
      case kKeyCtrlS:
        EraseLast(line);
        break;
      case kKeyEsc:
      case kKeyCtrlA:
        while (!line.empty()) EraseLast(line);
        break;
      case kKeyCtrlD:
        if (line.size() < gPrevious.size()) Append(line, gPrevious[line.size()]);
        break;
      case kKeyCtrlF:
        while (line.size() < gPrevious.size() && line.size() < kMaxLine) {
          Append(line, gPrevious[line.size()]);
        }
        break;
      default:
        if (key >= kKeyFirstPrintable) Append(line, static_cast<char>(key));
        break;  // other control keys are ignored
    }
  }
}

}  // namespace console
