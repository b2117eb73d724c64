// The pacing of fades: which steps go out, told by the device attributes request behind a frame
// (the answer comes once everything before it was read; a pseudo-terminal counts nothing in its
// queue) or, for a terminal that never answers, by the link's rate (linkmeter.cpp). Pure: the
// loop gathers what it needs and acts on the answer.
#include <algorithm>
#include <cmath>

#include "console/inside.h"

namespace console {

namespace {

// An answer lost on the way holds back the frames for 2 s at most.
constexpr std::int64_t kProbePatienceFrames = 140;
// How long a measurement of the frames the terminal takes counts: about one fade.
constexpr std::int64_t kMeasurementLifeFrames = 64;

// Whether a frame sent now would wait behind the ones before; `watch` where nothing is pending
// and the next frame is to tell when it has been taken.
bool Pending(const StepQuestion& q, bool& watch) {
  if (!q.paced) return false;
  if (q.backlog) return true;
  // A terminal that never answers: the link is taking what went out, at the rate it took it.
  if (!q.probe.answers) return q.nowNs < q.busyUntilNs;
  // One the answers showed busy: likewise, at the rate they showed.
  if (q.probe.rate > 0 && q.nowNs < q.busyUntilNs) return true;
  // Over a long link the frames go on while the watched one is on its way: the terminal is
  // behind only once its answer is later than the link's round trip. An answer lost on the way
  // must not hold back every frame after it.
  if (q.probe.out) {
    const std::int64_t age = q.frameNow - q.probe.sentFrame;
    const std::int64_t roundTrip = RoundTripFrames(q.probe.roundTripNs);
    if (age < roundTrip) return false;
    if (age <= roundTrip + kProbePatienceFrames) return true;
  }
  watch = true;
  return false;
}

// The display frames past the next that a link of this rate needs for `length` bytes.
std::int64_t FramesFor(std::size_t length, double rate) {
  const double frames = static_cast<double>(length) / rate * kFrameRate / 1e9;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(frames)) - 1);
}

// How many display frames past the next the terminal takes to take this step.
std::int64_t FramesToTake(const StepQuestion& q) {
  // A terminal that never answers takes a frame in the time the link needs for its bytes.
  if (!q.probe.answers) return q.rate > 0 ? FramesFor(q.length, q.rate) : 0;
  // A measurement holds back no more than the fade it was made in: one answer late for a moment
  // (a busy terminal, a hiccup on the link) must not turn every later fade into a jump.
  const bool recent = q.frameNow - q.probe.measuredFrame <= kMeasurementLifeFrames;
  const std::int64_t measured = recent ? q.probe.framesToTake : 0;
  // A link the answers showed busy takes the step's bytes at the rate it showed.
  return q.probe.rate > 0 ? std::max(measured, FramesFor(q.length, q.probe.rate)) : measured;
}

}  // namespace

std::int64_t RoundTripFrames(std::int64_t roundTripNs) {
  const std::int64_t ns = std::max<std::int64_t>(0, roundTripNs);
  return static_cast<std::int64_t>(static_cast<double>(ns) * kFrameRate / 1e9);
}

void NoteAsked(ProbeState& probe, std::int64_t nowNs) {
  probe.askedNs = nowNs;
  probe.timing = true;
}

void NoteWatched(ProbeState& probe, std::int64_t frame, std::int64_t nowNs, std::uint64_t written,
                 std::size_t length) {
  probe.out = true;
  probe.sentFrame = frame;
  probe.askedWritten = written + length;
  NoteAsked(probe, nowNs);
}

namespace {

// A watched frame answered late, the answer before it late too: the link was busy between them.
void MeasureRate(ProbeState& probe, std::int64_t nowNs) {
  const bool late = probe.framesToTake > 0;
  if (late && probe.lastLate && probe.answeredNs >= 0 && nowNs > probe.answeredNs &&
      probe.askedWritten > probe.answeredWritten) {
    const double taken = static_cast<double>(probe.askedWritten - probe.answeredWritten);
    probe.rate = std::max(probe.rate, taken / static_cast<double>(nowNs - probe.answeredNs));
  }
  probe.lastLate = late;
}

}  // namespace

void NoteAnswer(ProbeState& probe, std::int64_t nowNs, std::int64_t frameNow) {
  if (probe.timing) {
    const std::int64_t took = nowNs - probe.askedNs;
    if (probe.roundTripNs < 0 || took < probe.roundTripNs) probe.roundTripNs = took;
    probe.timing = false;
  }
  if (probe.out && probe.answers) {
    // An answer within the next frame after the link's round trip means the terminal keeps up.
    probe.framesToTake = static_cast<int>(std::max<std::int64_t>(
        0, frameNow - probe.sentFrame - 1 - RoundTripFrames(probe.roundTripNs)));
    probe.measuredFrame = frameNow;
    MeasureRate(probe, nowNs);
  }
  if (probe.out) {
    probe.answeredWritten = probe.askedWritten;
    probe.answeredNs = nowNs;
  }
  probe.answers = true;
  probe.out = false;
}

// A terminal still taking the step before gets none now, nor a step it would still be taking
// when the last is due: either would only make the fade longer.
StepAnswer PaceStep(const StepQuestion& question) {
  StepAnswer answer{};
  answer.pending = Pending(question, answer.watch);
  const bool last = question.due >= question.lastDue;
  answer.send =
      last || !(answer.pending || question.due + FramesToTake(question) + 1 > question.lastDue);
  return answer;
}

}  // namespace console
