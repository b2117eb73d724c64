#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "console/console.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

void Plant(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(TextFile, WrittenBesideAndRenamedOverTheEarlierFile) {
  ScratchDir dir;
  Plant("NOTE.TXT", "old");
  console::TextFile file;
  console::CreateTextFile(file, "NOTE.TXT");

  // Several pieces, one of them large: they land in order, and only in the temporary file.
  const std::string big(10000, 'x');
  console::WriteTextTo(file, "first\r\n");
  console::WriteTextTo(file, big);
  console::WriteTextTo(file, "\r\n");
  EXPECT_EQ(ReadBytes("NOTE.TXT"), "old");  // untouched until the new one is complete
  // The new file has no name yet, so nothing can be left behind.
  EXPECT_EQ(dir.Names(), std::set<std::string>{"NOTE.TXT"});
  console::CloseTextFile(file);

  EXPECT_EQ(ReadBytes("NOTE.TXT"), "first\r\n" + big + "\r\n");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"NOTE.TXT"});
}

TEST(TextFile, ANewFileTakesTheUmaskAReplacedOneKeepsModeOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  const struct Case {
    const char* name;
    bool earlier;
    mode_t mode;  // of the earlier file
    uid_t owner;
    gid_t group;
    mode_t modeAfter;
  } cases[] = {
      {"new file", false, 0, 0, 0, 0644},
      {"private file", true, 0600, 0, 0, 0600},
      {"wider than the umask", true, 0666, 0, 0, 0666},
      {"another user's", true, 0640, 65534, 65534, 0640},
      {"another group's", true, 0660, 0, 65534, 0660},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.earlier) {
      Plant("APP.TXT", "old");
      ASSERT_EQ(chown("APP.TXT", c.owner, c.group), 0);
      ASSERT_EQ(chmod("APP.TXT", c.mode), 0);
    }
    const mode_t previousMask = umask(022);
    console::TextFile file;
    console::CreateTextFile(file, "APP.TXT");
    console::WriteTextTo(file, "new");
    console::CloseTextFile(file);
    umask(previousMask);

    EXPECT_EQ(ReadBytes("APP.TXT"), "new");
    struct stat st {};
    ASSERT_EQ(stat("APP.TXT", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
  }
}

TEST(TextFile, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  ScratchDir dir;
  Plant("target.txt", "keep");
  fs::create_symlink("target.txt", "LINK.TXT");
  console::TextFile file;
  console::CreateTextFile(file, "LINK.TXT");
  console::WriteTextTo(file, "new");
  console::CloseTextFile(file);

  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("LINK.TXT")));
  EXPECT_EQ(ReadBytes("LINK.TXT"), "new");
  EXPECT_EQ(ReadBytes("target.txt"), "keep");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"LINK.TXT", "target.txt"}));
}

void SaveWithSizeLimit() {
  const rlimit limit{1000, 1000};
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, SIG_IGN);  // as the program does: the write fails instead
  console::TextFile file;
  console::CreateTextFile(file, "BIG.TXT");
  console::WriteTextTo(file, std::string(10000, 'x'));
  console::CloseTextFile(file);
}

TEST(TextFileDeathTest, AWriteFailureKeepsTheEarlierFileAndLeavesNoTemporary) {
  ScratchDir dir;
  Plant("BIG.TXT", "old");
  EXPECT_EXIT(SaveWithSizeLimit(), testing::ExitedWithCode(27),
              "^Runtime error 27 at write of BIG\\.TXT\\.\n$");
  EXPECT_EQ(ReadBytes("BIG.TXT"), "old");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"BIG.TXT"});
}

void SaveWithoutRight() {
  // Root passes every permission check, so it gives up its rights first.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(99);
  console::TextFile file;
  console::CreateTextFile(file, "APP.TXT");
  console::CloseTextFile(file);
}

TEST(TextFileDeathTest, ACreateFailureIsReportedWithTheSystemsCode) {
  ScratchDir dir;
  fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EXIT(SaveWithoutRight(), testing::ExitedWithCode(13),
              "^Runtime error 13 at create of APP\\.TXT\\.\n$");
  fs::permissions(dir.path, fs::perms::owner_all);
  EXPECT_TRUE(dir.Names().empty());
}

void KilledWhileWriting() {
  console::TextFile file;
  console::CreateTextFile(file, "APP.TXT");
  console::WriteTextTo(file, std::string(10000, 'x'));
  raise(SIGKILL);
}

TEST(TextFileDeathTest, KilledBeforeTheFileIsCompleteLeavesNothingBehind) {
  ScratchDir dir;
  Plant("APP.TXT", "old");
  EXPECT_EXIT(KilledWhileWriting(), testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(ReadBytes("APP.TXT"), "old");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"APP.TXT"});
}

// Without /proc an unnamed file can never be given a name: the save takes a named one. The
// child hides /proc in a mount namespace of its own; 99 when it may not.
constexpr int kCannotHideProc = 99;

[[noreturn]] void SaveWithoutProc() {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
    std::_Exit(kCannotHideProc);
  }
  console::TextFile file;
  console::CreateTextFile(file, "APP.TXT");
  console::WriteTextTo(file, "new");
  console::CloseTextFile(file);
  std::_Exit(0);
}

TEST(TextFile, WithoutUnnamedFilesANamedTemporaryIsUsed) {
  ScratchDir dir;
  Plant("APP.TXT", "old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) SaveWithoutProc();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotHideProc) GTEST_SKIP() << "no right to hide /proc";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadBytes("APP.TXT"), "new");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"APP.TXT"});
}

}  // namespace
