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

// How a glyph goes out to a terminal that does not decode UTF-8, one byte for one cell: from
// DEC special graphics (through G1, which the way in designates) where it has the glyph, else a
// plain stand-in. Everything else that is not ASCII shows as '?'.
struct NarrowGlyph {
  char32_t ch;
  char graphics;  // its DEC special graphics character, or 0
  char standIn;   // the ASCII character shown otherwise
};
constexpr std::array<NarrowGlyph, 68> kNarrowGlyphs = {{
    {U'\u2500', 'q', '-'},  // ─
    {U'\u2502', 'x', '|'},  // │
    {U'\u250C', 'l', '+'},  // ┌
    {U'\u2510', 'k', '+'},  // ┐
    {U'\u2514', 'm', '+'},  // └
    {U'\u2518', 'j', '+'},  // ┘
    {U'\u251C', 't', '+'},  // ├
    {U'\u2524', 'u', '+'},  // ┤
    {U'\u252C', 'w', '+'},  // ┬
    {U'\u2534', 'v', '+'},  // ┴
    {U'\u253C', 'n', '+'},  // ┼
    {U'\u2550', 'q', '='},  // ═ as a single line
    {U'\u2551', 'x', '|'},  // ║
    {U'\u2554', 'l', '+'},  // ╔
    {U'\u2557', 'k', '+'},  // ╗
    {U'\u255A', 'm', '+'},  // ╚
    {U'\u255D', 'j', '+'},  // ╝
    {U'\u2560', 't', '+'},  // ╠
    {U'\u2563', 'u', '+'},  // ╣
    {U'\u2566', 'w', '+'},  // ╦
    {U'\u2569', 'v', '+'},  // ╩
    {U'\u256C', 'n', '+'},  // ╬
    {U'\u2592', 'a', '#'},  // ▒, DEC's checkerboard
    {U'\u2591', 'a', ':'},  // ░
    {U'\u2593', 'a', '#'},  // ▓
    {U'\u2588', 0, '#'},    // █
    {U'\u2584', 0, '_'},    // ▄
    {U'\u2580', 0, '"'},    // ▀
    {U'\u258C', 0, '['},    // ▌
    {U'\u2590', 0, ']'},    // ▐
    {U'\u25A0', 0, '#'},    // ■
    {U'\u2219', '~', '.'},  // ∙, DEC's centred dot
    {U'\u00B7', '~', '.'},  // ·
    {U'\u00B0', 'f', 'o'},  // °
    {U'\u00B1', 'g', '+'},  // ±
    {U'\u2264', 'y', '<'},  // ≤
    {U'\u2265', 'z', '>'},  // ≥
    {U'\u03C0', '{', 'n'},  // π
    {U'\u00A3', '}', 'L'},  // £
    {U'\u00AB', 0, '<'},    // «
    {U'\u00BB', 0, '>'},    // »
    {U'\u2320', 0, '('},    // ⌠
    {U'\u2321', 0, ')'},    // ⌡
    {U'\u00A0', 0, ' '},    // no-break space
    {U'\u00C7', 0, 'C'},    // Ç
    {U'\u00FC', 0, 'u'},    // ü
    {U'\u00E9', 0, 'e'},    // é
    {U'\u00E2', 0, 'a'},    // â
    {U'\u00E4', 0, 'a'},    // ä
    {U'\u00E0', 0, 'a'},    // à
    {U'\u00E5', 0, 'a'},    // å
    {U'\u00E7', 0, 'c'},    // ç
    {U'\u00EA', 0, 'e'},    // ê
    {U'\u00EB', 0, 'e'},    // ë
    {U'\u00E8', 0, 'e'},    // è
    {U'\u00EF', 0, 'i'},    // ï
    {U'\u00EE', 0, 'i'},    // î
    {U'\u00EC', 0, 'i'},    // ì
    {U'\u00C4', 0, 'A'},    // Ä
    {U'\u00C9', 0, 'E'},    // É
    {U'\u00F4', 0, 'o'},    // ô
    {U'\u00F6', 0, 'o'},    // ö
    {U'\u00D6', 0, 'O'},    // Ö
    {U'\u00DC', 0, 'U'},    // Ü
    {U'\u00E1', 0, 'a'},    // á
    {U'\u00F3', 0, 'o'},    // ó
    {U'\u00F1', 0, 'n'},    // ñ
    {U'\u00D7', 0, 'x'},    // ×, in the size notice
}};

}  // namespace

void AppendNarrowGlyph(std::string& out, char32_t ch) {
  if (ch >= 0x20 && ch < 0x7F) {
    out += static_cast<char>(ch);
    return;
  }
  for (const NarrowGlyph& glyph : kNarrowGlyphs) {
    if (glyph.ch != ch) continue;
    if (glyph.graphics != 0) {
      out += '\x0e';  // SO: G1, DEC special graphics
      out += glyph.graphics;
      out += '\x0f';  // SI: back to ASCII
    } else {
      out += glyph.standIn;
    }
    return;
  }
  out += '?';
}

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
