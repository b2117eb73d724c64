// The terminal layer's rooms and what they share: the signals (signals.cpp), the modes entered
// and left (modes.cpp), the one writer (output.cpp), input and the window (input.cpp), start-up
// and every way out (startup.cpp), the Linux console (vconsole.cpp) and the clock (clock.cpp).
// What the layer knows between calls is one TerminalState of one part per concern. Only these
// rooms include this header.
#pragma once

#include <signal.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/inside.h"

namespace console {

// --- Exit statuses the terminal layer ends with.
constexpr int kHangupExit = 128 + SIGHUP;  // the terminal went away
constexpr int kBreakExit = 130;            // Ctrl-C, the PC's Ctrl-Break

// --- The descriptors.
struct Link {
  int in = -1;
  int out = -1;
  // Frames go out on a descriptor of the program's own that never blocks, so that a wait for
  // the terminal can also wait for a signal; where the terminal cannot be opened again, on out.
  int writer = -1;
  bool writerShared = true;  // writer is out, whose flags the shell shares
  bool isTerminal = false;
  std::array<int, 2> wake = {-1, -1};  // a pipe the signal handler writes to end a wait
};

// --- The terminal's modes.
struct Modes {
  bool entered = false;  // raw mode is in force: a way out hands the terminal back
  // The program's screen, title and cursor went out (with the first frame after start-up, so
  // that no terminal shows an empty screen in its own colours first).
  bool screenEntered = false;
  bool enterPending = false;  // they go out with the next frame
  bool enterAgain = false;    // continued after a stop not of the program's making
  termios saved{};            // the modes to restore
  bool suspendIsKey = false;  // Ctrl-Z reaches the program as a key: no shell to go back to
};

// --- Whether the terminal has taken what was sent, told by its answer to a device attributes
// request sent after a frame: the answer comes once everything before it was read.
struct Probe {
  bool answers = false;            // the terminal has answered such a request
  bool wanted = false;             // the next frame ends with one
  bool out = false;                // one went out and its answer has not come
  std::int64_t sentFrame = 0;      // the display frame in which it went out
  int framesToTake = 0;            // frames past the next the last watched one took, beyond
                                   // the link's own round trip
  std::int64_t measuredFrame = 0;  // the display frame in which that was measured
  // The quickest answer yet (console clock ns, -1: none), start-up's included: the link's own
  // round trip, which a far terminal takes however little it has to read.
  std::int64_t roundTripNs = -1;
  std::int64_t askedNs = 0;  // when the last request went out
  bool timing = false;       // its answer is still to be timed
  // A terminal that never answers is paced by what the link has shown it takes.
  LinkMeter meter{};
  // Device attributes requests sent since start-up's first; the way out waits for the answers
  // still owed, so that none reaches the shell after the program.
  std::uint32_t attributesAsked = 0;
};

// --- What goes out.
struct Output {
  Shown shown{};
  std::string frame{};  // the frame being sent, kept to reuse its memory
  Shown trialShown{};   // a frame rendered only to be measured, and the screen it assumed
  std::string trialFrame{};
  bool frameOpen = false;  // a frame's write began and did not finish: a way out ends its update
};

// --- What comes in.
struct Input {
  KeyDecoder decoder{};
  KeyQueue keys{};
  TerminalReplies answers{};  // what the terminal answered to the queries
  // While the terminal holds input the queue had no room for, its bytes count as having come
  // at the read that left them there (console clock, ms), so an ESC among them waits for the
  // rest of its sequence, not the clock; -1 when nothing is held.
  std::int64_t heldSinceMs = -1;
  std::int64_t lastReadMs = 0;
};

// --- The window the screen stands in.
struct WindowSize {
  int columns = kColumns;
  int rows = kRows;
  bool tooSmall = false;
};

// --- Written before the terminal is changed, so that a crash can restore it without building
// anything; rewritten into the other buffer when the leave sequence changes.
struct CrashRestore {
  std::array<std::array<char, 2048>, 2> buffers{};
  std::array<std::size_t, 2> lengths{};
  volatile sig_atomic_t ready = -1;  // the buffer the crash handler writes
};

struct TerminalState {
  Link link{};
  Modes modes{};
  Dialect dialect{};
  OwnSettings own{};
  Input input{};
  Output output{};
  Probe probe{};
  WindowSize window{};
  // An end found deep in the input or output (the terminal gone), acted on by CheckSignals.
  int endStatus = 0;
  CrashRestore crash{};
};
extern TerminalState gState;

// --- Recorded by the signal handler, acted on outside it (signals.cpp).
struct SignalFlags {
  volatile sig_atomic_t end = 0;  // the number of a signal that ends the program
  volatile sig_atomic_t breakKey = 0;
  volatile sig_atomic_t suspend = 0;
  volatile sig_atomic_t continued = 0;
  volatile sig_atomic_t resized = 0;
};
extern SignalFlags gSignals;
void InstallSignals();
// Stops the program as the shell's Ctrl-Z would, until it is continued.
void StopHere();
bool AnySignalRecorded();
// Whether the program is to end: a signal that ends it, Ctrl-C, or an end the I/O found.
bool Ending();
void DrainWake();

// --- The one writer (output.cpp).
// Writes everything, waiting as long as the terminal needs. False when the terminal is gone
// (recorded in endStatus) or a signal to end came meanwhile: the rest is dropped.
bool WriteAll(std::string_view bytes);
// The way out's write, which never waits for ever (see output.cpp).
void SendLeave(std::string_view bytes);
// Async-signal-safe: the restore string goes out without waiting.
void WriteRestoreNow(const char* data, std::size_t length);
// Notes an answer to the device attributes request that came since the last look.
void TakeProbeAnswer();
// Sends a device attributes request (with whatever goes before it), counted as owed.
bool WriteAsking(std::string_view bytes);

// --- Input and the window (input.cpp).
// Waits for input until the deadline (console clock ns, -1: none) and decodes what comes. A
// terminal that has gone away is recorded in endStatus.
void WaitInput(std::int64_t deadlineNs);
// On the way out: reads until every device attributes request sent has its answer, or the
// deadline. It waits in the kernel however many signals are recorded: it never spins.
void DrainAnswers(std::int64_t deadlineNs);
void ReadWindowSize();
void ShowSizeNotice();

// --- Modes (modes.cpp).
// Raw mode, and the program's screen due with the next frame; false when the terminal refused
// raw mode.
bool EnterTerminal();
// The sequence that takes the screen over, once it is due; empty when it is not.
std::string TakePendingEnter();
// The leave sequence for the state as it stands, into the buffer the crash handler is not using.
void PrepareCrashRestore();
std::string CurrentLeaveSequence();

// --- The one place that decides to end, and acts on what the handlers recorded (startup.cpp).
void CheckSignals();

// --- The Linux console (vconsole.cpp): true when `fd` is one; its colours go into `own`.
bool FindVirtualConsole(int fd, OwnSettings& own);
// ConsoleDrawsColoursLate, unless a test stands in for the console.
bool ConsoleColoursLate();

// --- The clock (clock.cpp).
std::int64_t NowNs();
std::int64_t NowMs();
bool TestClockInUse();
// The test clock jumps to `ns` where it is behind.
void AdvanceTestClock(std::int64_t ns);

}  // namespace console
