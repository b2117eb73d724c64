// Saving where the file system has a say: a user without root's rights, folders and earlier
// files of every kind of permission. The file system decides what may be written, and what is
// reported is what happened.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <tuple>

#include "harness.h"
#include "support/scratch_dir.h"
#include "support/xattrs.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLastClosingLine = "decided on.";
const std::string kEarlier = "an earlier application\r\n";

// From the menu to the VGA form's question with the answers of the golden file typed in.
testing::AssertionResult FillInVgaForm(Terminal& t) {
  if (auto reached = t.ReachMenu(); !reached) return reached;
  if (auto form = t.OpenForm(3); !form) return form;
  t.Send(NumberedAnswers("v", 32));
  return t.WaitForSaveQuestion();
}

struct Case {
  const char* name;
  mode_t folderMode;
  bool folderOwnedByUser;  // else root's
  mode_t earlierMode;      // the earlier VGA.APP, the user's own
  int exitCode;            // 0: saved, the closing message shown
  std::string_view error;  // standard error when it fails
  mode_t modeAfter;
  bool sameFile;  // written in place: the earlier file itself, emptied and written
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// "drop-box folder" -> "DropBoxFolder"
std::string TestName(std::string_view words) {
  std::string name;
  bool start = true;
  for (const char ch : words) {
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
      start = true;
    } else {
      name += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
      start = false;
    }
  }
  return name;
}

class SavingEndToEnd : public testing::TestWithParam<Case> {};

// From the closing message back to the menu and out, as after any good save.
void LeaveFromTheClosingMessage(Terminal& t) {
  t.Send(" ");
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown(); }));
  t.Send(kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(t.Stderr(), "");
}

// Folder modes are what the test sets them to until it ends, also when it fails: the folder is
// made readable and writable again before it is looked into and removed.
struct FolderMode {
  std::string dir;
  ~FolderMode() { chmod(dir.c_str(), 0755); }
};

// One save by a user without root's rights, from an earlier VGA.APP of that user's own: as root
// the user nobody, in a folder of root's where the case says so; otherwise the user running the
// tests, whose own folder's mode then says the same.
TEST_P(SavingEndToEnd, TheFileSystemDecidesAndTheReportIsTrue) {
  const Case& c = GetParam();
  const bool asRoot = geteuid() == 0;
  const auto [user, group] =
      asRoot ? NobodyIds()
             : std::pair<int, int>{static_cast<int>(geteuid()), static_cast<int>(getegid())};
  Terminal t;
  const std::string file = t.Dir() + "/VGA.APP";
  std::ofstream(file, std::ios::binary) << kEarlier;
  if (asRoot) {
    ASSERT_EQ(chown(file.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(group)), 0);
    if (c.folderOwnedByUser) {
      ASSERT_EQ(chown(t.Dir().c_str(), static_cast<uid_t>(user), static_cast<gid_t>(group)), 0);
    }
  }
  ASSERT_EQ(chmod(file.c_str(), c.earlierMode), 0);
  const FolderMode restore{t.Dir()};
  ASSERT_EQ(chmod(t.Dir().c_str(), c.folderMode), 0);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);

  Options options;
  if (asRoot) {
    options.uid = user;
    options.gid = group;
  }
  options.captureStderr = true;
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(FillInVgaForm(t));
  t.Send("y");
  if (c.exitCode == 0) {
    ASSERT_TRUE(t.WaitForText(12, 14, kLastClosingLine));
    EXPECT_EQ(ReadBytes(file), ReadBytes(kGolden / "vga_full.app"));
  } else {
    EXPECT_EQ(t.WaitExit(), c.exitCode);
    EXPECT_EQ(t.Stderr(), c.error);
    EXPECT_EQ(ReadBytes(file), kEarlier);
  }
  ASSERT_EQ(chmod(t.Dir().c_str(), 0755), 0);  // to look into it
  EXPECT_EQ(Names(t.Dir()), std::set<std::string>{"VGA.APP"});
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, c.modeAfter);
  EXPECT_EQ(after.st_uid, static_cast<uid_t>(user));
  EXPECT_EQ(after.st_ino == before.st_ino, c.sameFile);

  if (c.exitCode == 0) LeaveFromTheClosingMessage(t);
  t.ExpectRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SavingEndToEnd,
    testing::Values(
        // Write and search but no read right: the folder cannot be flushed, and that is no
        // failure once the new file has its name.
        Case{"drop-box folder", 0333, false, 0644, 0, "", 0644, false},
        // No new name can be made here: the earlier file is the only way left.
        Case{"writable file in a folder without write right", 0555, false, 0644, 0, "", 0644, true},
        Case{"write-protected file", 0755, true, 0444, 13,
             "Runtime error 13 at create of VGA.APP.\n", 0444, true},
        Case{"private file", 0755, true, 0600, 0, "", 0600, false}),
    [](const testing::TestParamInfo<Case>& param) { return TestName(param.param.name); });

// The save answered and the closing message shown; then back to the menu and out.
void SaveAndLeave(Terminal& t) {
  t.Send("y");
  ASSERT_TRUE(t.WaitForText(12, 14, kLastClosingLine));
  LeaveFromTheClosingMessage(t);
  t.ExpectRestored();
}

// Earlier files that must keep what they are: the new application reaches them in place or
// in a replacement that carries everything over.
TEST(Saving, AnEarlierFileKeepsItsLinksAclAttributesAndOwner) {
  const struct EarlierCase {
    const char* name;
    bool asNobody;  // the earlier file is root's, the save nobody's (needs root)
    std::function<bool(const std::string& file, const std::string& dir)> setUp;
    std::function<void(const std::string& file, const std::string& dir)> check;
  } cases[] = {
      {"a second hard link, an outbox", false,
       [](const std::string& file, const std::string& dir) {
         return link(file.c_str(), (dir + "/OUTBOX.APP").c_str()) == 0;
       },
       [](const std::string& file, const std::string& dir) {
         EXPECT_EQ(ReadBytes(dir + "/OUTBOX.APP"), ReadBytes(file));
       }},
      {"an ACL and an attribute", false,
       [](const std::string& file, const std::string&) {
         return chmod(file.c_str(), 0640) == 0 &&
                SetXattr(file, kAccessAcl, UserMayWriteAcl(65534)) &&
                SetXattr(file, "user.vyr.sent", "no");
       },
       [](const std::string& file, const std::string&) {
         EXPECT_EQ(Xattr(file, kAccessAcl), UserMayWriteAcl(65534));
         EXPECT_EQ(Xattr(file, "user.vyr.sent"), "no");
         struct stat st {};
         ASSERT_EQ(stat(file.c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0660U);
       }},
      {"another user's file in a sticky folder", true,
       [](const std::string& file, const std::string& dir) {
         return chmod(dir.c_str(), 01777) == 0 && chmod(file.c_str(), 0666) == 0;
       },
       [](const std::string& file, const std::string&) {
         struct stat st {};
         ASSERT_EQ(stat(file.c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, 0U);
         EXPECT_EQ(st.st_mode & 07777, 0666U);
       }},
  };
  for (const EarlierCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asNobody && geteuid() != 0) {
      std::cout << "skipped: " << c.name << ": giving the file to another user needs root\n";
      continue;
    }
    Terminal t;
    const std::string file = t.Dir() + "/VGA.APP";
    std::ofstream(file, std::ios::binary) << kEarlier;
    const FolderMode restore{t.Dir()};
    if (!c.setUp(file, t.Dir())) {
      std::cout << "skipped: " << c.name << ": " << strerror(errno) << "\n";
      continue;
    }
    Options options;
    if (c.asNobody) std::tie(options.uid, options.gid) = NobodyIds();
    options.captureStderr = true;
    ASSERT_TRUE(t.Start(options));
    ASSERT_TRUE(FillInVgaForm(t));
    SaveAndLeave(t);
    EXPECT_EQ(ReadBytes(file), ReadBytes(kGolden / "vga_full.app"));
    c.check(file, t.Dir());
  }
}

TEST(Saving, TheCurrentFolderRemovedWhileTheFormIsOpenEndsWithItsOwnError) {
  Terminal t;
  Options options;
  options.captureStderr = true;
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(FillInVgaForm(t));
  fs::remove_all(t.Dir());
  t.Send("y");
  EXPECT_EQ(t.WaitExit(), ENOENT);
  EXPECT_EQ(t.Stderr(), "Runtime error 2 at create of VGA.APP.\n");
  t.ExpectRestored();
  fs::create_directory(t.Dir());  // for the terminal to remove
}

// The descriptors a save needs are taken at start: too few show there, before the terminal
// is touched; just enough for them and the program saves as ever.
TEST(Saving, TooFewDescriptorsShowAtStart) {
  // Descriptors 0-2 are the terminal's; a save needs three more, the terminal's own up to three.
  for (const int limit : {4, 5, 6, 9}) {
    SCOPED_TRACE(limit);
    const bool enough = limit >= 6;
    Terminal t;
    Options options;
    options.argv = {"/usr/bin/prlimit", "--nofile=" + std::to_string(limit), VYRAPP_PATH};
    // The leak checker needs a descriptor of its own at exit, which these limits leave none.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.env = {std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") +
                   ":detect_leaks=0"};
    options.captureStderr = true;
    ASSERT_TRUE(t.Start(options));
    if (enough) {
      ASSERT_TRUE(FillInVgaForm(t));
      SaveAndLeave(t);
      EXPECT_EQ(ReadBytes(t.Dir() + "/VGA.APP"), ReadBytes(kGolden / "vga_full.app"));
    } else {
      EXPECT_EQ(t.WaitExit(), EMFILE);
      EXPECT_EQ(t.Stderr(), "Runtime error 24 at start.\n");
      EXPECT_EQ(t.Count().bytes, 0U) << "nothing reaches the terminal";
      t.ExpectRestored();
    }
  }
}

// The golden file's answers from the second on, and the golden file with `handle` for the first.
std::string AnswersAfterTheFirst() {
  const std::string answers = NumberedAnswers("v", 32);
  return answers.substr(answers.find('\r') + 1);
}

std::string GoldenVgaWithHandle(const std::string& handle) {
  std::string golden = ReadBytes(kGolden / "vga_full.app");
  const std::string first = "Handle: v1\r\n";
  return golden.replace(golden.find(first), first.size(), "Handle: " + handle + "\r\n");
}

// A terminal that decodes no UTF-8 (its cursor moved two cells for a character of two bytes)
// sends what is typed as Latin-1: "café über" is saved in code page 437, é as 0x82 and ü as
// 0x81, as a PC would have it.
TEST(Saving, LatinOneTypedInATerminalThatDecodesNoUtf8IsSavedInCodePage437) {
  Terminal t;
  Options options;
  options.utf8 = false;
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(t.ReachMenu());
  ASSERT_TRUE(t.OpenForm(3));
  t.Send(std::string("caf\xe9 \xfc") + "ber\r" + AnswersAfterTheFirst());
  ASSERT_TRUE(t.WaitForSaveQuestion());
  SaveAndLeave(t);
  EXPECT_EQ(ReadBytes(t.Dir() + "/VGA.APP"), GoldenVgaWithHandle("caf\x82 \x81"
                                                                 "ber"));
}

// A paste that opens a clipboard string and never ends it, a megabyte long: past the longest
// answer a terminal gives it is typed text like any other (the field takes its first 126
// characters), and the answers after it go to their fields.
TEST(Saving, APasteInAnUnendedControlStringLeavesTheAnswersAfterIt) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  ASSERT_TRUE(t.OpenForm(3));
  t.Send("\x1b]52;c;" + std::string(1 << 20, 'Q') + "\r" + AnswersAfterTheFirst());
  ASSERT_TRUE(t.WaitForSaveQuestion());
  SaveAndLeave(t);
  EXPECT_EQ(ReadBytes(t.Dir() + "/VGA.APP"), GoldenVgaWithHandle(std::string(126, 'Q')));
}

}  // namespace
}  // namespace e2e
