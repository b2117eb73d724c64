// vyrbench's parts: the targets, what a session measured, and the steps from a session's output
// to its figures. Every part reads the program's output as the end-to-end terminal
// (tests/harness) recorded it.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "console/console.h"
#include "curses_replay.h"
#include "harness.h"
#include "palette/palette.h"

namespace bench {

using e2e::Clock;
using std::chrono::milliseconds;

// Sequences the figures look for in the program's output.
constexpr std::string_view kOscColour = "\x1b]4;";     // sets one of the terminal's colours
constexpr std::string_view kOsc = "\x1b]";             // sets or asks something of the terminal
constexpr std::string_view kCursorShown = "\x1b[?25";  // shows or hides the cursor
constexpr std::string_view kOscCursorColour = "12;";   // after kOsc: sets the cursor's colour
constexpr std::string_view kOscCursorReset = "112";    // after kOsc: the terminal's own again

constexpr double kFrameMs = 1000.0 / console::kFrameRate;
constexpr int kPairFrames = palette::kFadeOutSteps + palette::kFadeInSteps;
constexpr double kPairMs = kPairFrames * kFrameMs;  // 1.812 s

// Targets.
constexpr double kPairLow = 0.97;  // a fade out and in against 127 frames
constexpr double kPairHigh = 1.05;
constexpr std::size_t kPaletteUploadMost = 400;  // bytes of one upload in palette-register mode
constexpr std::size_t kRepaintUploadMost = std::size_t{24} * 1024;  // bytes of one repaint
constexpr double kRepaintAgainstLeast = 1.15;
constexpr double kIdleCpuMostMs = 10.0;  // in 3 s of waiting for a key
constexpr long kPeakMostKiB = 4L * 1024;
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

// Output between two uploads of a fade is never this far apart, even with frames dropped;
// the script leaves the program this long alone before each key.
constexpr milliseconds kQuiet{300};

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

// What one frame cost, and what it did, as replayed.
struct FrameCost {
  std::size_t program = 0;   // bytes the program sent
  std::size_t least = 0;     // the least a repaint could have sent
  std::size_t curses = 0;    // what ncurses sent for the same screen
  int changedCells = 0;      // cells that differ in any way
  bool unseen = false;       // nothing it changed can be seen
  bool unseenCells = false;  // no cell it changed shows anything new (the cursor may move)
  bool asksToSave = false;   // the screen after it asks whether to save
  bool dark = false;         // every cell shows black after it
  bool cursesWrong = false;  // ncurses' output did not show that screen
};

// ---------------------------------------------------------------------------------------------
// frames.cpp: the frames of a session, its fades and its transitions.

std::vector<Frame> FindFrames(const e2e::Terminal& t, const std::string& output);
// The fades, in the order they came, named after `screens`; their count, or -1 when a fade
// out has no fade in after it or there are more than RunFigures holds. `leftAt`: when the
// program handed the terminal back.
int FindFades(const std::vector<Frame>& frames, const std::vector<FrameCost>& costs,
              const std::string& output, Clock::time_point leftAt, bool paletteRegisters,
              const std::vector<std::string>& screens, RunFigures& run);
// The frames of each transition, from the fades found and the frames' costs.
void FindTransitions(const std::vector<FrameCost>& costs, RunFigures& run);

// repaint.cpp: each frame replayed and priced, and shown through ncurses when `curses` is given.
std::vector<FrameCost> ReplayFrames(const std::vector<Frame>& frames, const std::string& output,
                                    CursesReplay* curses);

// session.cpp: one session in a worker process of its own; over a slow link (`readRate` bytes
// a second) only as far as the menu.
RunFigures MeasureInWorker(e2e::Replies replies, const std::string& program, int form,
                           std::size_t readRate = 0);
// The VGA artist's form, whose guide dots change colour from cell to cell.
int VgaForm();

// table.cpp: the two tables; the names of the targets missed, empty when every one was met.
std::vector<std::string> PrintTables(const std::array<RunFigures, 2>& runs,
                                     const std::array<RunFigures, 2>& links,
                                     const std::string& program);

}  // namespace bench
