// Signals: the handlers only record what came (and wake a wait through the pipe); the work is
// done at the next console read or write. A crash restores the terminal from a string prepared
// before anything was changed.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

#include "console/terminal.h"

namespace console {

namespace {

Signals& Own() { return gState.signals; }

void Wake() {
  const int fd = Own().wakeWriteEnd;
  if (fd >= 0) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = write(fd, "x", 1);
    errno = saved;
  }
}

void OnSignal(int sig) {
  SignalFlags& recorded = Own().recorded;
  switch (sig) {
    case SIGINT:
      recorded.breakKey = 1;
      break;
    case SIGTSTP:
      recorded.suspend = 1;
      break;
    case SIGCONT:
      recorded.continued = 1;
      break;
    case SIGWINCH:
      recorded.resized = 1;
      break;
    default:  // every other signal whose default action ends the process
      recorded.end = sig;
      break;
  }
  Wake();
}

void OnCrash(int sig) {
  RestoreAfterCrash();
  signal(sig, SIG_DFL);
  raise(sig);
}

// No restart: a blocked read returns to look at the flags. `flags`: SA_ONSTACK for the crashes.
void Handle(int sig, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

// A stack of the handlers' own, so that a stack overflow (SIGSEGV with no stack left) can still
// restore the terminal. Made once for the process and kept; where one is already in place (a
// sanitizer's), that one serves.
constexpr std::size_t kCrashStackBytes = std::size_t{64} * 1024;
void GiveCrashesAStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  const long least = sysconf(_SC_SIGSTKSZ);
  const std::size_t size =
      std::max(kCrashStackBytes, least > 0 ? static_cast<std::size_t>(least) : 0);
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  const stack_t stack{.ss_sp = memory, .ss_flags = 0, .ss_size = size};
  if (sigaltstack(&stack, nullptr) != 0) munmap(memory, size);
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
  GiveCrashesAStack();
  for (const int sig : kCrashSignals) Handle(sig, OnCrash, SA_ONSTACK);
  signal(SIGXFSZ, SIG_IGN);  // a write beyond a size limit fails as a write
  signal(SIGPIPE, SIG_IGN);
}

void StopHere() {
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stops here until the shell continues the program
  Handle(SIGTSTP, OnSignal);
  Own().recorded.continued = 0;
}

bool AnySignalRecorded() {
  const SignalFlags& recorded = Own().recorded;
  return recorded.end != 0 || recorded.breakKey != 0 || recorded.suspend != 0 ||
         recorded.continued != 0 || recorded.resized != 0;
}

int EndStatus() {
  const Signals& own = Own();
  if (own.recorded.end != 0) return 128 + own.recorded.end;
  if (own.recorded.breakKey != 0) return kBreakExit;
  return own.endStatus;
}

bool EndSignalled() { return Own().recorded.end != 0 || Own().recorded.breakKey != 0; }

void RecordEnd(int status) { Own().endStatus = status; }

namespace {

bool Take(volatile sig_atomic_t& flag) {
  if (flag == 0) return false;
  flag = 0;
  return true;
}

}  // namespace

bool TakeSuspend() { return Take(Own().recorded.suspend); }
bool TakeContinued() { return Take(Own().recorded.continued); }
bool TakeResized() { return Take(Own().recorded.resized); }

void OpenWake() {
  std::array<int, 2> wake{};
  if (pipe2(wake.data(), O_NONBLOCK | O_CLOEXEC) != 0) return;
  Own().wakeReadEnd = wake[0];
  Own().wakeWriteEnd = wake[1];
}

void CloseWake() {
  const int readEnd = Own().wakeReadEnd;
  const int writeEnd = Own().wakeWriteEnd;
  Own().wakeWriteEnd = -1;  // the signal handler stops writing to the pipe before it is closed
  Own().wakeReadEnd = -1;
  for (const int fd : {readEnd, writeEnd}) {
    if (fd >= 0) close(fd);
  }
}

int WakeFd() { return Own().wakeReadEnd; }

void DrainWake() {
  std::array<char, 64> drain{};
  while (read(Own().wakeReadEnd, drain.data(), drain.size()) > 0) {
  }
}

}  // namespace console
