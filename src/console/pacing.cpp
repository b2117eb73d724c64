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

// How many display frames past the next the terminal takes to take this step.
std::int64_t FramesToTake(const StepQuestion& q) {
  // A terminal that never answers takes a frame in the time the link needs for its bytes.
  if (!q.probe.answers && q.rate > 0) {
    const double frames = static_cast<double>(q.length) / q.rate * kFrameRate / 1e9;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(frames)) - 1);
  }
  // A measurement holds back no more than the fade it was made in: one answer late for a moment
  // (a busy terminal, a hiccup on the link) must not turn every later fade into a jump.
  const bool recent = q.frameNow - q.probe.measuredFrame <= kMeasurementLifeFrames;
  return recent ? q.probe.framesToTake : 0;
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

void NoteWatched(ProbeState& probe, std::int64_t frame, std::int64_t nowNs) {
  probe.out = true;
  probe.sentFrame = frame;
  NoteAsked(probe, nowNs);
}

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
