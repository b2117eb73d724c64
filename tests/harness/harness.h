// End-to-end tests through a real terminal: a program runs on its own pseudo-terminal, and what
// it writes is played through libvterm, whose screen the tests read back cell by cell. The
// terminal has the VGA text colours, can answer the palette query like a terminal that has
// one, and records every byte with the time it came.
//
// Typical use:
//   e2e::Terminal t;                  // a fresh temporary working directory, removed afterwards
//   ASSERT_TRUE(t.Start());           // the program, 80x25, a clean environment
//   ASSERT_TRUE(t.ReachMenu());
//   t.Send(e2e::kDown);
//   ASSERT_TRUE(t.WaitFor([&] { return t.MenuHighlight() == 2; }));
//   t.Send(e2e::kEsc);
//   EXPECT_EQ(t.WaitExit(), 0);
//   t.ExpectRestored();
//
// Every wait takes a generous time-out and reads the program's output meanwhile; the waits
// return a testing::AssertionResult that carries the screen as text when they fail. The
// destructor kills whatever is still running and removes the directory.
//
// The library vyrharness, one job a file: spawn.{h,cpp} starts the program on its
// pseudo-terminal; stream.{h,cpp} scans what it writes and gives the terminal's answers;
// screen.{h,cpp} reads the screen through libvterm; terminal.cpp is the Terminal that ties them
// (reading, typing, waiting); program.cpp knows the program's own screens and texts.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen.h"
#include "spawn.h"
#include "stream.h"

namespace e2e {

using std::chrono::milliseconds;

// The default time-out of every wait: long enough for an intro, a fade or two and a loaded
// machine; tests never depend on anything being quick.
constexpr milliseconds kTimeout{20000};

// ---------------------------------------------------------------------------------------------
// Keys as a terminal sends them

constexpr std::string_view kUp = "\x1b[A";
constexpr std::string_view kDown = "\x1b[B";
constexpr std::string_view kRight = "\x1b[C";
constexpr std::string_view kLeft = "\x1b[D";
constexpr std::string_view kEnter = "\r";
constexpr std::string_view kBackspace = "\x7f";
// A lone Esc is the Esc key only once ~40 ms pass without another byte: Send pauses after it.
constexpr std::string_view kEsc = "\x1b";
// The line discipline turns it into SIGINT (the program keeps ISIG on).
constexpr std::string_view kCtrlC = "\x03";

// ---------------------------------------------------------------------------------------------
// The program's own texts and places the helpers look for

// The menu's entries, on rows 11-15 from column 27.
constexpr std::array<std::string_view, 5> kMenuEntries = {
    " ANSi Artist Application  ",  // 1
    "Musical Artist Application",  // 2
    "  VGA Artist Application  ",  // 3
    "   Courrier Application   ",  // 4
    "   VYR Site Application   ",  // 5
};
constexpr int kMenuColumn = 27;
constexpr int kMenuFirstRow = 11;

// The intro cards' lines the helpers know them by (in an 80x25 window), and where the cursor
// waits while a card waits for a key.
constexpr std::string_view kStudioCardText = "orvanel Productions";  // column 31, row 13
constexpr int kStudioCardRow = 13;
constexpr std::string_view kTitleCardText = "Coded by Tarvik";  // column 32, row 14
constexpr int kTitleCardRow = 14;
constexpr int kCardCursorColumn = 40;
constexpr int kCardCursorRow = 18;

// The question that ends every form, and where the cursor waits after it.
constexpr std::string_view kSaveQuestion = "Would you like to save this?";
constexpr int kSaveQuestionColumn = 26;
constexpr int kSaveQuestionRow = 13;
constexpr int kSaveAnswerColumn = 54;

// The marks around each frame the program sends: a synchronized update.
constexpr std::string_view kFrameBegin = "\x1b[?2026h";
constexpr std::string_view kFrameEnd = "\x1b[?2026l";

// The application files the forms tests expect, byte for byte (tests/forms/golden).
extern const std::filesystem::path kGolden;

// ---------------------------------------------------------------------------------------------
// The terminal and the program on it

class Terminal {
 public:
  Terminal();   // makes the temporary directory; nothing runs yet
  ~Terminal();  // kills what still runs, reaps it, removes the directory
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  const std::string& Dir() const { return dir_; }

  // Spawns the program on a new pseudo-terminal. Fails if it cannot be started.
  testing::AssertionResult Start(const Options& options = {});

  // Reads what the program writes for up to `timeout` (returns early once something came and
  // nothing more is pending). Every wait below does this in a loop.
  void Pump(milliseconds timeout = milliseconds{0});
  // Reads output for the whole interval, e.g. to let keys typed ahead be seen apart.
  void Pause(milliseconds interval);

  // Keys: raw bytes as typed. After a lone Esc it pauses so that the next bytes are seen apart.
  // A paste larger than the terminal's buffer goes in as the program takes it.
  void Send(std::string_view bytes);

  // A terminal that stops reading (hung, or paused): the program's output fills the buffers
  // between and the program then waits in its write. Keys still go in. ResumeReading takes in
  // what waits and goes on as before.
  void StopReading();
  void ResumeReading();
  // Waits until the program writes no more because the terminal does not read: the buffer
  // between is full and the program's count of bytes written stands still.
  testing::AssertionResult WaitOutputBlocked(milliseconds timeout = kTimeout);

  // Waits until the condition holds, reading output meanwhile.
  testing::AssertionResult WaitFor(const std::function<bool()>& condition,
                                   milliseconds timeout = kTimeout);
  testing::AssertionResult WaitForText(int column, int row, std::string_view text,
                                       milliseconds timeout = kTimeout);
  testing::AssertionResult WaitForCursor(int column, int row, milliseconds timeout = kTimeout);
  // Waits until no output has come for `quiet`: a fade or a card's steps are over.
  testing::AssertionResult WaitQuiet(milliseconds quiet, milliseconds timeout = kTimeout);

  // Waits for the program to end: its exit code, 128 + the signal that ended it, or -1 when it
  // still runs after the time-out. Reads the output it left behind.
  int WaitExit(milliseconds timeout = kTimeout);
  bool Running() { return process_.Running(); }
  // True while any process of the program's session is still alive.
  bool AnyLeft() const { return process_.AnyLeft(); }

  void Signal(int signal) { process_.Signal(signal); }  // to the program
  void Resize(int columns, int rows);                   // the window; the kernel sends SIGWINCH
  void Hangup();  // closes the terminal, as when the window is closed

  // Checks that the terminal was left as it was found: its modes, the main screen, the cursor
  // shown, autowrap back on, the pen reset, the palette as at start. Call after WaitExit.
  void ExpectRestored();

  // --- the screen now
  Cell CellAt(int column, int row) const { return vt_.CellAt(column, row); }  // 1-based
  std::string TextAt(int column, int row, int length) const {
    return vt_.TextAt(column, row, length);
  }
  std::string RowText(int row) const { return vt_.RowText(row); }
  Screen Capture() const { return vt_.Capture(); }
  int CursorColumn() const { return vt_.CursorColumn(); }  // 1-based
  int CursorRow() const { return vt_.CursorRow(); }
  bool CursorVisible() const { return vt_.CursorVisible(); }
  bool AltScreen() const { return vt_.AltScreen(); }
  // The terminal's palette entry 0-255: at start 0-15 the VGA colours, 16-255 xterm's.
  Rgb PaletteColour(int index) const { return vt_.PaletteColour(index); }
  // How far a shown colour may be from the VGA colour meant: 0 where the program is told of
  // 24-bit colour; where it is not, it picks the nearest of xterm's 256, within 10 of each.
  int ColourTolerance() const { return colourTolerance_; }
  // The alternate screen as it was just before the program last left it.
  const std::optional<Screen>& LeftAltScreen() const { return leftAltScreen_; }

  // --- the program's own screens (program.cpp)
  // Gets from start-up to the menu, faded in: one space for each intro card that waits for a
  // key (if the intro shows any), then the menu with entry 1 white on green and the output
  // quiet (the fade over, the program waiting for a key).
  testing::AssertionResult ReachMenu(milliseconds timeout = kTimeout);
  // True when the five menu entries stand on rows 11-15.
  bool MenuShown() const;
  // The menu entry shown white on green (within ColourTolerance), 0 when none is.
  int MenuHighlight() const;
  // True while the studio card or the title card waits for a key, the cursor parked below it.
  bool StudioCardWaits() const;
  bool TitleCardWaits() const;
  // From the menu with entry 1 highlighted: Down to entry `entry`, each step seen, then Enter;
  // done once the cursor stands in the form's first field.
  testing::AssertionResult OpenForm(int entry);
  // Waits until the save question stands, the cursor after it.
  testing::AssertionResult WaitForSaveQuestion();

  // --- what came and went
  const std::vector<Chunk>& Log() const { return log_; }
  std::string Output() const;  // every byte received, in order
  const Counters& Count() const { return counters_; }
  const std::string& Stderr() const { return stderr_; }
  Clock::time_point Started() const { return startedAt_; }
  pid_t Pid() const { return process_.Pid(); }

 private:
  void Feed(const char* bytes, std::size_t length);
  void FeedVterm(std::size_t end);
  bool PumpOnce(Clock::time_point& deadline);
  nfds_t PollSet(bool takeOutput, std::array<struct pollfd, 2>& fds) const;
  enum class ReadResult { kGot, kNothing, kEnded };
  ReadResult ReadFrom(int fd, std::size_t most);
  void KeepScreenBeforeBlank(const Sequence& sequence);
  void Answer(const Sequence& sequence);
  void AnswerCsi(const Sequence& sequence);
  void AnswerIdentity(char final);
  void SetModes(std::string_view modes, bool set, std::size_t start);
  void AnswerOsc(std::string_view body);
  void AnswerDcs(std::string_view body);
  void AnswerPaletteQuery(int index);
  void Reply(std::string_view bytes);
  // Bytes for the program, on the link first where it has a latency.
  void ToProgram(std::string_view bytes);
  // What the link delivers by now, both ways; true when something reached the terminal.
  bool Arrive();
  // The earliest the link delivers more, or `deadline`.
  Clock::time_point NextArrival(Clock::time_point deadline) const;
  bool InFlight() const { return !toTerminal_.empty() || !toProgram_.empty(); }
  void FlushReplies();
  testing::AssertionResult Failure(std::string_view what) const;

  std::string dir_;
  Options options_;
  Process process_;
  Emulator vt_;
  Scanner scanner_;
  SlowLink link_;
  bool reading_ = true;  // the program's output is read
  Clock::time_point startedAt_{};
  int colourTolerance_ = 0;
  bool autowrap_ = true;       // DEC mode 7 as last set
  bool synchronized_ = false;  // DEC mode 2026 as last set
  std::optional<Screen> leftAltScreen_;
  std::optional<Screen> beforeBlank_;  // the alternate screen before its last blanking, if last
  std::array<Rgb, 16> initialPalette_{};

  // The stream is fed to libvterm only at sequence and character boundaries.
  std::string pending_;  // bytes not yet given to libvterm
  std::size_t fed_ = 0;  // how much of pending_ libvterm has had
  std::string replies_;  // keys and answers not yet written, in order
  // On the link (Options::latencyMs), each with the time it arrives: output read from the
  // program, and keys and answers written to it.
  std::deque<Chunk> toTerminal_;
  std::deque<Chunk> toProgram_;

  std::vector<Chunk> log_;
  Counters counters_;
  std::string stderr_;
};

// Only entry `k` is white on green and the rest white on black, every cell of each (within
// ColourTolerance).
testing::AssertionResult OnlyHighlighted(const Terminal& t, int k);

// "v1\r", "v2\r" ... up to `count`: the numbered answers the golden files hold.
std::string NumberedAnswers(std::string_view prefix, int count);

}  // namespace e2e
