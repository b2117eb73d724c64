// The terminal's modes: raw input, and the sequences that take the terminal over and hand it
// back. Entering and leaving are built side by side, each the other's undoing in reverse order.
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
  if (dialect.colours == ColourMode::PaletteRegisters) {
    for (int k = 0; k < 16; ++k) {
      AppendSetColourAsReported(out, k, own.colours[static_cast<std::size_t>(k)]);
    }
  }
  if (dialect.colours == ColourMode::ConsolePalette) {
    AppendConsoleColoursBack(own.consoleColours, out);
  }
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

std::string CurrentLeaveSequence() {
  // Before the screen went out nothing but the modes changed: nothing to send back.
  if (!gState.modes.screenEntered) return {};
  return LeaveSequence(gState.dialect, gState.own, gState.output.frameOpen);
}

std::string TakePendingEnter() {
  if (!gState.modes.enterPending) return {};
  gState.modes.enterPending = false;
  gState.modes.screenEntered = true;
  PrepareCrashRestore();  // from here on a crash hands the screen back too
  return EnterSequence(gState.dialect, gState.modes.enterAgain);
}

void PrepareCrashRestore() {
  const std::string leave = CurrentLeaveSequence();
  CrashRestore& crash = gState.crash;
  const std::size_t next = crash.ready == 0 ? 1 : 0;
  std::array<char, 2048>& buffer = crash.buffers[next];
  crash.lengths[next] = std::min(leave.size(), buffer.size());
  std::memcpy(buffer.data(), leave.data(), crash.lengths[next]);
  std::atomic_signal_fence(std::memory_order_release);
  crash.ready = static_cast<sig_atomic_t>(next);
}

bool EnterTerminal() {
  const termios raw = RawModes(gState.modes.saved, gState.modes.suspendIsKey);
  // Continued after a stop not of our making, the terminal is still the program's: the title
  // saved and the screen entered once per hand-over, so that one restore brings back the
  // terminal's own (entering the screen again would save the program's pen for the way out).
  const bool again = gState.modes.entered;
  gState.modes.entered = true;  // from here on a crash restores the terminal
  if (tcsetattr(gState.link.in, TCSANOW, &raw) != 0) {
    gState.modes.entered = again;  // nothing changed
    return false;
  }
  gState.modes.enterPending = true;
  gState.modes.enterAgain = again && gState.modes.screenEntered;
  gState.output.shown.valid = false;
  gState.output.shown.paletteSentMask = 0;
  ReadWindowSize();
  return true;
}

}  // namespace console
