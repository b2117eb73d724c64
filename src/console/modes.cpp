// The terminal's modes: raw input, and the sequences that take the terminal over and hand it
// back. Entering and leaving are built side by side, each the other's undoing in reverse order.
// The leave sequence is kept ready for a crash, which restores the terminal from it.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "console/escapes.h"
#include "console/terminal.h"

namespace console {

namespace {

using namespace escapes;

Modes& Own() { return gState.modes; }

// Raw input with two signal keys kept: Ctrl-C breaks, Ctrl-Z suspends (unless it is a key).
// Ctrl-\ is a key like any other, as on the PC, so that a stray one cannot lose a half-filled form.
termios RawModes(const termios& saved, bool suspendIsKey) {
  termios raw = saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  if (suspendIsKey) raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// The cursor's own shape and colour, as far as the program changed them.
void AppendCursorBack(const Dialect& dialect, const OwnSettings& own, std::string& out) {
  if (dialect.cursorShape) {
    if (own.cursorStyle && !dialect.shapeBackByDefault) {
      out += kCsi;
      AppendNumber(out, int{*own.cursorStyle});
      out += kCursorShapeEnd;
    } else {
      out += kCursorShapeReset;  // inside tmux its own default; elsewhere the terminal's
    }
  }
  if (dialect.cursorColour && own.cursorColour) AppendCursorColourBack(out, *own.cursorColour);
}

// The terminal's own colours, where the program changed them.
void AppendColoursBack(const Dialect& dialect, const OwnSettings& own, std::string& out) {
  if (const auto back = TraitsOf(dialect.colours).appendOwnColoursBack) back(own, out);
}

}  // namespace

std::string EnterSequence(const Dialect& dialect, bool again) {
  std::string out;
  if (dialect.titleStack) {
    if (!again) out += kTitleSave;
    out += kTitleSet;
  }
  if (!again) out += kEnterAltScreen;
  if (!dialect.utf8) out += kGraphicsInG1;
  out += kAutowrapOff;
  out += kCursorVisible;
  if (dialect.cursorShape) out += kCursorUnderline;
  return out;
}

std::string LeaveSequence(const Dialect& dialect, const OwnSettings& own, bool frameOpen) {
  std::string out;
  // Ending an update never begun makes some terminals complain.
  if (frameOpen) out += kSyncEnd;
  out += kColoursReset;
  out += kAutowrapOn;
  out += kCursorVisible;
  AppendCursorBack(dialect, own, out);
  if (dialect.titleStack) out += kTitleRestore;
  if (!dialect.utf8) out += kAsciiInG1;
  // Every window blanked in the terminal's own colours (the pen reset above), the cursor at
  // home: a terminal without an alternate screen is left empty, never in the program's black.
  out += kEraseWindow;
  out += kHome;
  out += kLeaveAltScreen;
  AppendColoursBack(dialect, own, out);
  return out;
}

namespace {

std::string CurrentLeaveSequence(bool frameOpen) {
  // Before the screen went out nothing but the modes changed: nothing to send back.
  if (!Own().screenEntered) return {};
  return LeaveSequence(Own().dialect, Own().own, frameOpen);
}

// Where the terminal has no space for it, the output it has not read is dropped first.
// Async-signal-safe.
void WriteRestoreNow(const Link& link, const char* data, std::size_t length) {
  const int flags = link.writerShared ? fcntl(link.writer, F_GETFL) : -1;
  if (flags >= 0) fcntl(link.writer, F_SETFL, flags | O_NONBLOCK);
  if (write(link.writer, data, length) != static_cast<ssize_t>(length)) {
    tcflush(link.out, TCOFLUSH);
    [[maybe_unused]] const ssize_t cancelled = write(link.writer, kCancel.data(), kCancel.size());
    [[maybe_unused]] const ssize_t written = write(link.writer, data, length);
  }
  if (flags >= 0) fcntl(link.writer, F_SETFL, flags);
}

}  // namespace

void HandModes(const Link& link, const termios& saved, bool suspendIsKey) {
  Own().link = link;
  Own().saved = saved;
  Own().suspendIsKey = suspendIsKey;
}

void HandModesDialect(const Dialect& dialect, const OwnSettings& own) {
  Own().dialect = dialect;
  Own().own = own;
}

bool ModesEntered() { return Own().entered; }

std::string TakePendingEnter() {
  Modes& modes = Own();
  if (!modes.enterPending) return {};
  modes.enterPending = false;
  modes.screenEntered = true;
  PrepareCrashRestore();  // from here on a crash hands the screen back too
  return EnterSequence(modes.dialect, modes.enterAgain);
}

void PrepareCrashRestore() {
  // A crash comes between frames or inside one; the update a frame left open is not ended.
  const std::string leave = CurrentLeaveSequence(false);
  CrashRestore& crash = Own().crash;
  const std::size_t next = crash.ready == 0 ? 1 : 0;
  std::array<char, 2048>& buffer = crash.buffers[next];
  crash.lengths[next] = std::min(leave.size(), buffer.size());
  std::memcpy(buffer.data(), leave.data(), crash.lengths[next]);
  std::atomic_signal_fence(std::memory_order_release);
  crash.ready = static_cast<sig_atomic_t>(next);
}

bool EnterTerminal() {
  Modes& modes = Own();
  const termios raw = RawModes(modes.saved, modes.suspendIsKey);
  // Continued after a stop not of our making, the terminal is still the program's: the title
  // saved and the screen entered once per hand-over, so that one restore brings back the
  // terminal's own (entering the screen again would save the program's pen for the way out).
  const bool again = modes.entered;
  modes.entered = true;  // from here on a crash restores the terminal
  if (tcsetattr(modes.link.in, TCSANOW, &raw) != 0) {
    modes.entered = again;  // nothing changed
    return false;
  }
  modes.enterPending = true;
  modes.enterAgain = again && modes.screenEntered;
  return true;
}

std::string TakeLeave(bool frameOpen) {
  Modes& modes = Own();
  modes.entered = false;
  std::string leave = CurrentLeaveSequence(frameOpen);
  modes.screenEntered = false;
  modes.enterPending = false;
  return leave;
}

void PutModesBack() { tcsetattr(Own().link.in, TCSANOW, &Own().saved); }

void RestoreAfterCrash() {
  const Modes& modes = Own();
  const int ready = modes.crash.ready;
  if (!modes.entered || ready < 0) return;
  const auto buffer = static_cast<std::size_t>(ready);
  WriteRestoreNow(modes.link, modes.crash.buffers[buffer].data(), modes.crash.lengths[buffer]);
  tcsetattr(modes.link.in, TCSANOW, &modes.saved);
}

}  // namespace console
