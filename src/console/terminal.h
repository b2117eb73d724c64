// The terminal layer's rooms and what each keeps: the signals (signals.cpp), the modes entered
// and left with the crash-time restore (modes.cpp), the one writer (output.cpp), input and the
// window (input.cpp), the loop that waits and paces (loop.cpp), start-up and every way out
// (startup.cpp), the Linux console (vconsole.cpp) and the clock (clock.cpp). What the layer
// knows between calls is one TerminalState of one part per room; each room touches its own part
// alone and is handed the rest through the others' procedures. The reader and the writer never
// call each other: the loop moves the answers the reader heard to the pacing. Only these rooms
// include this header.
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

// --- The descriptors start-up hands each room that needs them.
struct Link {
  int in = -1;
  int out = -1;
  // Frames go out on a descriptor of the program's own that never blocks, so that a wait for
  // the terminal can also wait for a signal; where the terminal cannot be opened again, on out.
  int writer = -1;
  bool writerShared = true;  // writer is out, whose flags the shell shares
};

// --- signals.cpp: recorded by the handlers, acted on outside them.
struct SignalFlags {
  volatile sig_atomic_t end = 0;  // the number of a signal that ends the program
  volatile sig_atomic_t breakKey = 0;
  volatile sig_atomic_t suspend = 0;
  volatile sig_atomic_t continued = 0;
  volatile sig_atomic_t resized = 0;
};
struct Signals {
  SignalFlags recorded{};
  // A pipe the handler writes to end a wait: the end it writes, and the end a wait watches.
  volatile int wakeWriteEnd = -1;
  int wakeReadEnd = -1;
  // An end found deep in the input or output (the terminal gone), acted on by CheckSignals.
  int endStatus = 0;
};

// --- modes.cpp: written before the terminal is changed, so that a crash can restore it
// without building anything; rewritten into the other buffer when the leave sequence changes.
struct CrashRestore {
  std::array<std::array<char, 2048>, 2> buffers{};
  std::array<std::size_t, 2> lengths{};
  volatile sig_atomic_t ready = -1;  // the buffer the crash handler writes
};
struct Modes {
  Link link{};
  bool entered = false;  // raw mode is in force: a way out hands the terminal back
  // The program's screen, title and cursor went out (with the first frame after start-up, so
  // that no terminal shows an empty screen in its own colours first).
  bool screenEntered = false;
  bool enterPending = false;  // they go out with the next frame
  bool enterAgain = false;    // continued after a stop not of the program's making
  termios saved{};            // the modes to restore
  bool suspendIsKey = false;  // Ctrl-Z reaches the program as a key: no shell to go back to
  Dialect dialect{};          // handed once chosen, with the terminal's own settings
  OwnSettings own{};
  CrashRestore crash{};
};

// --- output.cpp: what goes out.
struct Output {
  Link link{};
  Dialect dialect{};  // handed once chosen: how frames are written
  // A terminal that never answers is paced by what the link has shown it takes.
  LinkMeter meter{};
  Shown shown{};        // what the terminal shows
  std::string frame{};  // the frame being sent, kept to reuse its memory
  // The frame rendered for what the display holds now and the screen it leaves, until it goes
  // out or is dropped.
  Shown nextShown{};
  std::string nextFrame{};
  bool rendered = false;   // nextShown and nextFrame hold such a frame
  bool frameOpen = false;  // a frame's write began and did not finish: a way out ends its update
};

// --- input.cpp: what comes in, and the window the screen stands in.
struct WindowSize {
  int columns = kColumns;
  int rows = kRows;
  bool tooSmall = false;
};
struct Input {
  Link link{};
  bool isTerminal = false;
  KeyDecoder decoder{};
  KeyQueue keys{};
  TerminalReplies answers{};  // what the terminal answered to the queries
  // While the terminal holds input the queue had no space for, its bytes count as having come
  // at the read that left them there (console clock, ms), so an ESC among them waits for the
  // rest of its sequence, not the clock; -1 when nothing is held.
  std::int64_t heldSinceMs = -1;
  std::int64_t lastReadMs = 0;
  WindowSize window{};
};

// --- loop.cpp: the pacing, told by the device attributes requests and their answers.
struct Pacing {
  ProbeState probe{};
  bool wanted = false;  // the next frame ends with a request
  // Device attributes requests sent since start-up's first, and the answers the pacing was
  // given; the way out waits for the answers still owed, so that none reaches the shell.
  std::uint32_t asked = 0;
  std::uint32_t answersTaken = 0;
};

// --- startup.cpp: what start-up found.
struct Session {
  bool isTerminal = false;
  Dialect dialect{};
  OwnSettings own{};
};

struct TerminalState {
  Signals signals{};
  Modes modes{};
  Output output{};
  Input input{};
  Pacing pacing{};
  Session session{};
};
extern TerminalState gState;

// --- Signals (signals.cpp).
void InstallSignals();
// Stops the program as the shell's Ctrl-Z would, until it is continued.
void StopHere();
bool AnySignalRecorded();
// The status to end with for what was recorded (a signal that ends, Ctrl-C, an end the I/O
// found), or 0.
int EndStatus();
// A signal to end came: a write in progress drops the rest.
bool EndSignalled();
// Records an end found deep in the input or output, for the next check.
void RecordEnd(int status);
// Takes what the handlers recorded of a stop, a continue and a window change.
bool TakeSuspend();
bool TakeContinued();
bool TakeResized();
// The pipe that ends a wait when a signal comes: opened at start, closed before the state goes.
void OpenWake();
void CloseWake();
int WakeFd();  // its end to wait on, or -1
void DrainWake();

// --- Modes (modes.cpp).
// Hands the modes room its descriptors, the modes to restore and how Ctrl-Z is taken.
void HandModes(const Link& link, const termios& saved, bool suspendIsKey);
// Hands it the dialect chosen and the terminal's own settings, for the sequences.
void HandModesDialect(const Dialect& dialect, const OwnSettings& own);
// Raw mode, and the program's screen due with the next frame; false when the terminal refused
// raw mode.
bool EnterTerminal();
bool ModesEntered();
// The sequence that takes the screen over, once it is due; empty when it is not.
std::string TakePendingEnter();
// The leave sequence for the state as it stands, into the buffer the crash handler is not using.
void PrepareCrashRestore();
// Hands the terminal back: the leave sequence for the state as it stands (`frameOpen`: a frame's
// write broke off), the modes marked as left; PutModesBack then restores the saved modes.
std::string TakeLeave(bool frameOpen);
void PutModesBack();
// Async-signal-safe: the prepared restore string out without waiting, the saved modes back.
void RestoreAfterCrash();

// --- The one writer (output.cpp).
void HandWriter(const Link& link);
void HandWriterDialect(const Dialect& dialect);
// Whether the terminal decodes UTF-8, as the dialect handed says: text the writer sends that
// the presenter did not make (the size notice) takes one byte a cell where it does not.
bool WriterUtf8();
// Closes the writer's own descriptor, where it has one.
void CloseWriter();
// Whether frames go out at all (a descriptor to write them on).
bool WriterAttached();
// Writes everything, waiting as long as the terminal needs. False when the terminal is gone
// (recorded as an end) or a signal to end came meanwhile: the rest is dropped.
bool WriteAll(std::string_view bytes);
// The way out's write, which never waits for ever (see output.cpp).
void SendLeave(std::string_view bytes);
// The line or the writer still holds what went out before.
bool WriterBacklogged();
const LinkMeter& WriterMeter();
// The next frame repaints everything; `colours`: the terminal's colours are sent again too.
void ForgetShown(bool colours);
// Renders what the display holds now for a window of this size, leaving what the terminal
// shows as it is; its length.
std::size_t RenderNext(int columns, int rows);
bool NextRendered();
// The frame rendered becomes what the terminal shows, the program's screen (`enter`) inside
// it and `request` after it; false when there is nothing to send.
bool CommitNext(std::string_view enter, std::string_view request);
// Sends the frame committed. False when it broke off: its update stays open for the way out.
bool SendCommitted();
bool FrameOpen();

// --- Input and the window (input.cpp).
void HandReader(const Link& link, bool isTerminal);
// Waits for input until the deadline (console clock ns, -1: none) and decodes what comes. A
// terminal that has gone away is recorded as an end.
void WaitInput(std::int64_t deadlineNs);
// On the way out: reads until `asked` device attributes requests have their answers, or the
// deadline. It waits in the kernel however many signals are recorded: it never spins.
void DrainAnswers(std::uint32_t asked, std::int64_t deadlineNs);
const TerminalReplies& Answers();
// Start-up's round: this many cursor position reports are due; colour `k` is to be told again.
void ExpectPositionReports(std::uint8_t count);
void ForgetColourReport(int k);
// What is typed comes as the terminal sends it: Latin-1 where it decodes no UTF-8.
void HandReaderDialect(const Dialect& dialect);
bool TakeKey(std::uint8_t& code);
void ReadWindowSize();
const WindowSize& WindowNow();

// --- The loop (loop.cpp): every wait, moving what the reader heard to the pacing.
// Waits for input until the deadline, and gives the pacing the answers that came.
void Pump(std::int64_t deadlineNs);
// Sends a device attributes request (with whatever goes before it), counted as owed; `watched`:
// the pacing waits for its answer as for one behind a frame.
bool SendAsking(std::string_view bytes, bool watched = false);
std::uint32_t AskedCount();
// The notice shown while the window is the wrong size.
void ShowSizeNotice();
// On the way out: reads the answers still owed, for a bounded time.
void DrainOwed();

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
