// What the terminal shows: colours, cells, whole screens, and the emulator (libvterm) that
// keeps them, with the VGA text colours as its palette. Part of the end-to-end terminal
// (harness.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace e2e {

// ---------------------------------------------------------------------------------------------
// Colours

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};
void PrintTo(const Rgb& colour, std::ostream* out);  // #rrggbb in failure messages

// The sixteen VGA text colours, the terminal's palette entries 0-15 at start.
constexpr std::array<Rgb, 16> kVgaColours = {{
    {0, 0, 0},        // 0 black
    {0, 0, 170},      // 1 blue
    {0, 170, 0},      // 2 green
    {0, 170, 170},    // 3 cyan
    {170, 0, 0},      // 4 red
    {170, 0, 170},    // 5 magenta
    {170, 85, 0},     // 6 brown
    {170, 170, 170},  // 7 light grey
    {85, 85, 85},     // 8 dark grey
    {85, 85, 255},    // 9 light blue
    {85, 255, 85},    // 10 light green
    {85, 255, 255},   // 11 light cyan
    {255, 85, 85},    // 12 light red
    {255, 85, 255},   // 13 light magenta
    {255, 255, 85},   // 14 yellow
    {255, 255, 255},  // 15 white
}};
constexpr Rgb kBlack = kVgaColours[0];
constexpr Rgb kGreen = kVgaColours[2];
constexpr Rgb kLightGrey = kVgaColours[7];
constexpr Rgb kDarkGrey = kVgaColours[8];
constexpr Rgb kLightGreen = kVgaColours[10];
constexpr Rgb kWhite = kVgaColours[15];

// "rgb:R/G/B" with 1-4 hex digits a channel, each scaled to 8 bits; false when it is not one.
bool ParseColourValue(std::string_view value, Rgb& out);

// ---------------------------------------------------------------------------------------------
// Cells and screens

struct Cell {
  char32_t ch = U' ';  // a cell never written holds a space
  Rgb fg;              // shown colours, resolved through the palette as it now stands
  Rgb bg;              // (reverse video already applied)
  bool blink = false;
  bool bold = false;
  std::string Text() const;  // the character as UTF-8
  // Whether it looks like this colour on that, each channel within `tolerance`: a blank shows
  // no foreground, so only its background counts (any foreground may be left on a space).
  bool Shows(Rgb foreground, Rgb background, int tolerance = 0) const;
};

// The whole screen at one moment.
struct Screen {
  int columns = 0;
  int rows = 0;
  std::vector<Cell> cells;                    // row-major
  const Cell& At(int column, int row) const;  // 1-based
  std::string TextAt(int column, int row, int length) const;
  std::string RowText(int row) const;  // all columns of the row, spaces kept
  std::string Dump() const;            // every row, for failure messages
};

// ---------------------------------------------------------------------------------------------
// The emulator

// libvterm with a real terminal's 256 colours (libvterm 0.1.4 lets only 0-15 be set, so the
// palette is kept here), the cursor's visibility and the alternate screen as last set.
class Emulator {
 public:
  Emulator() = default;
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // A blank screen in the default colours (light grey on black) with the starting palette.
  void Open(int columns, int rows, bool utf8 = true);
  bool IsOpen() const { return vt_ != nullptr; }
  void Write(std::string_view bytes);  // whole sequences and characters only
  void Resize(int columns, int rows);

  Cell CellAt(int column, int row) const;  // 1-based
  Screen Capture() const;
  std::string TextAt(int column, int row, int length) const;
  std::string RowText(int row) const;
  int CursorColumn() const;  // 1-based
  int CursorRow() const;
  bool CursorVisible() const { return cursorVisible_; }
  bool AltScreen() const { return altScreen_; }
  // True when the pen has the default colours and no attribute.
  bool PenReset() const;

  // Entry 0-255: at start 0-15 the VGA colours, 16-255 xterm's.
  Rgb PaletteColour(int index) const;
  void SetPaletteColour(int index, Rgb colour);

  // libvterm reports the modes it tracks through this.
  void SetCursorVisible(bool visible) { cursorVisible_ = visible; }
  void SetAltScreen(bool alternate) { altScreen_ = alternate; }

 private:
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  std::array<Rgb, 256> palette_{};
  bool cursorVisible_ = true;
  bool altScreen_ = false;
};

}  // namespace e2e
