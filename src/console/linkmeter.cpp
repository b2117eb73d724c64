// The rate of a link that never answers, from when the writer found no space and when it had space
// again. Every figure is a lower bound on what the link takes, so pacing by it never leaves a
// backlog; a terminal that stops reading for a moment is not taken for a slow link where its
// earlier writing already proved it faster.
#include <algorithm>

#include "console/inside.h"

namespace console {

namespace {

// Writing that follows a pause this long begins a burst: the link may have emptied meanwhile,
// so a bound measured from here leaves out the idle time.
constexpr std::int64_t kBurstGapNs = 50'000'000;
// A pseudo-terminal may say it has space again at once, while it moves what it holds on; only a
// wake after a real wait means the terminal has read what it held.
constexpr std::int64_t kDrainWaitNs = 20'000'000;
// The most a pseudo-terminal holds (Linux: 20 kB, written a byte at a time), with space to spare:
// more written than this without the link filling was taken.
constexpr std::uint64_t kLinkHoldsAtMost = 32'768;
// A proof over less time than this says little and divides by almost nothing.
constexpr std::int64_t kLeastProofNs = 100'000'000;

void PushMark(LinkMeter& meter, std::int64_t nowNs) {
  if (meter.markCount == meter.marks.size()) {
    std::rotate(meter.marks.begin(), meter.marks.begin() + 1, meter.marks.end());
    --meter.markCount;
  }
  meter.marks[meter.markCount++] = {nowNs, meter.written};
}

}  // namespace

void MeterWrite(LinkMeter& meter, std::size_t bytes, std::int64_t nowNs) {
  if (meter.lastWriteNs < 0 || nowNs - meter.lastWriteNs >= kBurstGapNs) PushMark(meter, nowNs);
  meter.written += bytes;
  meter.lastWriteNs = nowNs;
  // Since a burst began and the link was not full, it took all but what it can hold.
  for (std::size_t k = 0; k < meter.markCount; ++k) {
    const LinkMeter::Mark& mark = meter.marks[k];
    const std::int64_t span = nowNs - mark.ns;
    const std::uint64_t sent = meter.written - mark.bytes;
    if (mark.ns <= meter.lastFullNs || span < kLeastProofNs || sent <= kLinkHoldsAtMost) continue;
    meter.provenRate = std::max(
        meter.provenRate, static_cast<double>(sent - kLinkHoldsAtMost) / static_cast<double>(span));
  }
  const double rate = MeterRate(meter);
  if (rate > 0) {
    meter.busyUntilNs = std::max(meter.busyUntilNs, nowNs) +
                        static_cast<std::int64_t>(static_cast<double>(bytes) / rate);
  }
}

void MeterFull(LinkMeter& meter, std::int64_t nowNs) {
  if (meter.fullNs < 0) meter.fullNs = nowNs;
  meter.lastFullNs = nowNs;
}

void MeterWoken(LinkMeter& meter, std::int64_t nowNs) {
  if (meter.fullNs < 0) return;
  const bool drained = nowNs - meter.fullNs >= kDrainWaitNs;
  meter.fullNs = -1;
  if (!drained) return;
  // The link is empty: what went out since each mark, it took in the time since.
  double rate = 0;
  for (std::size_t k = 0; k < meter.markCount; ++k) {
    const LinkMeter::Mark& mark = meter.marks[k];
    if (nowNs <= mark.ns) continue;
    rate = std::max(rate, static_cast<double>(meter.written - mark.bytes) /
                              static_cast<double>(nowNs - mark.ns));
  }
  if (rate > 0) meter.drainRate = rate;
  meter.markCount = 0;
  PushMark(meter, nowNs);
  meter.lastWriteNs = nowNs;
  meter.busyUntilNs = nowNs;
}

double MeterRate(const LinkMeter& meter) {
  return meter.drainRate > 0 ? std::max(meter.drainRate, meter.provenRate) : 0;
}

}  // namespace console
