// The end-to-end terminal: the program spawned on its pseudo-terminal, its output read (at a
// slow link's rate if asked), scanned and played through the emulator, keys and answers written
// back, and the waits that read meanwhile.
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "harness.h"

namespace e2e {

namespace {

// How long the output must be quiet before what a finished program wrote is all in.
constexpr milliseconds kDrainQuiet{150};
// How often a wait looks again when nothing arrives.
constexpr milliseconds kPollStep{20};
// After a lone Esc, so that the program times it out before the next bytes come.
constexpr milliseconds kEscPause{100};
// How long the program's count of bytes written must stand still before it counts as blocked.
constexpr milliseconds kBlockedQuiet{300};
// How long a child that could not start is given to end.
constexpr milliseconds kChildFailedWait{5000};

// Every VGA colour has one of xterm's colours 16-255 within this of each channel.
constexpr int kNearest256Distance = 12;

bool SameModes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool Tells24Bit(const std::vector<std::string>& env) {
  return std::any_of(env.begin(), env.end(), [](const std::string& e) {
    return e == "COLORTERM=truecolor" || e == "COLORTERM=24bit";
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start and end

Terminal::Terminal() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vyr-e2e-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
}

Terminal::~Terminal() {
  process_.End();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

testing::AssertionResult Terminal::Start(const Options& options) {
  if (process_.Pid() > 0) return testing::AssertionFailure() << "already started";
  if (dir_.empty()) return testing::AssertionFailure() << "no temporary directory";
  if (options.argv.empty()) return testing::AssertionFailure() << "nothing to run";
  options_ = options;
  std::vector<std::string> env = Environment(dir_, options.env);
  colourTolerance_ = Tells24Bit(env) ? 0 : kNearest256Distance;
  // The emulator is ready before the first byte can come.
  vt_.Open(options.columns, options.rows, options.utf8);
  for (int i = 0; i < 16; ++i) initialPalette_[static_cast<std::size_t>(i)] = PaletteColour(i);
  startedAt_ = Clock::now();
  link_.Start(options.readBytesPerSecond, startedAt_);
  bool childFailed = false;
  testing::AssertionResult started = process_.Start(options, dir_, std::move(env), childFailed);
  if (childFailed) WaitExit(kChildFailedWait);
  return started;
}

void Terminal::Resize(int columns, int rows) {
  if (process_.Master() < 0) return;
  vt_.Resize(columns, rows);
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(process_.Master(), TIOCSWINSZ, &size);
}

void Terminal::Hangup() {
  replies_.clear();
  toProgram_.clear();
  process_.Hangup();
}

// ---------------------------------------------------------------------------------------------
// Output in, answers and keys out

void Terminal::Pump(milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (PumpOnce(deadline)) {
  }
}

// What to wait for: output from the terminal when it is taken, space for what waits to be
// written, standard error while it is open.
nfds_t Terminal::PollSet(bool takeOutput, std::array<struct pollfd, 2>& fds) const {
  nfds_t count = 0;
  const auto masterEvents =
      static_cast<short>((takeOutput ? POLLIN : 0) | (replies_.empty() ? 0 : POLLOUT));
  if (process_.Master() >= 0 && masterEvents != 0)
    fds[count++] = {process_.Master(), masterEvents, 0};
  if (process_.StderrPipe() >= 0) fds[count++] = {process_.StderrPipe(), POLLIN, 0};
  return count;
}

// One poll of the terminal and standard error: false once the pump is done (the time is up,
// nothing more is waiting, or the terminal is gone).
bool Terminal::PumpOnce(Clock::time_point& deadline) {
  if (Arrive()) deadline = Clock::now();  // take only what is already waiting, as below
  FlushReplies();
  const int master = process_.Master();
  const std::size_t allowance = link_.Allowance(Clock::now());
  const bool takeOutput = reading_ && allowance > 0;
  std::array<struct pollfd, 2> fds{};
  const nfds_t count = PollSet(takeOutput, fds);
  // Something on the link arrives before the deadline: the wait ends for it.
  const Clock::time_point until = NextArrival(deadline);
  long long left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
  if (reading_ && allowance == 0) left = std::min<long long>(left, 1);  // the link lets more by
  const int wait = static_cast<int>(std::max<long long>(left, 0));
  const bool arrivalDue = until < deadline;
  if (count == 0) {
    poll(nullptr, 0, wait);
    return arrivalDue;
  }
  const int ready = poll(fds.data(), count, wait);
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return arrivalDue && Clock::now() < deadline;
  bool gotSome = false;
  bool writable = false;
  for (nfds_t i = 0; i < count; ++i) {
    writable = writable || (fds[i].revents & POLLOUT) != 0;
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const bool fromProgram = fds[i].fd == master;
    if (fromProgram && !takeOutput) continue;
    const ReadResult result =
        ReadFrom(fds[i].fd, fromProgram ? allowance : std::numeric_limits<std::size_t>::max());
    if (result == ReadResult::kEnded && fromProgram) return false;  // the terminal gives nothing
    gotSome = gotSome || result == ReadResult::kGot;
  }
  // Once something came, take only what is already waiting.
  if (gotSome) deadline = Clock::now();
  return gotSome || writable;
}

// One read from the terminal (at most `most` bytes) or from standard error.
Terminal::ReadResult Terminal::ReadFrom(int fd, std::size_t most) {
  std::array<char, 65536> buffer;
  const ssize_t n = read(fd, buffer.data(), std::min(most, buffer.size()));
  if (n > 0) {
    if (fd == process_.Master()) {
      link_.Took(static_cast<std::size_t>(n));
      if (options_.latencyMs > 0) {
        toTerminal_.push_back(Chunk{Clock::now() + milliseconds(options_.latencyMs),
                                    std::string(buffer.data(), static_cast<std::size_t>(n))});
      } else {
        Feed(buffer.data(), static_cast<std::size_t>(n));
      }
    } else {
      stderr_.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return ReadResult::kGot;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return ReadResult::kNothing;
  // The program closed standard error: nothing more will come.
  if (fd == process_.StderrPipe()) process_.CloseStderr();
  return ReadResult::kEnded;
}

void Terminal::Pause(milliseconds interval) {
  const Clock::time_point deadline = Clock::now() + interval;
  for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
    Pump(std::chrono::duration_cast<milliseconds>(deadline - now));
  }
}

void Terminal::Send(std::string_view bytes) {
  if (process_.Master() < 0) return;
  ToProgram(bytes);
  while ((!replies_.empty() || !toProgram_.empty()) && process_.Master() >= 0) {
    FlushReplies();
    if (!replies_.empty() || !toProgram_.empty()) Pump(kPollStep);
  }
  if (!bytes.empty() && bytes.back() == '\x1b') Pause(kEscPause);
}

void Terminal::StopReading() { reading_ = false; }

void Terminal::ResumeReading() { reading_ = true; }

void Terminal::ToProgram(std::string_view bytes) {
  if (options_.latencyMs > 0) {
    toProgram_.push_back(
        Chunk{Clock::now() + milliseconds(options_.latencyMs), std::string(bytes)});
  } else {
    replies_.append(bytes);
  }
}

bool Terminal::Arrive() {
  const Clock::time_point now = Clock::now();
  for (; !toProgram_.empty() && toProgram_.front().at <= now; toProgram_.pop_front()) {
    replies_ += toProgram_.front().bytes;
  }
  bool fed = false;
  while (!toTerminal_.empty() && toTerminal_.front().at <= now) {
    const Chunk chunk = std::move(toTerminal_.front());
    toTerminal_.pop_front();
    Feed(chunk.bytes.data(), chunk.bytes.size());
    fed = true;
  }
  return fed;
}

Clock::time_point Terminal::NextArrival(Clock::time_point deadline) const {
  if (!toProgram_.empty()) deadline = std::min(deadline, toProgram_.front().at);
  if (!toTerminal_.empty()) deadline = std::min(deadline, toTerminal_.front().at);
  return deadline;
}

void Terminal::FlushReplies() {
  while (!replies_.empty() && process_.Master() >= 0) {
    const ssize_t n = write(process_.Master(), replies_.data(), replies_.size());
    if (n > 0) {
      replies_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN) replies_.clear();  // the terminal is gone
      return;
    }
  }
}

void Terminal::Feed(const char* bytes, std::size_t length) {
  log_.push_back(Chunk{Clock::now(), std::string(bytes, length)});
  counters_.bytes += length;
  const std::size_t from = pending_.size();
  pending_.append(bytes, length);
  scanner_.Scan(pending_, from, [this](const Sequence& sequence) { Answer(sequence); });
  const std::size_t boundary = scanner_.Boundary();
  FeedVterm(boundary);
  pending_.erase(0, boundary);
  fed_ -= boundary;
  scanner_.DropToBoundary();
  FlushReplies();
}

void Terminal::FeedVterm(std::size_t end) {
  if (end <= fed_) return;
  vt_.Write(std::string_view(pending_).substr(fed_, end - fed_));
  fed_ = end;
}

std::string Terminal::Output() const {
  std::string all;
  all.reserve(counters_.bytes);
  for (const Chunk& chunk : log_) all += chunk.bytes;
  return all;
}

// ---------------------------------------------------------------------------------------------
// Waiting

testing::AssertionResult Terminal::Failure(std::string_view what) const {
  testing::AssertionResult result = testing::AssertionFailure();
  result << what << "\ncursor at column " << CursorColumn() << ", row " << CursorRow()
         << (CursorVisible() ? "" : " (hidden)") << (AltScreen() ? ", alternate screen" : "")
         << "\n";
  if (vt_.IsOpen()) result << Capture().Dump();
  if (process_.ExitStatus()) result << "the program ended with " << *process_.ExitStatus() << "\n";
  if (!stderr_.empty()) result << "standard error: " << stderr_ << "\n";
  return result;
}

testing::AssertionResult Terminal::WaitFor(const std::function<bool()>& condition,
                                           milliseconds timeout) {
  if (!vt_.IsOpen()) return testing::AssertionFailure() << "not started";
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    Pump();
    if (condition()) return testing::AssertionSuccess();
    if (!Running()) {
      // What it wrote last may still be on its way.
      Pause(kDrainQuiet + milliseconds(options_.latencyMs));
      if (condition()) return testing::AssertionSuccess();
      return Failure("the program ended before the screen showed what was awaited");
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Failure("timed out waiting for the screen");
    Pump(std::min(kPollStep, std::chrono::duration_cast<milliseconds>(deadline - now)));
  }
}

testing::AssertionResult Terminal::WaitForText(int column, int row, std::string_view text,
                                               milliseconds timeout) {
  // Count the characters of the UTF-8 text so that the comparison takes as many cells.
  int cells = 0;
  for (const char c : text) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  testing::AssertionResult result =
      WaitFor([&] { return TextAt(column, row, cells) == text; }, timeout);
  if (!result) {
    return testing::AssertionFailure()
           << "\"" << text << "\" at column " << column << ", row " << row << " (found \""
           << TextAt(column, row, cells) << "\"): " << result.message();
  }
  return result;
}

testing::AssertionResult Terminal::WaitForCursor(int column, int row, milliseconds timeout) {
  testing::AssertionResult result =
      WaitFor([&] { return CursorColumn() == column && CursorRow() == row; }, timeout);
  if (!result) {
    return testing::AssertionFailure()
           << "the cursor at column " << column << ", row " << row << ": " << result.message();
  }
  return result;
}

testing::AssertionResult Terminal::WaitQuiet(milliseconds quiet, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::size_t seen = counters_.bytes;
  Clock::time_point since = Clock::now();
  while (Clock::now() - since < quiet) {
    if (Clock::now() >= deadline) return Failure("timed out waiting for the output to rest");
    Pump(kPollStep);
    if (counters_.bytes != seen) {
      seen = counters_.bytes;
      since = Clock::now();
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult Terminal::WaitOutputBlocked(milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  long long last = -1;
  Clock::time_point since = Clock::now();
  for (;;) {
    if (!Running()) return Failure("the program ended instead of waiting for the terminal");
    int queued = 0;
    if (process_.Master() < 0 || ioctl(process_.Master(), FIONREAD, &queued) != 0) queued = 0;
    const long long written = process_.BytesWritten();
    const Clock::time_point now = Clock::now();
    if (written < 0 || written != last || queued == 0) {
      last = written;
      since = now;
    } else if (now - since >= kBlockedQuiet) {
      return testing::AssertionSuccess();
    }
    if (now >= deadline) return Failure("timed out waiting for the output to fill the terminal");
    Pump(kPollStep);
  }
}

int Terminal::WaitExit(milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (Running()) {
    if (Clock::now() >= deadline) return -1;
    Pump(kPollStep);
  }
  // The last output can reach the terminal a moment after the program ended (or something it
  // left behind may still write: not past the time-out).
  std::size_t seen = 0;
  do {
    seen = counters_.bytes + stderr_.size();
    Pause(kDrainQuiet);
  } while ((seen != counters_.bytes + stderr_.size() || InFlight()) && Clock::now() < deadline);
  return process_.ExitStatus().value_or(-1);
}

void Terminal::ExpectRestored() {
  if (!vt_.IsOpen()) {
    ADD_FAILURE() << "the terminal was never started";
    return;
  }
  EXPECT_FALSE(Running()) << "the terminal is checked once the program has ended";
  if (process_.Master() >= 0) {
    struct termios now {};
    ASSERT_EQ(tcgetattr(process_.Master(), &now), 0) << std::strerror(errno);
    const struct termios& was = process_.InitialModes();
    EXPECT_TRUE(SameModes(now, was))
        << "terminal modes not restored: lflag " << std::hex << now.c_lflag << " (was "
        << was.c_lflag << "), iflag " << now.c_iflag << " (was " << was.c_iflag << "), oflag "
        << now.c_oflag << " (was " << was.c_oflag << ")";
  }
  EXPECT_FALSE(AltScreen()) << "the alternate screen was not left";
  EXPECT_TRUE(CursorVisible()) << "the cursor was left hidden";
  EXPECT_TRUE(autowrap_) << "autowrap was left off";
  EXPECT_FALSE(synchronized_) << "a synchronized update was left open";
  EXPECT_TRUE(vt_.PenReset()) << "the pen was not reset";
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(PaletteColour(i), initialPalette_[static_cast<std::size_t>(i)])
        << "palette entry " << i << " not set back";
  }
}

}  // namespace e2e
