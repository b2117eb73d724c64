// The fades over a slow or long link: a terminal that never answers the device attributes
// request is paced by what the link has taken, one far away by its answers measured against the
// link's own round trip; either way a fade keeps its length and the way out stays prompt.
#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// When each frame sent after the first `from` bytes of output reached the terminal: the time
// of the read that completed its opening mark.
std::vector<Clock::time_point> FramesSince(const Terminal& t, std::size_t from) {
  std::vector<std::size_t> ends;  // where each read ends in the whole output
  std::size_t offset = 0;
  for (const Chunk& chunk : t.Log()) ends.push_back(offset += chunk.bytes.size());
  const std::string all = t.Output();
  std::vector<Clock::time_point> frames;
  for (std::size_t at = all.find(kFrameBegin, from); at != std::string::npos;
       at = all.find(kFrameBegin, at + 1)) {
    const auto read = std::upper_bound(ends.begin(), ends.end(), at + kFrameBegin.size() - 1);
    frames.push_back(t.Log()[static_cast<std::size_t>(read - ends.begin())].at);
  }
  return frames;
}

// The length of the longest frame sent after the first `from` bytes of output.
std::size_t LongestFrame(const Terminal& t, std::size_t from) {
  const std::string all = t.Output();
  std::size_t longest = 0;
  for (std::size_t at = all.find(kFrameBegin, from); at != std::string::npos;) {
    const std::size_t next = all.find(kFrameBegin, at + 1);
    longest = std::max(longest, (next == std::string::npos ? all.size() : next) - at);
    at = next;
  }
  return longest;
}

struct Fade {
  std::size_t frames = 0;
  double seconds = 0;
};

Fade Measure(const std::vector<Clock::time_point>& frames) {
  if (frames.empty()) return {};
  return {frames.size(), std::chrono::duration<double>(frames.back() - frames.front()).count()};
}

struct LinkCase {
  const char* name;
  Replies replies;
  std::size_t bytesPerSecond;
  int latencyMs;
  std::size_t leastFormFrames;  // of the menu's fade out and the form's fade in, 127 steps
  double mostExitSeconds;       // from Esc at the menu to the end, its fades 1.8 s of it
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class OverTheLink : public testing::TestWithParam<LinkCase> {};

// The menu's fade out and the form's fade in, back to the menu, then Esc from it: the fades keep
// their length (each pair is 1.8 s long) and, where the link can carry them, their steps. A
// terminal that never answers tells the link's rate once the link has been full and has taken
// what it held (at start-up here), and every fade after is paced by it; the form's picture in
// full colour is longer than a slow link carries in a fade, and may take its own time on top.
// A terminal far away has its cursor's shape back as it reported it, however late it answers.
TEST_P(OverTheLink, FadesKeepTheirLengthAndTheWayOutStaysPrompt) {
  constexpr double kFadesSeconds = 1.8;  // a fade out and a fade in
  constexpr double kSlack = 1.5;         // for a busy machine
  const LinkCase& c = GetParam();
  Terminal t;
  Options options;
  options.replies = c.replies;
  options.readBytesPerSecond = c.bytesPerSecond;
  options.latencyMs = c.latencyMs;
  options.answersCursor = true;
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(t.ReachMenu(milliseconds(60000)));
  std::size_t mark = t.Output().size();
  t.Send(kEnter);
  ASSERT_TRUE(t.WaitQuiet(milliseconds(1500), milliseconds(60000)));
  const Fade form = Measure(FramesSince(t, mark));
  EXPECT_GE(form.frames, c.leastFormFrames) << "in " << form.seconds << " s";
  const double picture = c.bytesPerSecond == 0 ? 0
                                               : static_cast<double>(LongestFrame(t, mark)) /
                                                     static_cast<double>(c.bytesPerSecond);
  EXPECT_LE(form.seconds, kFadesSeconds * kSlack + picture) << form.frames << " frames";
  t.Send(std::string(32, '\r'));  // every answer empty, then not saved: back to the menu
  ASSERT_TRUE(t.WaitQuiet(milliseconds(1500), milliseconds(60000)));
  mark = t.Output().size();
  t.Send("n");
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown(); }, milliseconds(60000)));
  ASSERT_TRUE(t.WaitQuiet(milliseconds(1500), milliseconds(60000)));
  // The form's fade out and the menu's fade in, the link's rate known by now.
  const Fade menu = Measure(FramesSince(t, mark));
  EXPECT_LE(menu.seconds, kFadesSeconds * kSlack) << menu.frames << " frames";
  mark = t.Output().size();
  const Clock::time_point pressed = Clock::now();
  t.Send(kEsc);
  ASSERT_TRUE(t.WaitFor([&] { return !t.Running(); }, milliseconds(60000)));
  const double exitSeconds = std::chrono::duration<double>(Clock::now() - pressed).count();
  const Fade last = Measure(FramesSince(t, mark));
  EXPECT_LE(exitSeconds, c.mostExitSeconds);
  EXPECT_LE(last.seconds, kFadesSeconds * kSlack) << last.frames << " frames";

  EXPECT_EQ(t.WaitExit(), 0);
  if (c.replies != Replies::None) {
    const std::string out = t.Output();
    const std::string shapeBack = "\x1b[" + std::to_string(kReportedCursorStyle) + " q";
    const std::size_t underline = out.rfind("\x1b[3 q");  // the PC's cursor, last given
    ASSERT_NE(underline, std::string::npos) << "the PC's cursor, asked for and answered in time";
    EXPECT_NE(out.find(shapeBack, underline), std::string::npos) << "the terminal's own shape";
  }
}

// Before: a terminal that never answers took 11.6 s to end at 2 kB/s, its last fades 11.1 s,
// and its first fades here 15.4 s; 300 ms away, the fades kept 4 or 5 of their steps. One that
// answers 200 ms away took 12.4 s for its first fades at 2 kB/s and 10.6 s to end (5.9 s and
// 5.5 s at 5 kB/s): every step of a fade was sent while the watched one was on its way. The way
// out takes its round trip on top of 2.5 s, to read the answers owed.
INSTANTIATE_TEST_SUITE_P(
    Links, OverTheLink,
    testing::Values(
        LinkCase{"NeverAnswers2kBs", Replies::None, 2000, 0, 2, 2.5},
        LinkCase{"NeverAnswers5kBs", Replies::None, 5000, 0, 2, 2.5},
        LinkCase{"Attributes2kBs", Replies::AttributesOnly, 2000, 0, 2, 2.5},
        LinkCase{"Attributes5kBs", Replies::AttributesOnly, 5000, 0, 2, 2.5},
        LinkCase{"Attributes2kBs200msEachWay", Replies::AttributesOnly, 2000, 200, 2, 2.9},
        LinkCase{"Attributes5kBs200msEachWay", Replies::AttributesOnly, 5000, 200, 2, 2.9},
        LinkCase{"Palette300msEachWay", Replies::Palette, 0, 300, 60, 5.0},
        LinkCase{"Attributes300msEachWay", Replies::AttributesOnly, 0, 300, 60, 5.0}),
    [](const testing::TestParamInfo<LinkCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace e2e
