#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../forms/scratch_dir.h"
#include "console/console.h"

namespace {

namespace fs = std::filesystem;

void Plant(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(TextFile, WrittenBesideAndRenamedOverTheEarlierFile) {
  ScratchDir dir;
  Plant("NOTE.TXT", "old");
  const mode_t previousMask = umask(022);
  console::TextFile file;
  console::CreateTextFile(file, "NOTE.TXT");
  umask(previousMask);

  EXPECT_EQ(file.tempName.rfind(".NOTE.TXT.", 0), 0u) << file.tempName;
  struct stat st {};
  ASSERT_EQ(stat(file.tempName.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Several pieces, one of them large: they land in order, and only in the temporary file.
  const std::string big(10000, 'x');
  console::WriteTextTo(file, "first\r\n");
  console::WriteTextTo(file, big);
  console::WriteTextTo(file, "\r\n");
  EXPECT_EQ(ReadBytes("NOTE.TXT"), "old");  // untouched until the new one is complete
  console::CloseTextFile(file);

  EXPECT_EQ(ReadBytes("NOTE.TXT"), "first\r\n" + big + "\r\n");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"NOTE.TXT"});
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

}  // namespace
