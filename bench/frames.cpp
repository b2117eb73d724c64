// The frames of a session found in its output, the colours each names, the fades among them and
// the transitions the repaints are compared on.
#include <algorithm>
#include <chrono>
#include <string>

#include "bench.h"

namespace bench {

namespace {

// The final bytes of the CSI sequences the program sends.
constexpr std::string_view kCsiFinals = "m@ABCDEFGHJKLPSTXZdfhlr";

void Note(Frame& frame, int value) {
  frame.mentionsColour = true;
  frame.brightest = std::max(frame.brightest, value);
}

// An SGR's parameters up to its final byte: the red, green and blue of 38;2 and 48;2.
void ReadSgrColours(std::string_view sgr, Frame& frame) {
  std::vector<int> params;
  int value = 0;
  for (const char c : sgr) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
    } else {
      params.push_back(value);
      value = 0;
    }
  }
  for (std::size_t p = 0; p < params.size(); ++p) {
    if ((params[p] == 38 || params[p] == 48) && p + 4 < params.size() && params[p + 1] == 2) {
      for (std::size_t c = 2; c <= 4; ++c) Note(frame, params[p + c]);
      p += 4;
    }
  }
}

// OSC 4's "rr/gg/bb" after "rgb:".
void ReadOscColour(std::string_view rgb, Frame& frame) {
  for (std::size_t c = 0; c < 3; ++c) {
    Note(frame, std::stoi(std::string(rgb.substr(3 * c, 2)), nullptr, 16));
  }
}

// Reads the SGR and OSC 4 colours of a frame: which red, green, blue values it names.
void ReadColours(std::string_view bytes, Frame& frame) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') continue;
    if (bytes[i + 1] == '[') {
      const std::size_t end = bytes.find_first_of(kCsiFinals, i + 2);
      if (end == std::string_view::npos) return;
      if (bytes[end] != 'm') continue;
      ReadSgrColours(bytes.substr(i + 2, end + 1 - (i + 2)), frame);
      i = end;
    } else if (bytes.substr(i, kOscColour.size()) == kOscColour) {
      const std::size_t rgb = bytes.find("rgb:", i);
      if (rgb == std::string_view::npos) return;
      ReadOscColour(bytes.substr(rgb + 4), frame);
      i = rgb;
    }
  }
}

// What the fades are found in, and the questions asked of its frames.
struct Session {
  const std::vector<Frame>& frames;
  const std::vector<FrameCost>& costs;
  const std::string& output;
  bool paletteRegisters;

  bool Apart(std::size_t a, std::size_t b) const { return frames[b].at - frames[a].at >= kQuiet; }
  std::string_view Bytes(std::size_t f) const {
    return std::string_view(output).substr(frames[f].begin, frames[f].end - frames[f].begin);
  }
  bool IsUpload(std::size_t f) const {
    return !paletteRegisters || Bytes(f).find(kOscColour) != std::string_view::npos;
  }
  // The frame at which a fade out reaches black.
  bool Black(std::size_t z) const {
    return paletteRegisters ? frames[z].mentionsColour && frames[z].brightest == 0
                            : costs[z].dark && (z == 0 || !costs[z - 1].dark);
  }
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The bytes of a fade's frames, and of its uploads against the least a repaint could send.
void CountFadeBytes(const Session& s, FadeFigures& fade) {
  for (std::size_t f = fade.first; f <= fade.inLast; ++f) {
    const std::size_t bytes = s.frames[f].end - s.frames[f].begin;
    (f <= fade.outLast ? fade.outBytes : fade.inBytes) += bytes;
    if (!s.IsUpload(f)) continue;
    ++fade.uploads;
    fade.uploadBytes += bytes;
    fade.mostUpload = std::max(fade.mostUpload, bytes);
    fade.leastBytes += s.costs[f].least;
    fade.worstAgainstLeast = std::max(
        fade.worstAgainstLeast, static_cast<double>(bytes) / static_cast<double>(s.costs[f].least));
  }
}

// The fade whose fade out reaches black at frame `z`: false when no fade in follows.
bool FindFade(const Session& s, std::size_t z, Clock::time_point leftAt, FadeFigures& fade) {
  std::size_t first = z;
  while (first > 0 && !s.Apart(first - 1, first)) --first;
  std::size_t last = z;
  std::size_t firstIn = 0;
  bool showsColour = false;
  for (std::size_t f = z + 1; f < s.frames.size() && !s.Apart(f - 1, f); ++f) {
    if (!s.IsUpload(f)) continue;
    if (firstIn == 0) firstIn = f;
    last = f;
    showsColour = showsColour || s.frames[f].mentionsColour;
  }
  if (firstIn == 0) return false;
  Clock::time_point end = s.frames[last].at;
  if (!showsColour && last + 1 == s.frames.size()) end = std::max(end, leftAt);
  fade.first = first;
  fade.outLast = z;
  fade.inFirst = firstIn;
  fade.inLast = last;
  fade.outMs = Ms(s.frames[firstIn].at - s.frames[first].at);
  fade.inMs = Ms(end - s.frames[firstIn].at) + kFrameMs;
  CountFadeBytes(s, fade);
  return true;
}

}  // namespace

std::vector<Frame> FindFrames(const e2e::Terminal& t, const std::string& output) {
  std::vector<std::size_t> chunkStart;
  std::size_t offset = 0;
  for (const e2e::Chunk& chunk : t.Log()) {
    chunkStart.push_back(offset);
    offset += chunk.bytes.size();
  }
  std::vector<Frame> frames;
  for (std::size_t at = output.find(e2e::kFrameBegin); at != std::string::npos;
       at = output.find(e2e::kFrameBegin, at)) {
    const std::size_t end = output.find(e2e::kFrameEnd, at);
    if (end == std::string::npos) break;
    Frame frame;
    frame.begin = at;
    frame.end = end + e2e::kFrameEnd.size();
    const auto chunk = std::upper_bound(chunkStart.begin(), chunkStart.end(), frame.end - 1) - 1;
    frame.at = t.Log()[static_cast<std::size_t>(chunk - chunkStart.begin())].at;
    ReadColours(std::string_view(output).substr(frame.begin, frame.end - frame.begin), frame);
    frames.push_back(frame);
    at = frame.end;
  }
  return frames;
}

// A fade out ends with the first frame that names black alone (in repaint mode: that leaves
// every cell black, since a screen at black may go out as erases alone); the fade in runs from the
// next upload to the last one before the output pauses. In palette-register mode an upload is a
// frame that sets the terminal's colours (the screen drawn in the dark before a fade in is not
// one); in repaint mode every frame of a fade is. A fade in over a blank black screen sends
// nothing in repaint mode: when the program's last fade in shows nothing, it ends when the
// program hands the terminal back (`leftAt`).
int FindFades(const std::vector<Frame>& frames, const std::vector<FrameCost>& costs,
              const std::string& output, Clock::time_point leftAt, bool paletteRegisters,
              const std::vector<std::string>& screens, RunFigures& run) {
  const Session session{frames, costs, output, paletteRegisters};
  std::size_t count = 0;
  for (std::size_t z = 0; z < frames.size(); ++z) {
    if (!session.Black(z)) continue;
    if (count == run.fades.size()) return -1;
    FadeFigures& fade = run.fades[count];
    if (!FindFade(session, z, leftAt, fade)) return -1;
    CopyText(fade.screen, count < screens.size() ? screens[count] : std::string("(unexpected)"));
    ++count;
    z = fade.inLast;
  }
  return static_cast<int>(count);
}

// The frames of each transition, from the fades found and the frames' costs.
void FindTransitions(const std::vector<FrameCost>& costs, RunFigures& run) {
  auto add = [&](Transition which, std::size_t f) {
    TransitionFigures& t = run.transitions[which];
    ++t.frames;
    t.program += costs[f].program;
    t.curses += costs[f].curses;
    t.least += costs[f].least;
  };
  const FadeFigures& menu = run.fades[1];
  const FadeFigures& form = run.fades[2];
  if (!costs.empty()) add(kFirstPaint, 0);
  for (std::size_t f = menu.inFirst; f <= menu.inLast; ++f) add(kMenuFadeIn, f);
  for (std::size_t f = form.first; f <= form.outLast; ++f) add(kFormFadeOut, f);
  for (std::size_t f = form.inFirst; f <= form.inLast; ++f) add(kFormFadeIn, f);
  // Typing into the form until the question: the frames that changed one cell are one
  // character each (the others move to the next field, or took several keys at once).
  for (std::size_t f = form.inLast + 1; f < costs.size(); ++f) {
    if (costs[f].asksToSave) {
      add(kAsksToSave, f);
      break;
    }
    if (costs[f].changedCells == 1) add(kTyped, f);
  }
  for (std::size_t f = 0; f < costs.size(); ++f) {
    add(kWholeSession, f);
    run.unseenFrames += costs[f].unseen ? 1 : 0;
    run.cursesWrongFrames += costs[f].cursesWrong ? 1 : 0;
    run.unseenCellFrames +=
        costs[f].changedCells > 0 && costs[f].unseenCells && !costs[f].unseen ? 1 : 0;
  }
  run.frames = costs.size();
}

}  // namespace bench
