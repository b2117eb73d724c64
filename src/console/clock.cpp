// The console's clock: a steady clock counted from program start, which no start or attach
// moves, and the display's frames on it. Tests may put a clock of their own in its place that
// jumps to each deadline instead of waiting for it.
#include <chrono>
#include <cmath>
#include <cstdint>

#include "console/terminal.h"

namespace console {

namespace {

using SteadyClock = std::chrono::steady_clock;
const SteadyClock::time_point kClockStart = SteadyClock::now();

std::int64_t RealNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - kClockStart)
      .count();
}

bool gTestClock = false;
std::int64_t gTestNs = 0;

}  // namespace

std::int64_t ClockNs() { return gTestClock ? gTestNs : RealNs(); }

void UseTestClock(bool on) {
  gTestNs = RealNs();
  gTestClock = on;
}

bool TestClockInUse() { return gTestClock; }

void AdvanceTestClock(std::int64_t ns) {
  if (gTestClock && ns > gTestNs) gTestNs = ns;
}

std::int64_t NowNs() { return ClockNs(); }
std::int64_t NowMs() { return ClockNs() / 1000000; }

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

void Delay(int milliseconds) {
  Present();
  const std::int64_t deadline = NowNs() + std::int64_t{milliseconds} * 1000000;
  while (NowNs() < deadline) {
    CheckSignals();
    WaitInput(deadline);
  }
}

}  // namespace console
