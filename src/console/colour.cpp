// Where a colour becomes bytes: the pen's colours in each colour mode, the terminal's own
// colours and its cursor's (OSC 4, OSC 12), the Linux console's palette. The presenter and the
// way out both write colours through here.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "console/escapes.h"
#include "console/inside.h"

namespace console {

namespace {

using namespace escapes;

constexpr std::string_view kHexDigits = "0123456789abcdef";

// The six levels of xterm's 6x6x6 colour cube.
constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};
// xterm's grey ramp, colours 232-255: 8, 18, ... 238.
constexpr int kGreyFirst = 8;
constexpr int kGreyStep = 10;
constexpr int kGreyCount = 24;
constexpr std::uint32_t kFirstCubeColour = 16;
constexpr std::uint32_t kFirstGreyColour = 232;

// `digits` hex digits of `value`, the most significant first.
void AppendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xF];
}

// rgb:rr/gg/bb from 0xRRGGBB.
void AppendRgb8(std::string& out, std::uint32_t rgb) {
  out += kRgbPrefix;
  AppendHex(out, rgb >> 16, 2);
  out += '/';
  AppendHex(out, (rgb >> 8) & 0xFF, 2);
  out += '/';
  AppendHex(out, rgb & 0xFF, 2);
}

// rgb:rrrr/gggg/bbbb, a colour as the terminal reported it.
void AppendRgb16(std::string& out, const Rgb16& rgb) {
  out += kRgbPrefix;
  for (std::size_t c = 0; c < rgb.size(); ++c) {
    if (c > 0) out += '/';
    AppendHex(out, rgb[c], 4);
  }
}

int Distance(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

}  // namespace

void AppendNumber(std::string& out, std::uint32_t n) {
  std::array<char, 12> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), n);
  out.append(digits.data(), result.ptr);
}

void AppendNumber(std::string& out, int n) { AppendNumber(out, static_cast<std::uint32_t>(n)); }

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

std::uint32_t Nearest256(std::uint32_t rgb) {
  const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xFF),
            b = static_cast<int>(rgb & 0xFF);
  const bool grey = r == g && g == b;
  // A colour keeps its hue as it darkens: the nearest of the cube's colours but its greys, or
  // black. Greys (the ramp and the cube's diagonal) are only for greys.
  int best = -1;
  int bestDistance = 0;
  for (int cr = 0; cr < 6; ++cr) {
    for (int cg = 0; cg < 6; ++cg) {
      for (int cb = 0; cb < 6; ++cb) {
        if (!grey && cr == cg && cg == cb && cr != 0) continue;
        const int d = Distance(r, g, b, kCubeLevels[static_cast<std::size_t>(cr)],
                               kCubeLevels[static_cast<std::size_t>(cg)],
                               kCubeLevels[static_cast<std::size_t>(cb)]);
        if (best < 0 || d < bestDistance) {
          best = 36 * cr + 6 * cg + cb;
          bestDistance = d;
        }
      }
    }
  }
  std::uint32_t chosen = kFirstCubeColour + static_cast<std::uint32_t>(best);
  for (int i = 0; grey && i < kGreyCount; ++i) {
    const int v = kGreyFirst + kGreyStep * i;
    const int d = Distance(r, g, b, v, v, v);
    if (d < bestDistance) {
      bestDistance = d;
      chosen = kFirstGreyColour + static_cast<std::uint32_t>(i);
    }
  }
  return chosen;
}

void AppendSgrColour(std::string& out, bool background, std::uint32_t value, ColourMode mode) {
  TraitsOf(mode).appendSgr(out, background, value);
}

void AppendSetColour(std::string& out, int index, std::uint32_t rgb) {
  out += kSetColour;
  AppendNumber(out, index);
  out += ';';
  AppendRgb8(out, rgb);
  out += kStringEnd;
}

void AppendSetColourAsReported(std::string& out, int index, const Rgb16& rgb) {
  out += kSetColour;
  AppendNumber(out, index);
  out += ';';
  AppendRgb16(out, rgb);
  out += kStringEnd;
}

void AppendSetCursorColour(std::string& out, std::uint32_t rgb) {
  out += kSetCursorColour;
  AppendRgb8(out, rgb);
  out += kStringEnd;
}

void AppendCursorColourBack(std::string& out, const Rgb16& rgb) {
  // The colour as reported, which may be one its user set while it ran, not its configured
  // default.
  out += kSetCursorColour;
  AppendRgb16(out, rgb);
  out += kStringEnd;
}

void AppendConsoleColour(std::string& out, int entry, std::uint32_t rgb) {
  out += kConsoleColour;
  out += kHexDigits[static_cast<std::size_t>(entry & 15)];
  AppendHex(out, rgb, 6);
}

void AppendConsoleColoursBack(const std::optional<ConsoleColourMap>& saved, std::string& out) {
  if (!saved) {
    out += kConsoleDefaults;
    return;
  }
  for (int k = 0; k < 16; ++k) {
    const auto at = static_cast<std::size_t>(k) * 3;
    const std::uint32_t rgb =
        std::uint32_t{(*saved)[at]} << 16 | std::uint32_t{(*saved)[at + 1]} << 8 | (*saved)[at + 2];
    AppendConsoleColour(out, k, rgb);
  }
}

namespace {

std::uint32_t Rgb24Of(const ColourTable& colours, int k) { return ShownColour(colours, k); }
std::uint32_t Nearest256Of(const ColourTable& colours, int k) {
  return Nearest256(ShownColour(colours, k));
}
std::uint32_t ItselfOf(const ColourTable& /*colours*/, int k) {
  return static_cast<std::uint32_t>(k);
}

void AppendSgrRgb24(std::string& out, bool background, std::uint32_t value) {
  out += background ? "48;2;" : "38;2;";
  AppendNumber(out, value >> 16);
  out += ';';
  AppendNumber(out, (value >> 8) & 0xFF);
  out += ';';
  AppendNumber(out, value & 0xFF);
}

void AppendSgr256(std::string& out, bool background, std::uint32_t value) {
  out += background ? "48;5;" : "38;5;";
  AppendNumber(out, value);
}

void AppendSgrOwn16(std::string& out, bool background, std::uint32_t value) {
  if (value >= 16) {  // the margin's fixed black
    AppendSgr256(out, background, value);
    return;
  }
  // 30-37 and 90-97 (40-47 behind) name the terminal's own colours 0-15.
  AppendNumber(out, (background ? 40 : (value < 8 ? 30 : 82)) + value);
}

void AppendSgrConsole(std::string& out, bool background, std::uint32_t value) {
  // The console shows colours 8-15 as bold 30-37, and its bold outlasts a later 30-37
  // (its 90-97 set bold too): each foreground names its intensity.
  if (!background) out += value < 8 ? "22;" : "1;";
  AppendNumber(out, (background ? 40 : 30) + (value & 7));
}

void AppendReportedColoursBack(const OwnSettings& own, std::string& out) {
  for (int k = 0; k < 16; ++k) {
    AppendSetColourAsReported(out, k, own.colours[static_cast<std::size_t>(k)]);
  }
}

void AppendConsoleOwnBack(const OwnSettings& own, std::string& out) {
  AppendConsoleColoursBack(own.consoleColours, out);
}

// The black no fade changes: 24 bits of it; xterm's fixed colour 16, never the terminal's colour
// 0, which the uploads change; the Linux console, which has no colours but its 16, its colour 0,
// which the colour table keeps black.
constexpr std::uint32_t kTrueBlack = 0x000000;
constexpr std::uint32_t kXtermBlack = 16;
constexpr std::uint32_t kConsoleBlack = 0;

constexpr auto kColourModes = std::to_array<ColourModeTraits>({
    // 24-bit SGR, colours resolved through the colour table.
    {.mode = ColourMode::TrueColour,
     .name = "24-bit",
     .textColour = Rgb24Of,
     .appendSgr = AppendSgrRgb24,
     .appendOwnColour = nullptr,
     .appendOwnColoursBack = nullptr,
     .margin = kTrueBlack,
     .cursorColour = true},
    // The nearest of xterm's 256 colours, resolved through the colour table.
    {.mode = ColourMode::Indexed256,
     .name = "256",
     .textColour = Nearest256Of,
     .appendSgr = AppendSgr256,
     .appendOwnColour = nullptr,
     .appendOwnColoursBack = nullptr,
     .margin = kXtermBlack,
     .cursorColour = true},
    // The terminal's colours 0-15, set by OSC 4 and set back as they were reported.
    {.mode = ColourMode::PaletteRegisters,
     .name = "palette",
     .textColour = ItselfOf,
     .appendSgr = AppendSgrOwn16,
     .appendOwnColour = AppendSetColour,
     .appendOwnColoursBack = AppendReportedColoursBack,
     .margin = kXtermBlack,
     .cursorColour = true},
    // The Linux console's own palette registers; it has no cursor colour to set.
    {.mode = ColourMode::ConsolePalette,
     .name = "console",
     .textColour = ItselfOf,
     .appendSgr = AppendSgrConsole,
     .appendOwnColour = AppendConsoleColour,
     .appendOwnColoursBack = AppendConsoleOwnBack,
     .margin = kConsoleBlack,
     .cursorColour = false},
});
static_assert(
    [] {
      for (std::size_t i = 0; i < kColourModes.size(); ++i) {
        if (static_cast<std::size_t>(kColourModes[i].mode) != i) return false;
      }
      return true;
    }(),
    "one row a mode, in the enumeration's order");

}  // namespace

const ColourModeTraits& TraitsOf(ColourMode mode) {
  return kColourModes.at(static_cast<std::size_t>(mode));
}

bool KeepsItsOwnColours(ColourMode mode) { return TraitsOf(mode).appendOwnColour != nullptr; }

}  // namespace console
