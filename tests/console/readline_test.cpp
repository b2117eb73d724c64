/*
 * Types key bytes into a pipe that stands in for the keyboard and checks the line ReadLine
 * returns, and in several tests also the screen cells and the cursor. A Keyboard attaches the pipe
 * and writes from its own thread while ReadLine runs on the test's thread. It has to be built
 * after the display is set up and before ReadLine is called, and it must outlive that call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/inside.h"
#include "support/screen_text.h"

namespace {

// Feeds the console's keyboard through a pipe. A pause between pieces lets a lone Esc be
// taken as the Esc key instead of the start of a sequence.
struct Keyboard {
  int fds[2] = {-1, -1};
  int sink = -1;
  std::thread writer;
  explicit Keyboard(std::vector<std::string> pieces) {
    EXPECT_EQ(pipe(fds), 0);
    sink = open("/dev/null", O_WRONLY);
    console::Attach(fds[0], sink);
    writer = std::thread([this, pieces = std::move(pieces)] {
      for (const std::string& piece : pieces) {
        EXPECT_EQ(write(fds[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
      }
    });
  }
  ~Keyboard() {
    // The join comes first because the writer still uses fds[1] until its last piece is sent.
    writer.join();
    close(fds[0]);
    close(fds[1]);
    close(sink);
  }
};

TEST(ReadLine, EditingKeys) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    std::string line;
  };
  // The literal "\x7f" "a\r" is split because a hex escape would take the letter a as another
  // digit.
  const std::vector<Case> cases = {
      {"plain", {"Hello\r"}, "Hello"},
      {"backspace and ctrl-s", {"abcd\x7f\b\x13x\r"}, "ax"},
      {"backspace on an empty line",
       {"\x7f"
        "a\r"},
       "a"},
      {"esc erases the line", {"abc", "\x1b", "de\r"}, "de"},
      {"ctrl-a erases the line", {"abc\x01z\r"}, "z"},
      {"other control keys and extended keys are ignored", {"a\x02\t\x1b[Ab\x1bOP\r"}, "ab"},
      {"lf ends the line too", {"q\n"}, "q"},
      {"cp437 letter", {"caf\xc3\xa9\r"}, "caf\x82"},
  };
  for (const Case& c : cases) {
    console::ResetDisplay();
    Keyboard keyboard(c.keys);
    EXPECT_EQ(console::ReadLine(), c.line) << c.what;
  }
}

TEST(ReadLine, EchoesInTheCurrentColoursAndEndsOnTheNextRow) {
  console::ResetDisplay();
  console::SetForeground(15);
  console::MoveCursor(11, 4);
  Keyboard keyboard({"Tarv", "ik\x7f\r"});
  EXPECT_EQ(console::ReadLine(), "Tarvi");
  EXPECT_EQ(TextAt(11, 4, 6), "Tarvi ");
  // Cells count from zero by rows, so column 11 of row 4 is 3 * 80 + 10; 0x0F is foreground 15 on
  // black.
  EXPECT_EQ(console::Cells()[3 * 80 + 10].attr, 0x0F);
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 5);
}

TEST(ReadLine, TakesAtMost126Characters) {
  console::ResetDisplay();
  // Of the 130 x's the last four are dropped, the backspace removes the 126th and y takes its
  // place.
  Keyboard keyboard({std::string(130, 'x') + "\x7fy\r"});
  EXPECT_EQ(console::ReadLine(), std::string(125, 'x') + "y");
}

TEST(ReadLine, BackspaceAcrossAWrap) {
  console::ResetDisplay();
  console::MoveCursor(79, 3);
  // The a and b fill columns 79 and 80 and c wraps to row 4, so the second backspace has to return
  // to row 3.
  Keyboard keyboard({"abc\x7f\x7f\r"});
  EXPECT_EQ(console::ReadLine(), "a");
  EXPECT_EQ(TextAt(79, 3, 2), "a ");
  EXPECT_EQ(TextAt(1, 4, 1), " ");
}

TEST(ReadLine, RecallsTheLineTypedBefore) {
  console::ResetDisplay();
  {
    Keyboard keyboard({"Sorvanel\r"});
    EXPECT_EQ(console::ReadLine(), "Sorvanel");
  }
  {
    // Recall goes by position: S and o come back, x stands in for r, and the next recall gives v,
    // the fourth character of "Sorvanel".
    Keyboard keyboard(
        {"\x04\x04"
         "x\x04\r"});  // two recalled, one typed over, one recalled
    EXPECT_EQ(console::ReadLine(), "Soxv");
  }
  {
    Keyboard keyboard({"S\x06\r"});  // the rest of "Soxv"
    EXPECT_EQ(console::ReadLine(), "Soxv");
  }
  {
    // Six characters are already typed and the line before had four, so neither recall key adds
    // any.
    Keyboard keyboard({"Soxvan\x06\x04\r"});  // nothing further to bring back
    EXPECT_EQ(console::ReadLine(), "Soxvan");
  }
}

}  // namespace

namespace {

TEST(ReadLine, EnterOnRow25ScrollsTheScreen) {
  console::ResetDisplay();
  console::MoveCursor(1, 2);
  console::WriteText("top");
  console::MoveCursor(78, 24);
  Keyboard keyboard({"wrap\r"});  // "wra" ends row 24, "p" runs on onto row 25
  EXPECT_EQ(console::ReadLine(), "wrap");
  EXPECT_EQ(TextAt(1, 1, 3), "top") << "everything moved up one row";
  EXPECT_EQ(TextAt(78, 23, 3), "wra");
  EXPECT_EQ(TextAt(1, 24, 2), "p ");
  EXPECT_EQ(TextAt(1, 25, 2), "  ");
  // Row 25 is the last, so the text moves up and the cursor stays on that row.
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 25);
}

}  // namespace
