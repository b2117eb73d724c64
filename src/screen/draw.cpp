// The drawing primitives: the crunched-picture decoder and the centred line.
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "screen/screen.h"

namespace screen {

void DrawImage(const ScreenImage& image) {
  console::CellBuffer& cells = console::Cells();
  const std::uint8_t* bytes = image.bytes;
  const std::size_t length = image.length;
  std::uint8_t attr = 0;
  std::size_t lineStart = 0;
  std::size_t out = 0;
  // Cells past the last one are dropped: a picture can only ever draw inside the screen.
  auto put = [&](std::uint8_t ch) {
    if (out < cells.size()) cells[out] = console::Cell{ch, attr};
    ++out;
  };
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t code = bytes[i++];
    if (code < kSetBackground) {
      attr = static_cast<std::uint8_t>((attr & 0xF0) | (code - kSetForeground));
    } else if (code < kNewLine) {
      attr = static_cast<std::uint8_t>((attr & 0x8F) | ((code - kSetBackground) << 4));
    } else if (code == kNewLine) {
      lineStart += console::kColumns;
      out = lineStart;
    } else if (code == kSpaces) {
      if (i + 1 > length) break;
      for (int n = bytes[i++]; n >= 0; --n) put(' ');
    } else if (code == kRepeat) {
      if (i + 2 > length) break;
      const int n = bytes[i++];
      const std::uint8_t ch = bytes[i++];
      for (int k = n; k >= 0; --k) put(ch);
    } else if (code == kToggleBlink) {
      attr ^= 0x80;
    } else if (code >= kFirstCharacter) {
      put(code);
    }
    // The codes between kToggleBlink and kFirstCharacter have no effect.
  }
}

void WriteCentered(std::string_view text, int row) {
  const std::string_view copy = text.substr(0, 255);
  const auto column = static_cast<std::uint16_t>(80 - copy.size()) / 2;
  console::MoveCursor(column & 0xFF, row);
  console::WriteText(copy);
}

}  // namespace screen
