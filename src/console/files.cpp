// Text files saved whole, never at the cost of the earlier file.
//
// Replacing: the text goes to a new file beside the target, unnamed until it is complete where
// the file system allows, flushed to disk and only then renamed over the target, so an earlier
// file of that name survives any failure untouched and a symbolic link of that name is replaced,
// not written through. The new file takes the earlier one's owner, group, extended attributes
// (its ACL among them) and mode before it gets the name; where one of them cannot be carried
// over, the earlier file is written in place instead, which keeps them all; so it is where the
// new file finds no room (no inode or block left), since the earlier file's blocks may hold the
// new text.
//
// In place (the folder takes no new file, the file has other hard links, or its rights cannot
// be carried over): a size limit is checked and the room the new text needs is reserved beyond
// the end without changing the file, and only then is the new text written over the old in one
// call and the file cut to its length. A failure or kill before that call leaves the earlier
// file as it was; between that call and the cut, a shorter text is followed by the old one's
// rest. Where the file system cannot reserve room, the part beyond the old end is written there
// first, after the untouched old text, and cut off again when that fails. Saves in place of one
// file go one at a time under its advisory lock, so that sessions saving at once never mix
// their texts; one that waits too long for it fails and leaves the file as the other save left
// it. Replacing and spooling need no lock: a rename or a new name is whole at once.
//
// Spooling: a new file under a name of its own, never replacing anything, named only once whole.
//
// A save needs three descriptors at once, held from start and between saves, so that a
// shortage shows at start and not after a form is filled in.
//
// The file system has the last word, as for any careful tool: a file the user may not write is
// not replaced.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/inside.h"

namespace console {

namespace {

// Attempts at a free name before giving up (each collision is with a file that exists).
constexpr int kNameAttempts = 100;
// Characters of a temporary name's random part.
constexpr std::string_view kTempAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTempSuffixLength = 6;
// A spooled file's random part: six lower-case hex digits, 24 bits.
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr int kSpoolRandomDigits = 6;
// The access ACL, which the earlier file may lack though the folder's default gives one.
constexpr const char* kAccessAcl = "system.posix_acl_access";
// The most a file's extended attribute names or one value can take (Linux's XATTR_*_MAX).
constexpr std::size_t kXattrMax = 65536;

// How long a save in place waits for another session's save of the same file to end: many
// times what a save takes, flushes to a slow disk included, and still a wait, not a hang.
constexpr std::chrono::milliseconds kLockWait{3000};
// How often it tries the lock again meanwhile.
constexpr std::chrono::milliseconds kLockRetry{5};

// Descriptors a save holds at once: the folder, the earlier file and the new one.
constexpr std::size_t kSaveDescriptors = 3;
// Held from start and between saves; -1 where none is held.
std::array<int, kSaveDescriptors> gKept = {-1, -1, -1};

// One save under way: what it holds, so that any failure can let go of all of it.
struct Save {
  std::string name;  // the target, as the messages name it
  int folder = -1;   // open for reading so it can be flushed; -1: it cannot be
  int earlier = -1;  // the earlier file, open for writing; -1: none, or one simply replaced
  struct stat earlierStat {};
  int fd = -1;           // the new file
  bool unnamed = false;  // fd has no name yet (O_TMPFILE)
  std::string tempName;  // the new file's name while it is being written, once it has one
};

// The folder part of a name ("" for the current directory) and the rest.
std::string_view FolderOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash + 1);
}

std::string FolderToOpen(std::string_view name) {
  const std::string folder(FolderOf(name));
  return folder.empty() ? std::string(".") : folder;
}

void CloseQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Ends the program after removing what this save left behind; errno is kept for the message.
[[noreturn]] void Abandon(Save& save, std::string_view step) {
  const int error = errno;
  CloseQuietly(save.fd);
  CloseQuietly(save.earlier);
  CloseQuietly(save.folder);
  if (!save.tempName.empty()) unlink(save.tempName.c_str());
  Fail(error, std::string(step) + " of " + save.name);
}

// Writes every byte from `offset` on, retrying after signals and continuing after partial
// writes.
bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      offset += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = EIO;  // no progress and no reason: never loop on it
      return false;
    }
  }
  return true;
}

bool SyncFd(int fd) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// After close the descriptor is gone even when it reports EINTR; only other errors count.
bool CloseChecked(int& fd) {
  const int closing = fd;
  fd = -1;
  return close(closing) == 0 || errno == EINTR;
}

// Random bits from the system; where it has none to give at once, from the clock and the
// process, enough to keep names apart (every name is still taken exclusively).
std::uint64_t RandomBits() {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
    return bits;
  }
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (static_cast<std::uint64_t>(getpid()) << 32);
}

// A hidden name beside `name` for the new file while it is written.
std::string TempName(std::string_view name) {
  const std::string_view folder = FolderOf(name);
  std::string temp(folder);
  temp += '.';
  temp += name.substr(folder.size());
  temp += '.';
  std::uint64_t bits = RandomBits();
  for (int i = 0; i < kTempSuffixLength; ++i) {
    temp += kTempAlphabet[bits % kTempAlphabet.size()];
    bits /= kTempAlphabet.size();
  }
  return temp;
}

// The folder's own name for an open file, through which an unnamed file can be given a name.
std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The folder takes no new file from this user.
bool FolderRefuses(int error) { return error == EACCES || error == EPERM; }

// The file system has no room for a new file: no inode or block left, or the quota spent. The
// earlier file's own blocks may still take the new text.
bool NoRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// A new file in `folder`: an unnamed one where it can be given a name later, else one named
// like `name` but hidden, created exclusively. False with errno set when the folder takes
// neither: the error of the named create, which says what a create says (a removed folder
// refuses unnamed files with EPERM, a named one with ENOENT).
bool CreateTemporary(Save& save, const std::string& folder, std::string_view name, mode_t mode) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) {
    if (access(FdPath(fd).c_str(), F_OK) == 0) {
      save.fd = fd;
      save.unnamed = true;
      return true;
    }
    close(fd);  // without /proc it could never be given its name
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string temp = TempName(name);
    save.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (save.fd >= 0) {
      save.tempName = std::move(temp);
      return true;
    }
    if (errno != EEXIST && errno != EINTR) return false;
  }
  return false;
}

// Gives the complete new file `name` beside it; never replaces a file of that name (EEXIST).
bool LinkNew(const Save& save, const std::string& name) {
  const std::string from = save.unnamed ? FdPath(save.fd) : save.tempName;
  const int flags = save.unnamed ? AT_SYMLINK_FOLLOW : 0;
  while (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), flags) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The complete unnamed file gets a hidden name beside the target, the moment before it is
// renamed over it.
void NameTemporary(Save& save) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string temp = TempName(save.name);
    if (LinkNew(save, temp)) {
      save.tempName = std::move(temp);
      return;
    }
    if (errno != EEXIST) break;
  }
  Abandon(save, "link");
}

// Opens the folder first, so that nothing can fail at it once the target is replaced. Without
// read right it cannot be flushed, which costs only the flush.
void OpenFolder(Save& save, const std::string& folder) {
  save.folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (save.folder < 0 && errno != EACCES) Abandon(save, "directory open");
}

// Flushing the folder makes a new name last through a power cut; where that cannot be done,
// the file is there all the same and nothing is reported.
void FlushFolder(Save& save) {
  if (save.folder >= 0) (void)SyncFd(save.folder);
  CloseQuietly(save.folder);
}

// The file system says whether the user may write the earlier file: a file a create could not
// open is not replaced either. A symbolic link or anything else but a file is simply replaced.
void OpenEarlier(Save& save) {
  struct stat st {};
  if (lstat(save.name.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    Abandon(save, "create");
  }
  if (!S_ISREG(st.st_mode)) return;
  // Non-blocking in case it has become a fifo since: the open then fails instead of waiting.
  save.earlier = open(save.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (save.earlier < 0 || fstat(save.earlier, &save.earlierStat) != 0) Abandon(save, "create");
  if (!S_ISREG(save.earlierStat.st_mode)) CloseQuietly(save.earlier);
}

// ---------------------------------------------------------------------------------------------
// Carrying the earlier file's rights over to its replacement.

// The names of a file's extended attributes, each ended by a zero byte; empty where it has none
// or the file system keeps none. False when they cannot be read.
bool XattrNames(int fd, std::vector<char>& names) {
  const ssize_t size = flistxattr(fd, nullptr, 0);
  if (size < 0) {
    names.clear();
    return errno == ENOTSUP;
  }
  names.resize(static_cast<std::size_t>(size));
  const ssize_t got = size == 0 ? 0 : flistxattr(fd, names.data(), names.size());
  if (got < 0) return false;
  names.resize(static_cast<std::size_t>(got));
  return names.size() <= kXattrMax;
}

bool HasXattr(const std::vector<char>& names, std::string_view wanted) {
  for (std::size_t at = 0; at < names.size();) {
    const std::string_view name(&names[at]);
    if (name == wanted) return true;
    at += name.size() + 1;
  }
  return false;
}

bool CopyXattr(int from, int to, const char* name) {
  std::vector<char> value(kXattrMax);
  const ssize_t size = fgetxattr(from, name, value.data(), value.size());
  return size >= 0 && fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) == 0;
}

// Every extended attribute of the earlier file on the new one, the ACL among them, and no ACL
// the earlier file lacked (a folder's default ACL gives new files one).
bool CopyXattrs(int from, int to) {
  std::vector<char> names;
  if (!XattrNames(from, names)) return false;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = &names[at];
    if (!CopyXattr(from, to, name)) return false;
    at += std::string_view(name).size() + 1;
  }
  std::vector<char> newNames;
  if (!XattrNames(to, newNames)) return false;
  return HasXattr(names, kAccessAcl) || !HasXattr(newNames, kAccessAcl) ||
         fremovexattr(to, kAccessAcl) == 0;
}

// The new file takes the earlier one's owner and group, extended attributes and mode. It was
// made with no more rights than that mode, so until this is done it is never more open. False
// where any of it cannot be done: the new file would be another file than the earlier one.
bool CarryOver(int fd, int earlier, const struct stat& was) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if ((st.st_uid != was.st_uid || st.st_gid != was.st_gid) &&
      fchown(fd, was.st_uid, was.st_gid) != 0) {
    return false;
  }
  return CopyXattrs(earlier, fd) && fchmod(fd, was.st_mode & 0777) == 0;
}

// ---------------------------------------------------------------------------------------------
// Writing in place.

// A size limit the new text would pass: refused before the file is touched.
bool BeyondSizeLimit(std::size_t size) {
  rlimit limit{};
  return getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         size > limit.rlim_cur;
}

// Room for a file of `size` bytes, reserved beyond the end so that the file does not change.
// Where the file system cannot reserve, the part beyond the end is written there first (the
// old text is untouched before it) and cut off again when that fails.
bool MakeRoom(int fd, std::string_view bytes, off_t oldSize) {
  const auto size = static_cast<off_t>(bytes.size());
  if (size <= oldSize) return true;
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, oldSize, size - oldSize) == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  if (WriteAllAt(fd, bytes.substr(static_cast<std::size_t>(oldSize)), oldSize) && SyncFd(fd)) {
    return true;
  }
  const int error = errno;
  (void)ftruncate(fd, oldSize);
  errno = error;
  return false;
}

// A file system that keeps no locks (an NFS mount without its lock service, say): the save goes
// on without one.
bool KeepsNoLocks(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// Saves in place of one file, from other sessions, go one at a time: each holds the file's lock
// from before it looks at the file until it has closed it. False, errno set, when the lock did
// not come in time: the file is then left as the other save makes it.
bool LockForWriting(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return KeepsNoLocks(errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(kLockRetry);
  }
}

// The earlier file written over, under its lock: a failure before the text goes over the old
// one changes nothing; the text then goes in one call and the file is cut to its length.
void WriteInPlace(Save& save, std::string_view bytes) {
  save.fd = std::exchange(save.earlier, -1);
  if (!LockForWriting(save.fd)) Abandon(save, "lock");
  struct stat st {};
  if (fstat(save.fd, &st) != 0) Abandon(save, "write");
  if (BeyondSizeLimit(bytes.size())) {
    errno = EFBIG;
    Abandon(save, "write");
  }
  if (!MakeRoom(save.fd, bytes, st.st_size)) Abandon(save, "write");
  if (!WriteAllAt(save.fd, bytes, 0)) Abandon(save, "write");
  const auto size = static_cast<off_t>(bytes.size());
  if (size < st.st_size && ftruncate(save.fd, size) != 0) Abandon(save, "truncate");
  if (!SyncFd(save.fd)) Abandon(save, "flush");
  if (!CloseChecked(save.fd)) Abandon(save, "close");
}

// ---------------------------------------------------------------------------------------------
// Replacing.

// Drops a new file that cannot stand in for the earlier one.
void Discard(Save& save) {
  CloseQuietly(save.fd);
  if (!save.tempName.empty()) unlink(save.tempName.c_str());
  save.tempName.clear();
  save.unnamed = false;
}

// A new file to replace the target with, carrying the earlier file's rights; false where the
// earlier file is to be written in place instead.
bool CreateReplacement(Save& save) {
  if (save.earlier >= 0 && save.earlierStat.st_nlink > 1) return false;  // every name sees it
  const mode_t mode = save.earlier >= 0 ? save.earlierStat.st_mode & 0777 : 0666;
  if (!CreateTemporary(save, FolderToOpen(save.name), save.name, mode)) {
    // The only way left, or one that needs no new inode or block where the text fits.
    if (save.earlier >= 0 && (FolderRefuses(errno) || NoRoom(errno))) return false;
    Abandon(save, "create");
  }
  if (save.earlier < 0 || CarryOver(save.fd, save.earlier, save.earlierStat)) return true;
  Discard(save);
  return false;
}

// The new file found no room for the text: where there is an earlier file, it is dropped, and
// the earlier file is written in place instead.
bool GiveWayForRoom(Save& save) {
  if (save.earlier < 0 || !NoRoom(errno)) return false;
  Discard(save);
  return true;
}

// False where the new text found no room and the earlier file is to be written in place.
bool Replace(Save& save, std::string_view bytes) {
  if (!WriteAllAt(save.fd, bytes, 0)) {
    if (GiveWayForRoom(save)) return false;
    Abandon(save, "write");
  }
  if (!SyncFd(save.fd)) {
    if (GiveWayForRoom(save)) return false;
    Abandon(save, "flush");
  }
  CloseQuietly(save.earlier);
  if (save.unnamed) NameTemporary(save);
  if (!CloseChecked(save.fd)) Abandon(save, "close");
  if (rename(save.tempName.c_str(), save.name.c_str()) != 0) Abandon(save, "rename");
  save.tempName.clear();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Descriptors kept for saving.

void LetGoOfKept() {
  for (int& fd : gKept) CloseQuietly(fd);
}

// Takes the descriptors back once a save has let go of its own; a shortage then shows at the
// next save as it would have.
void KeepAgain() {
  for (int& fd : gKept) {
    if (fd < 0) fd = open("/", O_PATH | O_CLOEXEC);
  }
}

// ---------------------------------------------------------------------------------------------
// Spooling.

// "VGA.APP" -> "VGA-20261225T091502Z-4f2a9c.APP": the UTC time and a random part before the
// extension (at the end where there is none).
std::string SpoolName(std::string_view name, std::uint64_t random) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::array<char, sizeof "-20261225T091502Z-"> stamp{};
  std::strftime(stamp.data(), stamp.size(), "-%Y%m%dT%H%M%SZ-", &utc);
  const std::size_t dot = name.rfind('.');
  const std::size_t at = dot == std::string_view::npos ? name.size() : dot;
  std::string spooled(name.substr(0, at));
  spooled += stamp.data();
  for (int i = 0; i < kSpoolRandomDigits; ++i) {
    spooled += kHexDigits[random & 0xF];
    random >>= 4;
  }
  spooled += name.substr(at);
  return spooled;
}

std::string InFolder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + std::string(name);
}

// The whole new file gets a spool name no file has; a name taken meanwhile is passed over.
bool LinkSpooled(Save& save, std::string_view folder, std::string_view name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    save.name = InFolder(folder, SpoolName(name, RandomBits()));
    if (LinkNew(save, save.name)) return true;
    if (errno != EEXIST) break;
  }
  return false;
}

// Lets go of what a spool save holds and left behind, keeping errno.
int LetGo(Save& save) {
  const int error = errno;
  CloseQuietly(save.fd);
  CloseQuietly(save.folder);
  if (!save.tempName.empty()) unlink(save.tempName.c_str());
  KeepAgain();
  return error;
}

}  // namespace

void KeepSaveDescriptors() {
  for (int& fd : gKept) {
    if (fd < 0) fd = open("/", O_PATH | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      LetGoOfKept();
      Fail(error, "start");
    }
  }
}

void SaveTextFile(std::string_view name, std::string_view bytes) {
  LetGoOfKept();
  Save save;
  save.name = std::string(name);
  OpenFolder(save, FolderToOpen(name));
  OpenEarlier(save);
  if (!CreateReplacement(save) || !Replace(save, bytes)) WriteInPlace(save, bytes);
  FlushFolder(save);
  KeepAgain();
}

SpoolSave SaveSpooled(std::string_view folder, std::string_view name, std::string_view bytes) {
  LetGoOfKept();
  const std::string folderPath = folder.empty() ? std::string(".") : std::string(folder);
  Save save;
  save.name = InFolder(folder, name);
  SpoolSave result;
  result.path = save.name;
  const auto failed = [&](std::string_view step) {
    result.step = step;
    result.path = save.name;
    result.error = LetGo(save);
    return result;
  };
  save.folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (save.folder < 0 && errno != EACCES) return failed("directory open");
  if (!CreateTemporary(save, folderPath, save.name, 0666)) return failed("create");
  if (!WriteAllAt(save.fd, bytes, 0)) return failed("write");
  if (!SyncFd(save.fd)) return failed("flush");
  if (!LinkSpooled(save, folder, name)) return failed("link");
  // Saved. A hidden name it was written under goes; were that to fail, the file is there all
  // the same.
  if (!save.tempName.empty()) (void)unlink(save.tempName.c_str());
  save.tempName.clear();
  result.path = save.name;
  if (!CloseChecked(save.fd)) {
    result.step = "close";
    result.error = LetGo(save);
    return result;
  }
  FlushFolder(save);
  KeepAgain();
  return result;
}

std::string SaveNewTextFile(std::string_view folder, std::string_view name,
                            std::string_view bytes) {
  const SpoolSave saved = SaveSpooled(folder, name, bytes);
  if (saved.error != 0) Fail(saved.error, std::string(saved.step) + " of " + saved.path);
  return saved.path;
}

int CheckSpoolFolder(std::string_view folder) {
  const std::string path(folder);
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return path.empty() ? ENOENT : errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

}  // namespace console
