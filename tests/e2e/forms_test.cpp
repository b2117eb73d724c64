// Filling in a form through a real terminal: the answers, the save question, the file on disk,
// the closing message, and the faults of a save that cannot be done.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "harness.h"
#include "support/scratch_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// From the menu, Enter on entry 1 (ANSI artist) and Enter on each of its 32 fields: the
// question stands on row 13 with the cursor after it.
testing::AssertionResult ReachQuestion(Terminal& t) {
  if (auto reached = t.ReachMenu(); !reached) return reached;
  if (auto form = t.OpenForm(1); !form) return form;
  t.Send(std::string(32, '\r'));
  return t.WaitForSaveQuestion();
}

TEST(FormsEndToEnd, OneApplicationFromMenuToFileAndBack) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  t.Send(kDown);
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuHighlight() == 2; }));
  t.Send(kDown);
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuHighlight() == 3; }));
  t.Send(kEnter);

  // The form faded in, its title white on black on row 2, the cursor on the first field.
  ASSERT_TRUE(t.WaitForCursor(11, 4));
  ASSERT_TRUE(t.WaitFor([&] { return t.CellAt(29, 2).fg == kWhite; }));
  EXPECT_EQ(t.TextAt(27, 2, 26), "  VGA Artist Application  ");
  EXPECT_EQ(t.CellAt(29, 2).bg, kBlack);

  t.Send(NumberedAnswers("v", 32));
  ASSERT_TRUE(t.WaitForSaveQuestion());
  EXPECT_EQ(t.CellAt(26, 13).fg, kWhite);
  t.Send("y");

  const std::array<std::string_view, 4> closing = {
      "Send your application (VGA.APP) along with some examples",
      "of your VGA abilities to your nearest VYR Distro or HQ.",
      "We will contact you as soon as your membership has been",
      "decided on.",
  };
  ASSERT_TRUE(t.WaitForText(12, 14, closing[3]));
  ASSERT_TRUE(t.WaitForCursor(40, 15));
  ASSERT_TRUE(t.WaitFor([&] { return t.CellAt(12, 11).fg == kWhite; }));
  for (int i = 0; i < 4; ++i) {
    const auto line = closing[static_cast<std::size_t>(i)];
    EXPECT_EQ(t.TextAt(12, 11 + i, static_cast<int>(line.size())), line);
  }
  EXPECT_EQ(ReadBytes(t.Dir() + "/VGA.APP"), ReadBytes(kGolden / "vga_full.app"));
  EXPECT_EQ(Names(t.Dir()), std::set<std::string>{"VGA.APP"});

  t.Send(" ");
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown() && t.MenuHighlight() == 1; }));
  t.Send(kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
  t.ExpectRestored();
}

TEST(FormsEndToEnd, RepliesOtherThanYesSaveNothing) {
  const struct {
    const char* name;
    std::string_view reply;
    int cursorColumn;  // where the menu's cursor rests: after entry 1 until a first key comes
  } cases[] = {{"n", "n", 53}, {"Esc", kEsc, 53}, {"Down arrow", kDown, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t;
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(ReachQuestion(t));
    t.Send(c.reply);
    ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown() && t.MenuHighlight() == 1; }));
    ASSERT_TRUE(t.WaitForCursor(c.cursorColumn, 11));
    if (c.reply == kDown) {
      // The arrow's scan code was left over and the menu took it as a first key at once, so
      // its next arrow lands second in a pair as an extended key and does nothing; the one
      // after moves.
      t.Send(kDown);
      t.Pause(milliseconds{300});
      EXPECT_EQ(t.MenuHighlight(), 1);
      t.Send(kDown);
      EXPECT_TRUE(t.WaitFor([&] { return t.MenuHighlight() == 2; }));
    }
    EXPECT_TRUE(Names(t.Dir()).empty());
    t.Send(kEsc);
    EXPECT_EQ(t.WaitExit(), 0);
    t.ExpectRestored();
  }
}

TEST(FormsEndToEnd, ADirectoryWithoutWriteRightEndsTheProgramWithItsError) {
  Terminal t;
  Options options;
  const auto readAndSearch = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec;
  if (geteuid() == 0) {
    // Root writes anywhere: the program runs as nobody in root's folder, writable by root alone.
    fs::permissions(t.Dir(), readAndSearch | fs::perms::owner_write);
    std::tie(options.uid, options.gid) = NobodyIds();
  } else {
    // Any other user is refused a create in its own folder without the write right.
    fs::permissions(t.Dir(), readAndSearch);
  }
  options.captureStderr = true;
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(ReachQuestion(t));
  t.Send("Y");
  EXPECT_EQ(t.WaitExit(), 13);
  EXPECT_EQ(t.Stderr(), "Runtime error 13 at create of ANSI.APP.\n");
  EXPECT_TRUE(Names(t.Dir()).empty());
  t.ExpectRestored();
  // The failure came while the question stood; nothing else was drawn.
  ASSERT_TRUE(t.LeftAltScreen().has_value());
  EXPECT_EQ(t.LeftAltScreen()->TextAt(26, 13, 28), kSaveQuestion);
}

TEST(FormsEndToEnd, AFileThatCannotGrowKeepsTheEarlierOne) {
  Terminal t;
  const std::string earlier = "an earlier application\r\n";
  std::ofstream(t.Dir() + "/ANSI.APP", std::ios::binary) << earlier;
  Options options;
  options.fileSizeLimit = 100;  // less than any application file
  options.captureStderr = true;
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(ReachQuestion(t));
  t.Send("y");
  EXPECT_EQ(t.WaitExit(), 27);
  EXPECT_EQ(t.Stderr(), "Runtime error 27 at write of ANSI.APP.\n");
  EXPECT_EQ(ReadBytes(t.Dir() + "/ANSI.APP"), earlier);
  EXPECT_EQ(Names(t.Dir()), std::set<std::string>{"ANSI.APP"});
  t.ExpectRestored();
}

}  // namespace
}  // namespace e2e
