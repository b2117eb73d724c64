// The pacing of fade steps, a pure procedure: a table of what the console knows at a step and
// what it decides, then what an answer tells the pacing.
#include <gtest/gtest.h>

#include <cstdint>

#include "console/inside.h"

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kNow = 1000;  // the display frame the step is looked at in
constexpr std::int64_t kLastDue = kNow + 30;
constexpr double k2kBs = 2000.0 / 1e9;  // bytes a ns

// A terminal that answers, nothing out, no measurement lately.
console::StepQuestion Question() {
  console::StepQuestion q;
  q.frameNow = kNow;
  q.due = kNow;
  q.lastDue = kLastDue;
  q.nowNs = 5000 * kMs;
  q.probe.answers = true;
  q.probe.roundTripNs = 0;
  q.probe.measuredFrame = kNow - 500;
  q.length = 1000;
  return q;
}

TEST(Pacing, EachStepGoesOrIsDroppedByWhatTheTerminalToldAndWhatTheLinkTakes) {
  struct Case {
    const char* what;
    console::StepQuestion question;
    bool pending;
    bool watch;  // the next frame is watched
    bool send;
  };
  const auto with = [](auto change) {
    console::StepQuestion q = Question();
    change(q);
    return q;
  };
  using Q = console::StepQuestion;
  const Case cases[] = {
      {"a terminal that keeps up: the step goes, watched", Question(), false, true, true},
      {"not in raw mode: nothing paced", with([](Q& q) { q.paced = false; }), false, false, true},
      {"the line still holds output", with([](Q& q) { q.backlog = true; }), true, false, false},
      {"the last step goes whatever is pending",
       with([](Q& q) { q.backlog = true, q.due = kLastDue; }), true, false, true},
      {"the watched frame on its way, within the link's round trip", with([](Q& q) {
         q.probe.out = true, q.probe.sentFrame = kNow - 4, q.probe.roundTripNs = 100 * kMs;
       }),
       false, false, true},
      {"the watched frame late beyond the round trip",
       with([](Q& q) { q.probe.out = true, q.probe.sentFrame = kNow - 10; }), true, false, false},
      {"an answer lost on the way holds back no more than 2 s",
       with([](Q& q) { q.probe.out = true, q.probe.sentFrame = kNow - 200; }), false, true, true},
      {"a frame measured lately as taking long: a step that would end past the last is dropped",
       with([](Q& q) { q.probe.framesToTake = 40, q.probe.measuredFrame = kNow - 10; }), false,
       true, false},
      {"a measurement from an earlier fade holds nothing back",
       with([](Q& q) { q.probe.framesToTake = 40, q.probe.measuredFrame = kNow - 100; }), false,
       true, true},
      {"never answers, the link still taking what went out",
       with([](Q& q) { q.probe.answers = false, q.busyUntilNs = q.nowNs + 1; }), true, false,
       false},
      {"never answers, rate not known yet: every step goes",
       with([](Q& q) { q.probe.answers = false; }), false, false, true},
      {"never answers, 2 kB/s: 1000 bytes take half a second, past the last step",
       with([](Q& q) { q.probe.answers = false, q.rate = k2kBs; }), false, false, false},
      {"never answers, 2 kB/s: 20 bytes take less than a frame",
       with([](Q& q) { q.probe.answers = false, q.rate = k2kBs, q.length = 20; }), false, false,
       true},
      {"never answers, 2 kB/s, the last step: it goes",
       with([](Q& q) { q.probe.answers = false, q.rate = k2kBs, q.due = kLastDue; }), false, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const console::StepAnswer answer = console::PaceStep(c.question);
    EXPECT_EQ(answer.pending, c.pending);
    EXPECT_EQ(answer.watch, c.watch);
    EXPECT_EQ(answer.send, c.send);
  }
}

// The quickest answer is the link's round trip; a watched frame is measured only beyond it, and
// only once the terminal is known to answer.
TEST(Pacing, AnswersTellTheRoundTripAndHowLongAFrameTook) {
  console::ProbeState probe;
  console::NoteAsked(probe, 0);
  console::NoteAnswer(probe, 300 * kMs, 21);  // start-up's answer: 300 ms, 21 frames
  EXPECT_TRUE(probe.answers);
  EXPECT_EQ(probe.roundTripNs, 300 * kMs);
  EXPECT_EQ(probe.framesToTake, 0) << "nothing watched yet";

  console::NoteWatched(probe, 100, 1000 * kMs);
  EXPECT_TRUE(probe.out);
  console::NoteAnswer(probe, 1400 * kMs, 150);  // 50 frames: the 21 of the link, 1, and 28
  EXPECT_FALSE(probe.out);
  EXPECT_EQ(probe.roundTripNs, 300 * kMs) << "the quickest answer stays";
  EXPECT_EQ(probe.framesToTake, 28);
  EXPECT_EQ(probe.measuredFrame, 150);

  console::NoteWatched(probe, 200, 2000 * kMs);
  console::NoteAnswer(probe, 2100 * kMs, 207);  // quicker than the link was thought to be
  EXPECT_EQ(probe.roundTripNs, 100 * kMs);
  EXPECT_EQ(probe.framesToTake, 0);
}

}  // namespace
