/*
 * Checks the console's mapping between code page 437 bytes and Unicode characters in both
 * directions, then its UTF-8 encoder. The first test pins chosen codes to literal glyphs and the
 * second sweeps the codes through both functions, so an error that cancels out in the round trip
 * can still show in the first. Zero from the way back means that the character cannot be typed.
 * The tests share no state and need no terminal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/inside.h"

namespace {

TEST(CodePage437, GlyphsAndTheirWayBack) {
  struct GlyphCase {
    std::uint8_t code;
    char32_t glyph;
    std::uint8_t typed;  // what typing the glyph gives: the code, or 0 for a control code
  };
  // Codes 0x00 and 0x20 both show a space, so the way back from a space can give only one of them:
  // 32.
  const std::vector<GlyphCase> cases = {
      {0x00, U' ', 32},  // shown as a space
      {0x01, U'☺', 0},   // the control codes show their symbols but cannot be typed
      {0x0D, U'♪', 0},    {0x1B, U'←', 0},     {0x1F, U'▼', 0},         {0x20, U' ', 32},
      {0x41, U'A', 0x41}, {0x5C, U'\\', 0x5C}, {0x7E, U'~', 0x7E},      {0x7F, U'⌂', 0},
      {0x80, U'Ç', 0x80}, {0x82, U'é', 0x82},  {0x9E, U'₧', 0x9E},      {0x9F, U'ƒ', 0x9F},
      {0xA9, U'⌐', 0xA9}, {0xB0, U'░', 0xB0},  {0xC4, U'─', 0xC4},      {0xC9, U'╔', 0xC9},
      {0xDB, U'█', 0xDB}, {0xE1, U'ß', 0xE1},  {0xE6, U'µ', 0xE6},      {0xF9, U'∙', 0xF9},
      {0xFA, U'·', 0xFA}, {0xFE, U'■', 0xFE},  {0xFF, U'\u00A0', 0xFF},
  };
  for (const GlyphCase& c : cases) {
    EXPECT_EQ(console::Cp437ToUnicode(c.code), c.glyph) << int{c.code};
    EXPECT_EQ(console::UnicodeToCp437(c.glyph), c.typed) << int{c.code};
  }
}

TEST(CodePage437, EveryTypableCodeRoundTrips) {
  // Code 0 is left out because its glyph, a space, comes back as 32 and fits neither expectation.
  for (int code = 1; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    const bool control = code < 0x20 || code == 0x7F;
    EXPECT_EQ(console::UnicodeToCp437(console::Cp437ToUnicode(c)), control ? 0 : c) << code;
  }
}

TEST(CodePage437, CharactersWithoutACode) {
  // U+0080 is not code 0x80, which shows Ç, and the Greek β is not folded into ß at 0xE1.
  for (const char32_t ch : {U'\0', U'\n', U'\x7f', U'\x80', U'€', U'β', U'😀', U'\U0010FFFF'}) {
    EXPECT_EQ(console::UnicodeToCp437(ch), 0) << static_cast<std::uint32_t>(ch);
  }
}

TEST(CodePage437, Utf8Forms) {
  struct Utf8Case {
    char32_t ch;
    std::string bytes;
  };
  const std::vector<Utf8Case> cases = {
      {U'A', "A"},
      {U'é', "\xc3\xa9"},
      {U'\u07FF', "\xdf\xbf"},
      {U'╔', "\xe2\x95\x94"},
      {U'\uFFFF', "\xef\xbf\xbf"},
      {U'😀', "\xf0\x9f\x98\x80"},
      {char32_t{0xD800}, "\xef\xbf\xbd"},    // a lone surrogate: the replacement character
      {char32_t{0x110000}, "\xef\xbf\xbd"},  // beyond Unicode
  };
  for (const Utf8Case& c : cases) {
    std::string out = "x";  // appends, keeping what was there
    console::AppendUtf8(out, c.ch);
    EXPECT_EQ(out, "x" + c.bytes) << static_cast<std::uint32_t>(c.ch);
  }
}

}  // namespace
