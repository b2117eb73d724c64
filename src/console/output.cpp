// The one writer: every byte for the terminal goes out here, on a descriptor that never blocks,
// so that a terminal which stops reading holds back the frames, never a signal. It renders the
// frames it is asked for, keeps what the terminal shows, and measures what the link takes when
// it fills (linkmeter.cpp), which paces the fades for a terminal that never answers.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "console/escapes.h"
#include "console/terminal.h"

namespace console {

namespace {

using namespace escapes;

Output& Own() { return gState.output; }

// The way out waits this long for a terminal to take the leave sequence, then drops what it has
// not read of the frames and waits the second time for the sequence alone.
constexpr std::int64_t kLeaveWaitMs = 250;
constexpr std::int64_t kLeaveAfterFlushMs = 150;

// Waits until the terminal takes more output. Without a deadline (-1) a recorded signal ends
// the wait too; with one, false once it has passed.
bool WaitWritable(std::int64_t deadlineNs) {
  const int wake = WakeFd();
  std::array<pollfd, 2> fds = {{{Own().link.writer, POLLOUT, 0}, {wake, POLLIN, 0}}};
  const nfds_t count = deadlineNs < 0 && wake >= 0 ? 2 : 1;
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
  pollfd fd{Own().link.writer, POLLOUT, 0};
  return poll(&fd, 1, 0) != 1 || (fd.revents & POLLOUT) != 0;
}

// Writes what the terminal takes before the deadline, signals or not. True when all went.
bool WriteWithin(std::string_view bytes, std::int64_t deadlineNs) {
  while (!bytes.empty()) {
    const ssize_t n = write(Own().link.writer, bytes.data(), bytes.size());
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
  const Link& link = Own().link;
  const int flags = link.writerShared ? fcntl(link.writer, F_GETFL) : -1;
  if (flags >= 0) fcntl(link.writer, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

void PutFlagsBack(int flags) {
  if (flags >= 0) fcntl(Own().link.writer, F_SETFL, flags);
}

}  // namespace

void HandWriter(const Link& link) { Own().link = link; }

void HandWriterDialect(const Dialect& dialect) { Own().dialect = dialect; }

bool WriterUtf8() { return Own().dialect.utf8; }

void CloseWriter() {
  Link& link = Own().link;
  if (!link.writerShared && link.writer >= 0) close(link.writer);
  link.writer = -1;
}

bool WriterAttached() { return Own().link.out >= 0; }

bool WriteAll(std::string_view bytes) {
  Output& output = Own();
  while (!bytes.empty()) {
    const ssize_t n = write(output.link.writer, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      MeterWrite(output.meter, static_cast<std::size_t>(n), NowNs());
    } else if (n < 0 && errno == EAGAIN) {
      MeterFull(output.meter, NowNs());
      WaitWritable(-1);
      if (WriterHasRoom()) MeterWoken(output.meter, NowNs());
    } else if (n == 0 || errno != EINTR) {
      RecordEnd(kHangupExit);  // the terminal is gone
      return false;
    }
    // An interrupted write comes back short or with EINTR: a signal to end drops the rest.
    if (!bytes.empty() && EndSignalled()) return false;
  }
  return true;
}

// A terminal that does not take the leave sequence in time loses the frames it has not read,
// and gets the sequence on its own.
void SendLeave(std::string_view bytes) {
  const int flags = MakeNonBlocking();
  if (!WriteWithin(bytes, NowNs() + kLeaveWaitMs * 1000000)) {
    tcflush(Own().link.out, TCOFLUSH);
    std::string again(kCancel);
    again += bytes;
    WriteWithin(again, NowNs() + kLeaveAfterFlushMs * 1000000);
  }
  PutFlagsBack(flags);
}

bool WriterBacklogged() {
  // A line whose driver counts what it holds (a serial line; a pseudo-terminal counts nothing).
  int queued = 0;
  if (ioctl(Own().link.out, TIOCOUTQ, &queued) == 0 && queued > 0) return true;
  return !WriterHasRoom();
}

const LinkMeter& WriterMeter() { return Own().meter; }

void ForgetShown(bool colours) {
  Own().shown.valid = false;
  if (colours) Own().shown.paletteSentMask = 0;
  Own().rendered = false;  // a frame rendered before assumed the screen as it was
}

std::size_t RenderNext(int columns, int rows) {
  Output& output = Own();
  const Dialect& dialect = output.dialect;
  const Window window{columns,
                      rows,
                      dialect.eraseKeepsColour,
                      dialect.cursorColour,
                      dialect.utf8,
                      dialect.redrawForColours};
  output.nextShown = output.shown;
  RenderFrame(Cells(), Colours(), CursorColumn(), CursorRow(), dialect.colours, window,
              output.nextShown, output.nextFrame);
  output.rendered = true;
  return output.nextFrame.size();
}

bool NextRendered() { return Own().rendered; }

bool CommitNext(std::string_view enter, std::string_view request) {
  Output& output = Own();
  output.rendered = false;
  output.shown = output.nextShown;  // a copy in place: no screen's worth on the stack
  std::swap(output.frame, output.nextFrame);
  // The program's screen goes out inside the first frame, never on its own before it.
  if (!enter.empty()) {
    if (output.frame.empty()) output.frame = std::string(kSyncBegin) += kSyncEnd;
    output.frame.insert(kSyncBegin.size(), enter);
  }
  if (output.frame.empty()) return false;
  output.frame += request;
  return true;
}

bool SendCommitted() {
  Own().frameOpen = true;  // until the whole frame is out, a way out must end its update
  if (!WriteAll(Own().frame)) return false;
  Own().frameOpen = false;
  return true;
}

bool FrameOpen() { return Own().frameOpen; }

}  // namespace console
