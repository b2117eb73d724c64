// Reading the screen: libvterm's cells and cursor, resolved through the palette kept here.
#include "screen.h"

#include <vterm.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "console/inside.h"

namespace e2e {

namespace {

// A real terminal's palette: the VGA colours, then xterm's colour cube and grey ramp.
std::array<Rgb, 256> StartingPalette() {
  constexpr std::array<std::uint8_t, 6> kCubeLevel = {0, 95, 135, 175, 215, 255};
  std::array<Rgb, 256> palette{};
  for (std::size_t i = 0; i < 16; ++i) palette[i] = kVgaColours[i];
  for (std::size_t i = 16; i < 232; ++i) {
    // Index 208 gives n = 192: red level 192 / 36 = 5, green 32 % 6 = 2, blue 192 % 6 = 0, so
    // {255, 135, 0}.
    const std::size_t n = i - 16;
    palette[i] = Rgb{kCubeLevel[n / 36], kCubeLevel[n / 6 % 6], kCubeLevel[n % 6]};
  }
  for (std::size_t i = 232; i < 256; ++i) {
    // Runs from 8 at index 232 to 238 at index 255, so it fits the byte.
    const auto grey = static_cast<std::uint8_t>(8 + 10 * (i - 232));
    palette[i] = Rgb{grey, grey, grey};
  }
  return palette;
}

// A cell's colour as shown: an index through the palette, a default or RGB as it is.
Rgb Resolve(const std::array<Rgb, 256>& palette, const VTermColor& colour) {
  // The lookup happens when a cell is read, so changing a palette entry also recolours text
  // written earlier with that index.
  if (VTERM_COLOR_IS_INDEXED(&colour)) return palette[colour.indexed.idx];
  return Rgb{colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

VTermColor FromRgb(Rgb colour) {
  VTermColor c;
  vterm_color_rgb(&c, colour.r, colour.g, colour.b);
  return c;
}

// One channel of an X colour value ("rgb:R/G/B"), 1-4 hex digits, scaled to 8 bits.
bool ParseChannel(std::string_view text, std::uint8_t& out) {
  // At most four digits keeps the value within 65535, which the scaling below relies on.
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  for (char c : text) {
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  const unsigned max = (1u << (4 * text.size())) - 1;
  // Scaled to 16 bits first, then the high byte is taken: "8" gives 8 * 65535 / 15 = 34952, whose
  // high byte is 136 (0x88). The largest product, 65535 * 65535, still fits 32 unsigned bits.
  out = static_cast<std::uint8_t>((value * 65535u / max) >> 8);
  return true;
}

// Called by libvterm from within vterm_input_write or a reset; `user` is the Emulator that Open
// registered.
int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* vt = static_cast<Emulator*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) vt->SetCursorVisible(value->boolean != 0);
  if (prop == VTERM_PROP_ALTSCREEN) vt->SetAltScreen(value->boolean != 0);
  // Nonzero accepts the change. libvterm drops a property change that its callback refuses, so
  // properties not followed here are accepted too.
  return 1;
}

// Filled by position, so the order must match libvterm's struct. libvterm keeps the pointer, not a
// copy, so the table has to outlive every emulator.
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,      // damage
    nullptr,      // moverect
    nullptr,      // movecursor
    SetTermProp,  // settermprop
    nullptr,      // bell
    nullptr,      // resize
    nullptr,      // sb_pushline
    nullptr,      // sb_popline
};

// Terminal writes its own answers to queries; passing on libvterm's too could answer one query
// twice.
void DiscardOutput(const char* /*bytes*/, std::size_t /*length*/, void* /*user*/) {}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Colours, cells, screens

void PrintTo(const Rgb& colour, std::ostream* out) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  *out << text;
}

// `out` is written only once all three channels have parsed, so a failure leaves it as it was.
bool ParseColourValue(std::string_view value, Rgb& out) {
  if (value.substr(0, 4) != "rgb:") return false;
  value.remove_prefix(4);
  std::array<std::uint8_t, 3> channel{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t slash = value.find('/');
    // The first two channels need a slash after them and the third must have none: "rgb:1/2" fails
    // at the second channel, "rgb:1/2/3/4" at the third.
    if ((i < 2) != (slash != std::string_view::npos)) return false;
    if (!ParseChannel(value.substr(0, slash), channel[i])) return false;
    value = i < 2 ? value.substr(slash + 1) : std::string_view{};
  }
  out = Rgb{channel[0], channel[1], channel[2]};
  return true;
}

std::string Cell::Text() const {
  std::string out;
  console::AppendUtf8(out, ch);
  return out;
}

bool Cell::Shows(Rgb foreground, Rgb background, int tolerance) const {
  // The byte channels are promoted to int before subtracting, so a difference may go negative
  // without wrapping.
  auto near = [tolerance](Rgb a, Rgb b) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
  };
  return near(bg, background) && (ch == U' ' || near(fg, foreground));
}

const Cell& Screen::At(int column, int row) const {
  // Static, because a reference to it is returned. Positions off the screen read as a space, black
  // on black.
  static const Cell kOutside{};
  if (column < 1 || column > columns || row < 1 || row > rows) return kOutside;
  // On 80 columns, column 3 of row 2 is cell 80 + 2 = 82.
  return cells[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns) +
               static_cast<std::size_t>(column - 1)];
}

// `length` counts cells, not bytes. Past the right edge it adds spaces instead of going on to the
// next row.
std::string Screen::TextAt(int column, int row, int length) const {
  std::string out;
  for (int i = 0; i < length; ++i) console::AppendUtf8(out, At(column + i, row).ch);
  return out;
}

std::string Screen::RowText(int row) const { return TextAt(1, row, columns); }

std::string Screen::Dump() const {
  std::ostringstream out;
  for (int row = 1; row <= rows; ++row) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d|", row);
    out << number << RowText(row) << "|\n";
  }
  return out.str();
}

// ---------------------------------------------------------------------------------------------
// The emulator

Emulator::~Emulator() {
  // The screen and state belong to the VTerm and are freed with it.
  if (vt_ != nullptr) vterm_free(vt_);
}

void Emulator::Open(int columns, int rows, bool utf8) {
  // Opening again starts over with a new VTerm; screen_ and state_ would dangle if they were not
  // fetched again below.
  if (vt_ != nullptr) vterm_free(vt_);
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, utf8 ? 1 : 0);
  vterm_output_set_callback(vt_, DiscardOutput, nullptr);  // libvterm's own answers: not sent
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  // Without this libvterm refuses the switch to the alternate screen, and AltScreen() would stay
  // false.
  vterm_screen_enable_altscreen(screen_, 1);
  palette_ = StartingPalette();
  // libvterm's own first sixteen colours are kept equal to palette_, here and in SetPaletteColour.
  for (int i = 0; i < 16; ++i) {
    VTermColor c = FromRgb(palette_[static_cast<std::size_t>(i)]);
    vterm_state_set_palette_color(state_, i, &c);
  }
  const VTermColor defaultFg = FromRgb(kLightGrey);
  const VTermColor defaultBg = FromRgb(kBlack);
  // Given as RGB, not as indices 7 and 0, so later palette changes leave the default colours
  // alone.
  vterm_state_set_default_colors(state_, &defaultFg, &defaultBg);
  // Has to follow the default colours, since the cells are blanked with those in force at that
  // moment.
  vterm_screen_reset(screen_, 1);  // blank cells in the default colours
}

void Emulator::Write(std::string_view bytes) {
  if (vt_ != nullptr && !bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

void Emulator::Resize(int columns, int rows) {
  if (vt_ != nullptr) vterm_set_size(vt_, rows, columns);
}

Cell Emulator::CellAt(int column, int row) const {
  Cell cell;
  VTermScreenCell c{};
  const VTermPos pos{row - 1, column - 1};
  // Before Open or off the screen, the result is the default Cell: a space, black on black, not
  // the terminal's default colours.
  if (vt_ == nullptr || !vterm_screen_get_cell(screen_, pos, &c)) return cell;
  // An erased cell has no character in libvterm and keeps the space. Only the first code point is
  // taken; combining marks after it are left out.
  if (c.chars[0] != 0) cell.ch = c.chars[0];
  cell.fg = Resolve(palette_, c.fg);
  cell.bg = Resolve(palette_, c.bg);
  // Swapped after resolving, so that fg and bg are the colours as seen.
  if (c.attrs.reverse) std::swap(cell.fg, cell.bg);
  cell.blink = c.attrs.blink;
  cell.bold = c.attrs.bold;
  return cell;
}

// Colours are resolved now, so later palette changes do not alter the copy. Before Open it is an
// empty screen of 0 by 0.
Screen Emulator::Capture() const {
  Screen s;
  if (vt_ != nullptr) vterm_get_size(vt_, &s.rows, &s.columns);
  s.cells.reserve(static_cast<std::size_t>(s.rows) * static_cast<std::size_t>(s.columns));
  for (int row = 1; row <= s.rows; ++row) {
    // Row by row, the order in which Screen::At computes its index.
    for (int column = 1; column <= s.columns; ++column) s.cells.push_back(CellAt(column, row));
  }
  return s;
}

std::string Emulator::TextAt(int column, int row, int length) const {
  std::string out;
  for (int i = 0; i < length; ++i) console::AppendUtf8(out, CellAt(column + i, row).ch);
  return out;
}

std::string Emulator::RowText(int row) const {
  int rows = 0;
  int columns = 0;
  if (vt_ != nullptr) vterm_get_size(vt_, &rows, &columns);
  return TextAt(1, row, columns);
}

int Emulator::CursorColumn() const {
  // libvterm counts from 0; before Open the cursor is reported at column 1, row 1.
  VTermPos pos{0, 0};
  if (state_ != nullptr) vterm_state_get_cursorpos(state_, &pos);
  return pos.col + 1;
}

int Emulator::CursorRow() const {
  VTermPos pos{0, 0};
  if (state_ != nullptr) vterm_state_get_cursorpos(state_, &pos);
  return pos.row + 1;
}

// Call only after Open, which sets state_.
bool Emulator::PenReset() const {
  VTermValue fg{};
  VTermValue bg{};
  VTermValue blink{};
  VTermValue bold{};
  VTermValue reverse{};
  vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &bg);
  vterm_state_get_penattr(state_, VTERM_ATTR_BLINK, &blink);
  vterm_state_get_penattr(state_, VTERM_ATTR_BOLD, &bold);
  vterm_state_get_penattr(state_, VTERM_ATTR_REVERSE, &reverse);
  // Tests the default flags, not the shown colours: a pen set explicitly to light grey on black is
  // not reset, though it looks the same.
  return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color) &&
         !blink.boolean && !bold.boolean && !reverse.boolean;
}

Rgb Emulator::PaletteColour(int index) const {
  // An index out of range gives black.
  return index >= 0 && index < 256 ? palette_[static_cast<std::size_t>(index)] : Rgb{};
}

void Emulator::SetPaletteColour(int index, Rgb colour) {
  if (index < 0 || index > 255) return;
  palette_[static_cast<std::size_t>(index)] = colour;
  // Entries from 16 up live only in palette_, where Resolve finds them.
  if (index < 16 && state_ != nullptr) {
    const VTermColor c = FromRgb(colour);
    vterm_state_set_palette_color(state_, index, &c);
  }
}

}  // namespace e2e
