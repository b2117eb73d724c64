#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "console/inside.h"
#include "palette/palette.h"

namespace {

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A pseudo-terminal whose far end nobody reads; what the console sends is small enough to wait
// in its buffer.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
  }
  ~Pty() {
    close(slave);
    close(master);
  }
};

// Makes the console one that is never asked for its colours (no wait); the pty's own modes.
termios QuietConsoleModes(const Pty& pty) {
  setenv("TERM", "linux", 1);
  unsetenv("KONSOLE_VERSION");
  termios own{};
  EXPECT_EQ(tcgetattr(pty.slave, &own), 0);
  return own;
}

// Ctrl-Z suspends, as the line discipline's suspend key, unless the start makes it a key; either
// way the terminal's own suspend key is back on the way out.
TEST(Terminal, CtrlZSuspendsUnlessTheStartMakesItAKey) {
  Pty pty;
  const termios own = QuietConsoleModes(pty);
  for (const bool suspendIsKey : {false, true}) {
    SCOPED_TRACE(suspendIsKey);
    ASSERT_TRUE(console::Start(pty.slave, pty.slave, {.suspendIsKey = suspendIsKey}));
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl-C still breaks
    EXPECT_EQ(raw.c_cc[VSUSP], suspendIsKey ? _POSIX_VDISABLE : own.c_cc[VSUSP]);
    console::Restore();
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_cc[VSUSP], own.c_cc[VSUSP]);
  }
  console::Attach(-1, -1);
}

// Starting again, and attaching after a start, first hand back what the start before took: the
// terminal gets its own modes back (so a second start saves those, not the raw ones) and the wake
// pipe is closed, not left open.
TEST(Terminal, StartAndAttachHandBackWhatTheStartBeforeTook) {
  Pty pty;
  const termios own = QuietConsoleModes(pty);
  ASSERT_NE(own.c_lflag & ICANON, 0u);
  const int before = OpenDescriptors();

  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(console::Start(pty.slave, pty.slave));
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u) << "start " << start;
    EXPECT_EQ(OpenDescriptors(), before + 3)
        << "only the wake pipe and the console's own writer, start " << start;
  }

  console::Attach(-1, -1);
  EXPECT_EQ(OpenDescriptors(), before);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, own.c_lflag);
  EXPECT_EQ(after.c_iflag, own.c_iflag);
}

// What the console sent to the far end of the pseudo-terminal, until it falls quiet.
std::string Drain(int master) {
  std::string out;
  pollfd p{master, POLLIN, 0};
  char buffer[4096];
  while (poll(&p, 1, 200) > 0) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool AVirtualConsole(int /*fd*/) { return true; }
std::optional<console::ConsoleColourMap> ItsColours(int /*fd*/) {
  console::ConsoleColourMap map{};
  map.fill(0x11);
  map[45] = 0xAB;  // entry 15's red
  return map;
}
std::optional<console::ConsoleColourMap> Unreadable(int /*fd*/) { return std::nullopt; }

// A virtual console is found by asking the descriptor, not by TERM: it is never sent the
// palette query, gets its own palette sequences and its colours back on the way out. TERM=linux
// on a pseudo-terminal (ssh from a console) is neither asked nor sent them.
TEST(Terminal, LinuxConsoleFoundByItsIoctlNotByTerm) {
  unsetenv("KONSOLE_VERSION");
  unsetenv("COLORTERM");
  struct Case {
    const char* term;
    console::ConsoleProbe probe;
    console::ColourMode mode;
    std::string_view ending;  // the last bytes on the way out
  };
  const Case cases[] = {
      {"xterm",
       {AVirtualConsole, ItsColours},
       console::ColourMode::ConsolePalette,
       "\x1b]Pe111111\x1b]Pfab1111"},
      {"linux",
       {AVirtualConsole, Unreadable},
       console::ColourMode::ConsolePalette,
       "\x1b[?1049l\x1b]R"},
      {"linux", {}, console::ColourMode::Indexed256, "\x1b[?1049l"},  // the ioctl on a pty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    setenv("TERM", c.term, 1);
    console::SetConsoleProbe(c.probe);
    Pty pty;
    ASSERT_TRUE(console::Start(pty.slave, pty.slave));
    EXPECT_EQ(console::CurrentColourMode(), c.mode);
    console::Present();
    console::Restore();
    const std::string out = Drain(pty.master);
    EXPECT_EQ(out.find("\x1b]4;"), std::string::npos) << "never asked for its colours";
    const bool own = c.mode == console::ColourMode::ConsolePalette;
    // Elsewhere a bare device attributes request learns whether answers can tell a slow link.
    EXPECT_EQ(out.find("\x1b[c") != std::string::npos, !own);
    EXPECT_EQ(out.find("\x1b]P6aa5500") != std::string::npos, own);
    ASSERT_GE(out.size(), c.ending.size());
    EXPECT_EQ(out.substr(out.size() - c.ending.size()), c.ending);
  }
  console::SetConsoleProbe({});
  console::Attach(-1, -1);
}

// The far end of a pseudo-terminal that answers the console's questions as a terminal does:
// every device attributes request, and the cursor's colour and shape where it knows them. It
// keeps everything the console sent.
class AnsweringTerminal {
 public:
  AnsweringTerminal(int master, std::string colour, std::string style, std::string identity = {})
      : master_(master),
        colour_(std::move(colour)),
        style_(std::move(style)),
        identity_(std::move(identity)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~AnsweringTerminal() { Stop(); }
  // Each answer from now on comes this late, as over a slow link.
  void AnswerLate(std::chrono::milliseconds delay) { delay_ = delay; }
  // Everything sent until the console fell quiet.
  std::string Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return heard_;
  }

 private:
  void Answer(std::string_view question, std::string_view answer, std::size_t& asked) {
    for (std::size_t at = heard_.find(question, asked); at != std::string::npos;
         at = heard_.find(question, asked)) {
      asked = at + question.size();
      if (!answer.empty()) {
        std::this_thread::sleep_for(delay_);
        EXPECT_EQ(write(master_, answer.data(), answer.size()),
                  static_cast<ssize_t>(answer.size()));
      }
    }
  }
  void Run() {
    pollfd p{master_, POLLIN, 0};
    char buffer[4096];
    for (int quiet = 0; !done_ || quiet < 3;) {
      if (poll(&p, 1, 50) <= 0) {
        ++quiet;
        continue;
      }
      quiet = 0;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      heard_.append(buffer, static_cast<std::size_t>(n));
      Answer("\x1b]12;?\x07", colour_, colourAsked_);
      Answer("\x1bP$q q\x1b\\", style_, styleAsked_);
      Answer("\x1b[>c", identity_, identityAsked_);
      Answer("\x1b[c", "\x1b[?62;22c", attributesAsked_);
    }
  }
  int master_;
  std::string colour_;
  std::string style_;
  std::string identity_;                // what it says to the secondary attributes request
  std::chrono::milliseconds delay_{0};  // how late each answer comes
  std::string heard_;
  std::size_t colourAsked_ = 0;
  std::size_t styleAsked_ = 0;
  std::size_t identityAsked_ = 0;
  std::size_t attributesAsked_ = 0;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// The PC's cursor shape and colour and the program's title go out only where the terminal's
// own can be put back, which the terminal tells by what it answers: the shape it reported (set
// back by number, or by DECSCUSR 0 where that is the terminal's own setting), inside tmux the
// default shape; the colour it reported, and only then is the cursor coloured at all; the title
// only where the terminal is known to keep a stack of titles. Inside GNU screen no DCS query
// goes out at all: it would pass it raw to the terminal outside.
TEST(Terminal, CursorAndTitleChangedOnlyWhereTheyCanBePutBack) {
  constexpr std::string_view kUnderline = "\x1b[3 q";
  constexpr std::string_view kAskColour = "\x1b]12;?\x07";
  constexpr std::string_view kAskStyle = "\x1bP$q q\x1b\\";
  constexpr std::string_view kTitleParts[] = {"\x1b[22;0t", "\x1b]2;VYR Application Generator",
                                              "\x1b[23;0t"};
  const std::string reportedColour = "\x1b]12;rgb:1234/5678/9abc\x07";
  const std::string colourBack = "\x1b]12;rgb:1234/5678/9abc\x1b\\";
  const std::string reportedStyle = "\x1bP1$r2 q\x1b\\";
  struct Case {
    const char* name;
    std::vector<const char*> env;  // "NAME=value" set, "NAME" unset
    std::string colour;            // the terminal's answers, empty: none
    std::string style;
    std::string identity;        // its secondary device attributes
    bool asked;                  // the cursor's colour is asked for
    bool askedStyle;             // and its shape
    std::string_view shapeBack;  // how the shape is set back, empty: the shape is never changed
    bool titled;
  };
  const Case cases[] = {
      {"xterm",
       {"TERM=xterm"},
       reportedColour,
       reportedStyle,
       "\x1b[>41;379;0c",
       true,
       true,
       "\x1b[2 q",
       true},
      {"a terminal that tells nothing", {"TERM=xterm-256color"}, "", "", "", true, true, "", false},
      {"a terminal that tells its shape alone",
       {"TERM=xterm-256color"},
       "",
       reportedStyle,
       "",
       true,
       true,
       "\x1b[2 q",
       false},
      {"kitty, whose default shape is its own",
       {"TERM=xterm-kitty"},
       reportedColour,
       reportedStyle,
       "\x1b[>1;4000;26c\x1bP>|kitty(0.26.5)\x1b\\",
       true,
       true,
       "\x1b[0 q",
       true},
      {"rxvt-unicode",
       {"TERM=rxvt-unicode-256color"},
       reportedColour,
       "",
       "\x1b[>85;95;0c",
       true,
       true,
       "",
       false},
      {"PuTTY", {"TERM=xterm"}, "", "", "\x1b[>0;136;0c", true, true, "", false},
      {"tmux",
       {"TMUX=/tmp/tmux-0/default,1,0", "TERM=screen-256color"},
       "",
       "",
       "\x1b[>84;0;0c",
       true,
       true,
       "\x1b[0 q",
       true},
      {"GNU screen", {"STY=1.pts-0.host", "TERM=screen"}, "", "", "", true, false, "", false},
      {"GNU screen by TERM alone", {"TERM=screen-256color"}, "", "", "", true, false, "", false},
      {"the Linux console over a link, never asked",
       {"TERM=linux"},
       reportedColour,
       reportedStyle,
       "",
       false,
       false,
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"TMUX", "STY", "KONSOLE_VERSION", "COLORTERM"}) unsetenv(name);
    for (const std::string variable : c.env) {
      const std::size_t equals = variable.find('=');
      if (equals == std::string::npos) {
        unsetenv(variable.c_str());
      } else {
        setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
      }
    }
    Pty pty;
    AnsweringTerminal terminal(pty.master, c.colour, c.style, c.identity);
    ASSERT_TRUE(console::Start(pty.slave, pty.slave));
    console::Cells()[0] = console::Cell{'A', 0x0E};
    console::Present();
    console::Restore();
    const std::string out = terminal.Stop();

    EXPECT_EQ(out.find(kAskColour) != std::string::npos, c.asked);
    EXPECT_EQ(out.find(kAskStyle) != std::string::npos, c.askedStyle);
    EXPECT_EQ(out.find("\x1bP") != std::string::npos, c.askedStyle) << "no other DCS string";
    const std::size_t leave = out.rfind("\x1b[?1049l");
    ASSERT_NE(leave, std::string::npos);
    const std::size_t underline = out.find(kUnderline);
    if (c.shapeBack.empty()) {
      const std::size_t asked = out.find(kAskStyle);
      EXPECT_EQ(out.find(" q", asked == std::string::npos ? 0 : asked + kAskStyle.size()),
                std::string::npos)
          << "the shape is never changed";
    } else {
      ASSERT_NE(underline, std::string::npos);
      if (c.askedStyle) {
        EXPECT_GT(underline, out.find(kAskStyle)) << "taken once the terminal told its own";
      }
      EXPECT_GT(out.rfind(c.shapeBack, leave), underline);
    }
    const bool coloured = c.asked && !c.colour.empty();
    EXPECT_EQ(out.find("\x1b]12;rgb:ff/ff/55") != std::string::npos, coloured)
        << "the cursor takes its cell's colour";
    if (coloured) {
      EXPECT_NE(out.find(colourBack, out.rfind("\x1b]12;rgb:ff/ff/55")), std::string::npos);
    } else {
      EXPECT_EQ(out.find("\x1b]112"), std::string::npos);
    }
    for (const std::string_view part : kTitleParts) {
      EXPECT_EQ(out.find(part) != std::string::npos, c.titled) << part.substr(1);
    }
  }
  console::Attach(-1, -1);
  for (const char* name : {"TMUX", "STY", "KONSOLE_VERSION"}) unsetenv(name);
}

// A terminal that does not parse a query prints it: every query that may show as text goes out
// after the cursor is saved and wrapping is off, and the cursor comes back before its row is
// wiped, so nothing of them stays on the shell's screen. Wrapping is the terminal's again after.
TEST(Terminal, QueriesThatMayShowAsTextAreWipedAfter) {
  constexpr std::string_view kSave =
      "\x1b"
      "7";
  constexpr std::string_view kWipe =
      "\x1b"
      "8\x1b[K";
  constexpr std::string_view kNoWrap = "\x1b[?7l";
  constexpr std::string_view kWrap = "\x1b[?7h";
  setenv("TERM", "xterm-256color", 1);
  for (const char* name : {"TMUX", "STY", "KONSOLE_VERSION", "COLORTERM"}) unsetenv(name);
  Pty pty;
  AnsweringTerminal terminal(pty.master, "", "", "");
  ASSERT_TRUE(console::Start(pty.slave, pty.slave));
  console::Restore();
  const std::string out = terminal.Stop();
  const std::size_t saved = out.find(kSave);
  const std::size_t wiped = out.find(kWipe);
  ASSERT_NE(saved, std::string::npos);
  ASSERT_NE(wiped, std::string::npos);
  EXPECT_EQ(out.find(kNoWrap), saved + kSave.size());
  for (const std::string_view query :
       {"\x1b]4;0;?", "\x1b]4;15;?", "\x1b]12;?", "\x1bP$q q", "\x1b[>c", "\x1b[>q", "\x1b[6n"}) {
    const std::size_t at = out.find(query);
    ASSERT_NE(at, std::string::npos) << query.substr(1);
    EXPECT_GT(at, saved) << query.substr(1);
    EXPECT_LT(at, wiped) << query.substr(1);
  }
  EXPECT_EQ(out.find(kWrap), wiped + kWipe.size());
  console::Attach(-1, -1);
}

// A terminal that would get 256 colours and has shown that it parses DCS strings is asked
// whether it keeps a 24-bit colour: one set, read back, and the pen reset; one that answered no
// DECRQSS is never sent another.
TEST(Terminal, TwentyFourBitsAskedOnlyOfATerminalThatParsesControlStrings) {
  constexpr std::string_view kTrial = "\x1b[48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m";
  setenv("TERM", "xterm-256color", 1);
  for (const char* name : {"TMUX", "STY", "KONSOLE_VERSION", "COLORTERM"}) unsetenv(name);
  for (const bool parses : {true, false}) {
    SCOPED_TRACE(parses ? "it answered DECRQSS" : "it answered none");
    Pty pty;
    AnsweringTerminal terminal(pty.master, "", parses ? "\x1bP1$r2 q\x1b\\" : "", "");
    ASSERT_TRUE(console::Start(pty.slave, pty.slave));
    console::Restore();
    const std::string out = terminal.Stop();
    EXPECT_EQ(out.find(kTrial) != std::string::npos, parses);
  }
  console::Attach(-1, -1);
}

// Asks OutputPending until it gives `expected`, for a while: an answer written to the pty
// takes a moment to reach the other end.
bool BecomesPending(bool expected) {
  for (int i = 0; i < 200; ++i) {
    if (console::OutputPending() == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

constexpr std::string_view kAskAttributes = "\x1b[c";
constexpr std::string_view kAnswer = "\x1b[?6c";

// A pseudo-terminal counts nothing in its output queue, so the terminal's own answer tells
// when it has taken a frame: a device attributes request rides on the frame after each look
// that found nothing pending, and output is pending until the answer comes. A terminal that
// never answers is never waited for.
TEST(Terminal, OutputIsPendingUntilTheTerminalAnswersBehindTheFrame) {
  setenv("TERM", "linux", 1);  // no palette query: a bare request tells whether it answers
  unsetenv("KONSOLE_VERSION");
  unsetenv("TMUX");
  unsetenv("STY");
  Pty pty;
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "a terminal that answers" : "a terminal that never answers");
    console::ResetDisplay();
    ASSERT_TRUE(console::Start(pty.slave, pty.slave));
    EXPECT_NE(Drain(pty.master).find(kAskAttributes), std::string::npos);
    EXPECT_FALSE(console::OutputPending()) << "not known to answer: nothing is held back";
    if (answers) {
      ASSERT_EQ(write(pty.master, kAnswer.data(), kAnswer.size()),
                static_cast<ssize_t>(kAnswer.size()));
      ASSERT_TRUE(BecomesPending(false));
    }

    // Each look that finds nothing pending has the next frame watched, and only that one.
    for (const char letter : {'A', 'B'}) {
      console::Cells()[0] = console::Cell{static_cast<std::uint8_t>(letter), 0x0F};
      console::Present();
      const std::string frame = Drain(pty.master);
      ASSERT_NE(frame.find(letter), std::string::npos);
      EXPECT_EQ(frame.ends_with(kAskAttributes), answers) << "the frame is watched";
      EXPECT_EQ(console::OutputPending(), answers) << "until the answer comes";
      if (answers) {
        ASSERT_EQ(write(pty.master, kAnswer.data(), kAnswer.size()),
                  static_cast<ssize_t>(kAnswer.size()));
        EXPECT_TRUE(BecomesPending(false));
      }
    }
    console::Cells()[0] = console::Cell{'C', 0x0F};
    console::Present();
    EXPECT_EQ(Drain(pty.master).ends_with(kAskAttributes), answers);
    console::Cells()[0] = console::Cell{'D', 0x0F};
    console::Present();
    EXPECT_EQ(Drain(pty.master).find(kAskAttributes), std::string::npos)
        << "a frame after the one watched goes out without a request";
  }
  console::Attach(-1, -1);
}

// Keys typed ahead wait in order however many there are, also while nothing reads keys (a
// delay): the console reads no more than its queue can take and the rest waits in the pipe,
// an escape sequence cut at the end of a read included.
TEST(Terminal, KeysTypedAheadBeyondTheQueueArriveWholeAndInOrder) {
  // The first read takes as much as the empty queue has space for: these letters and an ESC,
  // whose sequence then waits in the pipe.
  std::string typed(510, 'a');
  std::vector<int> want(typed.size(), 'a');
  for (int i = 0; typed.size() < 20000; ++i) {
    const char letter = static_cast<char>('a' + i % 26);
    typed += "\x1b[B";
    typed += letter;
    typed += '\0';  // Ctrl-Space: two codes from one byte
    typed += "\r";
    want.insert(want.end(), {0, 80, letter, 0, 3, 13});
  }
  int fds[2] = {-1, -1};
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), static_cast<int>(typed.size()));
  ASSERT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  const int sink = open("/dev/null", O_WRONLY);
  console::Attach(fds[0], sink);
  // Then the keyboard goes on typing, so that a console that dropped keys still gets some.
  std::atomic<bool> done = false;
  std::thread more([&] {
    const std::string letters(4096, 'z');
    while (!done) {
      if (write(fds[1], letters.data(), letters.size()) < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });

  std::vector<int> got = {console::ReadKey()};
  // Busy elsewhere for longer than a lone ESC waits, then a delay in which nothing reads keys:
  // the queue fills and the rest waits in the pipe.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  console::Delay(100);
  while (got.size() < want.size()) got.push_back(console::ReadKey());
  done = true;
  more.join();
  EXPECT_EQ(got, want);

  console::Attach(-1, -1);
  for (const int fd : {fds[0], fds[1], sink}) close(fd);
}

// The way out never waits for ever: on a terminal whose buffers are full and that reads nothing,
// what the kernel holds unread is dropped and the leave sequence goes out after a cancel, which
// ends any sequence the dropped output broke off; the modes are back at once.
TEST(Terminal, TheWayOutDoesNotWaitOnATerminalThatDoesNotRead) {
  setenv("TERM", "linux", 1);  // never asked for its colours
  unsetenv("KONSOLE_VERSION");
  Pty pty;
  termios own{};
  ASSERT_EQ(tcgetattr(pty.slave, &own), 0);
  ASSERT_TRUE(console::Start(pty.slave, pty.slave));
  console::Present();  // the program's screen goes out with its first frame

  // Fill everything between the program and the terminal until not one more byte goes in.
  const int filler = open(ptsname(pty.master), O_WRONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  const std::string junk(4096, 'j');
  std::size_t filled = 0;
  for (int quiet = 0; quiet < 3;) {
    ssize_t taken = 0;
    // Small writes too: the kernel keeps a few small buffers aside that large ones cannot use.
    for (const std::size_t size :
         {std::size_t{4096}, std::size_t{256}, std::size_t{16}, std::size_t{1}}) {
      for (ssize_t n = 0; (n = write(filler, junk.data(), size)) > 0;) taken += n;
    }
    filled += static_cast<std::size_t>(taken);
    quiet = taken == 0 ? quiet + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  console::Restore();
  close(filler);

  std::string shown;
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  std::array<char, 65536> buffer{};
  for (ssize_t n = 0; (n = read(pty.master, buffer.data(), buffer.size())) > 0;) {
    shown.append(buffer.data(), static_cast<std::size_t>(n));
  }
  EXPECT_LT(shown.size(), filled) << "what the kernel held unread is dropped";
  const std::size_t cancel = shown.find('\x18');
  ASSERT_NE(cancel, std::string::npos);
  EXPECT_EQ(shown.find('j', cancel), std::string::npos);
  EXPECT_NE(shown.find("\x1b[?1049l", cancel), std::string::npos) << "the main screen back";
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, own.c_lflag);
  console::Attach(-1, -1);
}

// A window too large to keep a picture of is held like one too small, in every mode: GNU
// screen, whose margin goes out as spaces, gets the notice, not a frame of gigabytes.
TEST(Terminal, AWindowTooLargeGetsTheNotice) {
  setenv("TERM", "screen", 1);
  setenv("STY", "1.pts-0.host", 1);
  Pty pty;
  const winsize huge{65535, 65535, 0, 0};  // rows, columns
  ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &huge), 0);
  AnsweringTerminal terminal(pty.master, "", "");
  ASSERT_TRUE(console::Start(pty.slave, pty.slave));
  console::Cells()[0] = console::Cell{'A', 0x0F};
  console::Present();
  console::Restore();
  const std::string out = terminal.Stop();
  EXPECT_LT(out.size(), 4096u);
  EXPECT_NE(out.find("at most 1000"), std::string::npos) << out;
  unsetenv("STY");
  console::Attach(-1, -1);
}

// How many bytes wait on the terminal for whoever reads it next (the shell): a line not ended
// counts as waiting only outside canonical mode, which this sets.
int LeftForTheShell(int slave) {
  termios raw{};
  if (tcgetattr(slave, &raw) != 0) return -1;
  cfmakeraw(&raw);
  int waiting = -1;
  if (tcsetattr(slave, TCSANOW, &raw) != 0 || ioctl(slave, FIONREAD, &waiting) != 0) return -1;
  return waiting;
}

// The way out reads every answer the terminal still owes, even with a signal to end already
// recorded and a terminal that answers late (a slow link): none is left for the shell, which
// would take it for typed text.
TEST(Terminal, TheWayOutLeavesNoAnswerForTheShell) {
  setenv("TERM", "xterm", 1);
  for (const char* name : {"TMUX", "STY", "COLORTERM"}) unsetenv(name);
  Pty pty;
  AnsweringTerminal terminal(pty.master, "", "");
  ASSERT_TRUE(console::Start(pty.slave, pty.slave));
  console::Cells()[0] = console::Cell{'A', 0x0F};
  console::Present();
  terminal.AnswerLate(std::chrono::milliseconds(300));
  console::OutputPending();  // the next frame carries a device attributes request
  console::Cells()[1] = console::Cell{'B', 0x0F};
  console::Present();
  raise(SIGTERM);  // recorded by the console's handler, acted on at the next check
  console::Restore();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // whatever is owed has come
  EXPECT_EQ(LeftForTheShell(pty.slave), 0) << "answers left for the shell";
  terminal.Stop();
  console::Attach(-1, -1);
}

volatile bool gStopDescending = false;  // never set: the descent has no floor

// Uses up the stack a kilobyte a call.
[[gnu::noinline]] int Descend(int depth) {  // NOLINT(misc-no-recursion): overflowing is its job
  std::array<volatile char, 1024> room{};
  room[0] = static_cast<char>(depth);
  if (gStopDescending) return room[0];
  return Descend(depth + 1) + room[0];
}

// A stack overflow leaves no stack for the crash handler but its own: the terminal is still
// handed back, its screen and its modes, and the program ends by the signal.
TEST(Terminal, AStackOverflowStillRestoresTheTerminal) {
  setenv("TERM", "linux", 1);  // never asked for its colours
  unsetenv("KONSOLE_VERSION");
  Pty pty;
  termios own{};
  ASSERT_EQ(tcgetattr(pty.slave, &own), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!console::Start(pty.slave, pty.slave)) _exit(1);
    console::Present();  // the program's screen goes out with its first frame
    constexpr rlim_t kSmall = rlim_t{256} * 1024;
    const rlimit small{kSmall, kSmall};
    setrlimit(RLIMIT_STACK, &small);
    _exit(Descend(0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string out = Drain(pty.master);
  const std::size_t entered = out.find("\x1b[?1049h");
  ASSERT_NE(entered, std::string::npos);
  EXPECT_NE(out.find("\x1b[?1049l", entered), std::string::npos) << "the main screen back";
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, own.c_lflag) << "the terminal's own modes back";
}

// The whole terminal layer in this process, against a scripted terminal: start-up's questions
// answered as the script says, a picture faded out and in on the test clock (the fader asking the
// pacing at every step), a key typed ahead read, and the way out with nothing left for the shell.
TEST(Terminal, TheWholeLayerRunsInProcessAgainstAScriptedTerminal) {
  setenv("TERM", "xterm-256color", 1);
  for (const char* name : {"TMUX", "STY", "COLORTERM", "KONSOLE_VERSION"}) unsetenv(name);
  Pty pty;
  AnsweringTerminal terminal(pty.master, "\x1b]12;rgb:1234/5678/9abc\x07", "", "\x1b[>41;379;0c");
  ASSERT_EQ(write(pty.master, "y", 1), 1);  // typed ahead of everything
  ASSERT_TRUE(console::Start(pty.slave, pty.slave));
  EXPECT_EQ(console::CurrentColourMode(), console::ColourMode::Indexed256);
  console::UseTestClock(true);  // the fades without their real time
  palette::StartPalette();
  console::Cells()[0] = console::Cell{'A', 0x0E};
  console::Present();
  palette::FadeOut();
  palette::FadeIn();
  EXPECT_EQ(console::ReadKey(), 'y');
  console::UseTestClock(false);  // the way out waits for the answers owed in real time
  console::Restore();
  const std::string out = terminal.Stop();

  const std::size_t entered = out.find("\x1b[?1049h");
  const std::size_t drawn = out.find('A', entered);
  const std::size_t left = out.rfind("\x1b[?1049l");
  ASSERT_NE(entered, std::string::npos);
  ASSERT_NE(drawn, std::string::npos);
  ASSERT_NE(left, std::string::npos);
  EXPECT_LT(entered, drawn) << "the program's screen goes out with the first frame";
  EXPECT_LT(drawn, left);
  // The last step of each fade always goes: the cursor in the cell's colour tells them.
  const std::size_t black = out.find("\x1b]12;rgb:00/00/00", drawn);
  ASSERT_NE(black, std::string::npos) << "faded to black";
  const std::size_t yellow = out.find("38;5;227", black);  // in whichever form the pen takes
  ASSERT_NE(yellow, std::string::npos) << "and back to yellow";
  EXPECT_NE(out.find('A', yellow), std::string::npos);
  EXPECT_NE(out.find("\x1b]12;rgb:ff/ff/55", black), std::string::npos);
  EXPECT_NE(out.find("\x1b]12;rgb:1234/5678/9abc\x1b\\", left - 40), std::string::npos)
      << "the cursor's own colour back";
  EXPECT_EQ(LeftForTheShell(pty.slave), 0) << "answers left for the shell";
  console::Attach(-1, -1);
}

}  // namespace
