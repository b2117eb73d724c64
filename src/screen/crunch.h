// How the built-in pictures are written and how they become their stored bytes, all while the
// program is compiled. A picture is drawn as text, a layer of characters with a layer of colour
// letters under it, and crunched here into the format DrawImage decodes; a fault in the art
// stops the compile. Only images.cpp, which holds the art, includes this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/console.h"
#include "screen/screen.h"

namespace screen::crunch {

// ---------------------------------------------------------------------------------------------
// How the art is written.

// The letters of a colour layer and the attributes they stand for. A space under a space is
// blank: nothing of its own, black behind.
struct Colour {
  char letter;
  std::uint8_t attr;
};
constexpr std::array<Colour, 7> kColours = {{
    {'W', 0x0F},  // white
    {'L', 0x07},  // light grey
    {'D', 0x08},  // dark grey
    {'G', 0x0A},  // light green
    {'g', 0x02},  // green
    {'w', 0x7F},  // white on light grey
    {'d', 0x78},  // dark grey on light grey
}};

// The cruncher writes no blink codes, so no colour may blink.
constexpr bool NoColourBlinks() {
  for (const Colour& colour : kColours) {
    if ((colour.attr & 0x80) != 0) return false;
  }
  return true;
}
static_assert(NoColourBlinks());

// Under a guide the colour layer holds this letter instead: the guide's dots take the colours of
// kDotCycle in turn from its first dot, and the brackets and hyphen of a phone guide are dark
// grey. Only dots count in the cycle, so a phone guide's dots run on across its marks.
constexpr char kGuide = ':';
constexpr std::array<std::uint8_t, 3> kDotCycle = {
    0x02,  // green
    0x08,  // dark grey
    0x0F,  // white
};
constexpr std::uint8_t kGuideMark = 0x08;  // dark grey

// A layer of art laid down from a row and column (1-based). Each colour row is as long as its
// character row, or one letter for the whole row. Blank cells let the layers below show.
struct Layer {
  int row;
  int column;
  std::span<const std::string_view> glyphs;
  std::span<const std::string_view> colours;
};
// A picture is its layers, the later ones over the earlier.
using Picture = std::span<const Layer>;

using ArtRow = std::array<ArtCell, console::kColumns>;
constexpr ArtCell kBlank{' ', 0x00};

// ---------------------------------------------------------------------------------------------
// Reading the art.

// A fault in the art stops the compiler here: the art is only ever read while compiling, to
// crunch it, or by the check that compares the stored bytes with it.
[[noreturn]] inline void BadArt(const char* /*what*/) { throw "bad art"; }

// The next character of UTF-8 text, moving `at` past it.
constexpr char32_t NextChar(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  int more = 0;
  char32_t ch = lead;
  if (lead >= 0xF0) {
    more = 3;
    ch = lead & 0x07u;
  } else if (lead >= 0xE0) {
    more = 2;
    ch = lead & 0x0Fu;
  } else if (lead >= 0xC0) {
    more = 1;
    ch = lead & 0x1Fu;
  } else if (lead >= 0x80) {
    BadArt("stray UTF-8 continuation byte");
  }
  for (; more > 0; --more) {
    if (at >= text.size()) BadArt("cut UTF-8 character");
    ch = (ch << 6) | (static_cast<unsigned char>(text[at++]) & 0x3Fu);
  }
  return ch;
}

// The display's code for a character of the art. Code 0 shows as a space too, so a space is 32.
constexpr std::uint8_t CodeOf(char32_t ch) {
  if (ch >= 0x20 && ch <= 0x7E) return static_cast<std::uint8_t>(ch);
  for (std::size_t code = 1; code < console::kCodePage437.size(); ++code) {
    if (console::kCodePage437[code] == ch) return static_cast<std::uint8_t>(code);
  }
  BadArt("character without a code");
}

constexpr std::uint8_t AttrOf(char letter) {
  for (const Colour& colour : kColours) {
    if (colour.letter == letter) return colour.attr;
  }
  BadArt("unknown colour letter");
}

constexpr std::size_t Length(std::string_view text) {
  std::size_t cells = 0;
  for (std::size_t at = 0; at < text.size(); ++cells) NextChar(text, at);
  return cells;
}

// The attribute of character `ch` over colour `letter`; `dots` counts the dots of the guide under
// way, or is -1 outside a guide.
constexpr std::uint8_t AttrAt(std::uint8_t ch, char letter, int& dots) {
  if (letter == ' ' && ch != ' ') BadArt("character without a colour");
  if (letter != kGuide || ch == ' ') {
    dots = -1;
    return letter == ' ' || letter == kGuide ? 0 : AttrOf(letter);
  }
  if (dots < 0) dots = 0;
  if (ch != '.') return kGuideMark;
  return kDotCycle[static_cast<std::size_t>(dots++) % kDotCycle.size()];
}

// Lays one row of a layer over `cells`.
constexpr void LayRow(ArtRow& cells, std::string_view glyphs, std::string_view colours,
                      int column) {
  const std::size_t width = Length(glyphs);
  if (colours.size() != width && colours.size() != 1) BadArt("colour row of another length");
  std::size_t at = 0;
  int dots = -1;
  for (std::size_t k = 0; k < width; ++k) {
    const std::uint8_t ch = CodeOf(NextChar(glyphs, at));
    const char letter = colours.size() == 1 ? colours[0] : colours[k];
    const std::size_t index = static_cast<std::size_t>(column - 1) + k;
    if (index >= cells.size()) BadArt("art past column 80");
    const std::uint8_t attr = AttrAt(ch, letter, dots);
    if (ch == ' ' && (attr & 0x70) == 0) continue;  // blank: the layer below shows
    cells[index] = ArtCell{ch, attr};
  }
}

// Row 1-25 of a picture, every layer laid.
constexpr ArtRow RowOf(Picture picture, int row) {
  ArtRow cells{};
  cells.fill(kBlank);
  for (const Layer& layer : picture) {
    if (layer.glyphs.size() != layer.colours.size()) BadArt("layers of another height");
    const int k = row - layer.row;
    if (k < 0 || k >= static_cast<int>(layer.glyphs.size())) continue;
    const auto at = static_cast<std::size_t>(k);
    LayRow(cells, layer.glyphs[at], layer.colours[at], layer.column);
  }
  return cells;
}

constexpr bool IsBlank(const ArtCell& cell) { return cell.ch == ' ' && (cell.attr & 0xF0) == 0; }

// ---------------------------------------------------------------------------------------------
// Crunching. Blank cells are spaces on black in whatever foreground is in force, and a row ends
// at its last cell that is not blank: what lies beyond is not written at all.

// A run of a character is worth its three bytes from this length on.
constexpr std::size_t kShortestRepeat = 4;

// Collects the bytes, or only counts them when it has nowhere to put them.
struct Sink {
  std::uint8_t* bytes;
  std::size_t size;
  constexpr void Put(int byte) {
    if (bytes != nullptr) bytes[size] = static_cast<std::uint8_t>(byte);
    ++size;
  }
};

// Where a row's content ends: after its last cell that is not blank.
constexpr std::size_t RowEnd(const ArtRow& cells) {
  std::size_t end = cells.size();
  while (end > 0 && IsBlank(cells[end - 1])) --end;
  return end;
}

// How many cells from `start`, before `end`, go out as one run: blanks of any foreground, or
// copies of one cell.
constexpr std::size_t RunAt(const ArtRow& cells, std::size_t start, std::size_t end) {
  const ArtCell cell = cells[start];
  const bool blank = IsBlank(cell);
  std::size_t k = start + 1;
  for (; k < end; ++k) {
    const ArtCell next = cells[k];
    if (blank ? !IsBlank(next) : !(next.ch == cell.ch && next.attr == cell.attr)) break;
  }
  return k - start;
}

// A run's count operand: the run less one.
constexpr int CountOf(std::size_t run) { return static_cast<int>(run - 1); }

// A run of blanks, `attr` being the decoder's attribute.
constexpr void PutBlanks(Sink& sink, std::uint8_t& attr, std::size_t run) {
  if ((attr & 0x70) != 0) {
    sink.Put(kSetBackground);
    attr &= 0x8F;
  }
  if (run == 1) {
    sink.Put(' ');
  } else {
    sink.Put(kSpaces);
    sink.Put(CountOf(run));
  }
}

// A run of copies of one cell, its colours set first where they differ from the decoder's.
// Control codes can only go out inside a repeat.
constexpr void PutCells(Sink& sink, std::uint8_t& attr, ArtCell cell, std::size_t run) {
  if ((attr & 0x0F) != (cell.attr & 0x0F)) sink.Put(kSetForeground + (cell.attr & 0x0F));
  if ((attr & 0x70) != (cell.attr & 0x70)) sink.Put(kSetBackground + ((cell.attr >> 4) & 0x07));
  attr = cell.attr;
  if (run >= kShortestRepeat || cell.ch < kFirstCharacter) {
    sink.Put(kRepeat);
    sink.Put(CountOf(run));
    sink.Put(cell.ch);
  } else {
    for (std::size_t n = 0; n < run; ++n) sink.Put(cell.ch);
  }
}

constexpr void CrunchInto(Picture picture, Sink& sink) {
  std::uint8_t attr = 0;  // the decoder starts black on black
  int rowsDown = 0;       // rows the output has moved down from row 1
  for (int row = 1; row <= console::kRows; ++row) {
    const ArtRow cells = RowOf(picture, row);
    const std::size_t end = RowEnd(cells);
    if (end == 0) continue;
    for (; rowsDown < row - 1; ++rowsDown) sink.Put(kNewLine);
    for (std::size_t k = 0; k < end;) {
      const std::size_t run = RunAt(cells, k, end);
      if (IsBlank(cells[k])) {
        PutBlanks(sink, attr, run);
      } else {
        PutCells(sink, attr, cells[k], run);
      }
      k += run;
    }
  }
}

constexpr std::size_t CrunchedSize(Picture picture) {
  Sink sink{nullptr, 0};
  CrunchInto(picture, sink);
  return sink.size;
}

template <std::size_t N>
constexpr std::array<std::uint8_t, N> Crunch(Picture picture) {
  static_assert(N <= 0xFFFF, "a picture's length is 16 bits");
  std::array<std::uint8_t, N> bytes{};
  Sink sink{bytes.data(), 0};
  CrunchInto(picture, sink);
  return bytes;
}

// The stored picture over crunched bytes.
template <std::size_t N>
constexpr ScreenImage Stored(const std::array<std::uint8_t, N>& bytes) {
  return ScreenImage{bytes.data(), static_cast<std::uint16_t>(N)};
}

}  // namespace screen::crunch
