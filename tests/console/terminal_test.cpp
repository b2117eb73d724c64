#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "console/inside.h"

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

// Starting again, and attaching after a start, first hand back what the start before took: the
// terminal gets its own modes back (so a second start saves those, not the raw ones) and the wake
// pipe is closed, not left open.
TEST(Terminal, StartAndAttachHandBackWhatTheStartBeforeTook) {
  setenv("TERM", "linux", 1);  // a console that is never asked for its colours: no wait
  unsetenv("KONSOLE_VERSION");
  Pty pty;
  termios own{};
  ASSERT_EQ(tcgetattr(pty.slave, &own), 0);
  ASSERT_NE(own.c_lflag & ICANON, 0u);
  const int before = OpenDescriptors();

  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(console::Start(pty.slave, pty.slave));
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u) << "start " << start;
    EXPECT_EQ(OpenDescriptors(), before + 2) << "only the wake pipe, start " << start;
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
    EXPECT_EQ(out.find("\x1b[c"), std::string::npos);
    const bool own = c.mode == console::ColourMode::ConsolePalette;
    EXPECT_EQ(out.find("\x1b]P6aa5500") != std::string::npos, own);
    ASSERT_GE(out.size(), c.ending.size());
    EXPECT_EQ(out.substr(out.size() - c.ending.size()), c.ending);
  }
  console::SetConsoleProbe({});
  console::Attach(-1, -1);
}

TEST(Terminal, ColourModeChoice) {
  using console::ColourMode;
  struct Case {
    ColourMode announced;
    bool virtualConsole;
    bool paletteAnswered;
    ColourMode chosen;
  };
  for (const Case& c : {Case{ColourMode::TrueColour, true, false, ColourMode::ConsolePalette},
                        Case{ColourMode::Indexed256, false, true, ColourMode::PaletteRegisters},
                        Case{ColourMode::TrueColour, false, false, ColourMode::TrueColour},
                        Case{ColourMode::Indexed256, false, false, ColourMode::Indexed256}}) {
    EXPECT_EQ(console::ChooseColourMode(c.announced, c.virtualConsole, c.paletteAnswered),
              c.chosen);
  }
}

}  // namespace
