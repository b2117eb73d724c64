#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "console/inside.h"
#include "forms/forms.h"
#include "palette/palette.h"
#include "support/scratch_dir.h"
#include "support/screen_text.h"

namespace {

const std::filesystem::path kGolden =
    std::filesystem::absolute(std::filesystem::path(__FILE__).parent_path() / "golden");

// Every key of a fill-in typed ahead into a pipe; the pipe stays open so that no read ever
// meets its end.
struct TypedAhead {
  int fds[2] = {-1, -1};
  int sink = -1;
  explicit TypedAhead(std::string_view keys) {
    EXPECT_EQ(pipe(fds), 0);
    sink = open("/dev/null", O_WRONLY);
    EXPECT_EQ(write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    console::ResetDisplay();
    console::Attach(fds[0], sink);
    palette::StartPalette();
  }
  ~TypedAhead() {
    close(fds[0]);
    close(fds[1]);
    close(sink);
  }
};

TEST(FillIn, SavesTheAnswersAndShowsTheClosingMessage) {
  ScratchDir dir;
  std::string keys;
  for (int k = 1; k <= 32; ++k) keys += "v" + std::to_string(k) + "\r";
  TypedAhead keyboard(keys + "y" + "x");
  forms::RunForm(3);

  EXPECT_EQ(ReadBytes("VGA.APP"), ReadBytes(kGolden / "vga_full.app"));
  EXPECT_EQ(dir.Names(), std::set<std::string>{"VGA.APP"});
  const auto& closing = forms::GetForm(3).closing;
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(TextAt(12, 11 + i, 56), closing[static_cast<std::size_t>(i)]);
  EXPECT_EQ(console::CursorColumn(), 40);
  EXPECT_EQ(console::CursorRow(), 15);
}

// In the spool each save is a new file of its own, the default's bytes, and the closing message
// says it was received, in the rows and the column the message has without a spool.
TEST(FillIn, InTheSpoolEverySaveIsANewFileAndTheMessageSaysItWasReceived) {
  ScratchDir dir;
  std::filesystem::create_directory("spool");
  forms::SetSpoolFolder("spool");
  std::string keys;
  for (int k = 1; k <= 32; ++k) keys += "v" + std::to_string(k) + "\r";
  for (int save = 0; save < 2; ++save) {
    TypedAhead keyboard(keys + "y" + "x");
    forms::RunForm(3);
  }
  forms::SetSpoolFolder("");

  EXPECT_EQ(dir.Names(), std::set<std::string>{"spool"});
  const std::set<std::string> names = Names("spool");
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) {
    EXPECT_TRUE(name.starts_with("VGA-") && name.ends_with(".APP")) << name;
    EXPECT_EQ(ReadBytes(std::filesystem::path("spool") / name),
              ReadBytes(kGolden / "vga_full.app"));
  }
  const auto& received = forms::GetForm(3).received;
  EXPECT_EQ(received[0].find("Your application has been received."), 0u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(TextAt(12, 11 + i, 56), received[static_cast<std::size_t>(i)]);
}

TEST(FillIn, AnyReplyButYSavesNothing) {
  struct Reply {
    const char* name;
    std::string_view keys;
    int pending;  // the key left for the menu, or -1
  };
  constexpr Reply kReplies[] = {
      {"n", "n", -1},
      {"Enter", "\r", -1},
      {"Down arrow", "\x1b[B", 80},
  };
  for (const Reply& reply : kReplies) {
    SCOPED_TRACE(reply.name);
    ScratchDir dir;
    TypedAhead keyboard(std::string(32, '\r') + std::string(reply.keys));
    forms::RunForm(1);

    EXPECT_TRUE(dir.Names().empty());
    EXPECT_EQ(TextAt(26, 13, 28), "Would you like to save this?");
    EXPECT_EQ(console::CursorColumn(), 54);
    EXPECT_EQ(console::CursorRow(), 13);
    if (reply.pending >= 0) {
      EXPECT_EQ(console::ReadKey(), reply.pending);
    }
  }
}

TEST(FillIn, TheLineTypedBeforeIsNeverOneOfAnEarlierFillIn) {
  ScratchDir dir;
  {
    TypedAhead keyboard(std::string(31, '\r') + "a secret\r" + "n");
    forms::RunForm(1);
  }
  // Ctrl-F on the first field brings back nothing; on the third, the second field's line.
  TypedAhead keyboard(
      "\x06\r"
      "ab\r"
      "\x06\r" +
      std::string(29, '\r') + "y" + "x");
  forms::RunForm(1);
  const std::string file = ReadBytes("ANSI.APP");
  EXPECT_EQ(file.find("secret"), std::string::npos);
  EXPECT_NE(file.find("Handle: \r\nReal Name: ab\r\nVoice Phone #: ab\r\n"), std::string::npos)
      << file;
}

}  // namespace
