// Input: reads as far as the key queue has space, decodes with the time of the read, hands the
// terminal's replies to their reader, and keeps the window's size and the notice's words for
// while it is too small. Nothing here ends the program: a terminal gone is recorded for the next
// check; nothing here writes: the loop hands what was heard on.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <span>
#include <string>

#include "console/escapes.h"
#include "console/terminal.h"

namespace console {

namespace {

using namespace escapes;

Input& Own() { return gState.input; }

// The notice's words.
constexpr char32_t kTimesSign = U'\u00D7';  // the multiplication sign

// Characters in UTF-8 text: the bytes that do not continue a character.
int Utf8Width(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A word cut to what fits, whole characters only.
std::string_view FitWord(std::string_view word, int width) {
  while (Utf8Width(word) > width) {
    word.remove_suffix(1);
    while (!word.empty() && (static_cast<unsigned char>(word.back()) & 0xC0) == 0xC0) {
      word.remove_suffix(1);  // a character's first byte left without the rest
    }
  }
  return word;
}

// Gives meaning to the replies the decoder completed.
void ReadDecodedReplies() {
  Reply reply;
  while (TakeReply(Own().decoder, reply)) ReadReply(Own().answers, reply);
}

// The time the decoder is given: frozen while the terminal holds input the queue had no space for.
std::int64_t InputClockMs() { return Own().heldSinceMs >= 0 ? Own().heldSinceMs : NowMs(); }

// Decodes the bytes of one read, received at `nowMs`, handing each reply on to its reader as
// the queue of them fills. `dropKeys`: a full key queue is emptied rather than left to drop keys.
void DecodeRead(std::span<const std::uint8_t> bytes, std::int64_t nowMs, bool dropKeys) {
  for (const std::uint8_t byte : bytes) {
    if (RepliesFull(Own().decoder)) ReadDecodedReplies();
    if (dropKeys && KeySpace(Own().keys) == 0) Own().keys = KeyQueue{};
    DecodeByte(Own().decoder, byte, nowMs, Own().keys);
  }
  ReadDecodedReplies();
}

// Reads no more than the key queue can take, so no key is dropped however much is typed ahead.
void ReadInput(std::size_t space) {
  std::array<std::uint8_t, 4096> bytes{};
  const ssize_t n = read(Own().link.in, bytes.data(), std::min(space, bytes.size()));
  if (n > 0) {
    const std::int64_t now = InputClockMs();
    Own().lastReadMs = now;
    DecodeRead({bytes.data(), static_cast<std::size_t>(n)}, now, false);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    RecordEnd(kHangupExit);  // end of file or an error: the terminal is gone
  }
}

// How long a wait may sleep: until the deadline or a waiting ESC's time-out, whichever is first.
// -1: no limit.
std::int64_t WaitUntil(std::int64_t deadlineNs) {
  // Held input resolves a waiting ESC when it is read, so the clock does not end the wait.
  const std::int64_t escapeMs = Own().heldSinceMs >= 0 ? -1 : DecodeDeadline(Own().decoder);
  std::int64_t until = deadlineNs;
  if (escapeMs >= 0 && (until < 0 || escapeMs * 1000000 < until)) until = escapeMs * 1000000;
  return until;
}

// Input is held when a read, or a queue without space, left bytes behind; bytes that came after
// a wait ended otherwise are read next time at their own time.
void NoteHeldInput(bool readable, std::size_t space) {
  int waiting = 0;
  if (ioctl(Own().link.in, FIONREAD, &waiting) != 0 || waiting <= 0) {
    Own().heldSinceMs = -1;
  } else if (Own().heldSinceMs < 0 && (readable || space == 0)) {
    Own().heldSinceMs = Own().lastReadMs;
  }
}

}  // namespace

void WaitInput(std::int64_t deadlineNs) {
  if (AnySignalRecorded() || EndStatus() != 0) return;  // act on those first
  const std::size_t space = KeySpace(Own().keys);
  const std::int64_t until = WaitUntil(deadlineNs);
  timespec timeout{};
  const timespec* timeoutPointer = nullptr;
  if (until >= 0) {
    // The test clock never sleeps: it looks, and jumps to the deadline.
    const std::int64_t left = TestClockInUse() ? 0 : std::max<std::int64_t>(0, until - NowNs());
    timeout.tv_sec = static_cast<time_t>(left / 1000000000);
    timeout.tv_nsec = static_cast<long>(left % 1000000000);
    timeoutPointer = &timeout;
  }
  // With the queue full the input stays in the terminal, in order; a hang-up still shows.
  const short events = space > 0 ? POLLIN : 0;
  const int wake = WakeFd();
  std::array<pollfd, 2> fds = {{{Own().link.in, events, 0}, {wake, POLLIN, 0}}};
  const int ready = ppoll(fds.data(), wake >= 0 ? 2 : 1, timeoutPointer, nullptr);
  if (ready < 0) {
    if (errno != EINTR) RecordEnd(kHangupExit);
    return;
  }
  if (ready == 0 && until >= 0) AdvanceTestClock(until);
  if (wake >= 0 && (fds[1].revents & POLLIN)) DrainWake();
  const bool readable = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  if (readable) {
    if (space == 0) {
      RecordEnd(kHangupExit);  // only a hang-up or an error is reported here
      return;
    }
    ReadInput(space);
  }
  NoteHeldInput(readable, space);
  DecodeIdle(Own().decoder, InputClockMs(), Own().keys);
  ReadDecodedReplies();
}

void HandReader(const Link& link, bool isTerminal) {
  Own().link = link;
  Own().isTerminal = isTerminal;
}

const TerminalReplies& Answers() { return Own().answers; }

void ExpectPositionReports(std::uint8_t count) { Own().decoder.positionReportsDue = count; }

void HandReaderDialect(const Dialect& dialect) { Own().decoder.latin1 = !dialect.utf8; }

void ForgetColourReport(int k) {
  TerminalReplies& answers = Own().answers;
  answers.colourMask = static_cast<std::uint16_t>(answers.colourMask & ~(1u << k));
}

bool TakeKey(std::uint8_t& code) { return PopKey(Own().keys, code); }

const WindowSize& WindowNow() { return Own().window; }

void DrainAnswers(std::uint32_t asked, std::int64_t deadlineNs) {
  const TerminalReplies& answers = Own().answers;
  while (answers.attributesAnswered < asked) {
    const std::int64_t left = deadlineNs - NowNs();
    if (left <= 0 || TestClockInUse()) return;
    pollfd fd{Own().link.in, POLLIN, 0};
    const timespec timeout{static_cast<time_t>(left / 1000000000),
                           static_cast<long>(left % 1000000000)};
    const int ready = ppoll(&fd, 1, &timeout, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (fd.revents & POLLIN) == 0) return;
    std::array<std::uint8_t, 4096> bytes{};
    const ssize_t n = read(Own().link.in, bytes.data(), bytes.size());
    if (n <= 0) return;
    // Keys typed meanwhile are the program's: they go nowhere, not to the shell.
    DecodeRead({bytes.data(), static_cast<std::size_t>(n)}, NowMs(), true);
  }
}

void ReadWindowSize() {
  winsize ws{};
  WindowSize& window = Own().window;
  if (Own().isTerminal && ioctl(Own().link.out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 &&
      ws.ws_row > 0) {
    window.columns = ws.ws_col;
    window.rows = ws.ws_row;
  }
  // A window too large to keep a picture of is held like one too small: the frames stay
  // bounded in every mode (GNU screen's margin goes out as spaces).
  window.tooSmall = window.columns < kColumns || window.rows < kRows ||
                    window.columns > kMaxWindowColumns || window.rows > kMaxWindowRows;
}

// The notice for a window of this size, its words wrapped to the width (autowrap is off, so a
// longer line would lose its end) and no more lines than the window has.
std::string SizeNotice(int columns, int rows, bool utf8) {
  // One cell a character: where the terminal takes each byte for one, the presenter's stand-in.
  std::string times;
  (utf8 ? AppendUtf8 : AppendNarrowGlyph)(times, kTimesSign);
  const bool large = columns > kMaxWindowColumns || rows > kMaxWindowRows;
  const std::string limit = large ? "at most " + std::to_string(kMaxWindowColumns) + times +
                                        std::to_string(kMaxWindowRows)
                                  : "at least 80" + times + "25";
  const std::string text = "Make the window " + limit + " (now " + std::to_string(columns) + times +
                           std::to_string(rows) + "), or press Ctrl-C to quit.";
  std::string out(kColoursReset);
  out += kEraseWindow;
  out += kHome;
  int line = 1;
  int used = 0;  // characters on the current line
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    std::string_view word = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (used > 0 && used + 1 + Utf8Width(word) > columns) {
      if (++line > rows) break;
      out += kNextLine;
      used = 0;
    } else if (used > 0) {
      out += ' ';
      ++used;
    }
    word = FitWord(word, columns - used);
    out += word;
    used += Utf8Width(word);
  }
  return out;
}

}  // namespace console
