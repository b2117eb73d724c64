// Fuzz target for the crunched-picture decoder: arbitrary bytes drawn with a length taken from
// the input. The decoder must read nothing past the stored length, write nothing outside the
// 2,000 cells (the sanitizers see both), and leave the cursor, the current colours and the
// colour table as they were.
//
// Input: length (2 bytes, little-endian, taken modulo the bytes there are plus one), cursor
// column, cursor row, current colours (foreground in bits 0-3, background in bits 4-6), then
// the picture's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "console/console.h"
#include "screen/screen.h"

namespace {

constexpr std::size_t kHeader = 5;
constexpr std::size_t kMaxPicture = 0xFFFF;  // the stored length is 16-bit

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const std::size_t available = std::min(size - kHeader, kMaxPicture);
  const std::size_t length = (data[0] | (std::size_t{data[1]} << 8)) % (available + 1);

  console::ResetDisplay();
  console::MoveCursor(data[2] % console::kColumns + 1, data[3] % console::kRows + 1);
  console::SetForeground(data[4] & 0x0F);
  console::SetBackground((data[4] >> 4) & 0x07);
  const int column = console::CursorColumn();
  const int row = console::CursorRow();
  const std::uint8_t attr = console::TextAttr();
  const console::ColourTable colours = console::Colours();

  // A heap copy of exactly the stored length, so that a read past it is caught.
  const std::vector<std::uint8_t> picture(data + kHeader, data + kHeader + length);
  screen::DrawImage(screen::ScreenImage{picture.data(), static_cast<std::uint16_t>(length)});

  Check(console::CursorColumn() == column);
  Check(console::CursorRow() == row);
  Check(console::TextAttr() == attr);
  Check(console::Colours() == colours);
  return 0;
}
