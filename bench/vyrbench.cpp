// vyrbench: runs the built program through one scripted session (intro, menu, the VGA artist's
// form filled in and saved, exit) on a pseudo-terminal, once as a terminal that answers the palette
// query and once as one that does not, and prints what the fades and screens cost: bytes and
// duration of each fade, bytes per upload, how close repaints come to the least a repaint can
// send, frames that change nothing visible, processor time while waiting and for the session,
// peak memory, and a fade out and in over slow links (the output read at 50 and 20 kB/s). Then
// the repaints beside ncurses: each frame's screen, as the output left it, shown through ncurses
// in direct colour, transition by transition.
//
// Each session runs in a worker process of its own, so that the resource use reported for the
// program (getrusage of the worker's children) is that one run's alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "console/console.h"
#include "curses_replay.h"
#include "forms/forms.h"
#include "harness.h"
#include "palette/palette.h"
#include "screen/screen.h"

namespace {

using e2e::Clock;
using std::chrono::milliseconds;

// The presenter's frame marks: each frame the program sends stands between them.
constexpr std::string_view kFrameBegin = "\x1b[?2026h";  // synchronized update begins
constexpr std::string_view kFrameEnd = "\x1b[?2026l";    // synchronized update ends
constexpr std::string_view kOscColour = "\x1b]4;";       // sets one of the terminal's colours
constexpr std::string_view kOsc = "\x1b]";               // sets or asks something of the terminal
constexpr std::string_view kCursorShown = "\x1b[?25";    // shows or hides the cursor
constexpr std::string_view kOscCursorColour = "12;";     // after kOsc: sets the cursor's colour
constexpr std::string_view kOscCursorReset = "112";      // after kOsc: the terminal's own again

constexpr double kFrameMs = 1000.0 / console::kFrameRate;
constexpr int kPairFrames = palette::kFadeOutSteps + palette::kFadeInSteps;
constexpr double kPairMs = kPairFrames * kFrameMs;  // 1.812 s

// Targets.
constexpr double kPairLow = 0.97;  // a fade out and in against 127 frames
constexpr double kPairHigh = 1.05;
constexpr std::size_t kPaletteUploadMost = 400;  // bytes of one upload in palette-register mode
constexpr std::size_t kRepaintUploadMost = 24 * 1024;  // bytes of one repaint
constexpr double kRepaintAgainstLeast = 1.15;
constexpr double kIdleCpuMostMs = 10.0;  // in 3 s of waiting for a key
constexpr long kPeakMostKiB = 4 * 1024;
constexpr std::size_t kFirstPaintMost = 800;    // bytes of the first frame
constexpr std::size_t kFormFadeInMost = 3500;   // bytes a frame of the form's fade in, mean
constexpr std::size_t kTypedMost = 17;          // bytes for one character typed
constexpr std::size_t kSaveQuestionMost = 400;  // bytes of the frame that asks to save
constexpr std::size_t kSessionMost = 520'000;   // bytes of every frame of a session
constexpr double kSessionAgainstCurses = 0.35;  // against ncurses for the same screens

// A slow link: the terminal reads the program's output at this rate; a fade out and in then
// stretches by at most this much.
struct Link {
  std::size_t bytesPerSecond;
  double pairMost;
};
constexpr std::array<Link, 2> kLinks = {{
    {50'000, 1.05},  // 50 kB/s
    {20'000, 1.15},  // 20 kB/s
}};

// The question that ends a form.
constexpr std::string_view kSaveQuestion = "Would you like to save this?";
constexpr int kSaveColumn = 26;
constexpr int kSaveRow = 13;

// Output between two uploads of a fade is never this far apart, even with frames dropped;
// the script leaves the program this long alone before each key.
constexpr milliseconds kQuiet{300};
constexpr milliseconds kIdleWait{3000};

// ---------------------------------------------------------------------------------------------
// What one session measured, sent back from its worker as plain bytes.

struct FadeFigures {
  std::array<char, 32> screen{};  // the screen the fade brought in
  std::size_t outBytes = 0;
  std::size_t inBytes = 0;
  double outMs = 0;
  double inMs = 0;
  std::size_t uploads = 0;
  std::size_t uploadBytes = 0;
  std::size_t mostUpload = 0;
  std::size_t leastBytes = 0;    // the least a repaint could have sent for those uploads
  double worstAgainstLeast = 0;  // the worst single upload against its least
  std::size_t first = 0;         // its frames: the fade out's first and last,
  std::size_t outLast = 0;
  std::size_t inFirst = 0;  // the fade in's first and last
  std::size_t inLast = 0;
};

// The screen changes compared with ncurses, in repaint mode.
enum Transition : std::size_t {
  kFirstPaint,    // the studio card on a fresh screen
  kMenuFadeIn,    // the title card gone, the menu fading in
  kFormFadeOut,   // the menu fading out
  kFormFadeIn,    // the form fading in
  kTyped,         // one character typed into a field
  kAsksToSave,    // the save question drawn over the form
  kWholeSession,  // every frame
  kTransitionCount,
};

struct TransitionFigures {
  std::size_t frames = 0;
  std::size_t program = 0;  // bytes, summed over its frames
  std::size_t curses = 0;
  std::size_t least = 0;
};

struct RunFigures {
  bool ok = false;
  std::array<char, 4096> error{};
  int fadeCount = 0;
  std::array<FadeFigures, 8> fades{};
  double idleCpuMs = 0;
  double sessionCpuMs = 0;
  long peakKiB = 0;
  std::size_t frames = 0;
  int cursesWrongFrames = 0;  // screens ncurses' output did not show as given
  int unseenFrames = 0;       // frames that changed nothing anybody can see
  int unseenCellFrames = 0;   // frames whose cells change, none visibly, and the cursor moves
  std::array<TransitionFigures, kTransitionCount> transitions{};
  std::array<char, 32> cursesType{};  // the terminal type ncurses played, empty if none
  std::array<char, 256> cursesError{};
};
static_assert(std::is_trivially_copyable_v<RunFigures>);

template <std::size_t N>
void CopyText(std::array<char, N>& to, std::string_view text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(to.data(), text.data(), n);
  to[n] = '\0';
}

// ---------------------------------------------------------------------------------------------
// The frames of a session: where they stand in the output and when they began to arrive.

struct Frame {
  std::size_t begin = 0;  // offsets into the whole output
  std::size_t end = 0;
  Clock::time_point at;         // when its last byte came: the terminal shows it then
  bool mentionsColour = false;  // names a colour as red, green and blue
  int brightest = 0;            // the largest component it names, 8-bit
};

// Reads the SGR and OSC 4 colours of a frame: which red, green, blue values it names.
void ReadColours(std::string_view bytes, Frame& frame) {
  auto note = [&frame](int value) {
    frame.mentionsColour = true;
    frame.brightest = std::max(frame.brightest, value);
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') continue;
    if (bytes[i + 1] == '[') {
      const std::size_t end = bytes.find_first_of("m@ABCDEFGHJKLPSTXZdfhlr", i + 2);
      if (end == std::string_view::npos) return;
      if (bytes[end] != 'm') continue;
      std::vector<int> params;
      int value = 0;
      for (std::size_t j = i + 2; j <= end; ++j) {
        if (bytes[j] >= '0' && bytes[j] <= '9') {
          value = value * 10 + (bytes[j] - '0');
        } else {
          params.push_back(value);
          value = 0;
        }
      }
      for (std::size_t p = 0; p < params.size(); ++p) {
        if ((params[p] == 38 || params[p] == 48) && p + 4 < params.size() && params[p + 1] == 2) {
          for (std::size_t c = 2; c <= 4; ++c) note(params[p + c]);
          p += 4;
        }
      }
      i = end;
    } else if (bytes.substr(i, kOscColour.size()) == kOscColour) {
      const std::size_t rgb = bytes.find("rgb:", i);
      if (rgb == std::string_view::npos) return;
      for (std::size_t c = 0; c < 3; ++c) {
        note(std::stoi(std::string(bytes.substr(rgb + 4 + 3 * c, 2)), nullptr, 16));
      }
      i = rgb;
    }
  }
}

std::vector<Frame> FindFrames(const e2e::Terminal& t, const std::string& output) {
  std::vector<std::size_t> chunkStart;
  std::size_t offset = 0;
  for (const e2e::Chunk& chunk : t.Log()) {
    chunkStart.push_back(offset);
    offset += chunk.bytes.size();
  }
  std::vector<Frame> frames;
  for (std::size_t at = output.find(kFrameBegin); at != std::string::npos;
       at = output.find(kFrameBegin, at)) {
    const std::size_t end = output.find(kFrameEnd, at);
    if (end == std::string::npos) break;
    Frame frame;
    frame.begin = at;
    frame.end = end + kFrameEnd.size();
    const auto chunk = std::upper_bound(chunkStart.begin(), chunkStart.end(), frame.end - 1) - 1;
    frame.at = t.Log()[static_cast<std::size_t>(chunk - chunkStart.begin())].at;
    ReadColours(std::string_view(output).substr(frame.begin, frame.end - frame.begin), frame);
    frames.push_back(frame);
    at = frame.end;
  }
  return frames;
}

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
      ShownCell& to = s.cells[static_cast<std::size_t>(row * console::kColumns + column)];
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
  std::size_t cost = kFrameBegin.size() + kFrameEnd.size();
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

// What one frame cost, and what it did, as replayed.
struct FrameCost {
  std::size_t program = 0;   // bytes the program sent
  std::size_t least = 0;     // the least a repaint could have sent
  std::size_t curses = 0;    // what ncurses sent for the same screen
  int changedCells = 0;      // cells that differ in any way
  bool unseen = false;       // nothing it changed can be seen
  bool unseenCells = false;  // no cell it changed shows anything new (the cursor may move)
  bool asksToSave = false;   // the screen after it asks whether to save
  bool cursesWrong = false;  // ncurses' output did not show that screen
};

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
bench::ReplayCell ForCurses(const ShownCell& cell, const bench::ReplayCell* before) {
  const ShownCell seen = Seen(cell);
  bench::ReplayCell to{static_cast<char32_t>(seen.ch), CursesColour(seen.fg), CursesColour(seen.bg),
                       seen.blink};
  if (IsBlank(seen.ch)) to.fg = before != nullptr && before->bg == to.bg ? before->fg : to.bg;
  return to;
}

// Whether a cell of the terminal that played ncurses' output shows what ncurses was given.
bool ShowsGiven(const ShownCell& cell, const bench::ReplayCell& given) {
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

// Plays the output through a terminal of our own, frame by frame, and prices each frame; with
// `curses`, also shows each frame's screen through ncurses, and plays what ncurses wrote through
// another terminal to see that it shows that screen.
std::vector<FrameCost> ReplayFrames(const std::vector<Frame>& frames, const std::string& output,
                                    bench::CursesReplay* curses) {
  Replay replay = NewReplay();
  Replay check = NewReplay();
  if (curses != nullptr)
    vterm_input_write(check.vt, curses->SetUp().data(), curses->SetUp().size());
  std::vector<FrameCost> costs(frames.size());
  std::vector<bench::ReplayCell> cells(console::kCellCount);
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
    FrameCost& cost = costs[f];
    cost.program = bytes.size();
    cost.least = LeastRepaint(before, after);
    for (std::size_t i = 0; i < after.cells.size(); ++i) {
      cost.changedCells += before.cells[i] == after.cells[i] ? 0 : 1;
    }
    FollowCursorColour(bytes, cursorColour);
    cost.unseenCells = CellsChangeNothingSeen(before, after, bytes);
    const bool cursorMoved = before.column != after.column || before.row != after.row;
    cost.unseen = cost.unseenCells &&
                  (!(cursorMoved || cursorColour != cursorBefore) ||
                   (!CursorSeen(before, cursorBefore) && !CursorSeen(after, cursorColour)));
    cost.asksToSave = ShowsText(after, kSaveColumn, kSaveRow, kSaveQuestion);
    if (curses == nullptr) continue;
    for (std::size_t i = 0; i < after.cells.size(); ++i) {
      cells[i] = ForCurses(after.cells[i], i > 0 ? &cells[i - 1] : nullptr);
    }
    const std::string written = curses->Show(cells, after.column, after.row);
    cost.curses = written.size();
    vterm_input_write(check.vt, written.data(), written.size());
    const Snapshot shown = Take(check);
    cost.cursesWrong = shown.column != after.column || shown.row != after.row;
    for (std::size_t i = 0; i < cells.size() && !cost.cursesWrong; ++i) {
      cost.cursesWrong = !ShowsGiven(shown.cells[i], cells[i]);
    }
  }
  vterm_free(check.vt);
  vterm_free(replay.vt);
  return costs;
}

// ---------------------------------------------------------------------------------------------
// The fades of a session, found in its frames.

// A fade out ends with the first frame that names black alone; the fade in runs from the next
// upload to the last one before the output pauses. In palette-register mode an upload is a
// frame that sets the terminal's colours (the screen drawn in the dark before a fade in is not
// one); in repaint mode every frame of a fade is. A fade in over a blank black screen sends
// nothing in repaint mode: when the program's last fade in shows nothing, it ends when the
// program hands the terminal back (`leftAt`).
int FindFades(const std::vector<Frame>& frames, const std::vector<FrameCost>& costs,
              const std::string& output, Clock::time_point leftAt, bool paletteRegisters,
              const std::vector<std::string>& screens, RunFigures& run) {
  auto apart = [&](std::size_t a, std::size_t b) { return frames[b].at - frames[a].at >= kQuiet; };
  auto isUpload = [&](std::size_t f) {
    const std::string_view bytes(output.data() + frames[f].begin, frames[f].end - frames[f].begin);
    return !paletteRegisters || bytes.find(kOscColour) != std::string_view::npos;
  };
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  int count = 0;
  for (std::size_t z = 0; z < frames.size(); ++z) {
    if (!frames[z].mentionsColour || frames[z].brightest != 0) continue;
    if (count == static_cast<int>(run.fades.size())) return -1;
    std::size_t first = z;
    while (first > 0 && !apart(first - 1, first)) --first;
    std::size_t last = z;
    std::size_t firstIn = 0;
    bool showsColour = false;
    for (std::size_t f = z + 1; f < frames.size() && !apart(f - 1, f); ++f) {
      if (!isUpload(f)) continue;
      if (firstIn == 0) firstIn = f;
      last = f;
      showsColour = showsColour || frames[f].mentionsColour;
    }
    if (firstIn == 0) return -1;
    Clock::time_point end = frames[last].at;
    if (!showsColour && last + 1 == frames.size()) end = std::max(end, leftAt);

    FadeFigures& fade = run.fades[static_cast<std::size_t>(count)];
    CopyText(fade.screen, static_cast<std::size_t>(count) < screens.size()
                              ? screens[static_cast<std::size_t>(count)]
                              : std::string("(unexpected)"));
    fade.first = first;
    fade.outLast = z;
    fade.inFirst = firstIn;
    fade.inLast = last;
    fade.outMs = ms(frames[firstIn].at - frames[first].at);
    fade.inMs = ms(end - frames[firstIn].at) + kFrameMs;
    for (std::size_t f = first; f <= last; ++f) {
      const std::size_t bytes = frames[f].end - frames[f].begin;
      (f <= z ? fade.outBytes : fade.inBytes) += bytes;
      if (!isUpload(f)) continue;
      ++fade.uploads;
      fade.uploadBytes += bytes;
      fade.mostUpload = std::max(fade.mostUpload, bytes);
      fade.leastBytes += costs[f].least;
      fade.worstAgainstLeast = std::max(
          fade.worstAgainstLeast, static_cast<double>(bytes) / static_cast<double>(costs[f].least));
    }
    ++count;
    z = last;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// The scripted session.

// The VGA artist's form, whose guide dots change colour from cell to cell.
int VgaForm() {
  for (int n = 1; n <= forms::kFormCount; ++n) {
    if (forms::GetForm(n).image == screen::ImageId::VgaForm) return n;
  }
  return 1;
}

// Reads output until the program has been quiet for a while: its fades are over.
bool WaitQuiet(e2e::Terminal& t) {
  const Clock::time_point deadline = Clock::now() + e2e::kTimeout;
  while (Clock::now() < deadline) {
    const std::size_t seen = t.Count().bytes;
    t.Pause(kQuiet);
    if (t.Count().bytes == seen) return true;
  }
  return false;
}

// Processor time the program has used so far, in nanoseconds.
long long CpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  in >> ns;
  return ns;
}

std::string Trim(std::string_view text) {
  const std::size_t from = text.find_first_not_of(' ');
  const std::size_t to = text.find_last_not_of(' ');
  return from == std::string_view::npos ? std::string()
                                        : std::string(text.substr(from, to - from + 1));
}

// The menu entry shown on green, 0 when none is.
int Highlighted(const e2e::Terminal& t) {
  for (int k = 1; k <= forms::kFormCount; ++k) {
    if (t.CellAt(40, 10 + k).bg == e2e::kGreen) return k;
  }
  return 0;
}

// Types an answer into the field at `at` one key at a time, each seen before the next: a frame
// for each character.
testing::AssertionResult TypeAnswer(e2e::Terminal& t, forms::FieldPos at,
                                    const std::string& answer) {
  const std::size_t room = static_cast<std::size_t>(console::kColumns) + 1 - at.column;
  for (std::size_t i = 1; i <= answer.size(); ++i) {
    t.Send(answer.substr(i - 1, 1));
    if (auto r = t.WaitForText(at.column, at.row, answer.substr(0, std::min(i, room))); !r)
      return r;
  }
  return testing::AssertionSuccess();
}

// Runs the session; on failure says where it stopped. Over a slow link (`readRate` bytes a
// second) it ends once the menu has faded in.
bool RunSession(e2e::Terminal& t, e2e::Replies replies, const std::string& program, int form,
                std::size_t readRate, RunFigures& run, std::string& error) {
  e2e::Options options;
  options.argv = {program};
  options.replies = replies;
  options.readBytesPerSecond = readRate;
  auto fail = [&](std::string_view where, const testing::AssertionResult& result) {
    error = std::string(where) + ": " + result.message();
    return false;
  };
  if (auto r = t.Start(options); !r) return fail("start", r);

  // The studio card, then the title card.
  if (auto r = t.WaitFor([&] {
        return t.CursorColumn() == 40 && t.CursorRow() == 18 &&
               t.RowText(13).find("orvanel Productions") != std::string::npos;
      });
      !r) {
    return fail("studio card", r);
  }
  if (!WaitQuiet(t)) return fail("studio card", testing::AssertionFailure() << "never quiet");
  t.Send(" ");
  if (auto r = t.WaitForText(32, 14, "Coded by Tarvik"); !r) return fail("title card", r);
  if (!WaitQuiet(t)) return fail("title card", testing::AssertionFailure() << "never quiet");
  t.Send(" ");

  // The menu; a moment of waiting for a key.
  if (auto r = t.WaitFor([&] { return Highlighted(t) == 1; }); !r) return fail("menu", r);
  if (!WaitQuiet(t)) return fail("menu", testing::AssertionFailure() << "never quiet");
  if (readRate > 0) return true;
  const long long idleFrom = CpuNs(t.Pid());
  t.Pause(kIdleWait);
  const long long idleTo = CpuNs(t.Pid());
  run.idleCpuMs = idleFrom < 0 || idleTo < 0 ? -1 : static_cast<double>(idleTo - idleFrom) / 1e6;

  // The form: every field answered, then saved.
  for (int k = 1; k < form; ++k) {
    t.Send(e2e::kDown);
    if (auto r = t.WaitFor([&] { return Highlighted(t) == k + 1; }); !r) {
      return fail("menu", r);
    }
  }
  if (!WaitQuiet(t)) return fail("menu", testing::AssertionFailure() << "never quiet");
  t.Send(e2e::kEnter);
  const forms::FormDefinition& definition = forms::GetForm(form);
  for (std::size_t k = 0; k < definition.fields.size(); ++k) {
    const forms::FieldPos at = definition.fields[k];
    if (auto r = t.WaitForCursor(at.column, at.row); !r) return fail("form", r);
    if (k == 0 && !WaitQuiet(t)) return fail("form", testing::AssertionFailure() << "never quiet");
    if (auto r = TypeAnswer(t, at, "Answer " + std::to_string(k + 1)); !r) return fail("form", r);
    t.Send(e2e::kEnter);
  }
  if (auto r = t.WaitForText(kSaveColumn, kSaveRow, kSaveQuestion); !r) {
    return fail("save question", r);
  }
  if (!WaitQuiet(t)) return fail("save question", testing::AssertionFailure() << "never quiet");
  t.Send("y");
  if (auto r = t.WaitForCursor(40, 15); !r) return fail("closing message", r);
  if (!WaitQuiet(t)) return fail("closing message", testing::AssertionFailure() << "never quiet");
  if (!std::filesystem::exists(std::filesystem::path(t.Dir()) / definition.fileName)) {
    return fail("closing message", testing::AssertionFailure() << "no file was saved");
  }
  t.Send(" ");

  // The menu again, and the way out.
  if (auto r = t.WaitFor([&] { return Highlighted(t) == 1; }); !r) return fail("menu", r);
  if (!WaitQuiet(t)) return fail("menu", testing::AssertionFailure() << "never quiet");
  t.Send(e2e::kEsc);
  const int code = t.WaitExit();
  if (code != 0) {
    return fail("exit", testing::AssertionFailure() << "exit code " << code);
  }
  return true;
}

// The frames of each transition, from the fades found and the frames' costs.
void FindTransitions(const std::vector<FrameCost>& costs, RunFigures& run) {
  auto add = [&](Transition which, std::size_t f) {
    TransitionFigures& t = run.transitions[which];
    ++t.frames;
    t.program += costs[f].program;
    t.curses += costs[f].curses;
    t.least += costs[f].least;
  };
  const FadeFigures& menu = run.fades[1];
  const FadeFigures& form = run.fades[2];
  if (!costs.empty()) add(kFirstPaint, 0);
  for (std::size_t f = menu.inFirst; f <= menu.inLast; ++f) add(kMenuFadeIn, f);
  for (std::size_t f = form.first; f <= form.outLast; ++f) add(kFormFadeOut, f);
  for (std::size_t f = form.inFirst; f <= form.inLast; ++f) add(kFormFadeIn, f);
  // Typing into the form until the question: the frames that changed one cell are one
  // character each (the others move to the next field, or took several keys at once).
  for (std::size_t f = form.inLast + 1; f < costs.size(); ++f) {
    if (costs[f].asksToSave) {
      add(kAsksToSave, f);
      break;
    }
    if (costs[f].changedCells == 1) add(kTyped, f);
  }
  for (std::size_t f = 0; f < costs.size(); ++f) {
    add(kWholeSession, f);
    run.unseenFrames += costs[f].unseen ? 1 : 0;
    run.cursesWrongFrames += costs[f].cursesWrong ? 1 : 0;
    run.unseenCellFrames +=
        costs[f].changedCells > 0 && costs[f].unseenCells && !costs[f].unseen ? 1 : 0;
  }
  run.frames = costs.size();
}

// One session in this process (the worker): figures for the whole run, or over a slow link for
// the intro's two fades.
RunFigures Measure(e2e::Replies replies, const std::string& program, int form,
                   std::size_t readRate) {
  RunFigures run;
  e2e::Terminal t;
  std::string error;
  if (!RunSession(t, replies, program, form, readRate, run, error)) {
    CopyText(run.error, error);
    return run;
  }
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  run.sessionCpuMs = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
  run.peakKiB = usage.ru_maxrss;

  const std::string output = t.Output();
  const std::vector<Frame> frames = FindFrames(t, output);
  // ncurses is shown the repaints of a whole session.
  const bool paletteRegisters = replies == e2e::Replies::Palette;
  bench::CursesReplay curses;
  bool withCurses = false;
  if (!paletteRegisters && readRate == 0) {
    std::string why;
    withCurses = curses.Open(console::kColumns, console::kRows, why);
    CopyText(run.cursesType, curses.TerminalType());
    CopyText(run.cursesError, why);
  }
  const std::vector<FrameCost> costs = ReplayFrames(frames, output, withCurses ? &curses : nullptr);
  // The bytes after the last frame hand the terminal back.
  Clock::time_point leftAt = t.Log().empty() ? Clock::time_point{} : t.Log().back().at;
  std::vector<std::string> screens = {"title card", "menu"};
  if (readRate == 0) {
    screens.insert(screens.end(),
                   {Trim(forms::GetForm(form).title), "closing message", "menu again", "exit"});
  }
  run.fadeCount = FindFades(frames, costs, output, leftAt, paletteRegisters, screens, run);
  if (run.fadeCount != static_cast<int>(screens.size())) {
    CopyText(run.error, "found " + std::to_string(run.fadeCount) + " fades, expected " +
                            std::to_string(screens.size()));
    return run;
  }
  if (readRate == 0) FindTransitions(costs, run);
  run.ok = true;
  return run;
}

RunFigures MeasureInWorker(e2e::Replies replies, const std::string& program, int form,
                           std::size_t readRate = 0) {
  RunFigures run;
  int channel[2];
  if (pipe(channel) != 0) {
    CopyText(run.error, "no pipe");
    return run;
  }
  std::fflush(nullptr);
  const pid_t worker = fork();
  if (worker == 0) {
    close(channel[0]);
    const RunFigures measured = Measure(replies, program, form, readRate);
    const auto* bytes = reinterpret_cast<const char*>(&measured);
    std::size_t left = sizeof measured;
    while (left > 0) {
      const ssize_t n = write(channel[1], bytes + (sizeof measured - left), left);
      if (n <= 0) break;
      left -= static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(channel[1]);
  auto* bytes = reinterpret_cast<char*>(&run);
  std::size_t got = 0;
  while (worker > 0 && got < sizeof run) {
    const ssize_t n = read(channel[0], bytes + got, sizeof run - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(channel[0]);
  if (worker > 0) waitpid(worker, nullptr, 0);
  if (got != sizeof run) {
    run = RunFigures{};
    CopyText(run.error, "the worker ended without figures");
  }
  return run;
}

// ---------------------------------------------------------------------------------------------
// The table.

std::string Format(const char* format, double a, double b = 0) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), format, a, b);
  return text.data();
}

struct Row {
  std::string figure;
  std::array<std::string, 2> values;  // palette registers, repaint
  std::string target;
  std::array<bool, 2> met{true, true};
};

std::string Verdict(bool met, bool& allMet) {
  allMet = allMet && met;
  return met ? "met" : "MISSED";
}

// Repaints beside ncurses and the least, transition by transition.
void PrintTransitions(const RunFigures& run, bool& allMet) {
  std::printf("\nrepaints beside ncurses (%s) on the same screens, bytes a frame\n\n",
              run.cursesType[0] ? run.cursesType.data() : "not available");
  std::printf("%-44s %7s %9s %9s %8s %9s   %-22s %s\n", "transition", "frames", "program",
              "ncurses", "against", "least", "target", "");
  // clang-format off
  constexpr std::array<const char*, kTransitionCount> kNames = {
      "first paint (studio card)",         // kFirstPaint
      "title -> menu fade in",             // kMenuFadeIn
      "menu -> form fade out",             // kFormFadeOut
      "menu -> form fade in",              // kFormFadeIn
      "a typed character",                 // kTyped
      "the save question replaces the form",  // kAsksToSave
      "whole session (KB, 1 KB = 1000 B)",   // kWholeSession
  };
  // clang-format on
  for (std::size_t k = 0; k < kTransitionCount; ++k) {
    const TransitionFigures& t = run.transitions[k];
    const bool whole = k == kWholeSession;
    const double per = whole ? 1000.0 : static_cast<double>(std::max<std::size_t>(t.frames, 1));
    const double program = static_cast<double>(t.program) / per;
    const double curses = static_cast<double>(t.curses) / per;
    const double least = static_cast<double>(t.least) / per;
    const double against =
        t.curses > 0 ? static_cast<double>(t.program) / static_cast<double>(t.curses) : 0;
    std::string target;
    std::string verdict;
    switch (k) {
      case kFirstPaint:
        target = "most " + std::to_string(kFirstPaintMost);
        verdict = Verdict(t.program <= kFirstPaintMost * t.frames, allMet);
        break;
      case kFormFadeIn:
        target = "mean most " + std::to_string(kFormFadeInMost);
        verdict = Verdict(t.frames > 0 && t.program <= kFormFadeInMost * t.frames, allMet);
        break;
      case kTyped:
        target = "most " + std::to_string(kTypedMost);
        verdict = Verdict(t.frames > 0 && t.program <= kTypedMost * t.frames, allMet);
        break;
      case kAsksToSave:
        target = "most " + std::to_string(kSaveQuestionMost);
        verdict = Verdict(t.frames == 1 && t.program <= kSaveQuestionMost, allMet);
        break;
      case kWholeSession:
        target = Format("most %.0f KB, %.2fx", static_cast<double>(kSessionMost) / 1000.0,
                        kSessionAgainstCurses);
        verdict = Verdict(
            t.program <= kSessionMost && t.curses > 0 && against <= kSessionAgainstCurses, allMet);
        break;
      default:
        break;
    }
    const std::string againstText = t.curses > 0 ? Format("%.2fx", against) : std::string("-");
    std::printf("%-44s %7zu %9.0f %9.0f %8s %9.0f   %-22s %s\n", kNames[k], t.frames, program,
                curses, againstText.c_str(), least, target.c_str(), verdict.c_str());
  }
  if (run.cursesError[0]) std::printf("\nncurses: %s\n", run.cursesError.data());
  if (run.cursesWrongFrames > 0) {
    allMet = false;
    std::printf(
        "\nncurses' output showed %d of the screens otherwise than given: its figures are "
        "not to be trusted\n",
        run.cursesWrongFrames);
  }
}

// The repaint-only rows: frames nobody sees change, and a fade out and in over slow links.
void AddRepaintRows(const RunFigures& run, const std::array<RunFigures, 2>& links,
                    std::vector<Row>& rows) {
  Row unseen{"frames whose only changes nobody can see", {"-", ""}, "none", {true, true}};
  if (run.ok) {
    unseen.values[1] = std::to_string(run.unseenFrames) + " of " + std::to_string(run.frames) +
                       " (+" + std::to_string(run.unseenCellFrames) + ")";
    unseen.met[1] = run.unseenFrames == 0;
  }
  rows.push_back(unseen);
  for (std::size_t l = 0; l < kLinks.size(); ++l) {
    Row link{Format("menu: out + in at %.0f kB/s against 127 frames",
                    static_cast<double>(kLinks[l].bytesPerSecond) / 1000.0),
             {"-", ""},
             Format("most %.2f", kLinks[l].pairMost),
             {true, true}};
    if (links[l].ok) {
      const FadeFigures& f = links[l].fades[1];
      const double ratio = (f.outMs + f.inMs) / kPairMs;
      link.values[1] = Format("%.3f (%.0f ms)", ratio, f.outMs + f.inMs);
      link.met[1] = ratio <= kLinks[l].pairMost;
    } else {
      link.met[1] = false;
    }
    rows.push_back(link);
  }
}

void PrintTable(const std::array<RunFigures, 2>& runs, const std::array<RunFigures, 2>& links,
                const std::string& program) {
  std::vector<Row> rows;
  bool allMet = true;
  for (std::size_t i = 0; i < runs[0].fades.size(); ++i) {
    const std::size_t count =
        static_cast<std::size_t>(std::max(runs[0].fadeCount, runs[1].fadeCount));
    if (i >= count) break;
    const std::string screen = runs[0].fades[i].screen[0] ? runs[0].fades[i].screen.data()
                                                          : runs[1].fades[i].screen.data();
    Row out{screen + ": fade out", {}, "", {true, true}};
    Row in{screen + ": fade in", {}, "", {true, true}};
    Row pair{screen + ": out + in against 127 frames", {}, "0.97 to 1.05", {true, true}};
    Row upload{screen + ": bytes per upload, mean / most", {}, "most 400 | 24576", {true, true}};
    Row least{screen + ": repaint against least, fade / worst", {}, "worst 1.15", {true, true}};
    for (std::size_t m = 0; m < 2; ++m) {
      const RunFigures& run = runs[m];
      if (!run.ok) continue;
      const FadeFigures& f = run.fades[i];
      out.values[m] = std::to_string(f.outBytes) + " B, " + Format("%.0f ms", f.outMs);
      in.values[m] = std::to_string(f.inBytes) + " B, " + Format("%.0f ms", f.inMs);
      const double ratio = (f.outMs + f.inMs) / kPairMs;
      pair.values[m] = Format("%.3f", ratio);
      pair.met[m] = ratio >= kPairLow && ratio <= kPairHigh;
      upload.values[m] = std::to_string(f.uploads ? f.uploadBytes / f.uploads : 0) + " / " +
                         std::to_string(f.mostUpload);
      upload.met[m] = f.mostUpload <= (m == 0 ? kPaletteUploadMost : kRepaintUploadMost);
      if (m == 1) {
        least.values[m] = Format(
            "%.3f / %.3f", static_cast<double>(f.uploadBytes) / static_cast<double>(f.leastBytes),
            f.worstAgainstLeast);
        least.met[m] = f.worstAgainstLeast <= kRepaintAgainstLeast;
      } else {
        least.values[m] = "-";
      }
    }
    for (Row* row : {&out, &in, &pair, &upload, &least}) rows.push_back(*row);
  }
  Row idle{"processor time in 3 s waiting for a key", {}, "most 10 ms", {true, true}};
  Row session{"processor time, whole session", {}, "", {true, true}};
  Row peak{"peak resident memory", {}, "most 4096 KiB", {true, true}};
  for (std::size_t m = 0; m < 2; ++m) {
    if (!runs[m].ok) continue;
    idle.values[m] = Format("%.2f ms", runs[m].idleCpuMs);
    idle.met[m] = runs[m].idleCpuMs >= 0 && runs[m].idleCpuMs <= kIdleCpuMostMs;
    session.values[m] = Format("%.0f ms", runs[m].sessionCpuMs);
    peak.values[m] = std::to_string(runs[m].peakKiB) + " KiB";
    peak.met[m] = runs[m].peakKiB <= kPeakMostKiB;
  }
  rows.push_back(idle);
  rows.push_back(session);
  rows.push_back(peak);
  AddRepaintRows(runs[1], links, rows);

  std::printf("vyrbench: %s, 80x25; a fade out and in is %d frames at %.3f Hz (%.0f ms)\n\n",
              program.c_str(), kPairFrames, console::kFrameRate, kPairMs);
  std::printf("%-58s %-20s %-20s %-18s %s\n", "figure", "palette registers", "repaint", "target",
              "");
  for (const Row& row : rows) {
    std::string verdict;
    if (!row.target.empty()) {
      if (row.met[0] && row.met[1]) {
        verdict = "met";
      } else {
        verdict = std::string("MISSED") + (row.met[0] ? "" : " palette registers") +
                  (row.met[1] ? "" : " repaint");
        allMet = false;
      }
    }
    std::printf("%-58s %-20s %-20s %-18s %s\n", row.figure.c_str(), row.values[0].c_str(),
                row.values[1].c_str(), row.target.c_str(), verdict.c_str());
  }
  for (std::size_t m = 0; m < 2; ++m) {
    if (!runs[m].ok) {
      std::printf("\n%s session failed: %s\n", m == 0 ? "palette registers" : "repaint",
                  runs[m].error.data());
    }
    if (!links[m].ok) {
      std::printf("\nsession over a %zu B/s link failed: %s\n", kLinks[m].bytesPerSecond,
                  links[m].error.data());
    }
  }
  if (runs[1].ok) PrintTransitions(runs[1], allMet);
  const bool allRan = runs[0].ok && runs[1].ok && links[0].ok && links[1].ok;
  std::printf("\n%s\n", allMet && allRan ? "every target met" : "some targets missed");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VYRAPP_PATH
  std::string program = VYRAPP_PATH;
#else
  std::string program;
#endif
  if (argc > 1) program = argv[1];
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "usage: vyrbench [path to vyrapp]\n");
    return 2;
  }
  const int form = VgaForm();
  const std::array<RunFigures, 2> runs = {
      MeasureInWorker(e2e::Replies::Palette, program, form),
      MeasureInWorker(e2e::Replies::AttributesOnly, program, form),
  };
  const std::array<RunFigures, 2> links = {
      MeasureInWorker(e2e::Replies::AttributesOnly, program, form, kLinks[0].bytesPerSecond),
      MeasureInWorker(e2e::Replies::AttributesOnly, program, form, kLinks[1].bytesPerSecond),
  };
  PrintTable(runs, links, program);
  return runs[0].ok && runs[1].ok && links[0].ok && links[1].ok ? 0 : 1;
}
