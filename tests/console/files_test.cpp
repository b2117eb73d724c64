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
  // Files of this user's own are replaced by anyone; another's only by root, who may give them.
  const uid_t me = geteuid();
  const gid_t myGroup = getegid();
  const struct Case {
    const char* name;
    bool earlier;
    mode_t mode;  // of the earlier file
    uid_t owner;
    gid_t group;
    mode_t modeAfter;
  } cases[] = {
      {"new file", false, 0, me, myGroup, 0644},
      {"private file", true, 0600, me, myGroup, 0600},
      {"wider than the umask", true, 0666, me, myGroup, 0666},
      {"another user's", true, 0640, 65534, 65534, 0640},
      {"another group's", true, 0660, me, 65534, 0660},
  };
  int givenAway = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (me != 0 && (c.owner != me || c.group != myGroup)) {
      ++givenAway;
      continue;
    }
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
  if (givenAway > 0) {
    GTEST_SKIP() << "giving a file to another user or group needs root: " << givenAway
                 << " such cases left out, the others ran";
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
// child hides /proc in a mount namespace of its own, which a user who is not root makes inside
// a user namespace of its own; each step that is refused exits with its own status.
constexpr int kNoNamespace = 97;
constexpr int kProcNotAMount = 98;
constexpr int kCannotHideProc = 99;

bool WriteWhole(const char* path, const std::string& text) {
  std::ofstream out(path);
  return static_cast<bool>(out << text << std::flush);
}

// The same ids inside the new user namespace as outside, so the files made are this user's.
bool MapOwnIds(uid_t uid, gid_t gid) {
  const std::string user = std::to_string(uid);
  const std::string group = std::to_string(gid);
  return WriteWhole("/proc/self/uid_map", user + " " + user + " 1") &&
         WriteWhole("/proc/self/setgroups", "deny") &&
         WriteWhole("/proc/self/gid_map", group + " " + group + " 1");
}

[[noreturn]] void SaveWithoutProc() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    std::_Exit(kNoNamespace);
  }
  if (uid != 0 && !MapOwnIds(uid, gid)) std::_Exit(kNoNamespace);
  // /proc alone is made private, since a chroot's / is often no mount point.
  if (mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::_Exit(kProcNotAMount);
  }
  if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0) std::_Exit(kCannotHideProc);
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
  if (WEXITSTATUS(status) == kNoNamespace) {
    GTEST_SKIP() << "no mount namespace of its own: unshare was refused (a user who is not root "
                    "needs unprivileged user namespaces, which a chroot never grants)";
  }
  if (WEXITSTATUS(status) == kProcNotAMount) GTEST_SKIP() << "/proc is not a mount point";
  if (WEXITSTATUS(status) == kCannotHideProc) {
    GTEST_SKIP() << "mounting a tmpfs over /proc was refused";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadBytes("APP.TXT"), "new");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"APP.TXT"});
}

}  // namespace
