// Frames through a real terminal, whichever way they are written. A session is recorded on a
// terminal with palette registers, where every cell goes out in the colour numbers the program
// drew it in and each step of a fade as the colours alone, so that the display the program had
// at each frame can be read back exactly. Each of those displays is then presented again in
// every encoding, in windows of the screen's size and larger, with and without erasing, and
// played through a terminal with a light colour scheme: each shows the display cell for cell,
// the margin black, the cursor where it belongs, and no frame goes out that nobody could see.
#include <vterm.h>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/inside.h"
#include "harness.h"

namespace e2e {
namespace {

constexpr std::string_view kAutowrapOff = "\x1b[?7l";  // as the program sets it on entering
constexpr std::string_view kSetColour = "\x1b]4;";
constexpr std::string_view kSetCursorColour = "\x1b]12;";

// What the program's display held at one frame.
struct Display {
  console::CellBuffer cells{};
  console::ColourTable colours{};
  int cursorColumn = 1;
  int cursorRow = 1;
};

// A terminal of our own, fed whole frames.
class Vt {
 public:
  Vt(int columns, int rows, Rgb defaultFg, Rgb defaultBg) : columns_(columns), rows_(rows) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    state_ = vterm_obtain_state(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    VTermColor fg;
    VTermColor bg;
    vterm_color_rgb(&fg, defaultFg.r, defaultFg.g, defaultFg.b);
    vterm_color_rgb(&bg, defaultBg.r, defaultBg.g, defaultBg.b);
    vterm_state_set_default_colors(state_, &fg, &bg);
    vterm_screen_reset(screen_, 1);
  }
  ~Vt() { vterm_free(vt_); }
  Vt(const Vt&) = delete;
  Vt& operator=(const Vt&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  void Resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    vterm_set_size(vt_, rows, columns);
  }
  VTermScreenCell At(int column, int row) const {  // 1-based
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  Rgb Colour(VTermColor colour) const {
    vterm_screen_convert_color_to_rgb(screen_, &colour);
    return Rgb{colour.rgb.red, colour.rgb.green, colour.rgb.blue};
  }
  std::pair<int, int> Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(state_, &pos);
    return {pos.col + 1, pos.row + 1};
  }
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }

 private:
  int columns_;
  int rows_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
};

// A cell as it looks: a blank shows its background alone.
struct Look {
  char32_t ch = U' ';
  Rgb fg;
  Rgb bg;
  bool blink = false;
  bool operator==(const Look&) const = default;
};
void PrintTo(const Look& l, std::ostream* out) {
  *out << "U+" << std::hex << static_cast<std::uint32_t>(l.ch) << std::dec << " "
       << testing::PrintToString(l.fg) << " on " << testing::PrintToString(l.bg)
       << (l.blink ? " blinking" : "");
}

Look Normal(char32_t ch, Rgb fg, Rgb bg, bool blink) {
  if (ch == 0 || ch == U' ' || ch == U'\u00a0' || fg == bg) return Look{U' ', Rgb{}, bg, false};
  return Look{ch, fg, bg, blink};
}

Rgb ToRgb(std::uint32_t rgb) {
  return Rgb{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
             static_cast<std::uint8_t>(rgb)};
}

Look Expected(const Display& d, int column, int row) {
  const console::Cell cell = d.cells[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
  return Normal(console::Cp437ToUnicode(cell.ch),
                ToRgb(console::ShownColour(d.colours, cell.attr & 15)),
                ToRgb(console::ShownColour(d.colours, (cell.attr >> 4) & 7)), cell.attr & 0x80);
}

Look Seen(const Vt& vt, int column, int row) {
  const VTermScreenCell cell = vt.At(column, row);
  return Normal(cell.chars[0], vt.Colour(cell.fg), vt.Colour(cell.bg), cell.attrs.blink != 0);
}

using Registers = std::array<std::uint32_t, 16>;

// The palette registers a frame sets (OSC 4 ; n ; rgb:rr/gg/bb).
void ReadRegisters(std::string_view frame, Registers& palette) {
  for (std::size_t osc = frame.find(kSetColour); osc != std::string_view::npos;
       osc = frame.find(kSetColour, osc + 1)) {
    const std::size_t semicolon = frame.find(';', osc + kSetColour.size());
    const int index = std::stoi(std::string(frame.substr(osc + kSetColour.size())));
    const std::string hex(frame.substr(semicolon + 5, 8));  // after ";rgb:"
    palette[static_cast<std::size_t>(index & 15)] = static_cast<std::uint32_t>(
        std::stoul(hex.substr(0, 2), nullptr, 16) << 16 |
        std::stoul(hex.substr(3, 2), nullptr, 16) << 8 | std::stoul(hex.substr(6, 2), nullptr, 16));
  }
}

// The display the terminal shows: its cells in code page 437 and the registers as set.
Display TakeDisplay(const Vt& source, const Registers& palette,
                    const std::map<char32_t, std::uint8_t>& codes) {
  Display d;
  for (int k = 0; k < 16; ++k) {
    const std::size_t entry =
        static_cast<std::size_t>(console::kPaletteRegister[static_cast<std::size_t>(k)]) * 3;
    for (std::size_t c = 0; c < 3; ++c) {
      d.colours[entry + c] = static_cast<std::uint8_t>(
          (palette[static_cast<std::size_t>(k)] >> (16 - 8 * c)) >> 2 & 63);
    }
  }
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const VTermScreenCell cell = source.At(column, row);
      const int fg = VTERM_COLOR_IS_INDEXED(&cell.fg) ? cell.fg.indexed.idx : 7;
      const int bg = VTERM_COLOR_IS_INDEXED(&cell.bg) ? cell.bg.indexed.idx : 0;
      const auto code = codes.find(cell.chars[0] == 0 ? U' ' : cell.chars[0]);
      d.cells[static_cast<std::size_t>(row - 1) * 80 + static_cast<std::size_t>(column - 1)] =
          console::Cell{
              code == codes.end() ? static_cast<std::uint8_t>('?') : code->second,
              static_cast<std::uint8_t>((fg & 15) | (bg & 7) << 4 | (cell.attrs.blink ? 0x80 : 0))};
    }
  }
  std::tie(d.cursorColumn, d.cursorRow) = source.Cursor();
  return d;
}

// The recorded session's displays, read back from its palette-register frames.
std::vector<Display> ReadDisplays(const std::string& output) {
  std::map<char32_t, std::uint8_t> codes;
  for (int code = 255; code >= 0; --code) {
    codes[console::kCodePage437[static_cast<std::size_t>(code)]] = static_cast<std::uint8_t>(code);
  }
  Vt source(80, 25, kLightGrey, kBlack);
  Registers palette{};
  std::vector<Display> displays;
  std::size_t fed = 0;
  for (std::size_t at = output.find(kFrameBegin); at != std::string::npos;
       at = output.find(kFrameBegin, at)) {
    const std::size_t end = output.find(kFrameEnd, at);
    if (end == std::string::npos) break;
    ReadRegisters(std::string_view(output.data() + at, end - at), palette);
    source.Feed(std::string_view(output.data() + fed, end + kFrameEnd.size() - fed));
    fed = end + kFrameEnd.size();
    at = fed;
    displays.push_back(TakeDisplay(source, palette, codes));
  }
  return displays;
}

testing::AssertionResult RecordSession(Terminal& t) {
  Options options;
  options.replies = Replies::Palette;
  if (auto r = t.Start(options); !r) return r;
  if (auto r = t.ReachMenu(); !r) return r;
  t.Send(kEnter);  // the first form
  if (auto r = t.WaitForCursor(11, 4); !r) return r;
  t.Send("Tarvik\r");
  t.Send("x");
  t.Send(kBackspace);
  t.Send(std::string(31, '\r'));
  if (auto r = t.WaitForSaveQuestion(); !r) return r;
  t.Send("n");
  if (auto r = t.WaitFor([&] { return t.MenuShown() && t.MenuHighlight() == 1; }); !r) return r;
  t.Send(kDown);
  if (auto r = t.WaitFor([&] { return t.MenuHighlight() == 2; }); !r) return r;
  t.Send(kEsc);
  if (t.WaitExit() != 0) return testing::AssertionFailure() << "the session did not end with 0";
  return testing::AssertionSuccess();
}

// What the screen's cells look like in the window, row after row.
std::vector<Look> ScreenLooks(const Vt& vt, int left, int top) {
  std::vector<Look> looks;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column)
      looks.push_back(Seen(vt, left + column, top + row));
  }
  return looks;
}

// Every cell of the window shows the display (the margin blank black); `changed` tells whether
// a cell of the screen looks otherwise than `before`.
testing::AssertionResult ShowsDisplay(const Vt& vt, const Display& d, int left, int top,
                                      const std::vector<Look>& before, bool& changed) {
  for (int row = 1; row <= vt.Rows(); ++row) {
    for (int column = 1; column <= vt.Columns(); ++column) {
      const bool inside = column > left && column <= left + 80 && row > top && row <= top + 25;
      const Look seen = Seen(vt, column, row);
      const Look want = inside ? Expected(d, column - left, row - top) : Look{U' ', {}, kBlack};
      if (!(seen == want)) {
        return testing::AssertionFailure()
               << "window cell " << column << "," << row << " shows "
               << testing::PrintToString(seen) << ", not " << testing::PrintToString(want);
      }
      if (inside) {
        const auto i = static_cast<std::size_t>((row - top - 1) * 80 + column - left - 1);
        changed = changed || !(before[i] == seen);
      }
    }
  }
  return testing::AssertionSuccess();
}

// No CSI of the frame erases (ECH, EL, ED).
testing::AssertionResult ErasesNothing(const std::string& out) {
  for (const std::string_view erase : {"X", "K", "J"}) {
    for (std::size_t csi = out.find("\x1b["); csi != std::string::npos;
         csi = out.find("\x1b[", csi + 1)) {
      const std::size_t final = out.find_first_not_of("0123456789;?", csi + 2);
      if (out.substr(final, 1) == erase) return testing::AssertionFailure() << "it erases";
    }
  }
  return testing::AssertionSuccess();
}

struct Presentation {
  const char* name;
  unsigned encodings;
  int columns;
  int rows;
  bool canErase;
};

TEST(Frames, EveryEncodingShowsEachDisplayOfASession) {
  Terminal t;
  ASSERT_TRUE(RecordSession(t));
  const std::vector<Display> displays = ReadDisplays(t.Output());
  ASSERT_GT(displays.size(), 300u) << "intro, menu, form, question and their fades";

  const std::vector<Presentation> presentations = {
      {"cell after cell", console::kRowMajor, 80, 25, true},
      {"colour by colour", console::kByPen, 80, 25, true},
      {"cleared, cell after cell", console::kRowMajorCleared, 80, 25, true},
      {"cleared, colour by colour", console::kByPenCleared, 80, 25, true},
      {"the shortest", console::kEveryEncoding, 80, 25, true},
      {"the shortest, no erasing", console::kEveryEncoding, 80, 25, false},
      {"colour by colour, no erasing", console::kByPen, 80, 25, false},
      {"the shortest, centred", console::kEveryEncoding, 97, 30, true},
      {"colour by colour, centred", console::kByPen, 97, 30, true},
      {"the shortest, centred, no erasing", console::kEveryEncoding, 97, 30, false},
  };
  for (const Presentation& p : presentations) {
    SCOPED_TRACE(p.name);
    // A light colour scheme: any cell left in the terminal's own colours shows.
    Vt vt(p.columns, p.rows, kBlack, kWhite);
    vt.Feed(kAutowrapOff);
    const int left = (p.columns - 80) / 2;
    const int top = (p.rows - 25) / 2;
    console::Shown shown;
    std::string out;
    for (std::size_t f = 0; f < displays.size(); ++f) {
      const Display& d = displays[f];
      const std::vector<Look> before = ScreenLooks(vt, left, top);
      const auto cursorBefore = vt.Cursor();
      console::RenderFrame(d.cells, d.colours, d.cursorColumn, d.cursorRow,
                           console::ColourMode::TrueColour,
                           console::Window{p.columns, p.rows, p.canErase}, shown, out, p.encodings);
      vt.Feed(out);
      bool changed =
          f == 0 || out.find(kSetCursorColour) != std::string::npos || vt.Cursor() != cursorBefore;
      ASSERT_TRUE(ShowsDisplay(vt, d, left, top, before, changed)) << "frame " << f;
      ASSERT_EQ(vt.Cursor(), std::make_pair(left + d.cursorColumn, top + d.cursorRow))
          << "frame " << f;
      EXPECT_TRUE(out.empty() || changed) << "frame " << f << " shows nothing new: " << out;
      if (!p.canErase) {
        ASSERT_TRUE(ErasesNothing(out)) << "frame " << f;
      }
    }
  }
}

// The real program in a window larger than its screen, both ways of showing colours.
class LargerWindow : public testing::TestWithParam<Replies> {};

// Every cell outside the screen a blank in an explicit black: shown black by a terminal with a
// light colour scheme, and never one of the terminal's own colours 0-15, which fades change.
testing::AssertionResult MarginIsBlack(const Vt& vt) {
  const int left = (vt.Columns() - 80) / 2;
  const int top = (vt.Rows() - 25) / 2;
  for (int row = 1; row <= vt.Rows(); ++row) {
    for (int column = 1; column <= vt.Columns(); ++column) {
      if (column > left && column <= left + 80 && row > top && row <= top + 25) continue;
      const VTermScreenCell cell = vt.At(column, row);
      const bool themed = VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx < 16;
      if (!(Seen(vt, column, row) == Look{U' ', {}, kBlack}) || themed) {
        return testing::AssertionFailure()
               << "margin cell " << column << "," << row << " shows "
               << testing::PrintToString(Seen(vt, column, row)) << (themed ? " (themed)" : "");
      }
    }
  }
  return testing::AssertionSuccess();
}

TEST_P(LargerWindow, TheScreenStandsCentredInABlackWindowAndMovesWithAResize) {
  Terminal t;
  Options options;
  options.replies = GetParam();
  options.columns = 100;  // the screen's top left at column 11, row 4
  options.rows = 31;
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(t.WaitForText(41, 16, "orvanel Productions"));
  ASSERT_TRUE(t.WaitForCursor(50, 21));
  t.Send(" ");
  ASSERT_TRUE(t.WaitForText(42, 17, "Coded by Tarvik"));
  t.Send(" ");
  ASSERT_TRUE(t.WaitFor([&] {
    return t.TextAt(37, 14, 26) == kMenuEntries[0] &&
           t.CellAt(37, 14).Shows(kWhite, kGreen, t.ColourTolerance()) && t.CursorColumn() == 63 &&
           t.CursorRow() == 14;
  }));
  Vt light(100, 31, kBlack, kWhite);
  light.Feed(t.Output());
  EXPECT_TRUE(MarginIsBlack(light));

  const std::size_t before = t.Output().size();
  t.Resize(120, 40);  // now at column 21, row 8
  ASSERT_TRUE(t.WaitFor([&] {
    return t.TextAt(47, 18, 26) == kMenuEntries[0] && t.CursorColumn() == 73 && t.CursorRow() == 18;
  }));
  t.Send(kDown);
  ASSERT_TRUE(t.WaitFor([&] {
    return t.TextAt(47, 19, 26) == kMenuEntries[1] &&
           t.CellAt(47, 19).Shows(kWhite, kGreen, t.ColourTolerance());
  }));
  t.Pause(milliseconds(300));
  light.Resize(120, 40);
  light.Feed(t.Output().substr(before));
  EXPECT_TRUE(MarginIsBlack(light));
  for (int row = 8; row <= 32; ++row) {
    for (int column = 21; column <= 100; ++column) {
      const char32_t ch = light.At(column, row).chars[0];
      ASSERT_EQ(ch == 0 ? U' ' : ch, t.CellAt(column, row).ch) << column << "," << row;
    }
  }
  t.Send(kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
  t.ExpectRestored();
}

INSTANTIATE_TEST_SUITE_P(Terminals, LargerWindow,
                         testing::Values(Replies::AttributesOnly, Replies::Palette),
                         [](const auto& param) {
                           return param.param == Replies::Palette ? "PaletteRegisters" : "Repaint";
                         });

}  // namespace
}  // namespace e2e
