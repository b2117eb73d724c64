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

Session& Own() { return gState.session; }

// How long start-up waits for the device attributes that end a round of queries: a link of
// 450 ms each way still has its answers read, and a terminal that answers nothing costs this once.
constexpr int kPaletteQueryTimeoutMs = 1000;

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
  env.virtualConsole = FindVirtualConsole(outFd, Own().own);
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

// Hands back what the state before took: the terminal's modes and screen, the writer's own
// descriptor and the wake pipe.
void Release() {
  Restore();
  CloseWriter();
  CloseWake();
}

// Every room's part as at the start, put in place without a copy of it all on the stack.
void Forget() {
  static const TerminalState kFresh{};
  gState = kFresh;
}

// Hands each room the descriptors it works on.
void HandLink(const Link& link, bool isTerminal) {
  Own().isTerminal = isTerminal;
  HandWriter(link);
  HandReader(link, isTerminal);
}

// Hands the rooms that write to the terminal the dialect chosen and its own settings.
void HandDialect() {
  HandWriterDialect(Own().dialect);
  HandModesDialect(Own().dialect, Own().own);
  HandReaderDialect(Own().dialect);
}

// Waits for the answers to every device attributes request sent, the last of which ends a
// round of queries; keys typed meanwhile stay queued.
void AwaitAttributes() {
  const std::int64_t deadline = NowNs() + std::int64_t{kPaletteQueryTimeoutMs} * 1000000;
  while (Answers().attributesAnswered < AskedCount() && NowNs() < deadline) {
    CheckSignals();
    Pump(deadline);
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
  // Reports that come late are still reports, never keys: the count stays until they come.
  ExpectPositionReports(2);
  if (SendAsking(out)) AwaitAttributes();
}

// The colour that tells whether a colour set takes: one unlike the terminal's own.
Rgb16 ProbeColour(const Rgb16& own) {
  constexpr Rgb16 kMagenta = {0xffff, 0x0000, 0xffff};
  constexpr Rgb16 kGreen = {0x0000, 0xffff, 0x0000};
  return own[1] >> 8 == 0 && own[0] >> 8 == 0xff ? kGreen : kMagenta;
}

// The second round, where all sixteen colours were reported: one of them set to a probe
// colour, asked for, and set back at once. Terminals that answer the query but ignore every
// change (pterm, zutty, Konsole) report their own colour again. What start-up found, with
// whether colours take.
TerminalReplies AskWhetherColoursTake() {
  constexpr int kProbed = 2;
  const Rgb16 own = Answers().colour[kProbed];
  const Rgb16 probe = ProbeColour(own);
  std::string out;
  AppendSetColourAsReported(out, kProbed, probe);
  out += kSetColour;
  AppendNumber(out, kProbed);
  out += kAskColourEnd;
  AppendSetColourAsReported(out, kProbed, own);
  out += kAskAttributes;
  ForgetColourReport(kProbed);
  if (SendAsking(out)) AwaitAttributes();
  TerminalReplies answers = Answers();
  const Rgb16 seen = answers.colour[kProbed];
  answers.paletteTakes = (answers.colourMask & (1u << kProbed)) != 0 &&
                         seen[0] >> 8 == probe[0] >> 8 && seen[1] >> 8 == probe[1] >> 8 &&
                         seen[2] >> 8 == probe[2] >> 8;
  answers.colour[kProbed] = own;
  answers.colourMask = static_cast<std::uint16_t>(answers.colourMask | (1u << kProbed));
  answers.attributesSeen = true;
  return answers;
}

// The third round, for a terminal that would get 256 colours and has shown that it parses DCS
// strings: a 24-bit background set, read back through DECRQSS and the pen reset. One that keeps
// it whole shows 24 bits (a terminal not identified that is reached over a link, where COLORTERM
// does not cross).
bool TrueColourHolds() {
  std::string out(kTrialPen);
  out += kAskPen;
  out += kColoursReset;
  out += kAskAttributes;
  if (SendAsking(out)) AwaitAttributes();
  return Answers().trueColourHeld;
}

// Raw mode, the program's screen due with the next frame, drawn whole for the window as it is.
bool TakeTerminal() {
  if (!EnterTerminal()) return false;
  ForgetShown(true);
  ReadWindowSize();
  return true;
}

// Takes the terminal again after a stop, with the notice where the window is the wrong size.
void EnterAgain() {
  if (!TakeTerminal()) {
    RecordEnd(kHangupExit);
  } else if (WindowNow().tooSmall) {
    ShowSizeNotice();
  }
}

void Suspend() {
  Restore();
  StopHere();
  EnterAgain();
}

void NoteResize() {
  const WindowSize before = WindowNow();
  ReadWindowSize();
  // Only a new size needs a new picture: a signal alone changes nothing on the screen.
  const WindowSize& now = WindowNow();
  if (now.columns != before.columns || now.rows != before.rows) {
    ForgetShown(false);
    if (now.tooSmall) ShowSizeNotice();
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
  if (const int status = EndStatus(); status != 0) Finish(status);
  if (TakeSuspend() && Own().isTerminal) Suspend();
  // Continued after a stop not of our making: the shell may have changed the modes.
  if (TakeContinued() && Own().isTerminal) EnterAgain();
  if (TakeResized()) NoteResize();
}

bool Start(int inFd, int outFd, const StartOptions& options) {
  if (!isatty(inFd) || !isatty(outFd)) return false;
  Release();  // first, so that a terminal taken before has its own modes back to be read
  termios saved{};
  if (tcgetattr(inFd, &saved) != 0) return false;
  Forget();  // a new start begins with nothing recorded
  OpenWake();
  const int writer = OpenWriter(outFd);
  const Link link{
      .in = inFd, .out = outFd, .writer = writer >= 0 ? writer : outFd, .writerShared = writer < 0};
  HandLink(link, true);
  HandModes(link, saved, options.suspendIsKey);
  ResetDisplay();
  const TerminalEnvironment env = ReadEnvironment(outFd);
  Own().dialect = ChooseDialect(env, TerminalReplies{});
  HandDialect();
  PrepareCrashRestore();  // before anything changes the terminal: raw mode alone
  InstallSignals();
  if (!TakeTerminal()) {
    Release();
    return false;
  }
  const StartQueries queries = PlanQueries(env);
  if (queries.any) AskWhatItIs(queries);
  const bool allColours = queries.palette && Answers().colourMask == 0xFFFF;
  TerminalReplies answers = allColours ? AskWhetherColoursTake() : Answers();
  if (answers.settingsAnswered && answers.attributesSeen &&
      ChooseDialect(env, answers).colours == ColourMode::Indexed256) {
    answers.trueColourHeld = TrueColourHolds();
  }
  Session& session = Own();
  session.dialect = ChooseDialect(env, answers);
  session.own.colours = answers.colour;
  session.own.cursorStyle = answers.cursorStyle;
  session.own.cursorColour = answers.cursorColour;
  HandDialect();
  // Not asked yet, or not answered in time: a later answer still tells that it answers.
  if (session.dialect.probesOutput && !answers.attributesSeen) SendAsking(kAskAttributes, true);
  PrepareCrashRestore();  // now with the terminal's own colours and cursor
  if (WindowNow().tooSmall) ShowSizeNotice();
  CheckSignals();  // a terminal that went away meanwhile ends the program here
  return true;
}

void Attach(int inFd, int outFd) {
  Release();
  Forget();
  HandLink(Link{.in = inFd, .out = outFd, .writer = outFd}, false);
}

void Restore() {
  if (!ModesEntered()) return;
  SendLeave(TakeLeave(FrameOpen()));
  DrainOwed();
  PutModesBack();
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

ColourMode CurrentColourMode() { return Own().dialect.colours; }

bool TerminalKeepsColours() { return KeepsItsOwnColours(Own().dialect.colours); }

}  // namespace console
