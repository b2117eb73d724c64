#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "support/scratch_dir.h"
#include "support/xattrs.h"

namespace {

namespace fs = std::filesystem;

void Plant(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// The user nobody, for what root's rights would pass.
constexpr uid_t kNobody = 65534;
// A child's status when it could not set up what it tests.
constexpr int kCannotSetUp = 99;

// Root passes every permission check, so a child gives up its rights first.
void BecomeAUser() {
  if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) std::_Exit(kCannotSetUp);
}

// Runs `run` in a child process: its exit status, or -1 when it did not exit.
int InChild(const std::function<void()>& run) {
  const pid_t child = fork();
  if (child == 0) {
    run();
    std::_Exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes fallocate fail as on a file system that cannot reserve room (below).
void WithoutReservingRoom();
// A hidden name, as a temporary file's (below).
bool Hidden(const std::string& name);

// Runs `run` in `count` children at the same moment, each after its own `prepare`: true when
// every one of them exited with 0.
bool AllAtOnce(std::size_t count, const std::function<void(std::size_t)>& prepare,
               const std::function<void(std::size_t)>& run) {
  std::array<int, 2> start{};
  if (pipe(start.data()) != 0) return false;
  std::vector<pid_t> children;
  for (std::size_t i = 0; i < count; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      close(start[1]);
      prepare(i);
      char go = 0;
      (void)read(start[0], &go, 1);  // all at once, when the pipe closes
      run(i);
      std::_Exit(0);
    }
    children.push_back(child);
  }
  close(start[0]);
  close(start[1]);
  bool allDone = true;
  for (const pid_t child : children) {
    int status = 0;
    allDone = waitpid(child, &status, 0) == child && WIFEXITED(status) &&
              WEXITSTATUS(status) == 0 && allDone;
  }
  return allDone;
}

// ---------------------------------------------------------------------------------------------
// Replacing a file.

TEST(SaveTextFile, WrittenBesideAndRenamedOverTheEarlierFile) {
  ScratchDir dir;
  Plant("NOTE.TXT", "old");
  struct stat before {};
  ASSERT_EQ(stat("NOTE.TXT", &before), 0);
  const std::string text = "first\r\n" + std::string(10000, 'x') + "\r\n";
  console::SaveTextFile("NOTE.TXT", text);

  EXPECT_EQ(ReadBytes("NOTE.TXT"), text);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"NOTE.TXT"});
  struct stat after {};
  ASSERT_EQ(stat("NOTE.TXT", &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file, complete before it took the name
}

TEST(SaveTextFile, ANewFileTakesTheUmaskAReplacedOneKeepsModeOwnerAndGroup) {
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
      {"another user's", true, 0640, kNobody, kNobody, 0640},
      {"another group's", true, 0660, me, kNobody, 0660},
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
    console::SaveTextFile("APP.TXT", "new");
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

TEST(SaveTextFile, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  ScratchDir dir;
  Plant("target.txt", "keep");
  fs::create_symlink("target.txt", "LINK.TXT");
  console::SaveTextFile("LINK.TXT", "new");

  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("LINK.TXT")));
  EXPECT_EQ(ReadBytes("LINK.TXT"), "new");
  EXPECT_EQ(ReadBytes("target.txt"), "keep");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"LINK.TXT", "target.txt"}));
}

TEST(SaveTextFile, AFileWithOtherLinksIsWrittenInPlaceSoEveryNameSeesTheNewText) {
  ScratchDir dir;
  const struct Case {
    const char* name;
    std::string earlier;
    std::string text;
  } cases[] = {
      {"longer", "old", "a longer new text\r\n"},
      {"shorter", "a longer earlier text\r\n", "new"},
      {"as long", "old", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plant("APP.TXT", c.earlier);
    fs::create_hard_link("APP.TXT", "OUTBOX.TXT");
    console::SaveTextFile("APP.TXT", c.text);
    EXPECT_EQ(ReadBytes("APP.TXT"), c.text);
    EXPECT_EQ(ReadBytes("OUTBOX.TXT"), c.text);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"APP.TXT", "OUTBOX.TXT"}));
    fs::remove("APP.TXT");
    fs::remove("OUTBOX.TXT");
  }
}

// Sessions saving in place at the same moment, the file writable where the folder takes no new
// file, or with a second name: each save is written whole, one after the other, so the file is
// always one applicant's text and never a mix, a cut or a hole. Every other round the file
// system cannot reserve room, so that the longer texts go beyond the old end first.
TEST(SaveTextFile, SavesInPlaceAtTheSameMomentEachLeaveOneWholeText) {
  constexpr int kRounds = 100;
  constexpr std::size_t kSavers = 3;
  std::array<std::string, kSavers> texts;
  const std::array<int, kSavers> lines = {40, 160, 400};
  for (std::size_t i = 0; i < kSavers; ++i) {
    for (int line = 0; line < lines[i]; ++line) {
      texts[i] += "applicant " + std::to_string(i) + ", line " + std::to_string(line) + "\r\n";
    }
  }
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a second name" : "a folder without write right");
    ScratchDir dir;
    Plant("APP.TXT", texts[1]);
    if (linked) {
      fs::create_hard_link("APP.TXT", "OUTBOX.TXT");
    } else if (geteuid() == 0) {
      ASSERT_EQ(chown("APP.TXT", kNobody, kNobody), 0);  // the savers are nobody
      ASSERT_EQ(chmod(".", 0755), 0);
    } else {
      ASSERT_EQ(chmod(".", 0555), 0);
    }
    int bad = 0;
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_TRUE(AllAtOnce(
          kSavers,
          [&](std::size_t) {
            if (!linked) BecomeAUser();
            if (round % 2 == 1) WithoutReservingRoom();
          },
          [&](std::size_t i) {
            console::SaveTextFile("APP.TXT",
                                  texts[(static_cast<std::size_t>(round) + i) % kSavers]);
          }))
          << "round " << round;
      const std::string now = ReadBytes("APP.TXT");
      if (std::find(texts.begin(), texts.end(), now) == texts.end()) ++bad;
    }
    EXPECT_EQ(bad, 0) << "of " << kRounds << " rounds";
    ASSERT_EQ(chmod(".", 0755), 0);
    EXPECT_EQ(dir.Names(), (linked ? std::set<std::string>{"APP.TXT", "OUTBOX.TXT"}
                                   : std::set<std::string>{"APP.TXT"}));
  }
}

// Another program holding the file's lock: the save waits for it, and writes once it is let go;
// held for ever, the save gives up with the system's word for it and the earlier file as it was.
TEST(SaveTextFileDeathTest, ASaveInPlaceWaitsForTheLockAndGivesUpWhenItNeverComes) {
  ScratchDir dir;
  Plant("APP.TXT", "another applicant's");
  fs::create_hard_link("APP.TXT", "OUTBOX.TXT");
  const int held = open("APP.TXT", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  EXPECT_EXIT(
      {
        console::SaveTextFile("APP.TXT", "new");
        std::_Exit(0);
      },
      testing::ExitedWithCode(EWOULDBLOCK), "^Runtime error 11 at lock of APP\\.TXT\\.\n$");
  EXPECT_EQ(ReadBytes("APP.TXT"), "another applicant's");

  const pid_t child = fork();
  if (child == 0) {
    close(held);  // the lock is the parent's to let go
    console::SaveTextFile("APP.TXT", "new");
    std::_Exit(0);
  }
  ASSERT_GT(child, 0);
  usleep(200000);
  EXPECT_EQ(ReadBytes("APP.TXT"), "another applicant's") << "written while the lock was held";
  close(held);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadBytes("APP.TXT"), "new");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"APP.TXT", "OUTBOX.TXT"}));
}

// ---------------------------------------------------------------------------------------------
// Rights beyond the mode: ACLs and extended attributes, set through the system's own calls.

const std::string kNobodyMayWrite = UserMayWriteAcl(kNobody);

TEST(SaveTextFile, AReplacedFileKeepsItsAclAndExtendedAttributesAndIsNoMoreOpen) {
  const struct Case {
    const char* name;
    const char* attribute;  // set on the earlier file
    std::string value;
    bool folderDefaultAcl;  // the folder gives new files an ACL of its own
  } cases[] = {
      {"an ACL", kAccessAcl, kNobodyMayWrite, false},
      {"a user attribute", "user.vyr.sent", "to the distro", false},
      {"no ACL, in a folder with a default ACL", nullptr, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Plant("APP.TXT", "old");
    ASSERT_EQ(chmod("APP.TXT", 0640), 0);
    if (c.attribute != nullptr && !SetXattr("APP.TXT", c.attribute, c.value)) {
      GTEST_SKIP() << "the file system keeps no " << c.attribute << ": " << strerror(errno);
    }
    if (c.folderDefaultAcl && !SetXattr(".", kDefaultAcl, kNobodyMayWrite)) {
      GTEST_SKIP() << "the file system keeps no default ACL: " << strerror(errno);
    }
    struct stat before {};
    ASSERT_EQ(stat("APP.TXT", &before), 0);
    console::SaveTextFile("APP.TXT", "new");

    EXPECT_EQ(ReadBytes("APP.TXT"), "new");
    if (c.attribute != nullptr) {
      EXPECT_EQ(Xattr("APP.TXT", c.attribute), c.value);
    }
    if (c.folderDefaultAcl) {
      EXPECT_EQ(Xattr("APP.TXT", kAccessAcl), "(none)");
    }
    struct stat after {};
    ASSERT_EQ(stat("APP.TXT", &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced: the user may set all of it
    EXPECT_EQ(dir.Names(), std::set<std::string>{"APP.TXT"});
  }
}

// What root gives a file that a user cannot give its replacement: the user's save writes the
// earlier file in place, which keeps everything. The child is the user nobody.
TEST(SaveTextFile, WhatAReplacementCannotCarryKeepsTheEarlierFileWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "setting up another user's file needs root";
  const struct Case {
    const char* name;
    mode_t folderMode;
    uid_t owner;  // of the earlier file, mode 0666
    const char* attribute;
  } cases[] = {
      // Only its owner (or root) may rename another user's file out of a sticky folder.
      {"another user's file in a sticky folder", 01777, 0, nullptr},
      {"another user's file in a folder of the user's", 0755, 0, nullptr},
      // The user's own file, but an attribute only root may set (a user cannot list trusted.*,
      // so the security namespace it is).
      {"an attribute only root may set", 0755, kNobody, "security.vyr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_EQ(chown(".", c.folderMode == 01777 ? 0 : kNobody, 0), 0);
    ASSERT_EQ(chmod(".", c.folderMode), 0);
    Plant("APP.TXT", "old");
    ASSERT_EQ(chown("APP.TXT", c.owner, c.owner), 0);
    ASSERT_EQ(chmod("APP.TXT", 0666), 0);
    if (c.attribute != nullptr && !SetXattr("APP.TXT", c.attribute, "kept")) {
      GTEST_SKIP() << "the file system keeps no " << c.attribute << ": " << strerror(errno);
    }
    struct stat before {};
    ASSERT_EQ(stat("APP.TXT", &before), 0);
    EXPECT_EQ(InChild([] {
                BecomeAUser();
                console::SaveTextFile("APP.TXT", "new");
              }),
              0);

    EXPECT_EQ(ReadBytes("APP.TXT"), "new");
    struct stat after {};
    ASSERT_EQ(stat("APP.TXT", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_mode & 07777, 0666U);
    if (c.attribute != nullptr) {
      EXPECT_EQ(Xattr("APP.TXT", c.attribute), "kept");
    }
    EXPECT_EQ(dir.Names(), std::set<std::string>{"APP.TXT"});
  }
}

// ---------------------------------------------------------------------------------------------
// Failures: the earlier file stays as it was, and nothing is left behind.

// Makes fallocate fail as on a file system that cannot reserve room, for this process and
// its children: a child's.
void WithoutReservingRoom() {
  std::array<sock_filter, 4> program = {{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  }};
  const sock_fprog filter{program.size(), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::_Exit(kCannotSetUp);
  }
}

// The earlier file with a second name is written in place, and no more so than the other.
struct LimitCase {
  const char* name;
  bool linked;
  bool reserves;  // the file system can reserve room beyond a file's end
};
constexpr LimitCase kLimitCases[] = {
    {"replaced", false, true},
    {"written in place", true, true},
    {"written in place where room cannot be reserved", true, false},
};

[[noreturn]] void SaveWithSizeLimit(const char* name, bool reserves) {
  if (!reserves) WithoutReservingRoom();
  const rlimit limit{1000, 1000};
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, SIG_IGN);  // as the program does: the write fails instead
  console::SaveTextFile(name, std::string(10000, 'x'));
  std::_Exit(0);
}

TEST(SaveTextFileDeathTest, BeyondASizeLimitTheEarlierFileStaysAsItWas) {
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Plant("BIG.TXT", "old");
    if (c.linked) fs::create_hard_link("BIG.TXT", "OUTBOX.TXT");
    EXPECT_EXIT(SaveWithSizeLimit("BIG.TXT", c.reserves), testing::ExitedWithCode(27),
                "^Runtime error 27 at write of BIG\\.TXT\\.\n$");
    EXPECT_EQ(ReadBytes("BIG.TXT"), "old");
    const std::set<std::string> left = c.linked ? std::set<std::string>{"BIG.TXT", "OUTBOX.TXT"}
                                                : std::set<std::string>{"BIG.TXT"};
    EXPECT_EQ(dir.Names(), left);
  }
}

// A folder on a file system of its own, a small tmpfs, in a mount namespace of this process's
// own; unmounted at the end.
struct SmallFileSystem {
  fs::path path;
  bool mounted = false;
  std::string whyNot;
  explicit SmallFileSystem(const fs::path& where, const char* options = "size=256k") : path(where) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      whyNot = "no right to make a mount namespace: " + std::string(strerror(errno));
      return;
    }
    if (mount("vyr-test", path.c_str(), "tmpfs", 0, options) != 0) {
      whyNot = "no right to mount a tmpfs: " + std::string(strerror(errno));
      return;
    }
    mounted = true;
    fs::current_path(path);  // into the new file system, not the folder beneath it
  }
  ~SmallFileSystem() {
    if (!mounted) return;
    fs::current_path("/");
    umount2(path.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
};

// Fills the current file system to the last byte it takes.
void FillUp() {
  const int fd = open("FILLER", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
}

[[noreturn]] void SaveBig(const char* name, bool reserves) {
  if (!reserves) WithoutReservingRoom();
  console::SaveTextFile(name, std::string(20000, 'x'));
  std::_Exit(0);
}

TEST(SaveTextFileDeathTest, OnAFullDiskTheEarlierFileStaysAsItWas) {
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const SmallFileSystem small(dir.path);
    if (!small.mounted) GTEST_SKIP() << small.whyNot;
    Plant("APP.TXT", "old");
    if (c.linked) fs::create_hard_link("APP.TXT", "OUTBOX.TXT");
    FillUp();
    EXPECT_EXIT(SaveBig("APP.TXT", c.reserves), testing::ExitedWithCode(28),
                "^Runtime error 28 at write of APP\\.TXT\\.\n$");
    EXPECT_EQ(ReadBytes("APP.TXT"), "old");
    const std::set<std::string> left =
        c.linked ? std::set<std::string>{"APP.TXT", "FILLER", "OUTBOX.TXT"}
                 : std::set<std::string>{"APP.TXT", "FILLER"};
    EXPECT_EQ(Names("."), left);
  }
}

// Takes every inode the current file system has left.
void UseUpInodes() {
  for (int i = 0;; ++i) {
    const int fd =
        open(("INODE" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC);
      return;
    }
    close(fd);
  }
}

// Where no new file fits, the earlier file is written in place when the new text fits there:
// no inode left, or no block left and the earlier text longer. Where that fails too, for a
// longer text on a full disk, the earlier file stays as it was.
TEST(SaveTextFile, WithoutRoomForANewFileTheEarlierOneIsWrittenInPlace) {
  const std::string longer(20000, 'n');
  const std::string shorter(5000, 's');
  const struct Case {
    const char* name;
    const char* options;  // the small file system's
    bool inodesUsedUp;    // else every block
    std::string earlier;
    std::string text;
    bool reserves;
  } cases[] = {
      {"no inode left, a longer text", "size=256k,nr_inodes=16", true, "old", longer, true},
      {"no inode left, where room cannot be reserved", "size=256k,nr_inodes=16", true, "old",
       longer, false},
      {"no block left, a shorter text", "size=256k", false, longer, shorter, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const SmallFileSystem small(dir.path, c.options);
    if (!small.mounted) GTEST_SKIP() << small.whyNot;
    Plant("APP.TXT", c.earlier);
    struct stat before {};
    ASSERT_EQ(stat("APP.TXT", &before), 0);
    if (c.inodesUsedUp) {
      UseUpInodes();
    } else {
      FillUp();
    }
    EXPECT_EQ(InChild([&] {
                if (!c.reserves) WithoutReservingRoom();
                console::SaveTextFile("APP.TXT", c.text);
              }),
              0);
    const std::string now = ReadBytes("APP.TXT");
    EXPECT_TRUE(now == c.text) << now.size() << " bytes";
    struct stat after {};
    ASSERT_EQ(stat("APP.TXT", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    for (const std::string& name : Names(".")) EXPECT_FALSE(Hidden(name)) << name;
  }
}

[[noreturn]] void SaveWithoutRight() {
  BecomeAUser();
  console::SaveTextFile("APP.TXT", "new");
  std::_Exit(0);
}

TEST(SaveTextFileDeathTest, ACreateFailureIsReportedWithTheSystemsCode) {
  ScratchDir dir;
  fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EXIT(SaveWithoutRight(), testing::ExitedWithCode(13),
              "^Runtime error 13 at create of APP\\.TXT\\.\n$");
  fs::permissions(dir.path, fs::perms::owner_all);
  EXPECT_TRUE(dir.Names().empty());
}

// Without /proc an unnamed file can never be given a name: the save takes a named one. The
// child hides /proc in a mount namespace of its own, which a user who is not root makes inside
// a user namespace of its own; each step that is refused exits with its own status.
constexpr int kNoNamespace = 97;
constexpr int kProcNotAMount = 98;
constexpr int kCannotHideProc = 96;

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

[[noreturn]] void SaveWithoutProc(const std::function<void()>& save) {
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
  save();
  std::_Exit(0);
}

TEST(SaveTextFile, WithoutUnnamedFilesANamedTemporaryIsUsed) {
  ScratchDir dir;
  Plant("APP.TXT", "old");
  fs::create_directory("spool");
  const int status = InChild([] {
    SaveWithoutProc([] {
      console::SaveTextFile("APP.TXT", "new");
      console::SaveNewTextFile("spool", "APP.TXT", "new");
    });
  });
  if (status == kNoNamespace) {
    GTEST_SKIP() << "no mount namespace of its own: unshare was refused (a user who is not root "
                    "needs unprivileged user namespaces, which a chroot never grants)";
  }
  if (status == kProcNotAMount) GTEST_SKIP() << "/proc is not a mount point";
  if (status == kCannotHideProc) GTEST_SKIP() << "mounting a tmpfs over /proc was refused";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadBytes("APP.TXT"), "new");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"APP.TXT", "spool"}));
  ASSERT_EQ(Names("spool").size(), 1U);
  EXPECT_EQ(ReadBytes("spool" / fs::path(*Names("spool").begin())), "new");
}

// Every descriptor taken but those kept at start: each kind of save still has all it needs.
TEST(SaveTextFile, NeedsNoMoreDescriptorsThanWereKeptAtStart) {
  ScratchDir dir;
  Plant("APP.TXT", "old");
  Plant("LINKED.TXT", "old");
  fs::create_hard_link("LINKED.TXT", "OUTBOX.TXT");
  fs::create_directory("spool");
  const int status = InChild([] {
    const rlimit limit{64, 64};  // a few to take, however many the system gives
    setrlimit(RLIMIT_NOFILE, &limit);
    console::KeepSaveDescriptors();
    while (open("/", O_PATH | O_CLOEXEC) >= 0) {
    }
    if (errno != EMFILE) std::_Exit(kCannotSetUp);
    for (int round = 0; round < 2; ++round) {  // and again after the first
      console::SaveTextFile("APP.TXT", "new");
      console::SaveTextFile("LINKED.TXT", "new");
      console::SaveTextFile("NEW.TXT", "new");
      console::SaveNewTextFile("spool", "APP.TXT", "new");
    }
  });
  ASSERT_NE(status, kCannotSetUp);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadBytes("APP.TXT"), "new");
  EXPECT_EQ(ReadBytes("OUTBOX.TXT"), "new");
  EXPECT_EQ(ReadBytes("NEW.TXT"), "new");
  EXPECT_EQ(Names("spool").size(), 2U);
}

// A limit that leaves room for two descriptors of the three.
[[noreturn]] void StartWithFewDescriptors() {
  int free = 0;
  int fd = 0;
  for (; free < 3; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) ++free;
  }
  const rlimit limit{static_cast<rlim_t>(fd - 1), static_cast<rlim_t>(fd - 1)};
  setrlimit(RLIMIT_NOFILE, &limit);
  console::KeepSaveDescriptors();
  std::_Exit(0);
}

TEST(SaveTextFileDeathTest, TooFewDescriptorsEndTheProgramAtStart) {
  EXPECT_EXIT(StartWithFewDescriptors(), testing::ExitedWithCode(24),
              "^Runtime error 24 at start\\.\n$");
}

// ---------------------------------------------------------------------------------------------
// Killed at any moment: the child is stopped at the start of its k-th system call and killed
// there, for k = 1, 2, ... until a run gets through; `check` looks at what each run left.

// Stops at the next system call's start; false when the child has ended instead.
bool NextSystemCall(pid_t child) {
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return false;
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) > 0 &&
        info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      return true;
    }
  }
}

// Runs `save` killed at its k-th system call; false when it ended before.
bool KilledAt(int k, const std::function<void()>& save) {
  const pid_t child = fork();
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    save();
    std::_Exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool reached = true;
  for (int call = 0; call < k && reached; ++call) reached = NextSystemCall(child);
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return reached;
}

// How many runs were killed before one got through.
int KillAtEverySystemCall(const std::function<void()>& prepare, const std::function<void()>& save,
                          const std::function<void(bool killed)>& check) {
  int k = 1;
  for (;; ++k) {
    prepare();
    const bool killed = KilledAt(k, save);
    check(killed);
    if (!killed || testing::Test::HasFailure()) break;
  }
  return k;
}

bool Hidden(const std::string& name) { return name.front() == '.'; }

// What is left beside `keep`: hidden temporary files at most, which are then removed.
void ExpectOnlyHiddenBeside(const std::set<std::string>& keep) {
  for (const std::string& name : Names(".")) {
    if (keep.count(name) != 0) continue;
    EXPECT_TRUE(Hidden(name)) << name;
    fs::remove(name);
  }
}

TEST(SaveTextFile, KilledAtAnyMomentTheFileIsTheEarlierOrTheNewText) {
  ScratchDir dir;
  const std::string longer(5000, 'n');
  const std::string shorter = "new";
  const struct Case {
    const char* name;
    bool linked;
    bool reserves;
    std::string earlier;
    std::string text;
    // Neither text, between two calls: in place, a shorter text goes over the old one and the
    // file is cut in the next call; where no room can be reserved, the part of a longer text
    // beyond the old end is written there first.
    std::string between;
    int betweenCalls;
  } cases[] = {
      {"replaced", false, true, "old", longer, "", 0},
      {"in place, longer", true, true, "old", longer, "", 0},
      {"in place, shorter", true, true, std::string(5000, 'o'), shorter,
       shorter + std::string(5000 - shorter.size(), 'o'), 1},
      {"in place, longer, where room cannot be reserved", true, false, "old", longer,
       "old" + longer.substr(3), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int betweenSeen = 0;
    const int runs = KillAtEverySystemCall(
        [&] {
          fs::remove("OUTBOX.TXT");
          Plant("APP.TXT", c.earlier);
          if (c.linked) fs::create_hard_link("APP.TXT", "OUTBOX.TXT");
        },
        [&] {
          if (!c.reserves) WithoutReservingRoom();
          console::SaveTextFile("APP.TXT", c.text);
        },
        [&](bool killed) {
          const std::string now = ReadBytes("APP.TXT");
          const bool whole = now == c.earlier || now == c.text;
          if (!whole && killed && now == c.between) {
            ++betweenSeen;
          } else {
            EXPECT_TRUE(whole) << now.size() << " bytes";
          }
          if (!killed) {
            EXPECT_EQ(now, c.text);
          }
          if (c.linked) {
            EXPECT_EQ(ReadBytes("OUTBOX.TXT"), now);
          }
          ExpectOnlyHiddenBeside({"APP.TXT", "OUTBOX.TXT"});
        });
    EXPECT_GT(runs, 3);
    EXPECT_EQ(betweenSeen, c.betweenCalls);
  }
}

// ---------------------------------------------------------------------------------------------
// Spooling: new files under names of their own.

// "-20261225T091502Z-4f2a9c": the time and the random part of a spool name.
constexpr std::size_t kStampLength = 16;
constexpr std::size_t kRandomLength = 6;
constexpr std::size_t kInsertLength = 1 + kStampLength + 1 + kRandomLength;

bool IsRandomPart(std::string_view part) {
  return part.size() == kRandomLength &&
         part.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string UtcStamp(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  std::array<char, 32> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%Y%m%dT%H%M%SZ", &utc);
  return stamp.data();
}

TEST(SaveNewTextFile, TheNameTakesTheTimeAndARandomPartBeforeTheExtension) {
  ScratchDir dir;
  fs::create_directory("spool");
  const struct Case {
    const char* folder;
    const char* name;
    const char* stem;
    const char* extension;
  } cases[] = {
      {"spool", "VGA.APP", "VGA", ".APP"},
      {"spool/", "VYR_SITE.APP", "VYR_SITE", ".APP"},
      {"spool", "NOTE", "NOTE", ""},
      {"spool", "a.b.TXT", "a.b", ".TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::time_t before = std::time(nullptr);
    const std::string path = console::SaveNewTextFile(c.folder, c.name, "text\r\n");
    const std::time_t after = std::time(nullptr);
    const fs::path saved(path);
    EXPECT_EQ(saved.parent_path(), "spool");
    const std::string file = saved.filename().string();
    const std::string stem = c.stem;
    ASSERT_EQ(file.size(), stem.size() + kInsertLength + std::string_view(c.extension).size())
        << file;
    EXPECT_EQ(file.substr(0, stem.size() + 1), stem + "-") << file;
    const std::string stamp = file.substr(stem.size() + 1, kStampLength);
    EXPECT_TRUE(stamp == UtcStamp(before) || stamp == UtcStamp(after)) << file;
    EXPECT_EQ(file[stem.size() + 1 + kStampLength], '-') << file;
    EXPECT_TRUE(IsRandomPart(file.substr(stem.size() + 2 + kStampLength, kRandomLength))) << file;
    EXPECT_EQ(file.substr(stem.size() + kInsertLength), c.extension) << file;
    EXPECT_EQ(ReadBytes(path), "text\r\n");
    EXPECT_EQ(Names("spool"), std::set<std::string>{file});
    fs::remove(path);
  }
}

TEST(SaveNewTextFile, SessionsSavingTheSameNameAtOnceGiveOneFileEach) {
  ScratchDir dir;
  fs::create_directory("spool");
  constexpr int kSessions = 8;
  EXPECT_TRUE(AllAtOnce(
      kSessions, [](std::size_t) {},
      [](std::size_t i) {
        console::SaveNewTextFile("spool", "VGA.APP", "session " + std::to_string(i));
      }));
  std::set<std::string> texts;
  for (const std::string& name : Names("spool")) texts.insert(ReadBytes("spool/" + name));
  std::set<std::string> expected;
  for (int i = 0; i < kSessions; ++i) expected.insert("session " + std::to_string(i));
  EXPECT_EQ(texts, expected);
}

TEST(SaveNewTextFile, KilledAtAnyMomentTheFileIsThereWholeOrNotAtAll) {
  ScratchDir dir;
  fs::create_directory("spool");
  Plant("spool/EARLIER.APP", "another applicant's");
  const std::string text(5000, 'n');
  const int runs =
      KillAtEverySystemCall([] {}, [&] { console::SaveNewTextFile("spool", "VGA.APP", text); },
                            [&](bool killed) {
                              std::size_t saved = 0;
                              for (const std::string& name : Names("spool")) {
                                if (name == "EARLIER.APP" || Hidden(name)) continue;
                                EXPECT_EQ(ReadBytes("spool/" + name), text) << name;
                                ++saved;
                              }
                              EXPECT_LE(saved, 1U);
                              if (!killed) {
                                EXPECT_EQ(saved, 1U);
                              }
                              EXPECT_EQ(ReadBytes("spool/EARLIER.APP"), "another applicant's");
                              for (const std::string& name : Names("spool")) {
                                if (name != "EARLIER.APP") fs::remove("spool/" + name);
                              }
                            });
  EXPECT_GT(runs, 3);
}

[[noreturn]] void SpoolWithoutRight() {
  BecomeAUser();
  console::SaveNewTextFile("spool", "VGA.APP", "new");
  std::_Exit(0);
}

TEST(SaveNewTextFileDeathTest, AFolderThatTakesNoNewFileEndsTheProgram) {
  ScratchDir dir;
  fs::create_directory("spool");
  fs::permissions("spool", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EXIT(SpoolWithoutRight(), testing::ExitedWithCode(13),
              "^Runtime error 13 at create of spool/VGA\\.APP\\.\n$");
  EXPECT_TRUE(Names("spool").empty());
}

TEST(CheckSpoolFolder, SaysWhyAFolderCannotTakeNewFiles) {
  ScratchDir dir;
  fs::create_directory("spool");
  fs::create_directory("closed");
  fs::permissions("closed", fs::perms::owner_read | fs::perms::owner_exec);
  Plant("file", "");
  fs::create_symlink("spool", "link");
  if (geteuid() == 0) {
    for (const char* name : {".", "spool", "closed", "file"})
      ASSERT_EQ(chown(name, kNobody, kNobody), 0);
  }
  const struct Case {
    const char* folder;
    int error;
  } cases[] = {
      {"spool", 0},        {"spool/", 0},     {"link", 0},        {".", 0},           {"", ENOENT},
      {"missing", ENOENT}, {"file", ENOTDIR}, {"file/", ENOTDIR}, {"closed", EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // As a user, so that the folder's own rights count.
    const int answer = InChild([&] {
      BecomeAUser();
      std::_Exit(console::CheckSpoolFolder(c.folder));
    });
    EXPECT_EQ(answer, c.error);
  }
}

}  // namespace
