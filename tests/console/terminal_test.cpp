#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace
