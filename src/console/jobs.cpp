// Job control: a program started or continued in the background waits, stopped as a shell's job
// is, until the shell brings it to the foreground; and a process group that no shell knows (made
// by `timeout` for itself) is told apart at start, since no `fg` will ever come for it.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "console/console.h"

namespace console {

namespace {

// What /proc tells of a process: its parent, and whether it keeps the job-control signals from
// stopping it, as a shell with job control does for itself.
struct ProcessFacts {
  bool known = false;
  pid_t parent = -1;
  bool jobControl = false;
};

// The mask of a "SigIgn:" or "SigCgt:" line: bit N-1 for signal N.
std::uint64_t MaskAfter(const std::string& line) {
  const std::size_t tab = line.find_first_not_of(" \t", line.find(':') + 1);
  return tab == std::string::npos ? 0 : std::stoull(line.substr(tab), nullptr, 16);
}

ProcessFacts FactsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  ProcessFacts facts;
  std::uint64_t kept = 0;  // ignored or caught
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("PPid:")) {
      facts.parent = static_cast<pid_t>(std::stol(line.substr(sizeof "PPid:" - 1)));
      facts.known = true;
    } else if (line.starts_with("SigIgn:") || line.starts_with("SigCgt:")) {
      kept |= MaskAfter(line);
    }
  }
  constexpr auto kBit = [](int sig) { return std::uint64_t{1} << (sig - 1); };
  // dash stops itself with SIGTTIN where it must, so that one is not asked for.
  const std::uint64_t jobSignals = kBit(SIGTSTP) | kBit(SIGTTOU);
  facts.jobControl = (kept & jobSignals) == jobSignals;
  return facts;
}

// Whether a shell could ever hand the terminal to this process group. A job-control shell makes
// a group for each job it starts, its child leading it, and keeps the job-control signals from
// stopping itself; `timeout` makes a group for itself, its parent a shell without job control
// (`sh -c`, a script), so no `fg` exists for it. Where /proc says nothing, a shell is assumed.
bool AShellKnowsTheGroup() {
  const pid_t leader = getpgrp();
  pid_t maker = getppid();
  if (leader != getpid()) {
    // The leader gone (the first of a pipeline that has ended): our parent started us both.
    if (const ProcessFacts facts = FactsOf(leader); facts.known) maker = facts.parent;
  }
  const ProcessFacts facts = FactsOf(maker);
  return !facts.known || facts.jobControl;
}

volatile sig_atomic_t gContinued = 0;
void OnContinue(int /*sig*/) { gContinued = 1; }

}  // namespace

Foreground AwaitForeground(int fd, bool atStart, bool (*ended)()) {
  // Not the session's terminal (the tests' own pty, say): no job control to wait for.
  const pid_t foreground = tcgetpgrp(fd);
  if (foreground < 0 || foreground == getpgrp()) return Foreground::kHeld;
  if (atStart && !AShellKnowsTheGroup()) return Foreground::kNoShell;
  struct sigaction continued {};
  continued.sa_handler = OnContinue;
  sigemptyset(&continued.sa_mask);
  struct sigaction before {};
  sigaction(SIGCONT, &continued, &before);
  struct sigaction stopBefore {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTTOU, &stop, &stopBefore);  // a stop that is ignored would never be seen
  Foreground result = Foreground::kHeld;
  while (tcgetpgrp(fd) != getpgrp()) {
    if (ended != nullptr && ended()) {
      result = Foreground::kEnded;
      break;
    }
    gContinued = 0;
    // As the kernel stops a background job that changes the terminal: the shell sees the job
    // stopped for the terminal, and its `fg` continues it in the foreground.
    kill(0, SIGTTOU);
    if (gContinued == 0) {  // an orphaned group's stop is discarded: no shell is left to wait
      result = Foreground::kOrphaned;
      break;
    }
  }
  sigaction(SIGTTOU, &stopBefore, nullptr);
  sigaction(SIGCONT, &before, nullptr);
  return result;
}

void HoldJobStops(bool hold) {
  static struct sigaction outBefore {};
  static struct sigaction inBefore {};
  if (hold) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &outBefore);
    sigaction(SIGTTIN, &ignore, &inBefore);
  } else {
    sigaction(SIGTTOU, &outBefore, nullptr);
    sigaction(SIGTTIN, &inBefore, nullptr);
  }
}

}  // namespace console
