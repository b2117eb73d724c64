// Signals: the handlers only record what came (and wake a wait through the pipe); the work is
// done at the next console read or write. A crash restores the terminal from a string prepared
// before anything was changed.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "console/terminal.h"

namespace console {

SignalFlags gSignals;

namespace {

void Wake() {
  if (gState.link.wake[1] >= 0) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = write(gState.link.wake[1], "x", 1);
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
    default:  // every other signal whose default action ends the process
      gSignals.end = sig;
      break;
  }
  Wake();
}

void OnCrash(int sig) {
  const int ready = gState.crash.ready;
  if (gState.modes.entered && ready >= 0) {
    const auto buffer = static_cast<std::size_t>(ready);
    WriteRestoreNow(gState.crash.buffers[buffer].data(), gState.crash.lengths[buffer]);
    tcsetattr(gState.link.in, TCSANOW, &gState.modes.saved);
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

}  // namespace

void InstallSignals() {
  for (const int sig : {SIGINT, SIGTSTP, SIGCONT, SIGWINCH}) Handle(sig, OnSignal);
  for (const int sig : kEndSignals) Handle(sig, OnSignal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Handle(sig, OnSignal);
  for (const int sig : kCrashSignals) Handle(sig, OnCrash);
  signal(SIGXFSZ, SIG_IGN);  // a write beyond a size limit fails as a write
  signal(SIGPIPE, SIG_IGN);
}

void StopHere() {
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stops here until the shell continues the program
  Handle(SIGTSTP, OnSignal);
  gSignals.continued = 0;
}

bool AnySignalRecorded() {
  return gSignals.end != 0 || gSignals.breakKey != 0 || gSignals.suspend != 0 ||
         gSignals.continued != 0 || gSignals.resized != 0;
}

bool Ending() { return gSignals.end != 0 || gSignals.breakKey != 0 || gState.endStatus != 0; }

void DrainWake() {
  std::array<char, 64> drain{};
  while (read(gState.link.wake[0], drain.data(), drain.size()) > 0) {
  }
}

}  // namespace console
