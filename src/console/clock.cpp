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

// The test clock: in use, and where it stands.
struct TestClock {
  bool on = false;
  std::int64_t ns = 0;
};
TestClock gTestClock;

}  // namespace

std::int64_t ClockNs() { return gTestClock.on ? gTestClock.ns : RealNs(); }

void UseTestClock(bool on) { gTestClock = {.on = on, .ns = RealNs()}; }

bool TestClockInUse() { return gTestClock.on; }

void AdvanceTestClock(std::int64_t ns) {
  if (gTestClock.on && ns > gTestClock.ns) gTestClock.ns = ns;
}

std::int64_t NowNs() { return ClockNs(); }
std::int64_t NowMs() { return ClockNs() / 1000000; }

std::int64_t FrameNow() {
  return static_cast<std::int64_t>(std::floor(static_cast<double>(NowNs()) * kFrameRate / 1e9));
}

}  // namespace console
