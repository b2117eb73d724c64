// The one writer: every byte for the terminal goes out here, on a descriptor that never blocks,
// so that a terminal which stops reading holds back the frames, never a signal. A device
// attributes request behind a frame tells when the terminal has taken it (a pseudo-terminal
// counts nothing in its queue), which paces the fades on a slow link; a far one is late only
// beyond its own round trip. A terminal that never answers is paced by the link's rate instead,
// told by when the writer found no room and when it had room again (linkmeter.cpp).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <string>
#include <utility>

#include "console/escapes.h"
#include "console/terminal.h"

namespace console {

namespace {

using namespace escapes;

// The way out waits this long for a terminal to take the leave sequence, then drops what it has
// not read of the frames and waits the second time for the sequence alone.
constexpr std::int64_t kLeaveWaitMs = 250;
constexpr std::int64_t kLeaveAfterFlushMs = 150;
// An answer lost on the way holds back the frames for 2 s at most.
constexpr std::int64_t kProbePatienceFrames = 140;
// How long a measurement of the frames the terminal takes counts: about one fade.
constexpr std::int64_t kMeasurementLifeFrames = 64;

// Waits until the terminal takes more output. Without a deadline (-1) a recorded signal ends
// the wait too; with one, false once it has passed.
bool WaitWritable(std::int64_t deadlineNs) {
  std::array<pollfd, 2> fds = {
      {{gState.link.writer, POLLOUT, 0}, {gState.link.wake[0], POLLIN, 0}}};
  const nfds_t count = deadlineNs < 0 && gState.link.wake[0] >= 0 ? 2 : 1;
  int timeoutMs = -1;
  if (deadlineNs >= 0) {
    const std::int64_t left = deadlineNs - NowNs();
    if (left <= 0) return false;
    timeoutMs = static_cast<int>((left + 999999) / 1000000);
  }
  poll(fds.data(), count, timeoutMs);
  if (count == 2 && (fds[1].revents & POLLIN)) DrainWake();
  return deadlineNs < 0 || NowNs() < deadlineNs;
}

// Whether the writer takes more now without waiting.
bool WriterHasRoom() {
  pollfd fd{gState.link.writer, POLLOUT, 0};
  return poll(&fd, 1, 0) != 1 || (fd.revents & POLLOUT) != 0;
}

// Writes what the terminal takes before the deadline, signals or not. True when all went.
bool WriteWithin(std::string_view bytes, std::int64_t deadlineNs) {
  while (!bytes.empty()) {
    const ssize_t n = write(gState.link.writer, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      if (!WaitWritable(deadlineNs)) return false;
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

// The shared descriptor is written without waiting only on the way out, its flags put back.
int MakeNonBlocking() {
  const int flags = gState.link.writerShared ? fcntl(gState.link.writer, F_GETFL) : -1;
  if (flags >= 0) fcntl(gState.link.writer, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

void PutFlagsBack(int flags) {
  if (flags >= 0) fcntl(gState.link.writer, F_SETFL, flags);
}

}  // namespace

bool WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(gState.link.writer, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      MeterWrite(gState.probe.meter, static_cast<std::size_t>(n), NowNs());
    } else if (n < 0 && errno == EAGAIN) {
      MeterFull(gState.probe.meter, NowNs());
      WaitWritable(-1);
      if (WriterHasRoom()) MeterWoken(gState.probe.meter, NowNs());
    } else if (n == 0 || errno != EINTR) {
      gState.endStatus = kHangupExit;  // the terminal is gone
      return false;
    }
    // An interrupted write comes back short or with EINTR: a signal to end drops the rest.
    if (!bytes.empty() && (gSignals.end != 0 || gSignals.breakKey != 0)) return false;
  }
  return true;
}

// A terminal that does not take the leave sequence in time loses the frames it has not read,
// and gets the sequence on its own.
void SendLeave(std::string_view bytes) {
  const int flags = MakeNonBlocking();
  if (!WriteWithin(bytes, NowNs() + kLeaveWaitMs * 1000000)) {
    tcflush(gState.link.out, TCOFLUSH);
    std::string again(kCancel);
    again += bytes;
    WriteWithin(again, NowNs() + kLeaveAfterFlushMs * 1000000);
  }
  PutFlagsBack(flags);
}

// Where the terminal has no room for it, the output it has not read is dropped first.
void WriteRestoreNow(const char* data, std::size_t length) {
  const int flags = MakeNonBlocking();
  if (write(gState.link.writer, data, length) != static_cast<ssize_t>(length)) {
    tcflush(gState.link.out, TCOFLUSH);
    [[maybe_unused]] const ssize_t cancelled =
        write(gState.link.writer, kCancel.data(), kCancel.size());
    [[maybe_unused]] const ssize_t written = write(gState.link.writer, data, length);
  }
  PutFlagsBack(flags);
}

namespace {

// The link's round trip in whole display frames: a watched frame is late only beyond it.
std::int64_t RoundTripFrames() {
  const std::int64_t ns = std::max<std::int64_t>(0, gState.probe.roundTripNs);
  return static_cast<std::int64_t>(static_cast<double>(ns) * kFrameRate / 1e9);
}

// The window and what the dialect does there, as the presenter needs them.
Window ShownWindow() {
  const Dialect& dialect = gState.dialect;
  return Window{gState.window.columns, gState.window.rows, dialect.eraseKeepsColour,
                dialect.cursorColour,  dialect.utf8,       dialect.redrawForColours};
}

// The length of the frame that would go out now, the screen as shown left as it is.
std::size_t FrameLengthNow() {
  if (gState.window.tooSmall || gState.link.out < 0) return 0;  // nothing would go out
  Output& output = gState.output;
  output.trialShown = output.shown;
  RenderFrame(Cells(), Colours(), CursorColumn(), CursorRow(), gState.dialect.colours,
              ShownWindow(), output.trialShown, output.trialFrame);
  return output.trialFrame.size();
}

void StartTiming() {
  gState.probe.askedNs = NowNs();
  gState.probe.timing = true;
}

}  // namespace

bool WriteAsking(std::string_view bytes) {
  ++gState.probe.attributesAsked;
  StartTiming();
  return WriteAll(bytes);
}

void TakeProbeAnswer() {
  Probe& probe = gState.probe;
  if (!gState.input.answers.attributesSeen) return;
  if (probe.timing) {
    const std::int64_t took = NowNs() - probe.askedNs;
    if (probe.roundTripNs < 0 || took < probe.roundTripNs) probe.roundTripNs = took;
    probe.timing = false;
  }
  if (probe.out && probe.answers) {
    // An answer within the next frame after the link's round trip means the terminal keeps up.
    probe.framesToTake = static_cast<int>(
        std::max<std::int64_t>(0, FrameNow() - probe.sentFrame - 1 - RoundTripFrames()));
    probe.measuredFrame = FrameNow();
  }
  probe.answers = true;
  probe.out = false;
}

void Present() {
  CheckSignals();
  if (gState.window.tooSmall || gState.link.out < 0) return;
  const Dialect& dialect = gState.dialect;
  RenderFrame(Cells(), Colours(), CursorColumn(), CursorRow(), dialect.colours, ShownWindow(),
              gState.output.shown, gState.output.frame);
  const bool probe = std::exchange(gState.probe.wanted, false);
  // The program's screen goes out inside the first frame, never on its own before it.
  const std::string enter = TakePendingEnter();
  if (!enter.empty()) {
    if (gState.output.frame.empty()) gState.output.frame = std::string(kSyncBegin) += kSyncEnd;
    gState.output.frame.insert(kSyncBegin.size(), enter);
  }
  if (gState.output.frame.empty()) return;
  if (probe) {
    gState.output.frame += kAskAttributes;
    ++gState.probe.attributesAsked;
    gState.input.answers.attributesSeen = false;
    gState.probe.out = true;
    gState.probe.sentFrame = FrameNow();
    StartTiming();
  }
  gState.output.frameOpen = true;  // until the whole frame is out, a way out must end its update
  if (!WriteAll(gState.output.frame)) {
    CheckSignals();  // ends the program: the frame stays open for the way out to close
    return;
  }
  gState.output.frameOpen = false;
}

bool OutputPending() {
  CheckSignals();
  if (!gState.modes.entered) return false;
  // A line whose driver counts what it holds (a serial line; a pseudo-terminal counts nothing).
  int queued = 0;
  if (ioctl(gState.link.out, TIOCOUTQ, &queued) == 0 && queued > 0) return true;
  if (!WriterHasRoom()) return true;
  WaitInput(NowNs());  // whatever has come, without waiting
  TakeProbeAnswer();
  const Probe& probe = gState.probe;
  // A terminal that never answers: the link is taking what went out, at the rate it took it.
  if (!probe.answers) return NowNs() < probe.meter.busyUntilNs;
  // Over a long link the frames go on while the watched one is on its way: the terminal is
  // behind only once its answer is later than the link's round trip. An answer lost on the way
  // must not hold back every frame after it.
  if (probe.out) {
    const std::int64_t age = FrameNow() - probe.sentFrame;
    const std::int64_t roundTrip = RoundTripFrames();
    if (age < roundTrip) return false;
    if (age <= roundTrip + kProbePatienceFrames) return true;
  }
  gState.probe.wanted = true;  // the frame about to go out tells when it has been taken
  return false;
}

int FramesToTake() {
  // A terminal that never answers takes a frame in the time the link needs for its bytes.
  const double rate = MeterRate(gState.probe.meter);
  if (!gState.probe.answers && rate > 0) {
    const double frames = static_cast<double>(FrameLengthNow()) / rate * kFrameRate / 1e9;
    return std::max(0, static_cast<int>(std::ceil(frames)) - 1);
  }
  // A measurement holds back no more than the fade it was made in: one answer late for a moment
  // (a busy terminal, a hiccup on the link) must not turn every later fade into a jump.
  const bool recent = FrameNow() - gState.probe.measuredFrame <= kMeasurementLifeFrames;
  return recent ? gState.probe.framesToTake : 0;
}

}  // namespace console
