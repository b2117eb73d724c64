// Screen presentation: the two drawing primitives, the built-in pictures and the intro.
#pragma once

#include <cstdint>
#include <string_view>

namespace screen {

// ---------------------------------------------------------------------------------------------
// Drawing primitives.

// A stored picture in the crunched format, with its 16-bit length.
struct ScreenImage {
  const std::uint8_t* bytes;
  std::uint16_t length;
};

// The crunched format's codes, one byte each, some followed by operands. Codes 28-31 have no
// effect.
constexpr std::uint8_t kSetForeground = 0;    // 0-15: this foreground; background, blink kept
constexpr std::uint8_t kSetBackground = 16;   // 16-23: background code - 16; foreground, blink kept
constexpr std::uint8_t kNewLine = 24;         // the line start down a row; output from there
constexpr std::uint8_t kSpaces = 25;          // 25, n: n + 1 spaces
constexpr std::uint8_t kRepeat = 26;          // 26, n, c: n + 1 copies of character c
constexpr std::uint8_t kToggleBlink = 27;     // the blink bit flipped
constexpr std::uint8_t kFirstCharacter = 32;  // 32-255: this character

// Decodes a picture straight into the console's cell buffer from the top-left cell. Leaves the
// cursor and the console's current colours alone; output beyond the 2,000th cell is dropped.
void DrawImage(const ScreenImage& image);
// Writes the text (a copy of at most 255 characters) on the row at column (80 - length) div 2
// in unsigned 16-bit arithmetic, in the current colours, leaving the cursor after it.
void WriteCentered(std::string_view text, int row);

// ---------------------------------------------------------------------------------------------
// The built-in pictures.

enum class ImageId : std::uint8_t {
  Menu,
  AnsiForm,
  VgaForm,
  CourierForm,
  MusicalForm,
  SiteForm,
};
constexpr int kImageCount = 6;

ScreenImage GetImage(ImageId id);
inline void DrawImage(ImageId id) { DrawImage(GetImage(id)); }

// One cell of a picture's art, from which its stored bytes are made: a code page 437 character
// and an attribute. A blank cell is a space on black, which the picture may write or leave as it
// was. For checking the stored bytes against the art.
struct ArtCell {
  std::uint8_t ch;
  std::uint8_t attr;
};
// Column 1-80, row 1-25; blank outside.
ArtCell GetArtCell(ImageId id, int column, int row);

// ---------------------------------------------------------------------------------------------
// The intro: the brightening studio card, then the title card faded in.
void ShowIntro();

}  // namespace screen
