// Code page 437, the PC's character set, to Unicode and back: how the cell buffer is shown and
// how typed characters become the codes the program reads. The table is kCodePage437.
#include <array>
#include <cstdint>
#include <string>

#include "console/inside.h"

namespace console {

namespace {

// Printable ASCII is its own glyph, so it round-trips without a table search.
constexpr bool AsciiIsItself() {
  for (char32_t c = 0x20; c < 0x7F; ++c) {
    if (kCodePage437[c] != c) return false;
  }
  return true;
}
static_assert(AsciiIsItself());

// Every code from 128 up has a glyph of its own outside ASCII, so typing it is unambiguous.
constexpr bool UpperHalfIsDistinct() {
  for (std::size_t i = 0x80; i < 0x100; ++i) {
    if (kCodePage437[i] < 0x80) return false;
    for (std::size_t j = i + 1; j < 0x100; ++j) {
      if (kCodePage437[i] == kCodePage437[j]) return false;
    }
  }
  return true;
}
static_assert(UpperHalfIsDistinct());

constexpr char32_t kReplacement = 0xFFFD;  // shown for what UTF-8 cannot carry

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t code) { return kCodePage437[code]; }

std::uint8_t UnicodeToCp437(char32_t ch) {
  // Codes 1-31 and 127 are control keys when typed, never their symbols.
  if (ch >= 0x20 && ch < 0x7F) return static_cast<std::uint8_t>(ch);
  if (ch < 0x80) return 0;
  for (std::size_t code = 0x80; code < kCodePage437.size(); ++code) {
    if (kCodePage437[code] == ch) return static_cast<std::uint8_t>(code);
  }
  return 0;
}

void AppendUtf8(std::string& out, char32_t ch) {
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = kReplacement;
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

}  // namespace console
