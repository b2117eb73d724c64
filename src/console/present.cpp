// The presenter: the cell buffer and colour table in, the bytes of one terminal frame out.
// Only what differs from the last frame is sent, so an idle screen costs nothing.
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "console/inside.h"

namespace console {

namespace {

constexpr std::string_view kSyncBegin = "\x1b[?2026h";     // hold the terminal's repaint
constexpr std::string_view kSyncEnd = "\x1b[?2026l";       // show the frame at once
constexpr std::string_view kClearAll = "\x1b[0m\x1b[2J";   // default pen, blank window
constexpr std::string_view kCursorForwardStart = "\x1b[";  // ... n C: n cells to the right
constexpr std::string_view kNextLine = "\r\n";             // column 1 of the row below
constexpr std::string_view kOscStart = "\x1b]4;";          // set a colour of the terminal
constexpr std::string_view kOscEnd = "\x1b\\";             // string terminator
constexpr std::string_view kConsoleColour = "\x1b]P";      // ... n rrggbb: a console colour
constexpr std::string_view kConsoleDefaults = "\x1b]R";    // the console's default colours

// The six levels of xterm's 6x6x6 colour cube.
constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

void AppendNumber(std::string& out, std::uint32_t n) {
  std::array<char, 12> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), n);
  out.append(digits.data(), result.ptr);
}

int NearestCubeStep(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(kCubeLevels[static_cast<std::size_t>(i)] - v) <
        std::abs(kCubeLevels[static_cast<std::size_t>(best)] - v)) {
      best = i;
    }
  }
  return best;
}

int Distance(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

// The nearest of xterm's colours 16-255 (the cube and the grey ramp; 0-15 are themed).
std::uint32_t Nearest256(std::uint32_t rgb) {
  const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xFF),
            b = static_cast<int>(rgb & 0xFF);
  const int cr = NearestCubeStep(r), cg = NearestCubeStep(g), cb = NearestCubeStep(b);
  const int cubeDistance = Distance(r, g, b, kCubeLevels[static_cast<std::size_t>(cr)],
                                    kCubeLevels[static_cast<std::size_t>(cg)],
                                    kCubeLevels[static_cast<std::size_t>(cb)]);
  int bestGrey = 0;
  int greyDistance = Distance(r, g, b, 8, 8, 8);
  for (int i = 1; i < 24; ++i) {
    const int v = 8 + 10 * i;
    const int d = Distance(r, g, b, v, v, v);
    if (d < greyDistance) {
      greyDistance = d;
      bestGrey = i;
    }
  }
  if (greyDistance < cubeDistance) return static_cast<std::uint32_t>(232 + bestGrey);
  return static_cast<std::uint32_t>(16 + 36 * cr + 6 * cg + cb);
}

// What each text colour 0-15 shows as, in the terms of the mode.
std::array<std::uint32_t, 16> ColoursForMode(const ColourTable& colours, ColourMode mode) {
  std::array<std::uint32_t, 16> out{};
  for (int k = 0; k < 16; ++k) {
    const auto i = static_cast<std::size_t>(k);
    switch (mode) {
      case ColourMode::TrueColour:
        out[i] = ShownColour(colours, k);
        break;
      case ColourMode::Indexed256:
        out[i] = Nearest256(ShownColour(colours, k));
        break;
      case ColourMode::PaletteRegisters:
      case ColourMode::ConsolePalette:
        out[i] = static_cast<std::uint32_t>(k);
        break;
    }
  }
  return out;
}

void AppendColour(std::string& out, bool background, std::uint32_t value, ColourMode mode) {
  switch (mode) {
    case ColourMode::TrueColour:
      out += background ? "48;2;" : "38;2;";
      AppendNumber(out, value >> 16);
      out += ';';
      AppendNumber(out, (value >> 8) & 0xFF);
      out += ';';
      AppendNumber(out, value & 0xFF);
      break;
    case ColourMode::Indexed256:
      out += background ? "48;5;" : "38;5;";
      AppendNumber(out, value);
      break;
    case ColourMode::PaletteRegisters:
      // 30-37 and 90-97 (40-47 behind) name the terminal's own colours 0-15.
      AppendNumber(out, (background ? 40 : (value < 8 ? 30 : 82)) + value);
      break;
    case ColourMode::ConsolePalette:
      // The console shows colours 8-15 as bold 30-37, and its bold outlasts a later 30-37
      // (its 90-97 set bold too): each foreground names its intensity.
      if (!background) out += value < 8 ? "22;" : "1;";
      AppendNumber(out, (background ? 40 : 30) + (value & 7));
      break;
  }
}

bool IsBlank(std::uint32_t ch) { return ch == U' ' || ch == U'\u00a0'; }

// Sets the terminal's pen to the cell's colours, naming only what changed.
void SetPen(std::string& out, Shown& shown, const ShownCell& cell, ColourMode mode) {
  // A blank shows no foreground, so it keeps whatever foreground the pen has.
  const bool fgMatters = !IsBlank(cell.ch);
  if (shown.penValid && (!fgMatters || shown.pen.fg == cell.fg) && shown.pen.bg == cell.bg &&
      shown.pen.blink == cell.blink) {
    return;
  }
  out += "\x1b[";
  bool first = true;
  auto separate = [&] {
    if (!first) out += ';';
    first = false;
  };
  if (!shown.penValid) {
    out += '0';
    first = false;
  }
  if (!shown.penValid ? cell.blink : shown.pen.blink != cell.blink) {
    separate();
    out += cell.blink ? "5" : "25";
  }
  if (!shown.penValid || (fgMatters && shown.pen.fg != cell.fg)) {
    separate();
    AppendColour(out, false, cell.fg, mode);
  }
  if (!shown.penValid || shown.pen.bg != cell.bg) {
    separate();
    AppendColour(out, true, cell.bg, mode);
  }
  out += 'm';
  const std::uint32_t fg = fgMatters || !shown.penValid ? cell.fg : shown.pen.fg;
  shown.pen = cell;
  shown.pen.fg = fg;
  shown.penValid = true;
}

// Whether the terminal already shows the cell: a blank looks the same in any foreground.
bool LooksTheSame(const ShownCell& was, const ShownCell& next) {
  return was.ch == next.ch && was.bg == next.bg && was.blink == next.blink &&
         (was.fg == next.fg || IsBlank(next.ch));
}

void AppendMove(std::string& out, Shown& shown, int column, int row) {
  if (shown.cursorRow == row && shown.cursorColumn == column) return;
  if (shown.cursorRow == row && shown.cursorColumn != 0 && shown.cursorColumn < column) {
    // Forward along the row: shorter than naming the row and column.
    out += kCursorForwardStart;
    if (column - shown.cursorColumn > 1) {
      AppendNumber(out, static_cast<std::uint32_t>(column - shown.cursorColumn));
    }
    out += 'C';
  } else if (shown.cursorRow + 1 == row && shown.cursorRow != 0 && column == 1) {
    out += kNextLine;
  } else {
    out += "\x1b[";
    if (row != 1 || column != 1) AppendNumber(out, static_cast<std::uint32_t>(row));
    if (column != 1) {
      out += ';';
      AppendNumber(out, static_cast<std::uint32_t>(column));
    }
    out += 'H';
  }
  shown.cursorColumn = column;
  shown.cursorRow = row;
}

void AppendHex2(std::string& out, std::uint32_t v) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

// One colour of the Linux console: ESC ] P, the entry as one hex digit, then rrggbb.
void AppendConsoleColour(std::string& out, int entry, std::uint32_t r, std::uint32_t g,
                         std::uint32_t b) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += kConsoleColour;
  out += kHex[static_cast<std::size_t>(entry & 15)];
  AppendHex2(out, r);
  AppendHex2(out, g);
  AppendHex2(out, b);
}

// The palette modes: the terminal's colours 0-15 follow the colour table.
void AppendPaletteChanges(const ColourTable& colours, ColourMode mode, Shown& shown,
                          std::string& out) {
  for (int k = 0; k < 16; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const std::uint32_t rgb = ShownColour(colours, k);
    if ((shown.paletteSentMask >> k & 1) && shown.paletteSent[i] == rgb) continue;
    if (mode == ColourMode::ConsolePalette) {
      AppendConsoleColour(out, k, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
    } else {
      out += kOscStart;
      AppendNumber(out, static_cast<std::uint32_t>(k));
      out += ";rgb:";
      AppendHex2(out, rgb >> 16);
      out += '/';
      AppendHex2(out, (rgb >> 8) & 0xFF);
      out += '/';
      AppendHex2(out, rgb & 0xFF);
      out += kOscEnd;
    }
    shown.paletteSent[i] = rgb;
    shown.paletteSentMask = static_cast<std::uint16_t>(shown.paletteSentMask | (1u << k));
  }
}

}  // namespace

std::uint32_t ShownColour(const ColourTable& colours, int textColour) {
  const std::size_t entry =
      std::size_t{kPaletteRegister[static_cast<std::size_t>(textColour & 15)]} * 3u;
  std::uint32_t rgb = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    const std::uint32_t v = colours[entry + c] & 63u;
    rgb = (rgb << 8) | (v << 2) | (v >> 4);
  }
  return rgb;
}

void AppendConsoleColoursBack(const std::optional<ConsoleColourMap>& saved, std::string& out) {
  if (!saved) {
    out += kConsoleDefaults;
    return;
  }
  for (int k = 0; k < 16; ++k) {
    const auto at = static_cast<std::size_t>(k) * 3;
    AppendConsoleColour(out, k, (*saved)[at], (*saved)[at + 1], (*saved)[at + 2]);
  }
}

void RenderFrame(const CellBuffer& cells, const ColourTable& colours, int cursorColumn,
                 int cursorRow, ColourMode mode, Shown& shown, std::string& out) {
  out.clear();
  const std::size_t begin = out.size();
  out += kSyncBegin;
  const std::size_t empty = out.size();
  if (mode == ColourMode::PaletteRegisters || mode == ColourMode::ConsolePalette) {
    AppendPaletteChanges(colours, mode, shown, out);
  }
  if (!shown.valid) {
    out += kClearAll;
    shown.penValid = false;
    shown.cursorColumn = 0;
    shown.cursorRow = 0;
  }
  const std::array<std::uint32_t, 16> palette = ColoursForMode(colours, mode);
  for (int i = 0; i < kCellCount; ++i) {
    const Cell& cell = cells[static_cast<std::size_t>(i)];
    const ShownCell next{Cp437ToUnicode(cell.ch), palette[cell.attr & 15u],
                         palette[(cell.attr >> 4) & 7u], (cell.attr & 0x80) != 0};
    ShownCell& was = shown.cells[static_cast<std::size_t>(i)];
    if (shown.valid && LooksTheSame(was, next)) continue;
    const int column = i % kColumns + 1;
    const int row = i / kColumns + 1;
    AppendMove(out, shown, column, row);
    SetPen(out, shown, next, mode);
    AppendUtf8(out, next.ch);
    was = next;
    // With autowrap off the terminal's cursor stays on column 80 after the last cell.
    shown.cursorColumn = column == kColumns ? 0 : column + 1;
    if (column == kColumns) shown.cursorRow = 0;
  }
  shown.valid = true;
  AppendMove(out, shown, cursorColumn, cursorRow);
  if (out.size() == empty) {
    out.resize(begin);  // nothing changed: nothing to send
    return;
  }
  out += kSyncEnd;
}

}  // namespace console
