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
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The default time-out of every wait: long enough for an intro, a fade or two and a loaded
// machine; tests never depend on anything being quick.
constexpr milliseconds kTimeout{20000};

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
// The program's own texts the helpers look for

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

// ---------------------------------------------------------------------------------------------
// Starting the program

// How the terminal answers the program's queries.
enum class Replies {
  Palette,         // OSC 4 colour queries and primary device attributes, like xterm
  AttributesOnly,  // device attributes only, like a terminal that ignores OSC 4 queries
  None,            // nothing at all
};

void PrintTo(Replies replies, std::ostream* out);

// What a terminal that answers the cursor's queries (Options::answersCursor) reports: its
// cursor's colour (OSC 12) and shape (DECSCUSR's number, asked with DECRQSS), and who it is, as
// xterm says it (secondary device attributes, XTVERSION).
constexpr std::string_view kReportedCursorColour = "rgb:c0c0/8080/4040";
constexpr int kReportedCursorStyle = 2;  // a steady block
constexpr std::string_view kSecondaryReply = "\x1b[>41;379;0c";
constexpr std::string_view kReportedVersion = "XTerm(379)";

struct Options {
#ifdef VYRAPP_PATH
  std::vector<std::string> argv{VYRAPP_PATH};
#else
  std::vector<std::string> argv;
#endif
  // "NAME=value" sets or replaces a variable over the defaults (TERM=xterm-256color,
  // COLORTERM=truecolor, HOME=the working directory, PATH, LANG=C.UTF-8); "NAME" removes one.
  // Nothing else is inherited but the sanitizers' own settings.
  std::vector<std::string> env;
  Replies replies = Replies::AttributesOnly;
  // Also answers the cursor's colour and shape queries and says who it is, like xterm (unless
  // replies is None).
  bool answersCursor = false;
  int columns = 80;
  int rows = 25;
  std::string workdir;           // empty: the terminal's fresh temporary directory
  long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes; -1 leaves it unlimited
  // Run as this user and group (-1: the tests' own). Changing user needs root; the program
  // then runs from a copy in a folder of that user's own, so the build may sit where that user
  // cannot reach. The working directory is entered before the change.
  int uid = -1;
  int gid = -1;
  bool stdinNull = false;      // standard input from /dev/null instead of the terminal
  bool stdoutNull = false;     // standard output to /dev/null
  bool captureStderr = false;  // standard error into Stderr() instead of the terminal
  // Reads the program's output at most this fast, as over a slow link; 0 reads all there is.
  std::size_t readBytesPerSecond = 0;
  bool noflsh = false;  // stty noflsh: the signal keys leave queued output where it is
};

// The user and group ids of "nobody", for tests that need a user without root's rights.
std::pair<int, int> NobodyIds();

// Why the program cannot be run as this user and group here, as a sentence for GTEST_SKIP();
// empty when it can (the tests run as root, or as that very user and group).
std::string WhyCannotRunAs(int uid, int gid);

// ---------------------------------------------------------------------------------------------
// What the terminal shows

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

// One read from the program, as it came.
struct Chunk {
  Clock::time_point at;
  std::string bytes;
};

struct Counters {
  std::size_t bytes = 0;             // bytes received from the program
  std::size_t paletteSets = 0;       // OSC 4 colour settings applied
  std::size_t paletteQueries = 0;    // OSC 4 "?" queries seen (answered or not)
  std::size_t attributeQueries = 0;  // primary device attributes requests seen
  std::size_t cursorQueries = 0;     // cursor colour (OSC 12 "?") and shape (DECRQSS) queries
  std::size_t identityQueries = 0;   // secondary device attributes and XTVERSION requests
  std::size_t replyBytes = 0;        // bytes the terminal sent back in answers
};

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

  // Waits for the program to end: its exit code, 128 + the signal that ended it, or -1 when it
  // still runs after the time-out. Reads the output it left behind.
  int WaitExit(milliseconds timeout = kTimeout);
  bool Running();
  // True while any process of the program's session is still alive.
  bool AnyLeft() const;

  void Signal(int signal);             // to the program
  void Resize(int columns, int rows);  // the window; the kernel sends SIGWINCH
  void Hangup();                       // closes the terminal, as when the window is closed

  // Checks that the terminal was left as it was found: its modes, the main screen, the cursor
  // shown, autowrap back on, the pen reset, the palette as at start. Call after WaitExit.
  void ExpectRestored();

  // --- the screen now
  Cell CellAt(int column, int row) const;  // 1-based
  std::string TextAt(int column, int row, int length) const;
  std::string RowText(int row) const;
  Screen Capture() const;
  int CursorColumn() const;  // 1-based
  int CursorRow() const;
  bool CursorVisible() const { return cursorVisible_; }
  bool AltScreen() const { return altScreen_; }
  // The terminal's palette entry 0-255: at start 0-15 the VGA colours, 16-255 xterm's.
  Rgb PaletteColour(int index) const;
  // How far a shown colour may be from the VGA colour meant: 0 where the program is told of
  // 24-bit colour; where it is not, it picks the nearest of xterm's 256, within 10 of each.
  int ColourTolerance() const { return colourTolerance_; }
  // The alternate screen as it was just before the program last left it.
  const std::optional<Screen>& LeftAltScreen() const { return leftAltScreen_; }

  // --- the program's own screens
  // Gets from start-up to the menu, faded in: one space for each intro card that waits for a
  // key (if the intro shows any), then the menu with entry 1 white on green and the output
  // quiet (the fade over, the program waiting for a key).
  testing::AssertionResult ReachMenu(milliseconds timeout = kTimeout);
  // True when the five menu entries stand on rows 11-15.
  bool MenuShown() const;
  // The menu entry shown white on green (within ColourTolerance), 0 when none is.
  int MenuHighlight() const;

  // --- what came and went
  const std::vector<Chunk>& Log() const { return log_; }
  std::string Output() const;  // every byte received, in order
  const Counters& Count() const { return counters_; }
  const std::string& Stderr() const { return stderr_; }
  Clock::time_point Started() const { return startedAt_; }
  pid_t Pid() const { return pid_; }

 private:
  friend struct Callbacks;
  void Feed(const char* bytes, std::size_t length);
  void Scan(std::size_t from);
  void FeedVterm(std::size_t end);
  void EndCsi();
  void EndOsc();
  void EndDcs();
  void Reply(std::string_view bytes);
  void FlushReplies();
  void Reap(int waitStatus);
  std::size_t ReadAllowance();
  testing::AssertionResult Failure(std::string_view what) const;
  testing::AssertionResult CopyProgramFor(const std::string& program, int uid, int gid);

  std::string dir_;
  std::string programDir_;  // the folder of the program's copy for another user, if any
  std::string program_;     // what is executed: the program itself or that copy
  Options options_;
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // held open so that output is not lost when the program ends
  int stderrPipe_ = -1;
  bool reading_ = true;  // the program's output is read
  struct termios initialModes_ {};
  std::optional<int> exitStatus_;
  Clock::time_point startedAt_{};

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  int colourTolerance_ = 0;
  bool altScreen_ = false;
  bool cursorVisible_ = true;
  bool autowrap_ = true;       // DEC mode 7 as last set
  bool synchronized_ = false;  // DEC mode 2026 as last set
  std::optional<Screen> leftAltScreen_;
  std::array<Rgb, 256> palette_{};  // kept here: libvterm 0.1.4 lets only 0-15 be set
  std::array<Rgb, 16> initialPalette_{};

  // The stream is fed to libvterm only at sequence and character boundaries.
  std::string pending_;       // bytes not yet given to libvterm
  std::size_t fed_ = 0;       // how much of pending_ libvterm has had
  std::size_t boundary_ = 0;  // where the last whole sequence or character ends
  int scanState_ = 0;
  int utf8Left_ = 0;
  std::size_t sequenceStart_ = 0;
  std::string sequence_;  // the parameters of the CSI or body of the OSC or DCS being read
  bool dcs_ = false;      // the string being read is a DCS
  std::string replies_;   // keys and answers not yet written, in order

  double readCredit_ = 0;  // bytes a slow link lets through now
  Clock::time_point creditAt_{};

  std::vector<Chunk> log_;
  Counters counters_;
  std::string stderr_;
};

}  // namespace e2e
