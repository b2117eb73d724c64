// The least a repaint can send, frame by frame, and what ncurses sends for the same screens:
// the program's output replayed through a terminal of our own, each frame's change priced.
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "bench.h"

namespace bench {

namespace {

// ---------------------------------------------------------------------------------------------
// The least a repaint can send: the output replayed through a terminal of our own, frame by
// frame, and each frame's changes priced as one colour change per run of one colour, the
// characters, and one cursor move per gap.

struct ShownCell {
  std::uint32_t ch = ' ';
  std::uint32_t fg = 0;
  std::uint32_t bg = 0;
  bool blink = false;
  bool operator==(const ShownCell&) const = default;
};
struct Snapshot {
  std::array<ShownCell, console::kCellCount> cells{};
  ShownCell pen;  // ch unused
  int column = 1;
  int row = 1;
};

struct Replay {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
};

// The terminal's own default colours, whatever they are, are none of the 24-bit ones: a cell in
// them has to be written before it shows black.
constexpr std::uint32_t kDefaultFg = 0x1000000;
constexpr std::uint32_t kDefaultBg = 0x2000000;

std::uint32_t Rgb(const Replay& r, VTermColor colour) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour)) return kDefaultFg;
  if (VTERM_COLOR_IS_DEFAULT_BG(&colour)) return kDefaultBg;
  vterm_screen_convert_color_to_rgb(r.screen, &colour);
  return static_cast<std::uint32_t>(colour.rgb.red) << 16 |
         static_cast<std::uint32_t>(colour.rgb.green) << 8 | colour.rgb.blue;
}

Snapshot Take(const Replay& r) {
  Snapshot s;
  for (int row = 0; row < console::kRows; ++row) {
    for (int column = 0; column < console::kColumns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(r.screen, VTermPos{row, column}, &cell);
      ShownCell& to = s.cells[static_cast<std::size_t>(row) * console::kColumns +
                              static_cast<std::size_t>(column)];
      to.ch = cell.chars[0] == 0 ? U' ' : cell.chars[0];
      to.fg = Rgb(r, cell.fg);
      to.bg = Rgb(r, cell.bg);
      to.blink = cell.attrs.blink != 0;
    }
  }
  VTermValue value{};
  vterm_state_get_penattr(r.state, VTERM_ATTR_FOREGROUND, &value);
  s.pen.fg = Rgb(r, value.color);
  vterm_state_get_penattr(r.state, VTERM_ATTR_BACKGROUND, &value);
  s.pen.bg = Rgb(r, value.color);
  vterm_state_get_penattr(r.state, VTERM_ATTR_BLINK, &value);
  s.pen.blink = value.boolean != 0;
  VTermPos cursor{};
  vterm_state_get_cursorpos(r.state, &cursor);
  s.column = cursor.col + 1;
  s.row = cursor.row + 1;
  return s;
}

std::size_t Digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// The shortest single sequence that moves the cursor.
std::size_t MoveCost(int fromColumn, int fromRow, int column, int row) {
  if (fromColumn == column && fromRow == row) return 0;
  std::size_t best = 2 + Digits(row) + (column != 1 ? 1 + Digits(column) : 0) + 1;  // CSI r;c H
  if (row == fromRow) {
    const int d = std::abs(column - fromColumn);
    best = std::min(best, 3 + (d > 1 ? Digits(d) : 0));      // CSI n C or CSI n D
    best = std::min(best, 3 + Digits(column));               // CSI c G
    if (column == 1) best = std::min<std::size_t>(best, 1);  // CR
  }
  if (column == fromColumn) {
    if (row == fromRow + 1) best = std::min<std::size_t>(best, 1);  // LF
    const int d = std::abs(row - fromRow);
    best = std::min(best, 3 + (d > 1 ? Digits(d) : 0));  // CSI n B or CSI n A
  }
  if (column == 1 && row == fromRow + 1) best = std::min<std::size_t>(best, 2);  // CR LF
  return best;
}

std::size_t ColourCost(const ShownCell& pen, const ShownCell& cell) {
  auto rgbCost = [](std::uint32_t rgb) -> std::size_t {  // "38;2;r;g;b", or "39" and "49"
    if (rgb > 0xFFFFFF) return 2;
    return 7 + Digits(static_cast<int>(rgb >> 16)) + Digits(static_cast<int>((rgb >> 8) & 255)) +
           Digits(static_cast<int>(rgb & 255));
  };
  std::size_t parts = 0;
  std::size_t cost = 3;  // CSI ... m
  if (pen.fg != cell.fg) cost += rgbCost(cell.fg), ++parts;
  if (pen.bg != cell.bg) cost += rgbCost(cell.bg), ++parts;
  if (pen.blink != cell.blink) cost += cell.blink ? 1 : 2, ++parts;
  return parts == 0 ? 0 : cost + parts - 1;
}

std::size_t Utf8Length(std::uint32_t ch) {
  return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
}

// A blank shows no foreground: it looks the same in any, and any pen can write it.
bool IsBlank(std::uint32_t ch) { return ch == U' ' || ch == U'\u00a0'; }
bool LooksTheSame(const ShownCell& a, const ShownCell& b) {
  return a.ch == b.ch && a.bg == b.bg && a.blink == b.blink && (a.fg == b.fg || IsBlank(a.ch));
}

std::size_t LeastRepaint(const Snapshot& before, const Snapshot& after) {
  std::size_t cost = e2e::kFrameBegin.size() + e2e::kFrameEnd.size();
  ShownCell pen = before.pen;
  int column = before.column;
  int row = before.row;
  for (int i = 0; i < console::kCellCount; ++i) {
    const ShownCell& cell = after.cells[static_cast<std::size_t>(i)];
    if (LooksTheSame(cell, before.cells[static_cast<std::size_t>(i)])) continue;
    const int cellColumn = i % console::kColumns + 1;
    const int cellRow = i / console::kColumns + 1;
    cost += MoveCost(column, row, cellColumn, cellRow);
    const ShownCell colours{0, IsBlank(cell.ch) ? pen.fg : cell.fg, cell.bg, cell.blink};
    cost += ColourCost(pen, colours);
    pen = colours;
    cost += Utf8Length(cell.ch);
    column = std::min(cellColumn + 1, console::kColumns);  // autowrap is off
    row = cellRow;
  }
  return cost + MoveCost(column, row, after.column, after.row);
}

// The shortest way to give the cursor a colour: OSC 12 ; rgb:rr/gg/bb ST.
constexpr std::size_t kCursorColourBytes = 19;

// What a cell shows: a glyph in its own background colour is a blank of that colour, and a blank
// shows neither a foreground nor blinking.
ShownCell Seen(const ShownCell& cell) {
  if (IsBlank(cell.ch) || cell.fg == cell.bg) return {U' ', 0, cell.bg, false};
  return cell;
}

// The cursor's colour as the output last set it (OSC 12), none while it is the terminal's own.
void FollowCursorColour(std::string_view bytes, std::optional<std::uint32_t>& colour) {
  for (std::size_t at = bytes.find(kOsc); at != std::string_view::npos;
       at = bytes.find(kOsc, at + 1)) {
    const std::string_view rest = bytes.substr(at + kOsc.size());
    if (rest.substr(0, kOscCursorReset.size()) == kOscCursorReset) {
      colour.reset();
      continue;
    }
    if (rest.substr(0, kOscCursorColour.size()) != kOscCursorColour) continue;
    const std::string_view value = rest.substr(kOscCursorColour.size());
    // "#rrggbb", or "rgb:r/g/b" with 1 to 4 hex digits a channel
    std::uint32_t rgb = 0;
    if (value.substr(0, 1) == "#" && value.size() >= 7) {
      rgb = static_cast<std::uint32_t>(std::stoul(std::string(value.substr(1, 6)), nullptr, 16));
    } else if (value.substr(0, 4) == "rgb:") {
      std::size_t from = 4;
      for (int channel = 0; channel < 3; ++channel) {
        std::size_t to = from;
        while (to < value.size() && to - from < 4 &&
               std::isxdigit(static_cast<unsigned char>(value[to])))
          ++to;
        if (to == from) return;
        const unsigned long v = std::stoul(std::string(value.substr(from, to - from)), nullptr, 16);
        const unsigned long most = (1UL << (4 * (to - from))) - 1;
        rgb = rgb << 8 | static_cast<std::uint32_t>((v * 255 + most / 2) / most);
        from = to + 1;
      }
    } else {
      continue;
    }
    colour = rgb;
  }
}

// Whether the cursor shows: it does unless it has a colour of its own and stands on a blank
// of that colour.
bool CursorSeen(const Snapshot& s, std::optional<std::uint32_t> colour) {
  if (!colour) return true;
  const ShownCell seen =
      Seen(s.cells[static_cast<std::size_t>((s.row - 1) * console::kColumns + s.column - 1)]);
  return !(IsBlank(seen.ch) && seen.bg == *colour);
}

// Whether the cells of a frame changed nothing anybody can see: every cell shows what it showed,
// and the frame set none of the terminal's colours but perhaps the cursor's, and did not show or
// hide the cursor.
bool CellsChangeNothingSeen(const Snapshot& before, const Snapshot& after, std::string_view bytes) {
  for (std::size_t at = bytes.find(kOsc); at != std::string_view::npos;
       at = bytes.find(kOsc, at + 1)) {
    const std::string_view rest = bytes.substr(at + kOsc.size());
    if (rest.substr(0, kOscCursorColour.size()) != kOscCursorColour &&
        rest.substr(0, kOscCursorReset.size()) != kOscCursorReset) {
      return false;
    }
  }
  if (bytes.find(kCursorShown) != std::string_view::npos) return false;
  for (std::size_t i = 0; i < before.cells.size(); ++i) {
    if (!(Seen(before.cells[i]) == Seen(after.cells[i]))) return false;
  }
  return true;
}

// A colour as ncurses is given it: -1 the terminal's default. ncurses takes direct colours 1 to 7
// for the terminal's first palette entries; a red of 1 keeps them what they are, to the eye and
// in length.
int CursesColour(std::uint32_t rgb) {
  if (rgb > 0xFFFFFF) return -1;
  return static_cast<int>(rgb >= 1 && rgb <= 7 ? rgb | 0x010000 : rgb);
}

// A blank shows its background alone: ncurses is given it in the colours of the cell before it
// when that has the same background, so that it need not change colour for it.
ReplayCell ForCurses(const ShownCell& cell, const ReplayCell* before) {
  const ShownCell seen = Seen(cell);
  ReplayCell to{static_cast<char32_t>(seen.ch), CursesColour(seen.fg), CursesColour(seen.bg),
                seen.blink};
  if (IsBlank(seen.ch)) to.fg = before != nullptr && before->bg == to.bg ? before->fg : to.bg;
  return to;
}

// Whether a cell of the terminal that played ncurses' output shows what ncurses was given.
bool ShowsGiven(const ShownCell& cell, const ReplayCell& given) {
  const ShownCell seen = Seen(cell);
  if (CursesColour(seen.bg) != given.bg) return false;
  if (IsBlank(given.ch)) return IsBlank(seen.ch);
  return seen.ch == given.ch && CursesColour(seen.fg) == given.fg && seen.blink == given.blink;
}

Replay NewReplay() {
  Replay replay;
  replay.vt = vterm_new(console::kRows, console::kColumns);
  vterm_set_utf8(replay.vt, 1);
  replay.screen = vterm_obtain_screen(replay.vt);
  replay.state = vterm_obtain_state(replay.vt);
  vterm_screen_reset(replay.screen, 1);
  return replay;
}

bool ShowsText(const Snapshot& s, int column, int row, std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    const int at = (row - 1) * console::kColumns + column - 1 + static_cast<int>(k);
    if (at >= console::kCellCount ||
        s.cells[static_cast<std::size_t>(at)].ch != static_cast<unsigned char>(text[k])) {
      return false;
    }
  }
  return true;
}

// What a frame changed and what the least a repaint could have sent for it.
FrameCost PriceFrame(const Snapshot& before, const Snapshot& after, std::string_view bytes,
                     std::optional<std::uint32_t> cursorBefore,
                     std::optional<std::uint32_t> cursorColour) {
  FrameCost cost;
  cost.program = bytes.size();
  cost.least = LeastRepaint(before, after);
  for (std::size_t i = 0; i < after.cells.size(); ++i) {
    cost.changedCells += before.cells[i] == after.cells[i] ? 0 : 1;
  }
  // A cursor that takes its cell's colour is told each new colour: OSC 12 ; rgb:rr/gg/bb ST.
  if (cursorColour && cursorColour != cursorBefore) cost.least += kCursorColourBytes;
  cost.unseenCells = CellsChangeNothingSeen(before, after, bytes);
  const bool cursorMoved = before.column != after.column || before.row != after.row;
  cost.unseen =
      cost.unseenCells && (!(cursorMoved || cursorColour != cursorBefore) ||
                           (!CursorSeen(before, cursorBefore) && !CursorSeen(after, cursorColour)));
  cost.asksToSave =
      ShowsText(after, e2e::kSaveQuestionColumn, e2e::kSaveQuestionRow, e2e::kSaveQuestion);
  cost.dark = std::all_of(after.cells.begin(), after.cells.end(), [](const ShownCell& c) {
    const ShownCell seen = Seen(c);
    return seen.bg == 0 && IsBlank(seen.ch);
  });
  return cost;
}

// Shows the screen through ncurses, and plays what ncurses wrote through `check` to see that it
// shows that screen.
void ShowThroughCurses(const Snapshot& after, CursesReplay& curses, const Replay& check,
                       std::vector<ReplayCell>& cells, FrameCost& cost) {
  for (std::size_t i = 0; i < after.cells.size(); ++i) {
    cells[i] = ForCurses(after.cells[i], i > 0 ? &cells[i - 1] : nullptr);
  }
  const std::string written = curses.Show(cells, after.column, after.row);
  cost.curses = written.size();
  vterm_input_write(check.vt, written.data(), written.size());
  const Snapshot shown = Take(check);
  cost.cursesWrong = shown.column != after.column || shown.row != after.row;
  for (std::size_t i = 0; i < cells.size() && !cost.cursesWrong; ++i) {
    cost.cursesWrong = !ShowsGiven(shown.cells[i], cells[i]);
  }
}

}  // namespace

// Plays the output through a terminal of our own, frame by frame, and prices each frame; with
// `curses`, also shows each frame's screen through ncurses.
std::vector<FrameCost> ReplayFrames(const std::vector<Frame>& frames, const std::string& output,
                                    CursesReplay* curses) {
  Replay replay = NewReplay();
  Replay check = NewReplay();
  if (curses != nullptr) {
    vterm_input_write(check.vt, curses->SetUp().data(), curses->SetUp().size());
  }
  std::vector<FrameCost> costs(frames.size());
  std::vector<ReplayCell> cells(console::kCellCount);
  std::size_t fed = 0;
  std::optional<std::uint32_t> cursorColour;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    vterm_input_write(replay.vt, output.data() + fed, frames[f].begin - fed);
    FollowCursorColour(std::string_view(output).substr(fed, frames[f].begin - fed), cursorColour);
    const std::optional<std::uint32_t> cursorBefore = cursorColour;
    const Snapshot before = Take(replay);
    const std::string_view bytes(output.data() + frames[f].begin, frames[f].end - frames[f].begin);
    vterm_input_write(replay.vt, bytes.data(), bytes.size());
    fed = frames[f].end;
    const Snapshot after = Take(replay);
    FollowCursorColour(bytes, cursorColour);
    costs[f] = PriceFrame(before, after, bytes, cursorBefore, cursorColour);
    if (curses != nullptr) ShowThroughCurses(after, *curses, check, cells, costs[f]);
  }
  vterm_free(check.vt);
  vterm_free(replay.vt);
  return costs;
}

}  // namespace bench
