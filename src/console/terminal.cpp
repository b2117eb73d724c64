// The terminal layer: raw mode, the alternate screen, signals, the palette query, reading keys,
// sending frames, the frame clock and every way out. Signal handlers only record; the work is
// done at the next console read or write.
#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "console/inside.h"

namespace console {

namespace {

// Entering and leaving the terminal, side by side.
constexpr std::string_view kEnterAltScreen = "\x1b[?1049h";  // the program's own screen
constexpr std::string_view kLeaveAltScreen = "\x1b[?1049l";  // back to the shell's screen
constexpr std::string_view kAutowrapOff = "\x1b[?7l";        // the last cell does not scroll
constexpr std::string_view kAutowrapOn = "\x1b[?7h";         // the terminal's usual wrap
constexpr std::string_view kCursorVisible = "\x1b[?25h";     // the cursor is never hidden
constexpr std::string_view kColoursReset = "\x1b[0m";        // the terminal's own pen
constexpr std::string_view kSyncEnd = "\x1b[?2026l";         // no frame left half-held

// The PC's cursor and the window's title while the program runs, and the terminal's own after.
constexpr std::string_view kCursorUnderline = "\x1b[3 q";   // a blinking underline
constexpr std::string_view kCursorShapeReset = "\x1b[0 q";  // the terminal's default shape
constexpr std::string_view kCursorShapeStart = "\x1b[";     // ... N q: the shape it reported
constexpr std::string_view kCursorShapeEnd = " q";
constexpr std::string_view kCursorColourBack = "\x1b]12;rgb:";   // the colour it reported ...
constexpr std::string_view kCursorColourReset = "\x1b]112\x07";  // ... then its own default
constexpr std::string_view kTitleSave = "\x1b[22;0t";            // push the window's titles
constexpr std::string_view kTitleRestore = "\x1b[23;0t";         // pop them back
constexpr std::string_view kTitleSet = "\x1b]2;VYR Application Generator\x07";  // OSC 2

constexpr std::string_view kCancel = "\x18";  // CAN: ends a sequence a dropped frame broke off
// Asking the terminal.
constexpr std::string_view kAskAttributes = "\x1b[c";    // primary device attributes
constexpr std::string_view kAskColourStart = "\x1b]4;";  // OSC 4: query colour N ...
constexpr std::string_view kAskColourEnd = ";?\x07";     // ... ended by BEL, answered in kind
constexpr std::string_view kAskCursorColour = "\x1b]12;?\x07";   // OSC 12: the cursor's colour
constexpr std::string_view kAskCursorStyle = "\x1bP$q q\x1b\\";  // DECRQSS: the cursor's shape
constexpr std::string_view kSetColourEnd = "\x1b\\";             // string terminator
// The notice shown while the window is too small.
constexpr std::string_view kNoticeStart = "\x1b[0m\x1b[2J\x1b[H";  // blank window, top left

constexpr int kPaletteQueryTimeoutMs = 500;
constexpr std::int64_t kProbePatienceFrames = 140;  // 2 s for the answer behind a frame
// The way out waits this long for a terminal to take the leave sequence, then drops what it has
// not read of the frames and waits the second time for the sequence alone.
constexpr std::int64_t kLeaveWaitMs = 250;
constexpr std::int64_t kLeaveAfterFlushMs = 150;
constexpr int kHangupExit = 128 + SIGHUP;
constexpr int kBreakExit = 130;

using Clock = std::chrono::steady_clock;
// The frame clock counts from program start; no start or attach moves it.
const Clock::time_point kClockStart = Clock::now();

// Everything the terminal layer knows between calls. Start and Attach begin again from a fresh
// one, after handing back the terminal and the wake pipe of the one before.
struct TerminalState {
  int in = -1;
  int out = -1;
  // Frames go out on a descriptor of the program's own that never blocks, so that a wait for
  // the terminal can also wait for a signal; where the terminal cannot be opened again, on out.
  int writer = -1;
  bool writerShared = true;  // writer is out, whose flags the shell shares
  bool isTerminal = false;
  bool entered = false;  // raw mode and the program's own screen are in force
  termios saved{};       // the modes to restore
  // Ctrl-Z reaches the keys as a key: there is no shell to return to.
  bool suspendIsKey = false;
  ColourMode mode = ColourMode::TrueColour;
  std::array<std::array<std::uint16_t, 3>, 16> reported{};  // the terminal's own colours 0-15
  // The window's title is set only where the terminal keeps a stack of titles to put it back.
  bool titleStack = true;
  // The PC's cursor shape is in force while the program has the terminal: only once the
  // terminal has told its own, and where that can be put back.
  bool shapeTaken = false;
  std::optional<std::uint8_t> ownCursorStyle{};  // the shape the terminal reported
  // The colour the terminal reported for its cursor; without it the cursor keeps its own.
  std::optional<std::array<std::uint16_t, 3>> ownCursorColour{};
  std::optional<ConsoleColourMap> consoleColours{};  // a virtual console's own, where read
  KeyDecoder decoder{};
  TerminalReplies replies{};  // what the terminal answered to the palette query
  KeyQueue keys{};
  // While the terminal holds input the queue had no room for, its bytes count as having come
  // at the read that left them there (console clock, ms), so an ESC among them waits for the
  // rest of its sequence, not the clock; -1 when nothing is held.
  std::int64_t inputHeldSinceMs = -1;
  std::int64_t lastReadMs = 0;
  Shown shown{};
  std::string frame{};  // the frame being sent, kept to reuse its memory
  bool tooSmall = false;
  // A frame's write began and did not finish: a way out must end its held update.
  bool frameOpen = false;
  // Whether the terminal has taken what was sent, told by its answer to a device attributes
  // request sent after a frame: the answer comes once everything before it was read.
  bool answersProbe = false;        // the terminal has answered such a request
  bool probeWanted = false;         // the next frame ends with one
  bool probing = false;             // one went out and its answer has not come
  std::int64_t probeSentFrame = 0;  // the display frame in which it went out
  int framesToTake = 0;             // frames past the next the last watched one took
  int windowColumns = kColumns;
  int windowRows = kRows;
  bool canErase = true;  // GNU screen erases to its own default colours, not the pen's
  std::array<int, 2> wake = {-1, -1};  // a pipe the signal handler writes to end a wait
  // Written before the terminal is changed, so that a crash can restore it without building
  // anything; rewritten into the other buffer when the leave sequence changes.
  std::array<std::array<char, 2048>, 2> crashRestore{};
  std::array<std::size_t, 2> crashRestoreLength{};
  volatile sig_atomic_t crashRestoreReady = -1;  // the buffer the crash handler writes
};
TerminalState gState;

// Recorded by the signal handler, acted on outside it.
struct SignalFlags {
  volatile sig_atomic_t end = 0;  // the number of a signal that ends the program
  volatile sig_atomic_t breakKey = 0;
  volatile sig_atomic_t suspend = 0;
  volatile sig_atomic_t continued = 0;
  volatile sig_atomic_t resized = 0;
};
SignalFlags gSignals;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - kClockStart).count();
}
std::int64_t NowMs() { return NowNs() / 1000000; }

void Wake() {
  if (gState.wake[1] >= 0) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = write(gState.wake[1], "x", 1);
    errno = saved;
  }
}

// Whether a handler recorded anything not yet acted on.
bool AnySignalRecorded() {
  return gSignals.end != 0 || gSignals.breakKey != 0 || gSignals.suspend != 0 ||
         gSignals.continued != 0 || gSignals.resized != 0;
}

void DrainWake() {
  char drain[64];
  while (read(gState.wake[0], drain, sizeof drain) > 0) {
  }
}

void OnSignal(int sig) {
  switch (sig) {
    case SIGINT:
      gSignals.breakKey = 1;
      break;
    case SIGTSTP:
      gSignals.suspend = 1;
      break;
    case SIGCONT:
      gSignals.continued = 1;
      break;
    case SIGWINCH:
      gSignals.resized = 1;
      break;
    default:  // every other signal whose default action ends the process
      gSignals.end = sig;
      break;
  }
  Wake();
}

// Async-signal-safe: the restore string goes out without waiting; where the terminal has no
// room for it, the output it has not read is dropped first.
void WriteRestoreNow(const char* data, std::size_t length) {
  const int flags = gState.writerShared ? fcntl(gState.writer, F_GETFL) : -1;
  if (flags >= 0) fcntl(gState.writer, F_SETFL, flags | O_NONBLOCK);
  if (write(gState.writer, data, length) != static_cast<ssize_t>(length)) {
    tcflush(gState.out, TCOFLUSH);
    [[maybe_unused]] const ssize_t cancelled = write(gState.writer, kCancel.data(), kCancel.size());
    [[maybe_unused]] const ssize_t written = write(gState.writer, data, length);
  }
  if (flags >= 0) fcntl(gState.writer, F_SETFL, flags);
}

void OnCrash(int sig) {
  const int ready = gState.crashRestoreReady;
  if (gState.entered && ready >= 0) {
    const auto buffer = static_cast<std::size_t>(ready);
    WriteRestoreNow(gState.crashRestore[buffer].data(), gState.crashRestoreLength[buffer]);
    tcsetattr(gState.in, TCSANOW, &gState.saved);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void Handle(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocked read returns to look at the flags
  sigaction(sig, &action, nullptr);
}

// Signals whose default action ends the process: each ends the program at the next console read
// or write, the terminal restored, with status 128 + its number. So do the real-time signals.
constexpr std::array kEndSignals = {
    SIGTERM,    // kill's default
    SIGHUP,     // the terminal or its connection went away
    SIGQUIT,    // sent from outside
    SIGUSR1,    // no meaning here: ends as the default would
    SIGUSR2,    // likewise
    SIGALRM,    // timeout -s ALRM
    SIGVTALRM,  // a virtual-time timer
    SIGPROF,    // a profiling timer
    SIGXCPU,    // ulimit -t
    SIGIO,      // also SIGPOLL
    SIGPWR,     // power failing
    SIGSTKFLT,  // unused on this hardware
};
// Faults, and the signals a fault or a debugger raises: restored within the handler from the
// string prepared before the terminal was changed, then the signal ends the program as it would.
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

void InstallSignals() {
  for (const int sig : {SIGINT, SIGTSTP, SIGCONT, SIGWINCH}) Handle(sig, OnSignal);
  for (const int sig : kEndSignals) Handle(sig, OnSignal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Handle(sig, OnSignal);
  for (const int sig : kCrashSignals) Handle(sig, OnCrash);
  signal(SIGXFSZ, SIG_IGN);  // a write beyond a size limit fails as a write
  signal(SIGPIPE, SIG_IGN);
}

// Acts on the end and break signals at once: what is being sent is dropped.
void LeaveIfEnding() {
  if (gSignals.end) Finish(128 + gSignals.end);
  if (gSignals.breakKey) Finish(kBreakExit);
}

// Waits until the terminal takes more output. Without a deadline (-1) a recorded signal ends
// the wait too; with one, false once it has passed.
bool WaitWritable(std::int64_t deadlineNs) {
  pollfd fds[2] = {{gState.writer, POLLOUT, 0}, {gState.wake[0], POLLIN, 0}};
  const nfds_t count = deadlineNs < 0 && gState.wake[0] >= 0 ? 2 : 1;
  int timeoutMs = -1;
  if (deadlineNs >= 0) {
    const std::int64_t left = deadlineNs - NowNs();
    if (left <= 0) return false;
    timeoutMs = static_cast<int>((left + 999999) / 1000000);
  }
  poll(fds, count, timeoutMs);
  if (count == 2 && (fds[1].revents & POLLIN)) DrainWake();
  return deadlineNs < 0 || NowNs() < deadlineNs;
}

// Writes everything, waiting as long as the terminal needs; false when the terminal is gone. A
// signal that ends the program drops the rest and leaves at once, even while the terminal does
// not read.
bool WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(gState.writer, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      WaitWritable(-1);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
    if (!bytes.empty()) LeaveIfEnding();  // an interrupted write comes back short or with EINTR
  }
  return true;
}

// Writes what the terminal takes before the deadline, signals or not. True when all went.
bool WriteWithin(std::string_view bytes, std::int64_t deadlineNs) {
  while (!bytes.empty()) {
    const ssize_t n = write(gState.writer, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      if (!WaitWritable(deadlineNs)) return false;
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

// The way out never waits for ever: a terminal that does not take the leave sequence in time
// loses the frames it has not read, and gets the sequence on its own.
void SendLeave(std::string_view bytes) {
  // The shared descriptor is written without waiting only here, its flags put back after.
  const int flags = gState.writerShared ? fcntl(gState.writer, F_GETFL) : -1;
  if (flags >= 0) fcntl(gState.writer, F_SETFL, flags | O_NONBLOCK);
  if (!WriteWithin(bytes, NowNs() + kLeaveWaitMs * 1000000)) {
    tcflush(gState.out, TCOFLUSH);
    std::string again(kCancel);
    again += bytes;
    WriteWithin(again, NowNs() + kLeaveAfterFlushMs * 1000000);
  }
  if (flags >= 0) fcntl(gState.writer, F_SETFL, flags);
}

void AppendHex4(std::string& out, std::uint16_t v) {
  constexpr std::string_view kHex = "0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// The cursor's own shape and colour, as far as the program changed them.
void AppendCursorBack(std::string& out) {
  if (gState.shapeTaken) {
    if (gState.ownCursorStyle) {
      out += kCursorShapeStart;
      out += std::to_string(*gState.ownCursorStyle);
      out += kCursorShapeEnd;
    } else {
      out += kCursorShapeReset;  // inside tmux its own default; elsewhere the terminal's
    }
  }
  if (gState.ownCursorColour) {
    // The colour as reported, then the default where the terminal knows one: a cursor that
    // followed the text's colour does so again.
    out += kCursorColourBack;
    for (std::size_t c = 0; c < 3; ++c) {
      if (c) out += '/';
      AppendHex4(out, (*gState.ownCursorColour)[c]);
    }
    out += kSetColourEnd;
    out += kCursorColourReset;
  }
}

// The bytes that hand the terminal back: pen, wrap, cursor, screen, and its own colours.
std::string LeaveSequence() {
  std::string out;
  // Ending an update never begun makes some terminals complain.
  if (gState.frameOpen) out += kSyncEnd;
  out += kColoursReset;
  out += kAutowrapOn;
  out += kCursorVisible;
  AppendCursorBack(out);
  if (gState.titleStack) out += kTitleRestore;
  out += kLeaveAltScreen;
  if (gState.mode == ColourMode::PaletteRegisters) {
    for (int k = 0; k < 16; ++k) {
      out += kAskColourStart;
      out += std::to_string(k);
      out += ";rgb:";
      for (int c = 0; c < 3; ++c) {
        if (c) out += '/';
        AppendHex4(out, gState.reported[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)]);
      }
      out += kSetColourEnd;
    }
  }
  if (gState.mode == ColourMode::ConsolePalette) {
    AppendConsoleColoursBack(gState.consoleColours, out);
  }
  return out;
}

void ReadWindowSize() {
  winsize ws{};
  if (gState.isTerminal && ioctl(gState.out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 &&
      ws.ws_row > 0) {
    gState.windowColumns = ws.ws_col;
    gState.windowRows = ws.ws_row;
  }
  gState.tooSmall = gState.windowColumns < kColumns || gState.windowRows < kRows;
}

// Characters in UTF-8 text: the bytes that do not continue a character.
int Utf8Width(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The notice for a window of this size, its words wrapped to the width (autowrap is off, so a
// longer line would lose its end) and no more lines than the window has.
std::string SizeNotice(int columns, int rows) {
  const std::string text =
      "Make the window at least 80\xc3\x97"
      "25 (now " +
      std::to_string(columns) + "\xc3\x97" + std::to_string(rows) + "), or press Ctrl-C to quit.";
  std::string out(kNoticeStart);
  int line = 1;
  int used = 0;  // characters on the current line
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    std::string_view word = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (used > 0 && used + 1 + Utf8Width(word) > columns) {
      if (++line > rows) break;
      out += "\r\n";
      used = 0;
    } else if (used > 0) {
      out += ' ';
      ++used;
    }
    // A word wider than the window: as much of it as fits, whole characters only.
    while (Utf8Width(word) > columns - used) {
      word.remove_suffix(1);
      while (!word.empty() && (static_cast<unsigned char>(word.back()) & 0xC0) == 0xC0) {
        word.remove_suffix(1);  // a character's first byte left without the rest
      }
    }
    out += word;
    used += Utf8Width(word);
  }
  return out;
}

void ShowSizeNotice() {
  if (!WriteAll(SizeNotice(gState.windowColumns, gState.windowRows))) Finish(kHangupExit);
}

void EnterTerminal() {
  termios raw = gState.saved;
  // Raw input with two signal keys kept: Ctrl-C breaks, Ctrl-Z suspends. Ctrl-\ is a key like
  // any other, as on the PC, so that a stray one cannot lose a half-filled form.
  raw.c_iflag &=
      ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  if (gState.suspendIsKey) raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Continued after a stop not of our making, the terminal is still the program's: the title
  // saved and the screen entered once per hand-over, so that one restore brings back the
  // terminal's own (entering the screen again would save the program's pen for the way out).
  const bool again = gState.entered;
  gState.entered = true;  // from here on a crash restores the terminal
  tcsetattr(gState.in, TCSANOW, &raw);
  std::string out;
  if (gState.titleStack) {
    if (!again) out += kTitleSave;
    out += kTitleSet;
  }
  if (!again) out += kEnterAltScreen;
  out += kAutowrapOff;
  out += kCursorVisible;
  if (gState.shapeTaken) out += kCursorUnderline;
  gState.shown.valid = false;
  gState.shown.paletteSentMask = 0;
  ReadWindowSize();
  if (!WriteAll(out)) Finish(kHangupExit);
  if (gState.tooSmall) ShowSizeNotice();
}

void Suspend() {
  Restore();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stops here until the shell continues the program
  Handle(SIGTSTP, OnSignal);
  gSignals.continued = 0;
  EnterTerminal();
}

// Acts on what the signal handlers recorded.
void CheckSignals() {
  if (gSignals.end) Finish(128 + gSignals.end);
  if (gSignals.breakKey) Finish(kBreakExit);
  if (gSignals.suspend) {
    gSignals.suspend = 0;
    if (gState.isTerminal) Suspend();
  }
  if (gSignals.continued) {
    // Continued after a stop not of our making: the shell may have changed the modes.
    gSignals.continued = 0;
    if (gState.isTerminal) EnterTerminal();
  }
  if (gSignals.resized) {
    gSignals.resized = 0;
    const int columns = gState.windowColumns;
    const int rows = gState.windowRows;
    ReadWindowSize();
    // Only a new size needs a new picture: a signal alone changes nothing on the screen.
    if (gState.windowColumns != columns || gState.windowRows != rows) {
      gState.shown.valid = false;
      if (gState.tooSmall) ShowSizeNotice();
    }
  }
}

// Notes an answer to the device attributes request that came since the last look.
void TakeProbeAnswer() {
  if (!gState.replies.attributesSeen) return;
  if (gState.probing && gState.answersProbe) {
    // An answer within the next frame means the terminal keeps up.
    gState.framesToTake =
        static_cast<int>(std::max<std::int64_t>(0, FrameNow() - gState.probeSentFrame - 1));
  }
  gState.answersProbe = true;
  gState.probing = false;
}

// Gives meaning to the reply the decoder has just completed, if any.
void ReadDecodedReply() {
  Reply reply;
  if (TakeReply(gState.decoder, reply)) ReadReply(gState.replies, reply);
}

// The time the decoder is given: frozen while the terminal holds input the queue had no room for.
std::int64_t InputClockMs() {
  return gState.inputHeldSinceMs >= 0 ? gState.inputHeldSinceMs : NowMs();
}

// Reads no more than the key queue can take, so no key is dropped however much is typed ahead.
void ReadInput(std::size_t room) {
  std::array<std::uint8_t, 4096> bytes{};
  const ssize_t n = read(gState.in, bytes.data(), std::min(room, bytes.size()));
  if (n > 0) {
    const std::int64_t now = InputClockMs();
    gState.lastReadMs = now;
    for (ssize_t i = 0; i < n; ++i) {
      DecodeByte(gState.decoder, bytes[static_cast<std::size_t>(i)], now, gState.keys);
      ReadDecodedReply();
    }
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    Finish(kHangupExit);  // end of file or an error: the terminal is gone
  }
}

// Waits for input until the deadline (nanoseconds on the console clock, -1: no deadline) and
// decodes what comes. A terminal that has gone away ends the program at once.
void WaitInput(std::int64_t deadlineNs) {
  if (AnySignalRecorded()) return;  // a write may have emptied the wake pipe: act on it first
  const std::size_t room = KeyRoom(gState.keys);
  // Held input resolves a waiting ESC when it is read, so the clock does not end the wait.
  const std::int64_t escapeMs = gState.inputHeldSinceMs >= 0 ? -1 : DecodeDeadline(gState.decoder);
  std::int64_t until = deadlineNs;
  if (escapeMs >= 0 && (until < 0 || escapeMs * 1000000 < until)) until = escapeMs * 1000000;
  timespec timeout{};
  timespec* timeoutPointer = nullptr;
  if (until >= 0) {
    const std::int64_t left = std::max<std::int64_t>(0, until - NowNs());
    timeout.tv_sec = static_cast<time_t>(left / 1000000000);
    timeout.tv_nsec = static_cast<long>(left % 1000000000);
    timeoutPointer = &timeout;
  }
  // With the queue full the input stays in the terminal, in order; a hang-up still shows.
  const short events = room > 0 ? POLLIN : 0;
  pollfd fds[2] = {{gState.in, events, 0}, {gState.wake[0], POLLIN, 0}};
  const int ready = ppoll(fds, gState.wake[0] >= 0 ? 2 : 1, timeoutPointer, nullptr);
  if (ready < 0) {
    if (errno == EINTR) return;
    Finish(kHangupExit);
  }
  if (gState.wake[0] >= 0 && (fds[1].revents & POLLIN)) DrainWake();
  const bool readable = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  if (readable) {
    if (room == 0) Finish(kHangupExit);  // only a hang-up or an error is reported here
    ReadInput(room);
  }
  // Input is held when a read, or a queue without room, left bytes behind; bytes that came
  // after a wait ended otherwise are read next time at their own time.
  int waiting = 0;
  if (ioctl(gState.in, FIONREAD, &waiting) != 0 || waiting <= 0) {
    gState.inputHeldSinceMs = -1;
  } else if (gState.inputHeldSinceMs < 0 && (readable || room == 0)) {
    gState.inputHeldSinceMs = gState.lastReadMs;
  }
  DecodeIdle(gState.decoder, InputClockMs(), gState.keys);
  ReadDecodedReply();
  TakeProbeAnswer();
}

// Asks for the cursor's colour and shape, and colours 0-15 where `palette`, with the device
// attributes request as the sentinel that ends the wait; keys typed meanwhile stay queued.
// True when all sixteen colours were reported.
bool AskTerminal(bool palette) {
  std::string out;
  for (int k = 0; palette && k < 16; ++k) {
    out += kAskColourStart;
    out += std::to_string(k);
    out += kAskColourEnd;
  }
  out += kAskCursorColour;
  out += kAskCursorStyle;
  out += kAskAttributes;
  gState.replies = TerminalReplies{};
  if (!WriteAll(out)) Finish(kHangupExit);
  const std::int64_t deadline = NowNs() + std::int64_t{kPaletteQueryTimeoutMs} * 1000000;
  while (!gState.replies.attributesSeen && NowNs() < deadline) {
    CheckSignals();
    WaitInput(deadline);
  }
  if (!palette || gState.replies.colourMask != 0xFFFF) return false;
  gState.reported = gState.replies.colour;
  return true;
}

bool EnvironmentHas(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool TermStartsWith(std::string_view prefix) {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term).starts_with(prefix);
}

bool TermIs(std::string_view name) {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == name;
}

// tmux, or a link from inside it (ssh carries TERM, not TMUX).
bool InsideTmux() { return EnvironmentHas("TMUX") || TermStartsWith("tmux"); }

bool InsideScreen() {
  return EnvironmentHas("STY") || (TermStartsWith("screen") && !EnvironmentHas("TMUX"));
}

// rxvt-unicode, which neither reports its cursor's shape nor resets it to its own.
bool IsRxvt() { return TermStartsWith("rxvt"); }

// Whether the terminal keeps a stack of window titles (CSI 22 t, CSI 23 t) to put its own
// back: rxvt-unicode and st do not, nor does GNU screen.
bool KeepsTitleStack() {
  return !IsRxvt() && !TermIs("st") && !TermStartsWith("st-") && !InsideScreen();
}

// How colours go out when they are repainted, and whether the palette query is worth asking,
// from what the environment says of the terminal.
struct ColourChoice {
  ColourMode repaint = ColourMode::Indexed256;
  bool askPalette = true;
};

ColourChoice ChooseColours() {
  // tmux passes 24-bit colour on, or converts it itself for an outer terminal without it, and
  // answers the palette query only for the colours some program set: repaints, in 24 bits.
  if (InsideTmux()) {
    return {.repaint = ColourMode::TrueColour, .askPalette = false};
  }
  // GNU screen shows 256 colours at most, whatever the terminal outside it announces.
  if (InsideScreen()) {
    return {.repaint = ColourMode::Indexed256, .askPalette = false};
  }
  const char* colourTerm = std::getenv("COLORTERM");
  const bool trueColour = colourTerm != nullptr && (std::strcmp(colourTerm, "truecolor") == 0 ||
                                                    std::strcmp(colourTerm, "24bit") == 0);
  // Konsole answers the palette query but never shows the colours set.
  return {.repaint = trueColour ? ColourMode::TrueColour : ColourMode::Indexed256,
          .askPalette = std::getenv("KONSOLE_VERSION") == nullptr};
}

// Fills the buffer the crash handler is not using, then hands it over.
void PrepareCrashRestore() {
  const std::string leave = LeaveSequence();
  const std::size_t next = gState.crashRestoreReady == 0 ? 1 : 0;
  std::array<char, 2048>& buffer = gState.crashRestore[next];
  gState.crashRestoreLength[next] = std::min(leave.size(), buffer.size());
  std::memcpy(buffer.data(), leave.data(), gState.crashRestoreLength[next]);
  std::atomic_signal_fence(std::memory_order_release);
  gState.crashRestoreReady = static_cast<sig_atomic_t>(next);
}

// A descriptor of the program's own on the terminal, opened again so that it can be made
// non-blocking without touching the flags the shell shares; -1 where that cannot be done.
int OpenWriter(int outFd) {
  const std::string path = "/proc/self/fd/" + std::to_string(outFd);
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat opened {};
  struct stat shared {};
  if (fstat(fd, &opened) != 0 || fstat(outFd, &shared) != 0 || opened.st_rdev != shared.st_rdev ||
      !isatty(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Hands back what the state before took: the terminal's modes and screen, and the wake pipe.
void Release() {
  Restore();
  if (!gState.writerShared && gState.writer >= 0) close(gState.writer);
  gState.writer = -1;
  const std::array<int, 2> wake = gState.wake;
  gState.wake = {-1, -1};  // the signal handler stops writing to the pipe before it is closed
  for (const int fd : wake) {
    if (fd >= 0) close(fd);
  }
}

// The answer to a request still on its way goes to the program, not to the shell after it.
void AwaitProbeAnswer() {
  const std::int64_t deadline = NowNs() + std::int64_t{kPaletteQueryTimeoutMs} * 1000000;
  while (gState.probing && gState.answersProbe && !gState.replies.attributesSeen &&
         gSignals.end == 0 && NowNs() < deadline) {
    WaitInput(deadline);
  }
  gState.probing = false;
}

ConsoleProbe gConsoleProbe;

// Asks the descriptor whether it is a virtual console and, if so, keeps its colours to set back.
bool FindVirtualConsole(int fd) {
  const auto isConsole =
      gConsoleProbe.isVirtualConsole ? gConsoleProbe.isVirtualConsole : IsVirtualConsole;
  if (!isConsole(fd)) return false;
  const auto read = gConsoleProbe.readColours ? gConsoleProbe.readColours : ReadConsoleColours;
  gState.consoleColours = read(fd);
  return true;
}

}  // namespace

bool IsVirtualConsole(int fd) {
  char type = 0;
  return ioctl(fd, KDGKBTYPE, &type) == 0;  // any other terminal refuses it
}

std::optional<ConsoleColourMap> ReadConsoleColours(int fd) {
  ConsoleColourMap map{};
  if (ioctl(fd, GIO_CMAP, map.data()) != 0) return std::nullopt;
  return map;
}

void SetConsoleProbe(ConsoleProbe probe) { gConsoleProbe = probe; }

ColourMode ChooseColourMode(ColourMode announced, bool virtualConsole, bool paletteAnswered) {
  if (virtualConsole) return ColourMode::ConsolePalette;
  return paletteAnswered ? ColourMode::PaletteRegisters : announced;
}

bool Start(int inFd, int outFd, const StartOptions& options) {
  if (!isatty(inFd) || !isatty(outFd)) return false;
  Release();  // first, so that a terminal taken before has its own modes back to be read
  termios saved{};
  if (tcgetattr(inFd, &saved) != 0) return false;
  gState = TerminalState{.in = inFd, .out = outFd, .isTerminal = true, .saved = saved};
  gState.suspendIsKey = options.suspendIsKey;
  std::array<int, 2> wake{};
  if (pipe2(wake.data(), O_NONBLOCK | O_CLOEXEC) == 0) gState.wake = wake;
  const int writer = OpenWriter(outFd);
  gState.writer = writer >= 0 ? writer : outFd;
  gState.writerShared = writer < 0;
  ResetDisplay();
  const ColourChoice colours = ChooseColours();
  gState.mode = colours.repaint;
  // GNU screen erases to its own default colours, not the pen's: there blanks go out as spaces.
  gState.canErase = !InsideScreen();
  gState.titleStack = KeepsTitleStack();
  PrepareCrashRestore();  // before anything changes the terminal
  InstallSignals();
  EnterTerminal();
  // The Linux console, virtual or reached over a link, prints queries as text: it is never
  // asked.
  const bool virtualConsole = FindVirtualConsole(outFd);
  const bool answered = !virtualConsole && !TermIs("linux") && AskTerminal(colours.askPalette);
  gState.mode = ChooseColourMode(gState.mode, virtualConsole, answered);
  gState.ownCursorStyle = gState.replies.cursorStyle;
  gState.ownCursorColour = gState.replies.cursorColour;
  // The PC's cursor only where the terminal's own shape can be given back: as reported, or by
  // the default where that is the terminal's own (rxvt-unicode resets to a shape of its own).
  gState.shapeTaken = gState.ownCursorStyle.has_value() || InsideTmux() || !IsRxvt();
  if (!virtualConsole && !gState.replies.attributesSeen) {
    // Not asked yet, or not answered in time: a later answer still tells that it answers (a
    // virtual console is never a slow link).
    if (!WriteAll(kAskAttributes)) Finish(kHangupExit);
    gState.probing = true;
  }
  TakeProbeAnswer();
  PrepareCrashRestore();  // now with the terminal's own colours and cursor
  if (gState.shapeTaken && !WriteAll(kCursorUnderline)) Finish(kHangupExit);
  return true;
}

void Attach(int inFd, int outFd) {
  Release();
  gState = TerminalState{.in = inFd, .out = outFd, .writer = outFd};
}

void Restore() {
  if (!gState.entered) return;
  gState.entered = false;
  SendLeave(LeaveSequence());
  AwaitProbeAnswer();
  tcsetattr(gState.in, TCSANOW, &gState.saved);
}

void Finish(int exitCode) {
  Restore();
  std::exit(exitCode);
}

void Fail(int errorCode, std::string_view location) {
  Restore();
  std::fprintf(stderr, "Runtime error %d at %.*s.\n", errorCode, static_cast<int>(location.size()),
               location.data());
  // A failure must never look like success.
  std::exit(errorCode > 0 && errorCode < 256 ? errorCode : 1);
}

ColourMode CurrentColourMode() { return gState.mode; }

void Present() {
  CheckSignals();
  if (gState.tooSmall || gState.out < 0) return;
  RenderFrame(Cells(), Colours(), CursorColumn(), CursorRow(), gState.mode,
              Window{gState.windowColumns, gState.windowRows, gState.canErase,
                     gState.ownCursorColour.has_value()},
              gState.shown, gState.frame);
  const bool probe = std::exchange(gState.probeWanted, false);
  if (gState.frame.empty()) return;
  if (probe) {
    gState.frame += kAskAttributes;
    gState.replies.attributesSeen = false;
    gState.probing = true;
    gState.probeSentFrame = FrameNow();
  }
  gState.frameOpen = true;  // until the whole frame is out, a way out must end its update
  if (!WriteAll(gState.frame)) Finish(kHangupExit);
  gState.frameOpen = false;
}

bool OutputPending() {
  CheckSignals();
  if (!gState.entered) return false;
  // A line whose driver counts what it holds (a serial line; a pseudo-terminal counts nothing).
  int queued = 0;
  if (ioctl(gState.out, TIOCOUTQ, &queued) == 0 && queued > 0) return true;
  WaitInput(NowNs());  // whatever has come, without waiting
  TakeProbeAnswer();
  if (!gState.answersProbe) return false;
  // An answer lost on the way must not hold back every frame after it.
  if (gState.probing && FrameNow() - gState.probeSentFrame <= kProbePatienceFrames) return true;
  gState.probeWanted = true;  // the frame about to go out tells when it has been taken
  return false;
}

int FramesToTake() { return gState.framesToTake; }

int ReadKey() {
  for (;;) {
    CheckSignals();
    std::uint8_t code = 0;
    // While the window is too small the keys are held until it is large enough again.
    if (!gState.tooSmall && PopKey(gState.keys, code)) return code;
    Present();
    WaitInput(-1);
  }
}

void Delay(int milliseconds) {
  Present();
  const std::int64_t deadline = NowNs() + std::int64_t{milliseconds} * 1000000;
  while (NowNs() < deadline) {
    CheckSignals();
    WaitInput(deadline);
  }
}

std::int64_t FrameNow() {
  return static_cast<std::int64_t>(std::floor(static_cast<double>(NowNs()) * kFrameRate / 1e9));
}

void WaitForFrame(std::int64_t frame) {
  const auto deadline =
      static_cast<std::int64_t>(std::ceil(static_cast<double>(frame) * 1e9 / kFrameRate));
  while (NowNs() < deadline) {
    CheckSignals();
    WaitInput(deadline);
  }
}

}  // namespace console
