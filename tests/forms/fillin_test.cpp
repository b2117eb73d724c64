#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "console/inside.h"
#include "forms/forms.h"
#include "palette/palette.h"
#include "scratch_dir.h"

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

std::string ScreenText(int column, int row, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i)
    text += static_cast<char>(
        console::Cells()[static_cast<std::size_t>((row - 1) * 80 + column - 1) + i].ch);
  return text;
}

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
    EXPECT_EQ(ScreenText(12, 11 + i, 56), closing[static_cast<std::size_t>(i)]);
  EXPECT_EQ(console::CursorColumn(), 40);
  EXPECT_EQ(console::CursorRow(), 15);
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
    EXPECT_EQ(ScreenText(26, 13, 28), "Would you like to save this?");
    EXPECT_EQ(console::CursorColumn(), 54);
    EXPECT_EQ(console::CursorRow(), 13);
    if (reply.pending >= 0) {
      EXPECT_EQ(console::ReadKey(), reply.pending);
    }
  }
}

}  // namespace
