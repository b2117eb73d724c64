// The loop: every wait of the program, and the one place that moves what the reader heard to
// the pacing. The reader (input.cpp) and the writer (output.cpp) never call each other: a key is
// waited for here, a frame sent from here, and a fade step priced and sent or dropped here, by
// the pacing's pure procedure (pacing.cpp).
#include <cmath>
#include <string>
#include <utility>

#include "console/escapes.h"
#include "console/terminal.h"

namespace console {

namespace {

using namespace escapes;

Pacing& Own() { return gState.pacing; }

// How long the way out waits for the answers the terminal still owes: a slow link's round trip.
constexpr std::int64_t kDrainMs = 1000;

// Gives the pacing the device attributes answers that came since it last looked.
void MoveAnswers() {
  Pacing& pacing = Own();
  const std::uint32_t answered = Answers().attributesAnswered;
  if (answered == pacing.answersTaken) return;
  pacing.answersTaken = answered;
  NoteAnswer(pacing.probe, NowNs(), FrameNow());
}

// Whether a frame can go out: a descriptor to write on, and a window the screen fits.
bool FramesGoOut() { return WriterAttached() && !WindowNow().tooSmall; }

// Sends the frame rendered, with a device attributes request behind it where the pacing asked.
void SendRendered() {
  Pacing& pacing = Own();
  const bool watched = std::exchange(pacing.wanted, false);
  if (!CommitNext(TakePendingEnter(), watched ? kAskAttributes : std::string_view{})) return;
  if (watched) {
    ++pacing.asked;
    NoteWatched(pacing.probe, FrameNow(), NowNs());
  }
  if (!SendCommitted()) CheckSignals();  // ends the program: the way out closes the frame
}

// What the pacing is told of the terminal now, having read whatever answers came.
StepQuestion Look(std::int64_t due, std::int64_t lastDue) {
  CheckSignals();
  StepQuestion question{.due = due, .lastDue = lastDue, .paced = ModesEntered()};
  if (question.paced) {
    question.backlog = WriterBacklogged();
    if (!question.backlog) Pump(NowNs());  // whatever has come, without waiting
  }
  const LinkMeter& meter = WriterMeter();
  question.frameNow = FrameNow();
  question.nowNs = NowNs();
  question.probe = Own().probe;
  question.rate = MeterRate(meter);
  question.busyUntilNs = meter.busyUntilNs;
  return question;
}

// Waits until the deadline, acting on signals as they come.
void WaitUntil(std::int64_t deadlineNs) {
  while (NowNs() < deadlineNs) {
    CheckSignals();
    Pump(deadlineNs);
  }
}

}  // namespace

void Pump(std::int64_t deadlineNs) {
  WaitInput(deadlineNs);
  MoveAnswers();
}

bool SendAsking(std::string_view bytes, bool watched) {
  ++Own().asked;
  NoteAsked(Own().probe, NowNs());
  if (!WriteAll(bytes)) return false;
  // Not answered in time, or not asked before: a later answer still tells that it answers.
  if (watched) Own().probe.out = true;
  return true;
}

std::uint32_t AskedCount() { return Own().asked; }

void ShowSizeNotice() {
  const WindowSize& window = WindowNow();
  WriteAll(TakePendingEnter() + SizeNotice(window.columns, window.rows, WriterUtf8()));
}

// Every answer the terminal still owes goes to the program, not to the shell after it: where
// the terminal answers device attributes at all, the way out asks once more and reads until
// every request has its answer (answers come in order), for a bounded time.
void DrainOwed() {
  if (Answers().attributesAnswered == 0 || !SendAsking(kAskAttributes)) return;
  DrainAnswers(Own().asked, NowNs() + kDrainMs * 1000000);
  Own().probe.out = false;
}

int ReadKey() {
  for (;;) {
    CheckSignals();
    std::uint8_t code = 0;
    // While the window is too small the keys are held until it is large enough again.
    if (!WindowNow().tooSmall && TakeKey(code)) {
      if (SessionTakesKey(code)) return code;
      continue;  // the key only dismissed the session's notice
    }
    KeepSessionLimits(WindowNow().columns, WindowNow().rows);
    Present();
    Pump(SessionWakeNs());
  }
}

void Present() {
  CheckSignals();
  if (!FramesGoOut()) return;
  const WindowSize& window = WindowNow();
  RenderNext(window.columns, window.rows);
  SendRendered();
}

bool OutputPending() {
  const StepAnswer answer = PaceStep(Look(0, 0));
  if (answer.watch) Own().wanted = true;  // the frame about to go out tells when it was taken
  return answer.pending;
}

// The step is rendered once, priced, and sent as rendered or dropped.
bool PresentStep(std::int64_t due, std::int64_t lastDue) {
  StepQuestion question = Look(due, lastDue);
  const WindowSize& window = WindowNow();
  question.length = FramesGoOut() ? RenderNext(window.columns, window.rows) : 0;
  const StepAnswer answer = PaceStep(question);
  if (answer.watch) Own().wanted = true;  // the frame about to go out tells when it was taken
  if (!answer.send) return false;
  CheckSignals();
  if (!FramesGoOut()) return true;
  if (!NextRendered()) RenderNext(WindowNow().columns, WindowNow().rows);  // the window changed
  SendRendered();
  return true;
}

void WaitForFrame(std::int64_t frame) {
  WaitUntil(static_cast<std::int64_t>(std::ceil(static_cast<double>(frame) * 1e9 / kFrameRate)));
}

void Delay(int milliseconds) {
  Present();
  WaitUntil(NowNs() + std::int64_t{milliseconds} * 1000000);
}

}  // namespace console
