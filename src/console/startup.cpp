// Start-up and every way out: the terminal taken over and asked what it is, the dialect chosen
// from the answers, and the one place that decides to end (CheckSignals), which every console
// read and write passes. The way out never comes back here: it cannot re-enter itself.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/escapes.h"
#include "console/terminal.h"

namespace console {

TerminalState gState;

namespace {

using namespace escapes;

// How long start-up waits for the device attributes that end a round of queries: a link of
// 450 ms each way still has its answers read, and a terminal that answers nothing costs this once.
constexpr int kPaletteQueryTimeoutMs = 1000;
// How long the way out waits for the answers the terminal still owes: a slow link's round trip.
constexpr std::int64_t kDrainMs = 1000;

// A variable that is set and not empty.
bool Has(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view{};
}

// What the environment and the descriptor say of the terminal: the only place that reads them.
TerminalEnvironment ReadEnvironment(int outFd) {
  TerminalEnvironment env;
  env.term = Variable("TERM");
  env.colorTerm = Variable("COLORTERM");
  env.tmux = Has("TMUX");
  env.screen = Has("STY");
  env.virtualConsole = FindVirtualConsole(outFd, gState.own);
  env.drawsColoursLate = env.virtualConsole && ConsoleColoursLate();
  return env;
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
  if (!gState.link.writerShared && gState.link.writer >= 0) close(gState.link.writer);
  gState.link.writer = -1;
  const std::array<int, 2> wake = gState.link.wake;
  gState.link.wake = {-1, -1};  // the signal handler stops writing to the pipe before it is closed
  for (const int fd : wake) {
    if (fd >= 0) close(fd);
  }
}

// Waits for the device attributes that end a round of queries; keys typed meanwhile stay
// queued.
void AwaitAttributes() {
  const std::int64_t deadline = NowNs() + std::int64_t{kPaletteQueryTimeoutMs} * 1000000;
  while (!gState.input.answers.attributesSeen && NowNs() < deadline) {
    CheckSignals();
    WaitInput(deadline);
  }
}

// The first round: how far one UTF-8 character moves the cursor (a no-break space), colours
// 0-15 where the plan says, the cursor's colour and shape, the terminal's secondary attributes,
// name and version, with the device attributes request as the sentinel that ends the wait. A
// terminal may print a query it does not parse as text (a DCS string, an OSC, a CSI with a mark):
// all of them go out after the cursor is saved, the row kept from wrapping, so that whatever shows
// stays right of the cursor on its row and is wiped when the cursor comes back. The UTF-8 probe
// goes first, before anything printed could push the cursor to the row's end.
void AskWhatItIs(const StartQueries& queries) {
  std::string out(kSaveCursor);
  out += kAutowrapOff;
  out += kAskPosition;
  out += kUtf8Probe;
  out += kAskPosition;
  for (int k = 0; queries.palette && k < 16; ++k) {
    out += kSetColour;
    AppendNumber(out, k);
    out += kAskColourEnd;
  }
  out += kAskCursorColour;
  if (queries.controlStrings) out += kAskCursorStyle;
  out += kAskSecondary;
  out += kAskVersion;
  out += kRestoreCursor;
  out += kEraseToRowEnd;
  out += kAutowrapOn;
  out += kAskAttributes;
  gState.input.answers = TerminalReplies{};
  gState.probe.attributesAsked = 0;
  gState.input.decoder.positionReportsDue = 2;
  // Reports that come late are still reports, never keys: the count stays until they come.
  if (WriteAsking(out)) AwaitAttributes();
}

// The colour that tells whether a colour set takes: one unlike the terminal's own.
Rgb16 ProbeColour(const Rgb16& own) {
  constexpr Rgb16 kMagenta = {0xffff, 0x0000, 0xffff};
  constexpr Rgb16 kGreen = {0x0000, 0xffff, 0x0000};
  return own[1] >> 8 == 0 && own[0] >> 8 == 0xff ? kGreen : kMagenta;
}

// The second round, where all sixteen colours were reported: one of them set to a probe
// colour, asked for, and set back at once. Terminals that answer the query but ignore every
// change (pterm, zutty, Konsole) report their own colour again.
void AskWhetherColoursTake() {
  constexpr int kProbed = 2;
  TerminalReplies& answers = gState.input.answers;
  const Rgb16 own = answers.colour[kProbed];
  const Rgb16 probe = ProbeColour(own);
  std::string out;
  AppendSetColourAsReported(out, kProbed, probe);
  out += kSetColour;
  AppendNumber(out, kProbed);
  out += kAskColourEnd;
  AppendSetColourAsReported(out, kProbed, own);
  out += kAskAttributes;
  answers.colourMask = static_cast<std::uint16_t>(answers.colourMask & ~(1u << kProbed));
  answers.attributesSeen = false;
  if (WriteAsking(out)) AwaitAttributes();
  const Rgb16 seen = answers.colour[kProbed];
  answers.paletteTakes = (answers.colourMask & (1u << kProbed)) != 0 &&
                         seen[0] >> 8 == probe[0] >> 8 && seen[1] >> 8 == probe[1] >> 8 &&
                         seen[2] >> 8 == probe[2] >> 8;
  answers.colour[kProbed] = own;
  answers.colourMask = static_cast<std::uint16_t>(answers.colourMask | (1u << kProbed));
  answers.attributesSeen = true;
}

// The third round, for a terminal that would get 256 colours and has shown that it parses DCS
// strings: a 24-bit background set, read back through DECRQSS and the pen reset. One that keeps
// it whole shows 24 bits (a terminal not identified that is reached over a link, where COLORTERM
// does not cross).
void AskWhetherTrueColourHolds() {
  TerminalReplies& answers = gState.input.answers;
  std::string out(kTrialPen);
  out += kAskPen;
  out += kColoursReset;
  out += kAskAttributes;
  answers.attributesSeen = false;
  if (WriteAsking(out)) AwaitAttributes();
  answers.attributesSeen = true;  // the first round was answered
}

// Every answer the terminal still owes goes to the program, not to the shell after it: where
// the terminal answers device attributes at all, the way out asks once more and reads until
// every request has its answer (answers come in order), for a bounded time.
void DrainOwedAnswers() {
  if (gState.input.answers.attributesAnswered == 0 || !WriteAsking(kAskAttributes)) return;
  DrainAnswers(NowNs() + kDrainMs * 1000000);
  gState.probe.out = false;
}

// Takes the terminal again after a stop, with the notice where the window is the wrong size.
void EnterAgain() {
  if (!EnterTerminal()) {
    gState.endStatus = kHangupExit;
  } else if (gState.window.tooSmall) {
    ShowSizeNotice();
  }
}

void Suspend() {
  Restore();
  StopHere();
  EnterAgain();
}

void NoteResize() {
  const int columns = gState.window.columns;
  const int rows = gState.window.rows;
  ReadWindowSize();
  // Only a new size needs a new picture: a signal alone changes nothing on the screen.
  if (gState.window.columns != columns || gState.window.rows != rows) {
    gState.output.shown.valid = false;
    if (gState.window.tooSmall) ShowSizeNotice();
  }
}

}  // namespace

bool TakeSessionTerminal(int fd) {
  const pid_t session = getsid(0);
  if (tcgetsid(fd) == session) return true;
  // A session started without one (setsid) takes it where no other session has it.
  return session == getpid() && ioctl(fd, TIOCSCTTY, 0) == 0 && tcgetsid(fd) == session;
}

void CheckSignals() {
  if (gSignals.end) Finish(128 + gSignals.end);
  if (gSignals.breakKey) Finish(kBreakExit);
  if (gState.endStatus != 0) Finish(gState.endStatus);
  if (gSignals.suspend) {
    gSignals.suspend = 0;
    if (gState.link.isTerminal) Suspend();
  }
  if (gSignals.continued) {
    // Continued after a stop not of our making: the shell may have changed the modes.
    gSignals.continued = 0;
    if (gState.link.isTerminal) EnterAgain();
  }
  if (gSignals.resized) {
    gSignals.resized = 0;
    NoteResize();
  }
}

bool Start(int inFd, int outFd, const StartOptions& options) {
  if (!isatty(inFd) || !isatty(outFd)) return false;
  Release();  // first, so that a terminal taken before has its own modes back to be read
  termios saved{};
  if (tcgetattr(inFd, &saved) != 0) return false;
  gState = TerminalState{};
  gSignals = SignalFlags{};  // a new start begins with nothing recorded
  gState.link = Link{.in = inFd, .out = outFd, .isTerminal = true};
  gState.modes.saved = saved;
  gState.modes.suspendIsKey = options.suspendIsKey;
  std::array<int, 2> wake{};
  if (pipe2(wake.data(), O_NONBLOCK | O_CLOEXEC) == 0) gState.link.wake = wake;
  const int writer = OpenWriter(outFd);
  gState.link.writer = writer >= 0 ? writer : outFd;
  gState.link.writerShared = writer < 0;
  ResetDisplay();
  const TerminalEnvironment env = ReadEnvironment(outFd);
  gState.dialect = ChooseDialect(env, TerminalReplies{});
  PrepareCrashRestore();  // before anything changes the terminal: raw mode alone
  InstallSignals();
  if (!EnterTerminal()) {
    Release();
    return false;
  }
  const StartQueries queries = PlanQueries(env);
  if (queries.any) AskWhatItIs(queries);
  if (queries.palette && gState.input.answers.colourMask == 0xFFFF) AskWhetherColoursTake();
  if (gState.input.answers.settingsAnswered && gState.input.answers.attributesSeen &&
      ChooseDialect(env, gState.input.answers).colours == ColourMode::Indexed256) {
    AskWhetherTrueColourHolds();
  }
  const TerminalReplies& answers = gState.input.answers;
  gState.dialect = ChooseDialect(env, answers);
  gState.own.colours = answers.colour;
  gState.own.cursorStyle = answers.cursorStyle;
  gState.own.cursorColour = answers.cursorColour;
  if (gState.dialect.probesOutput && !answers.attributesSeen && WriteAsking(kAskAttributes)) {
    // Not asked yet, or not answered in time: a later answer still tells that it answers.
    gState.probe.out = true;
  }
  TakeProbeAnswer();
  PrepareCrashRestore();  // now with the terminal's own colours and cursor
  if (gState.window.tooSmall) ShowSizeNotice();
  CheckSignals();  // a terminal that went away meanwhile ends the program here
  return true;
}

void Attach(int inFd, int outFd) {
  Release();
  gState = TerminalState{};
  gState.link = Link{.in = inFd, .out = outFd, .writer = outFd};
}

void Restore() {
  if (!gState.modes.entered) return;
  gState.modes.entered = false;
  SendLeave(CurrentLeaveSequence());
  gState.modes.screenEntered = false;
  gState.modes.enterPending = false;
  DrainOwedAnswers();
  tcsetattr(gState.link.in, TCSANOW, &gState.modes.saved);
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

ColourMode CurrentColourMode() { return gState.dialect.colours; }

bool TerminalKeepsColours() { return KeepsItsOwnColours(gState.dialect.colours); }

}  // namespace console
