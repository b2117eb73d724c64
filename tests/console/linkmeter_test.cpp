// The link meter against a model of a pseudo-terminal: it holds so many bytes, its reader takes
// them at a rate (nothing while it stalls), and the writer that found it full is woken once it
// holds almost nothing, as Linux does. Every rate the meter gives must be one the link can take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "console/inside.h"

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;

struct Stall {
  std::int64_t fromNs;
  std::int64_t toNs;
};

struct Link {
  double bytesPerSecond;
  double holds = 18 * 1024;  // what Linux's pseudo-terminal holds of frames this long
  std::vector<Stall> stalls{};
  console::LinkMeter meter{};
  std::int64_t nowNs = 0;
  double held = 0;
  bool Stalled(std::int64_t at) const {
    return std::any_of(stalls.begin(), stalls.end(),
                       [&](const Stall& s) { return at >= s.fromNs && at < s.toNs; });
  }
  // The reader takes what it can until `to`, a millisecond at a time.
  void RunTo(std::int64_t to) {
    for (; nowNs < to; nowNs = std::min(to, nowNs + kMs)) {
      if (!Stalled(nowNs)) {
        const double step = static_cast<double>(std::min(to, nowNs + kMs) - nowNs) / kSecond;
        held = std::max(0.0, held - bytesPerSecond * step);
      }
    }
  }
  // Writes `bytes` at `at` as the program's writer does: what fits, then a wait for space.
  void Write(double bytes, std::int64_t at) {
    RunTo(std::max(at, nowNs));
    while (bytes > 0) {
      const double taken = std::min(bytes, holds - held);
      if (taken > 0) {
        held += taken;
        bytes -= taken;
        console::MeterWrite(meter, static_cast<std::size_t>(taken), nowNs);
      }
      if (bytes <= 0) break;
      console::MeterFull(meter, nowNs);
      while (held > 100) RunTo(nowNs + kMs);
      console::MeterWoken(meter, nowNs);
    }
  }
  // A fade: a frame of `bytes` every display frame for `frames` frames from `at`, each only
  // where the meter says the link is free, as the fader asks.
  void Fade(double bytes, int frames, std::int64_t at) {
    for (int k = 0; k < frames; ++k) {
      const std::int64_t due = at + k * kSecond / 70;
      RunTo(std::max(due, nowNs));
      if (k == frames - 1 || nowNs >= meter.busyUntilNs) Write(bytes, nowNs);
    }
  }
  double Rate() const { return console::MeterRate(meter) * 1e9; }
};

TEST(LinkMeter, ASlowLinkIsToldByItsFirstFillingAndPacedAfter) {
  for (const double rate : {1000.0, 2000.0, 9600.0, 20000.0}) {
    SCOPED_TRACE(rate);
    Link link{rate};
    link.Write(100, 0);            // the first card, then a key's wait
    link.Fade(750, 128, kSecond);  // fades of a screen in full colour fill the link
    ASSERT_GT(link.Rate(), 0);
    EXPECT_LE(link.Rate(), rate * 1.01) << "never more than it takes";
    EXPECT_GE(link.Rate(), rate * 0.85);
    // Paced by it, a fade leaves no more behind than its last step and the one before.
    link.Fade(750, 128, link.nowNs + 30 * kSecond);
    EXPECT_LE(link.held, 2 * 750);
    EXPECT_LE(link.meter.busyUntilNs - link.nowNs, static_cast<std::int64_t>(2 * 750 / rate * 1e9));
  }
}

TEST(LinkMeter, IdleTimeBeforeABurstDoesNotCountAsSlowness) {
  Link link{2000};
  link.Write(5000, 0);
  link.Write(30000, 60 * kSecond);  // long after the first has gone
  EXPECT_GE(link.Rate(), 2000 * 0.95);
  EXPECT_LE(link.Rate(), 2000 * 1.01);
}

TEST(LinkMeter, AFastLinkIsNeverPaced) {
  Link link{10e6};
  for (int fade = 0; fade < 10; ++fade) link.Fade(5000, 64, 2 * kSecond * fade);
  EXPECT_EQ(link.Rate(), 0) << "never full: nothing says it is slower than the writer";
  EXPECT_EQ(link.meter.busyUntilNs, 0);
}

// A quick terminal that stops reading for a moment mid-fade is taken for no slower than its
// earlier fades proved it.
TEST(LinkMeter, AStallAfterFastFadesKeepsWhatTheyProved) {
  Link link{10e6};
  link.stalls.push_back({10 * kSecond, 10 * kSecond + 1200 * kMs});
  link.Fade(1000, 64, 0);
  link.Fade(1000, 64, 2 * kSecond);
  const double proven = link.meter.provenRate * 1e9;
  EXPECT_GT(proven, 30000) << "64 kB in a fade, the link never full";
  link.Fade(1000, 64, 10 * kSecond - 100 * kMs);
  EXPECT_LT(link.meter.drainRate * 1e9, proven) << "the stall alone says less";
  EXPECT_GE(link.Rate(), proven);
}

TEST(LinkMeter, ARoomThatComesBackAtOnceIsNoDrain) {
  console::LinkMeter meter;
  console::MeterWrite(meter, 15000, 0);
  console::MeterFull(meter, kMs);
  console::MeterWoken(meter, 2 * kMs);  // the pseudo-terminal moving what it holds on
  EXPECT_EQ(console::MeterRate(meter), 0);
  console::MeterWrite(meter, 3000, 2 * kMs);
  console::MeterFull(meter, 2 * kMs);
  console::MeterWoken(meter, 9 * kSecond);
  EXPECT_NEAR(console::MeterRate(meter) * 1e9, 18000.0 / 9, 1);
}

}  // namespace
