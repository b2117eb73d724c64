// The terminal layer: raw mode, the alternate screen, signals, the palette query, reading keys,
// sending frames, the frame clock and every way out. Signal handlers only record; the work is
// done at the next console read or write.
#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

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
// Asking the terminal.
constexpr std::string_view kAskAttributes = "\x1b[c";    // primary device attributes
constexpr std::string_view kAskColourStart = "\x1b]4;";  // OSC 4: query colour N ...
constexpr std::string_view kAskColourEnd = ";?\x07";     // ... ended by BEL, answered in kind
constexpr std::string_view kSetColourEnd = "\x1b\\";     // string terminator
// The notice shown while the window is too small.
constexpr std::string_view kNoticeStart = "\x1b[0m\x1b[2J\x1b[H";  // blank window, top left

constexpr int kPaletteQueryTimeoutMs = 500;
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
  bool isTerminal = false;
  bool entered = false;  // raw mode and the program's own screen are in force
  termios saved{};       // the modes to restore
  ColourMode mode = ColourMode::TrueColour;
  std::array<std::array<std::uint16_t, 3>, 16> reported{};  // the terminal's own colours 0-15
  std::optional<ConsoleColourMap> consoleColours{};         // a virtual console's own, where read
  KeyDecoder decoder{};
  TerminalReplies replies{};  // what the terminal answered to the palette query
  KeyQueue keys{};
  Shown shown{};
  std::string frame{};  // the frame being sent, kept to reuse its memory
  bool tooSmall = false;
  int windowColumns = kColumns;
  int windowRows = kRows;
  bool canErase = true;  // GNU screen erases to its own default colours, not the pen's
  std::array<int, 2> wake = {-1, -1};  // a pipe the signal handler writes to end a wait
  // Written at start-up so that a crash can restore the terminal without building anything.
  std::array<char, 2048> crashRestore{};
  std::size_t crashRestoreLength = 0;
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
    default:  // SIGTERM, SIGHUP, SIGQUIT
      gSignals.end = sig;
      break;
  }
  Wake();
}

void OnCrash(int sig) {
  if (gState.entered) {
    [[maybe_unused]] const ssize_t n =
        write(gState.out, gState.crashRestore.data(), gState.crashRestoreLength);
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

void InstallSignals() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
    Handle(sig, OnSignal);
  }
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Handle(sig, OnCrash);
  signal(SIGXFSZ, SIG_IGN);  // a write beyond a size limit fails as a write
  signal(SIGPIPE, SIG_IGN);
}

// Writes everything, waiting where the terminal is slow; a terminal that is gone ends the run.
bool WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(gState.out, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{gState.out, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

void AppendHex4(std::string& out, std::uint16_t v) {
  constexpr std::string_view kHex = "0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// The bytes that hand the terminal back: pen, wrap, cursor, screen, and its own colours.
std::string LeaveSequence() {
  std::string out;
  out += kSyncEnd;
  out += kColoursReset;
  out += kAutowrapOn;
  out += kCursorVisible;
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

void ShowSizeNotice() {
  std::string out(kNoticeStart);
  out +=
      "The window must be at least 80\xc3\x97"
      "25 (now ";
  out += std::to_string(gState.windowColumns);
  out += "\xc3\x97";
  out += std::to_string(gState.windowRows);
  out += ").";
  if (!WriteAll(out)) Finish(kHangupExit);
}

void EnterTerminal() {
  termios raw = gState.saved;
  // Raw input with the signal keys kept: Ctrl-C breaks, Ctrl-Z suspends, Ctrl-\ quits.
  raw.c_iflag &=
      ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(gState.in, TCSANOW, &raw);
  std::string out;
  out += kEnterAltScreen;
  out += kAutowrapOff;
  out += kCursorVisible;
  gState.entered = true;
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
    ReadWindowSize();
    gState.shown.valid = false;
    if (gState.tooSmall) ShowSizeNotice();
  }
}

// Gives meaning to the reply the decoder has just completed, if any.
void ReadDecodedReply() {
  Reply reply;
  if (TakeReply(gState.decoder, reply)) ReadReply(gState.replies, reply);
}

// Waits for input until the deadline (nanoseconds on the console clock, -1: no deadline) and
// decodes what comes. A terminal that has gone away ends the program at once.
void WaitInput(std::int64_t deadlineNs) {
  const std::int64_t escapeMs = DecodeDeadline(gState.decoder);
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
  pollfd fds[2] = {{gState.in, POLLIN, 0}, {gState.wake[0], POLLIN, 0}};
  const int ready = ppoll(fds, gState.wake[0] >= 0 ? 2 : 1, timeoutPointer, nullptr);
  if (ready < 0) {
    if (errno == EINTR) return;
    Finish(kHangupExit);
  }
  if (gState.wake[0] >= 0 && (fds[1].revents & POLLIN)) {
    char drain[64];
    while (read(gState.wake[0], drain, sizeof drain) > 0) {
    }
  }
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    std::uint8_t bytes[4096];
    const ssize_t n = read(gState.in, bytes, sizeof bytes);
    if (n > 0) {
      const std::int64_t now = NowMs();
      for (ssize_t i = 0; i < n; ++i) {
        DecodeByte(gState.decoder, bytes[i], now, gState.keys);
        ReadDecodedReply();
      }
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      Finish(kHangupExit);  // end of file or an error: the terminal is gone
    }
  }
  DecodeIdle(gState.decoder, NowMs(), gState.keys);
  ReadDecodedReply();
}

// Asks for colours 0-15 with the device attributes request as the sentinel that ends the
// wait; keys typed meanwhile stay queued. True when all sixteen were reported.
bool AskPalette() {
  const char* term = std::getenv("TERM");
  if (std::getenv("KONSOLE_VERSION") != nullptr) return false;  // answers, never shows them
  if (term != nullptr && std::strcmp(term, "linux") == 0) return false;  // prints queries
  std::string out;
  for (int k = 0; k < 16; ++k) {
    out += kAskColourStart;
    out += std::to_string(k);
    out += kAskColourEnd;
  }
  out += kAskAttributes;
  gState.replies = TerminalReplies{};
  if (!WriteAll(out)) Finish(kHangupExit);
  const std::int64_t deadline = NowNs() + std::int64_t{kPaletteQueryTimeoutMs} * 1000000;
  while (!gState.replies.attributesSeen && NowNs() < deadline) {
    CheckSignals();
    WaitInput(deadline);
  }
  if (gState.replies.colourMask != 0xFFFF) return false;
  gState.reported = gState.replies.colour;
  return true;
}

void PrepareCrashRestore() {
  const std::string leave = LeaveSequence();
  gState.crashRestoreLength = std::min(leave.size(), gState.crashRestore.size());
  std::memcpy(gState.crashRestore.data(), leave.data(), gState.crashRestoreLength);
}

// Hands back what the state before took: the terminal's modes and screen, and the wake pipe.
void Release() {
  Restore();
  const std::array<int, 2> wake = gState.wake;
  gState.wake = {-1, -1};  // the signal handler stops writing to the pipe before it is closed
  for (const int fd : wake) {
    if (fd >= 0) close(fd);
  }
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

bool Start(int inFd, int outFd) {
  if (!isatty(inFd) || !isatty(outFd)) return false;
  Release();  // first, so that a terminal taken before has its own modes back to be read
  termios saved{};
  if (tcgetattr(inFd, &saved) != 0) return false;
  gState = TerminalState{.in = inFd, .out = outFd, .isTerminal = true, .saved = saved};
  std::array<int, 2> wake{};
  if (pipe2(wake.data(), O_NONBLOCK | O_CLOEXEC) == 0) gState.wake = wake;
  ResetDisplay();
  const char* colourTerm = std::getenv("COLORTERM");
  const bool trueColour = colourTerm != nullptr && (std::strcmp(colourTerm, "truecolor") == 0 ||
                                                    std::strcmp(colourTerm, "24bit") == 0);
  gState.mode = trueColour ? ColourMode::TrueColour : ColourMode::Indexed256;
  const char* term = std::getenv("TERM");
  gState.canErase =
      std::getenv("STY") == nullptr && (term == nullptr || std::strncmp(term, "screen", 6) != 0);
  InstallSignals();
  EnterTerminal();
  // A virtual console prints the palette query as text: it is never asked.
  const bool virtualConsole = FindVirtualConsole(outFd);
  gState.mode = ChooseColourMode(gState.mode, virtualConsole, !virtualConsole && AskPalette());
  PrepareCrashRestore();
  return true;
}

void Attach(int inFd, int outFd) {
  Release();
  gState = TerminalState{.in = inFd, .out = outFd};
}

void Restore() {
  if (!gState.entered) return;
  gState.entered = false;
  WriteAll(LeaveSequence());
  tcsetattr(gState.in, TCSADRAIN, &gState.saved);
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
              Window{gState.windowColumns, gState.windowRows, gState.canErase}, gState.shown,
              gState.frame);
  if (!gState.frame.empty() && !WriteAll(gState.frame)) Finish(kHangupExit);
}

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
