// The presenter: the cell buffer and colour table in, the bytes of one terminal frame out.
// Cells are compared by what they show, and only those that look different from what the
// terminal holds are sent, so an idle screen costs nothing. Each frame is written in several
// exact ways (cell after cell, or colour by colour; on what is there, or on a cleared screen)
// and the shortest goes out.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/escapes.h"
#include "console/inside.h"

namespace console {

namespace {

using namespace escapes;

// A colour or cell the terminal may hold anything in (its default pen, a window not yet drawn).
constexpr std::uint32_t kUnknown = 0xFFFFFFFF;

using Looks = std::array<ShownCell, kCellCount>;

// What each text colour 0-15 shows as, in the terms of the mode.
std::array<std::uint32_t, 16> ColoursForMode(const ColourTable& colours,
                                             const ColourModeTraits& traits) {
  std::array<std::uint32_t, 16> out{};
  for (int k = 0; k < 16; ++k) out[static_cast<std::size_t>(k)] = traits.textColour(colours, k);
  return out;
}

constexpr char32_t kNoBreakSpace = U'\u00a0';

// What a character written in these colours shows: a glyph in its own background colour is a
// space of that colour, and no one sees a space's (or a no-break space's) foreground or blinking.
ShownCell Written(char32_t ch, std::uint32_t fg, std::uint32_t bg, bool blink) {
  if (ch == U' ' || fg == bg) return ShownCell{U' ', 0, bg, false};
  if (ch == kNoBreakSpace) return ShownCell{ch, 0, bg, false};
  return ShownCell{ch, fg, bg, blink};
}

ShownCell LookOf(const Cell& cell, const std::array<std::uint32_t, 16>& palette) {
  return Written(Cp437ToUnicode(cell.ch), palette[cell.attr & 15u], palette[(cell.attr >> 4) & 7u],
                 (cell.attr & 0x80) != 0);
}

// A cell's character as the terminal takes it: UTF-8, or one byte where it decodes none.
void AppendGlyph(std::string& out, char32_t ch, bool utf8) {
  if (utf8) {
    AppendUtf8(out, ch);
  } else {
    AppendNarrowGlyph(out, ch);
  }
}

// A blank shows its background alone: any pen of that background writes it.
bool IsBlankLook(const ShownCell& look) { return look.ch == U' ' || look.ch == kNoBreakSpace; }
// What an erase leaves.
bool IsSpace(const ShownCell& look) { return look.ch == U' '; }

// Where the screen stands in the window, and what may be erased there.
struct Layout {
  const Looks* target = nullptr;
  ColourMode mode = ColourMode::TrueColour;
  Window window;
  int left = 0;  // window columns left of the screen
  int top = 0;   // window rows above it
  bool marginRight = false;
  bool marginBelow = false;
  std::uint32_t margin = 0;
};

Layout MakeLayout(const Looks& target, ColourMode mode, const Window& window) {
  Layout l;
  l.target = &target;
  l.mode = mode;
  l.window = window;
  l.left = std::max(0, (window.columns - kColumns) / 2);
  l.top = std::max(0, (window.rows - kRows) / 2);
  l.marginRight = window.columns > l.left + kColumns;
  l.marginBelow = window.rows > l.top + kRows;
  l.margin = TraitsOf(mode).margin;
  return l;
}

bool HasMargin(const Layout& l) {
  return l.left > 0 || l.top > 0 || l.marginRight || l.marginBelow;
}

int WindowColumn(const Layout& l, int index) { return l.left + index % kColumns + 1; }
int WindowRow(const Layout& l, int index) { return l.top + index / kColumns + 1; }

// One way of writing the frame, and what the terminal holds as it goes.
struct Encoder {
  Looks shown{};
  ShownCell pen{};  // ch unused; kUnknown where the terminal's default is in force
  bool penValid = false;
  int column = 0;  // the terminal's cursor in window coordinates, 0 where not known
  int row = 0;
  std::string out;
};

// Whether the pen writes the look as it is.
bool Reproduces(const ShownCell& pen, bool penValid, const ShownCell& look) {
  if (!penValid) return false;
  if (IsBlankLook(look)) return pen.bg == look.bg;
  return pen.fg == look.fg && pen.bg == look.bg && pen.blink == look.blink;
}

// The SGR that makes the pen write the look, naming only what changed; empty when it already
// does. A blank's foreground is never sent.
std::string PenChange(const Encoder& e, const ShownCell& look, ColourMode mode, ShownCell& pen) {
  const ShownCell was = e.penValid ? e.pen : ShownCell{0, kUnknown, kUnknown, false};
  pen = was;
  const bool glyph = !IsBlankLook(look);
  const bool fg = glyph && was.fg != look.fg;
  const bool bg = was.bg != look.bg;
  const bool blink = glyph && was.blink != look.blink;
  if (e.penValid && !fg && !bg && !blink) return {};
  std::string out(kCsi);
  bool first = true;
  auto separate = [&] {
    if (!first) out += ';';
    first = false;
  };
  if (!e.penValid) separate(), out += '0';
  if (blink) separate(), out += look.blink ? "5" : "25", pen.blink = look.blink;
  if (fg) separate(), AppendSgrColour(out, false, look.fg, mode), pen.fg = look.fg;
  if (bg) separate(), AppendSgrColour(out, true, look.bg, mode), pen.bg = look.bg;
  out += kSetPen;
  return out;
}

void SetPen(Encoder& e, const ShownCell& look, ColourMode mode) {
  ShownCell pen;
  e.out += PenChange(e, look, mode, pen);
  e.pen = pen;
  e.penValid = true;
}

// CSI n X, C, D, G: a count of 1 goes without saying.
void AppendCounted(std::string& out, int n, char final) {
  out += kCsi;
  if (n != 1) AppendNumber(out, n);
  out += final;
}

// The shortest way along one row to column `to`, from column `from` (0: not known).
std::string AlongRow(int from, int to) {
  std::string best;
  if (from == to) return best;
  if (to == 1) {
    best = kReturn;
  } else {
    AppendCounted(best, to, kCursorToColumn);
  }
  if (from == 0) return best;
  std::string relative;
  if (to > from) {
    AppendCounted(relative, to - from, kCursorForward);
  } else if (from - to <= 2) {
    for (int k = from - to; k > 0; --k) relative += kBackspace;
  } else {
    AppendCounted(relative, from - to, kCursorBack);
  }
  return relative.size() < best.size() ? relative : best;
}

// The shortest single move of the cursor, in window coordinates.
std::string CursorMove(int fromColumn, int fromRow, int column, int row) {
  if (fromColumn == column && fromRow == row) return {};
  std::string best(kCsi);
  if (row != 1 || column != 1) AppendNumber(best, row);
  if (column != 1) {
    best += ';';
    AppendNumber(best, column);
  }
  best += kCursorTo;
  auto consider = [&best](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  if (fromRow == row) consider(AlongRow(fromColumn, column));
  if (fromRow != 0 && row == fromRow + 1) {
    consider(std::string(kNextLine) + AlongRow(1, column));
    if (fromColumn != 0) consider(std::string(kLineFeed) + AlongRow(fromColumn, column));
  }
  return best;
}

// How the cursor gets to a cell: a move, or the cells before it written over, where that is
// cheaper than skipping them.
struct Approach {
  std::string bytes;
  int rewriteFrom = 0;  // cells [rewriteFrom, rewriteTo) are written over with the pen
  int rewriteTo = 0;
  ShownCell pen{};
};

// The cells [from, to) written over with the pen, or false where that would spoil one. A cell
// the pen writes as it should be is written as it is; one that a later pass draws anyway may
// take its character in the wrong colours meanwhile.
bool Rewrite(const Layout& l, const Encoder& e, const ShownCell& pen, bool penValid, int from,
             int to, std::string& out) {
  if (!penValid) return false;
  for (int i = from; i < to; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const ShownCell& look = (*l.target)[at];
    if (!Reproduces(pen, penValid, look) && e.shown[at] == look) return false;
    AppendGlyph(out, look.ch, l.window.utf8);
  }
  return true;
}

Approach PlanApproach(const Layout& l, const Encoder& e, int index, const ShownCell& pen,
                      bool penValid) {
  const int column = WindowColumn(l, index);
  const int row = WindowRow(l, index);
  Approach best{CursorMove(e.column, e.row, column, row), 0, 0, pen};
  if (best.bytes.empty()) return best;
  const int rowStart = index - index % kColumns;
  // Along the row from a cell of the screen.
  if (e.row == row && e.column > l.left && e.column < column) {
    const int from = index - (column - e.column);
    std::string bytes;
    if (Rewrite(l, e, pen, penValid, from, index, bytes) && bytes.size() <= best.bytes.size()) {
      best = Approach{std::move(bytes), from, index, pen};
    }
  }
  // From the row above, through column 1 of the screen.
  if (e.row != 0 && row == e.row + 1 && l.left == 0 && index > rowStart) {
    std::string bytes(kNextLine);
    if (Rewrite(l, e, pen, penValid, rowStart, index, bytes) && bytes.size() < best.bytes.size()) {
      best = Approach{std::move(bytes), rowStart, index, pen};
    }
  }
  return best;
}

void Take(const Layout& l, Encoder& e, const Approach& a, int index) {
  e.out += a.bytes;
  for (int i = a.rewriteFrom; i < a.rewriteTo; ++i) {
    const auto at = static_cast<std::size_t>(i);
    e.shown[at] = Written((*l.target)[at].ch, a.pen.fg, a.pen.bg, a.pen.blink);
  }
  e.column = WindowColumn(l, index);
  e.row = WindowRow(l, index);
}

// The cursor to the cell, and the pen to its colours, in the cheaper order: with the pen in
// force it may rewrite a gap the new one cannot, and the other way round.
void ApproachWithPen(const Layout& l, Encoder& e, int index) {
  const ShownCell& look = (*l.target)[static_cast<std::size_t>(index)];
  ShownCell next;
  const std::string change = PenChange(e, look, l.mode, next);
  const Approach now = PlanApproach(l, e, index, e.pen, e.penValid);
  if (change.empty()) {
    Take(l, e, now, index);
    return;
  }
  const Approach after = PlanApproach(l, e, index, next, true);
  if (after.bytes.size() < now.bytes.size()) {
    e.out += change;
    e.pen = next;
    e.penValid = true;
    Take(l, e, after, index);
  } else {
    Take(l, e, now, index);
    e.out += change;
    e.pen = next;
    e.penValid = true;
  }
}

void Write(const Layout& l, Encoder& e, int index) {
  const ShownCell& look = (*l.target)[static_cast<std::size_t>(index)];
  AppendGlyph(e.out, look.ch, l.window.utf8);
  e.shown[static_cast<std::size_t>(index)] = look;
  // With autowrap off the cursor stays on the window's last column; where exactly is left
  // unassumed, a new line needs only CR LF.
  e.column = e.column >= l.window.columns ? 0 : e.column + 1;
}

bool IsBlankOf(const Layout& l, int index, std::uint32_t bg) {
  const ShownCell& look = (*l.target)[static_cast<std::size_t>(index)];
  return IsSpace(look) && look.bg == bg;
}

void MarkErased(Encoder& e, int from, int to, std::uint32_t bg) {
  for (int i = from; i < to; ++i)
    e.shown[static_cast<std::size_t>(i)] = ShownCell{U' ', 0, bg, false};
}

// Erasing reaches into the margin past the screen's right edge, and past its last row.
bool MayEraseRowEnd(const Layout& l) { return !l.marginRight; }
bool MayEraseToEnd(const Layout& l, int index) {
  return !l.marginRight && !l.marginBelow && (l.left == 0 || index / kColumns == kRows - 1);
}

// At a blank cell of `list[k]`: erases the blanks from it where that is cheaper than writing
// them. Returns how many entries of the list are done, 0 when writing is cheaper.
std::size_t TryErase(const Layout& l, Encoder& e, const std::vector<int>& list, std::size_t k) {
  const int start = list[k];
  const std::uint32_t bg = (*l.target)[static_cast<std::size_t>(start)].bg;
  const int rowEnd = start - start % kColumns + kColumns;
  int runEnd = start;
  while (runEnd < rowEnd && IsBlankOf(l, runEnd, bg)) ++runEnd;
  std::size_t past = k;
  while (past < list.size() && list[past] < runEnd) ++past;
  const int count = list[past - 1] - start + 1;

  bool toEnd = runEnd == rowEnd && MayEraseToEnd(l, start);
  for (int i = rowEnd; toEnd && i < kCellCount; ++i) toEnd = IsBlankOf(l, i, bg);
  const bool toRowEnd = runEnd == rowEnd && MayEraseRowEnd(l);

  // Writing leaves the cursor after the run, erasing at its start: price the way on too.
  std::string erase;
  if (toEnd) {
    erase = kEraseToEnd;
  } else if (toRowEnd) {
    erase = kEraseToRowEnd;
  } else {
    AppendCounted(erase, count, kEraseCells);
  }
  const int column = WindowColumn(l, start);
  const int row = WindowRow(l, start);
  std::size_t onAfterErase = 0;
  std::size_t onAfterWrite = 0;
  if (!toEnd && past < list.size()) {
    const int next = list[past];
    onAfterErase = CursorMove(column, row, WindowColumn(l, next), WindowRow(l, next)).size();
    onAfterWrite =
        CursorMove(column + count, row, WindowColumn(l, next), WindowRow(l, next)).size();
  }
  if (erase.size() + onAfterErase >= static_cast<std::size_t>(count) + onAfterWrite) return 0;

  ApproachWithPen(l, e, start);
  e.out += erase;
  if (toEnd) {
    MarkErased(e, start, kCellCount, bg);
    return list.size() - k;
  }
  MarkErased(e, start, toRowEnd ? rowEnd : start + count, bg);
  return past - k;
}

// Draws the cells of the list, in its order.
void DrawList(const Layout& l, Encoder& e, const std::vector<int>& list) {
  for (std::size_t k = 0; k < list.size();) {
    const auto i = static_cast<std::size_t>(list[k]);
    const ShownCell& look = (*l.target)[i];
    if (e.shown[i] == look) {  // drawn meanwhile, in a rewritten gap
      ++k;
      continue;
    }
    if (IsSpace(look) && l.window.eraseKeepsColour) {
      const std::size_t done = TryErase(l, e, list, k);
      if (done > 0) {
        k += done;
        continue;
      }
    }
    ApproachWithPen(l, e, list[k]);
    Write(l, e, list[k]);
    ++k;
  }
}

std::vector<int> ChangedCells(const Layout& l, const Encoder& e) {
  std::vector<int> changed;
  for (int i = 0; i < kCellCount; ++i) {
    if (!(e.shown[static_cast<std::size_t>(i)] == (*l.target)[static_cast<std::size_t>(i)])) {
      changed.push_back(i);
    }
  }
  return changed;
}

void EncodeRowMajor(const Layout& l, Encoder& e) { DrawList(l, e, ChangedCells(l, e)); }

// The cells of one pen: a glyph's colours and blinking, or a blank's background alone.
struct PenGroup {
  ShownCell pen;
  bool blank = false;
  std::vector<int> cells;
};

std::vector<PenGroup> GroupByPen(const Layout& l, const std::vector<int>& changed) {
  std::vector<PenGroup> groups;
  for (const int i : changed) {
    const ShownCell& look = (*l.target)[static_cast<std::size_t>(i)];
    const bool blank = IsBlankLook(look);
    auto same = [&](const PenGroup& g) {
      return g.blank == blank && g.pen.bg == look.bg &&
             (blank || (g.pen.fg == look.fg && g.pen.blink == look.blink));
    };
    auto it = std::find_if(groups.begin(), groups.end(), same);
    if (it == groups.end()) {
      groups.push_back(PenGroup{ShownCell{0, look.fg, look.bg, look.blink}, blank, {}});
      it = groups.end() - 1;
    }
    it->cells.push_back(i);
  }
  return groups;
}

// The pass to draw next: the one whose pen costs least to change to, or the one with the most
// cells (whose gaps the later passes' cells can fill). A group of blanks waits for a pass of
// glyphs on its background, if there is one.
std::size_t NextPass(const Layout& l, const Encoder& e, const std::vector<PenGroup>& groups,
                     bool largestFirst) {
  std::size_t best = groups.size();
  std::size_t bestScore = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const PenGroup& group = groups[g];
    const bool glyphOfItsColour = std::any_of(groups.begin(), groups.end(), [&](const PenGroup& o) {
      return !o.blank && o.pen.bg == group.pen.bg;
    });
    if (group.blank && glyphOfItsColour) continue;
    std::size_t score = 0;
    if (largestFirst) {
      score = kCellCount - group.cells.size();
    } else {
      ShownCell unused;
      const ShownCell look{group.blank ? U' ' : U'x', group.pen.fg, group.pen.bg, group.pen.blink};
      score = PenChange(e, look, l.mode, unused).size();
    }
    if (best == groups.size() || score < bestScore) best = g, bestScore = score;
  }
  return best;
}

// Colour by colour: each pen's cells in one pass. A blank can be written by any pen of its
// background, so the blanks go with the first such pass.
void EncodeByPen(const Layout& l, Encoder& e, bool largestFirst) {
  std::vector<PenGroup> groups = GroupByPen(l, ChangedCells(l, e));
  while (!groups.empty()) {
    const std::size_t next = NextPass(l, e, groups, largestFirst);
    PenGroup pass = std::move(groups[next]);
    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(next));
    const auto blanks = std::find_if(groups.begin(), groups.end(), [&](const PenGroup& o) {
      return o.blank && o.pen.bg == pass.pen.bg;
    });
    if (!pass.blank && blanks != groups.end()) {
      std::vector<int> merged;
      std::merge(pass.cells.begin(), pass.cells.end(), blanks->cells.begin(), blanks->cells.end(),
                 std::back_inserter(merged));
      pass.cells = std::move(merged);
      groups.erase(blanks);
    }
    DrawList(l, e, pass.cells);
  }
}

// Before drawing: the screen erased to the background most of its blanks will have.
bool ClearFirst(const Layout& l, Encoder& e) {
  if (!l.window.eraseKeepsColour || HasMargin(l) || e.shown == *l.target) return false;
  std::vector<std::pair<std::uint32_t, int>> counts;
  for (const ShownCell& look : *l.target) {
    if (!IsSpace(look)) continue;
    auto it = std::find_if(counts.begin(), counts.end(),
                           [&](const auto& c) { return c.first == look.bg; });
    if (it == counts.end()) {
      counts.emplace_back(look.bg, 1);
    } else {
      ++it->second;
    }
  }
  if (counts.empty()) return false;
  const auto most =
      std::max_element(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  const ShownCell blank{U' ', 0, most->first, false};
  SetPen(e, blank, l.mode);
  e.out += kEraseWindow;
  e.shown.fill(blank);
  return true;
}

// The margin in spaces, for a terminal whose erases do not take the pen's background.
void WriteMargin(const Layout& l, Encoder& e) {
  SetPen(e, ShownCell{U' ', 0, l.margin, false}, l.mode);
  auto spaces = [&](int column, int row, int count) {
    if (count <= 0) return;
    e.out += CursorMove(e.column, e.row, column, row);
    e.out.append(static_cast<std::size_t>(count), ' ');
    e.column = 0;  // at or next to the window's last column: not assumed
    e.row = row;
  };
  const int right = l.window.columns - l.left - kColumns;
  for (int row = 1; row <= l.window.rows; ++row) {
    if (row <= l.top || row > l.top + kRows) {
      spaces(1, row, l.window.columns);
    } else {
      spaces(1, row, l.left);
      spaces(l.left + kColumns + 1, row, right);
    }
  }
}

// A new window, or one whose contents are not known: the margin drawn, the screen unknown.
void StartOver(const Layout& l, Encoder& e) {
  e.penValid = false;
  e.column = 0;
  e.row = 0;
  e.shown.fill(ShownCell{kUnknown, kUnknown, kUnknown, false});
  if (!HasMargin(l)) return;
  if (l.window.eraseKeepsColour) {
    const ShownCell black{U' ', 0, l.margin, false};
    SetPen(e, black, l.mode);
    e.out += kEraseWindow;
    e.shown.fill(black);
  } else {
    WriteMargin(l, e);
  }
}

// The palette modes: the terminal's colours 0-15 follow the colour table. Returns the entries
// changed that had been sent before.
std::uint16_t AppendPaletteChanges(const ColourTable& colours, ColourMode mode, Shown& shown,
                                   std::string& out) {
  std::uint16_t changed = 0;
  for (int k = 0; k < 16; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const std::uint32_t rgb = ShownColour(colours, k);
    if ((shown.paletteSentMask >> k & 1) && shown.paletteSent[i] == rgb) continue;
    TraitsOf(mode).appendOwnColour(out, k, rgb);
    shown.paletteSent[i] = rgb;
    const bool before = (shown.paletteSentMask >> k & 1) != 0;
    shown.paletteSentMask = static_cast<std::uint16_t>(shown.paletteSentMask | (1u << k));
    if (before) changed = static_cast<std::uint16_t>(changed | (1u << k));
  }
  return changed;
}

// The cursor in its cell's foreground through the colour table, so it fades with the screen.
void AppendCursorColour(std::uint32_t rgb, Shown& shown, std::string& out) {
  if (shown.cursorColourValid && shown.cursorColour == rgb) return;
  AppendSetCursorColour(out, rgb);
  shown.cursorColour = rgb;
  shown.cursorColourValid = true;
}

int CellIndex(int column, int row) {
  return (std::clamp(row, 1, kRows) - 1) * kColumns + std::clamp(column, 1, kColumns) - 1;
}

// Every allowed encoding from the same start, the cursor brought to its cell last: the
// shortest is the frame, left in `best`. An encoder holds a screen's worth of cells, so each is
// kept on the heap: the presenter runs on a small stack.
void Shortest(const Layout& l, const Encoder& start, int cursor, unsigned encodings,
              Encoder& best) {
  best = start;
  if (start.shown == *l.target) {  // no cell to draw: at most the cursor moves
    Take(l, best, PlanApproach(l, best, cursor, best.pen, best.penValid), cursor);
    return;
  }
  const auto trial = std::make_unique<Encoder>();
  bool found = false;
  for (unsigned which = 1; which <= kEveryEncoding; which <<= 1) {
    if ((encodings & which) == 0) continue;
    const bool cleared = (which & (kRowMajorCleared | kByPenCleared)) != 0;
    const bool rowMajor = (which & (kRowMajor | kRowMajorCleared)) != 0;
    for (const bool largestFirst : {false, true}) {
      if (rowMajor && largestFirst) continue;
      Encoder& e = *trial;
      e = start;
      if (cleared && !ClearFirst(l, e)) continue;
      if (rowMajor) {
        EncodeRowMajor(l, e);
      } else {
        EncodeByPen(l, e, largestFirst);
      }
      Take(l, e, PlanApproach(l, e, cursor, e.pen, e.penValid), cursor);
      if (!found || e.out.size() < best.out.size()) {
        best = std::move(e);
        found = true;
      }
    }
  }
  if (!found) {  // nothing allowed applies: cell after cell
    EncodeRowMajor(l, best);
    Take(l, best, PlanApproach(l, best, cursor, best.pen, best.penValid), cursor);
  }
}

}  // namespace

void RenderFrame(const CellBuffer& cells, const ColourTable& colours, int cursorColumn,
                 int cursorRow, ColourMode mode, const Window& window, Shown& shown,
                 std::string& out, unsigned encodings) {
  out.clear();
  out += kSyncBegin;
  const std::size_t empty = out.size();
  const std::uint16_t changed =
      KeepsItsOwnColours(mode) ? AppendPaletteChanges(colours, mode, shown, out) : 0;

  const std::array<std::uint32_t, 16> palette = ColoursForMode(colours, TraitsOf(mode));
  const auto looks = std::make_unique<Looks>();  // screens' worths on the heap, as in Shortest
  Looks& target = *looks;
  for (std::size_t i = 0; i < target.size(); ++i) target[i] = LookOf(cells[i], palette);
  const Layout l = MakeLayout(target, mode, window);

  const auto encoders = std::make_unique<std::array<Encoder, 2>>();
  Encoder& start = (*encoders)[0];
  start.shown = shown.cells;
  start.pen = shown.pen;
  start.penValid = shown.penValid;
  start.column = shown.cursorColumn;
  start.row = shown.cursorRow;
  if (!shown.valid || !(shown.window == window)) {
    if (!shown.valid) shown.cursorColourValid = false;
    StartOver(l, start);
  }
  // A console that looks its colours up as it draws a glyph shows a colour changed only in
  // what is drawn afterwards: every cell in a changed colour is drawn again, as it was.
  if (window.redrawForColours && changed != 0) {
    for (ShownCell& cell : start.shown) {
      if ((changed >> (cell.fg & 15) & 1) || (changed >> (cell.bg & 15) & 1)) cell.ch = kUnknown;
    }
  }
  const int cursor = CellIndex(cursorColumn, cursorRow);

  Encoder& best = (*encoders)[1];
  Shortest(l, start, cursor, encodings, best);

  out += best.out;
  shown.cells = best.shown;
  shown.pen = best.pen;
  shown.penValid = best.penValid;
  shown.cursorColumn = best.column;
  shown.cursorRow = best.row;
  shown.valid = true;
  shown.window = window;
  if (window.cursorColour && TraitsOf(mode).cursorColour) {
    AppendCursorColour(ShownColour(colours, cells[static_cast<std::size_t>(cursor)].attr & 15),
                       shown, out);
  }
  if (out.size() == empty) {
    out.clear();  // nothing changed: nothing to send
    return;
  }
  out += kSyncEnd;
}

}  // namespace console
