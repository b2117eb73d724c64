// A hosted session's time limits: an idle limit that a key or a window change starts again and
// an overall one, a notice before either ends the session, and the end itself, which saves
// nothing. The decision is one pure procedure (StepSession); the key wait asks it when to wake
// and hands it each key, and this file acts on what it says.
#include <algorithm>
#include <string>

#include "console/inside.h"

namespace console {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;
// The notice comes a minute before the end (half the limit where that is shorter).
constexpr std::int64_t kNoticeLeadNs = 60 * kNsPerSecond;
// The notice's place and colours: the program's own, as its save question has them.
constexpr int kNoticeFirstRow = 11;
constexpr int kNoticeCursorColumn = 40;
constexpr int kNoticeCursorRow = 15;
constexpr int kBlack = 0;
constexpr int kWhite = 15;

struct Notice {
  bool shown = false;
  CellBuffer cells{};  // what the notice covers, given back when a key dismisses it
  int column = 1;
  int row = 1;
  std::uint8_t attr = 0;
};

struct Session {
  bool limited = false;
  SessionLimits limits;
  SessionTimes times;
  int columns = 0;  // the window's size as last seen: a change is activity
  int rows = 0;
  bool dropScanCode = false;  // the notice was dismissed by an extended key's first code
  Notice notice;
};
Session gSession;

std::string Seconds(std::int64_t ns) {
  const std::int64_t seconds = (ns + kNsPerSecond - 1) / kNsPerSecond;
  return seconds == 60 ? "a minute" : std::to_string(seconds) + " seconds";
}

void WriteCentred(std::string_view text, int row) {
  MoveCursor(static_cast<int>(kColumns - text.size()) / 2, row);
  WriteText(text);
}

// How long before its end a limit's notice comes: a minute, or half the limit where that is
// shorter. The notice says this much, whenever it is drawn.
std::int64_t NoticeLeadNs(std::int64_t limitSeconds) {
  return std::min(kNoticeLeadNs, limitSeconds * kNsPerSecond / 2);
}

void ShowNotice(const SessionStep& step) {
  Notice& notice = gSession.notice;
  notice.shown = true;
  notice.cells = Cells();
  notice.column = CursorColumn();
  notice.row = CursorRow();
  notice.attr = TextAttr();
  const SessionLimits& limits = gSession.limits;
  const std::int64_t limit =
      step.limit == SessionLimit::Idle ? limits.idleSeconds : limits.overallSeconds;
  const std::string left = "this session ends in " + Seconds(NoticeLeadNs(limit)) + ".";
  const std::string first =
      step.limit == SessionLimit::Idle ? "No key has come for a while:" : "The time is nearly up:";
  SetBackground(kBlack);
  SetForeground(kWhite);
  ClearScreen();
  WriteCentred(first, kNoticeFirstRow);
  WriteCentred(left, kNoticeFirstRow + 1);
  WriteCentred("Press any key to go on.", kNoticeFirstRow + 3);
  MoveCursor(kNoticeCursorColumn, kNoticeCursorRow);
}

void HideNotice() {
  Notice& notice = gSession.notice;
  notice.shown = false;
  Cells() = notice.cells;
  SetForeground(notice.attr & 0x0F);
  SetBackground((notice.attr >> 4) & 0x07);
  MoveCursor(notice.column, notice.row);
}

[[noreturn]] void EndSession(const SessionStep& step) {
  const SessionLimits& limits = gSession.limits;
  if (!limits.quiet) {
    const std::string why =
        step.limit == SessionLimit::Idle
            ? "no key for " + std::to_string(limits.idleSeconds) + " s"
            : "the session's " + std::to_string(limits.overallSeconds) + " s were up";
    Log(LogLevel::Notice, "timed out: " + why + "; nothing saved");
  }
  Finish(limits.endStatus);
}

}  // namespace

SessionStep StepSession(const SessionLimits& limits, const SessionTimes& times,
                        std::int64_t nowNs) {
  SessionStep step;
  std::int64_t length = 0;  // the nearest limit's, in seconds
  const auto consider = [&](std::int64_t seconds, std::int64_t fromNs, SessionLimit limit) {
    if (seconds <= 0) return;
    const std::int64_t endNs = fromNs + seconds * kNsPerSecond;
    if (step.endNs < 0 || endNs < step.endNs) {
      step.endNs = endNs;
      step.limit = limit;
      length = seconds;
    }
  };
  consider(limits.idleSeconds, times.activeNs, SessionLimit::Idle);
  consider(limits.overallSeconds, times.startNs, SessionLimit::Overall);
  if (step.limit == SessionLimit::None) return step;
  step.wakeNs = step.endNs;
  if (nowNs >= step.endNs) {
    step.action = SessionAction::End;
    return step;
  }
  const std::int64_t lead = limits.quiet ? 0 : NoticeLeadNs(length);
  if (lead <= 0 || times.noticedEndNs == step.endNs) return step;  // no notice, or shown for it
  if (nowNs >= step.endNs - lead) {
    step.action = SessionAction::ShowNotice;
  } else {
    step.wakeNs = step.endNs - lead;
  }
  return step;
}

void SetSessionLimits(const SessionLimits& limits) {
  gSession = Session{};
  gSession.limited = limits.idleSeconds > 0 || limits.overallSeconds > 0;
  gSession.limits = limits;
  const std::int64_t now = ClockNs();
  gSession.times = {.startNs = now, .activeNs = now};
}

bool SessionTakesKey(std::uint8_t code) {
  if (!gSession.limited) return true;
  gSession.times.activeNs = ClockNs();
  if (gSession.dropScanCode) {
    gSession.dropScanCode = false;
    return false;
  }
  if (!gSession.notice.shown) return true;
  HideNotice();
  gSession.dropScanCode = code == kKeyExtended;
  return false;
}

void KeepSessionLimits(int columns, int rows) {
  if (!gSession.limited) return;
  const std::int64_t now = ClockNs();
  if (columns != gSession.columns || rows != gSession.rows) {
    if (gSession.columns != 0) {
      gSession.times.activeNs = now;
      if (gSession.notice.shown) HideNotice();
    }
    gSession.columns = columns;
    gSession.rows = rows;
  }
  const SessionStep step = StepSession(gSession.limits, gSession.times, now);
  if (step.action == SessionAction::End) EndSession(step);
  if (step.action == SessionAction::ShowNotice) {
    gSession.times.noticedEndNs = step.endNs;
    ShowNotice(step);
  }
}

std::int64_t SessionWakeNs() {
  if (!gSession.limited) return -1;
  return StepSession(gSession.limits, gSession.times, ClockNs()).wakeNs;
}

}  // namespace console
