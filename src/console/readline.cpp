// Line input as the PC's console gives it: echo at the cursor, a few editing keys, and recall
// of the line typed before.
#include <string>

#include "console/console.h"

namespace console {

namespace {

constexpr std::size_t kMaxLine = 126;
constexpr int kEnter = 13;
constexpr int kBackspace = 8;
constexpr int kCtrlS = 19;  // erases one character, like Backspace
constexpr int kEsc = 27;
constexpr int kCtrlA = 1;  // erases the line, like Esc
constexpr int kCtrlD = 4;  // brings back one character of the line typed before
constexpr int kCtrlF = 6;  // brings back the rest of the line typed before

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
    if (key == 0) {
      ReadKey();  // an extended key means nothing here: its scan code is dropped too
      continue;
    }
    switch (key) {
      case kEnter:
        WriteLine("");
        gPrevious = line;
        return line;
      case kBackspace:
      case kCtrlS:
        EraseLast(line);
        break;
      case kEsc:
      case kCtrlA:
        while (!line.empty()) EraseLast(line);
        break;
      case kCtrlD:
        if (line.size() < gPrevious.size()) Append(line, gPrevious[line.size()]);
        break;
      case kCtrlF:
        while (line.size() < gPrevious.size() && line.size() < kMaxLine) {
          Append(line, gPrevious[line.size()]);
        }
        break;
      default:
        if (key >= 32) Append(line, static_cast<char>(key));
        break;  // other control keys are ignored
    }
  }
}

}  // namespace console
