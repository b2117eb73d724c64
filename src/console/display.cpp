// The display's state: the cell buffer, the cursor, the current colours and the colour table.
#include <algorithm>

#include "console/inside.h"

namespace console {

namespace {

constexpr std::uint8_t kStartAttr = 0x07;  // light grey on black

CellBuffer gCells = [] {
  CellBuffer cells{};
  cells.fill(Cell{' ', kStartAttr});
  return cells;
}();
ColourTable gColours = StandardColours();
int gColumn = 1;
int gRow = 1;
std::uint8_t gAttr = kStartAttr;

// Moves every row up one and blanks the last in the current colours.
void ScrollUp() {
  std::copy(gCells.begin() + kColumns, gCells.end(), gCells.begin());
  std::fill(gCells.end() - kColumns, gCells.end(), Cell{' ', gAttr});
}

// The cursor steps past the end of its row: column 1 of the next, scrolling on the last.
void NextRow() {
  gColumn = 1;
  if (gRow == kRows) {
    ScrollUp();
  } else {
    ++gRow;
  }
}

}  // namespace

ColourTable StandardColours() {
  ColourTable table{};
  // EGA colour bits: 0 blue, 1 green, 2 red (worth 42 each), 3-5 the same at 21.
  for (int i = 0; i < 64; ++i) {
    const int r = ((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21;
    const int g = ((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21;
    const int b = (i & 1) * 42 + ((i >> 3) & 1) * 21;
    table[static_cast<std::size_t>(i) * 3] = static_cast<std::uint8_t>(r);
    table[static_cast<std::size_t>(i) * 3 + 1] = static_cast<std::uint8_t>(g);
    table[static_cast<std::size_t>(i) * 3 + 2] = static_cast<std::uint8_t>(b);
  }
  return table;
}

CellBuffer& Cells() { return gCells; }
ColourTable& Colours() { return gColours; }
int CursorColumn() { return gColumn; }
int CursorRow() { return gRow; }
std::uint8_t TextAttr() { return gAttr; }

void ClearScreen() {
  gCells.fill(Cell{' ', gAttr});
  gColumn = 1;
  gRow = 1;
}

void MoveCursor(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  gColumn = column;
  gRow = row;
}

void SetForeground(int colour) {
  gAttr = static_cast<std::uint8_t>((gAttr & 0x70) | (colour & 0x0F));
}

void SetBackground(int colour) {
  gAttr = static_cast<std::uint8_t>((gAttr & 0x8F) | ((colour & 0x07) << 4));
}

void WriteText(std::string_view text) {
  for (const char c : text) {
    gCells[static_cast<std::size_t>(gRow - 1) * kColumns + static_cast<std::size_t>(gColumn - 1)] =
        Cell{static_cast<std::uint8_t>(c), gAttr};
    if (++gColumn > kColumns) NextRow();
  }
}

void WriteLine(std::string_view text) {
  WriteText(text);
  NextRow();
}

void ResetDisplay() {
  gAttr = kStartAttr;
  gCells.fill(Cell{' ', kStartAttr});
  gColumn = 1;
  gRow = 1;
  gColours = StandardColours();
}

}  // namespace console
