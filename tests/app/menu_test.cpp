// The menu's keys, which count in pairs as on the PC, on a console fed through a pipe and
// timed by the console's test clock, so that the fades around the menu take no time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "console/inside.h"

namespace {

// The entry whose row shows white on green, 0 when none does.
int Highlighted() {
  for (int entry = 1; entry <= 5; ++entry) {
    const console::Cell& cell =
        console::Cells()[static_cast<std::size_t>(10 + entry - 1) * console::kColumns + 30];
    if (cell.attr == 0x2F) return entry;
  }
  return 0;
}

TEST(Menu, KeysCountInPairs) {
  struct Case {
    const char* what;
    std::string keys;  // typed ahead, all at once; the menu ends at an Esc in first place
    int highlighted;
  };
  const std::vector<Case> cases = {
      {"Esc as the very first key ends the menu", "\x1b", 1},
      {"Down moves the highlight", "\x1b[B\x1b", 2},
      {"Up from the first entry wraps to the last", "\x1b[A\x1b", 5},
      {"Down from the last wraps to the first", "\x1b[A\x1b[B\x1b", 1},
      {"after a letter a plain P moves down", "xP\x1b", 2},
      {"after a letter a plain H moves up", "xH\x1b", 5},
      {"after a letter Esc is a second key, ignored", "x\x1b\x1b", 1},
      {"after a letter an arrow is extended in second place and does nothing", "x\x1b[B\x1b", 1},
      {"a letter and Enter do not choose", "x\r\x1b", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int keys[2] = {-1, -1};
    ASSERT_EQ(pipe(keys), 0);
    FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    console::ResetDisplay();
    console::Attach(keys[0], fileno(sink));
    console::UseTestClock(true);
    ASSERT_EQ(write(keys[1], c.keys.data(), c.keys.size()), static_cast<ssize_t>(c.keys.size()));
    bool quit = false;
    app::RunMenu(quit);  // the write end stays open: the keys run out without an end of input
    EXPECT_TRUE(quit);
    EXPECT_EQ(Highlighted(), c.highlighted);
    console::UseTestClock(false);
    console::Attach(-1, -1);
    std::fclose(sink);
    close(keys[0]);
    close(keys[1]);
  }
  console::ResetDisplay();
}

}  // namespace
