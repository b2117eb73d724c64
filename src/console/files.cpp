// Text files saved whole or not at all. The text goes to a new temporary file beside the target,
// which has no name until it is complete (where the file system allows), is flushed to disk and
// only then renamed over the target, so an earlier file of that name survives any failure
// untouched, and a symbolic link of that name is replaced, not written through. The file system
// has the last word, as for any careful tool: a file the user may not write is not replaced,
// and where the folder takes no new names a file the user may write is written in place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "console/console.h"

namespace console {

namespace {

// Attempts at a temporary name before giving up (each collision is with a file that exists).
constexpr int kTempAttempts = 100;
// Characters of the temporary name's random part.
constexpr std::string_view kTempAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTempSuffixLength = 6;

// The folder part of a name ("" for the current directory) and the rest.
std::string_view FolderOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash + 1);
}

// Ends the program after removing what this save left behind; errno is kept for the message.
[[noreturn]] void Abandon(TextFile& file, std::string_view step) {
  const int error = errno;
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  if (file.folder >= 0) close(file.folder);
  file.folder = -1;
  if (!file.tempName.empty()) unlink(file.tempName.c_str());
  Fail(error, std::string(step) + " of " + file.name);
}

// Writes every byte, retrying after signals and continuing after partial writes.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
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

// A name for the temporary file that no earlier run is likely to have left behind.
std::string TempName(std::string_view name, std::uint64_t& seed) {
  const std::string_view folder = FolderOf(name);
  std::string temp(folder);
  temp += '.';
  temp += name.substr(folder.size());
  temp += '.';
  for (int i = 0; i < kTempSuffixLength; ++i) {
    // A 64-bit linear congruential step (Knuth's MMIX constants); the high bits are the good ones.
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    temp += kTempAlphabet[(seed >> 33) % kTempAlphabet.size()];
  }
  return temp;
}

std::uint64_t NewSeed() {
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (static_cast<std::uint64_t>(getpid()) << 32);
}

// The folder's own name for an open file, through which an unnamed file can be given a name.
std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The file system, or the system, has no unnamed files.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The earlier file of the target's name, when it is one the user might have written in place.
struct Earlier {
  int fd = -1;  // open for writing; -1: no earlier file, or one that is replaced, not written
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// The folder is opened first, so that nothing can fail at it once the target is replaced.
// Without read right it cannot be flushed, which costs only the flush.
void OpenFolder(TextFile& file) {
  const std::string folder(FolderOf(file.name));
  file.folder = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file.folder < 0 && errno != EACCES) Abandon(file, "directory open");
}

// The file system says whether the user may write the earlier file: a file a create could not
// open is not replaced either. A symbolic link or anything else but a file is simply replaced.
Earlier OpenEarlier(TextFile& file) {
  Earlier earlier;
  struct stat st {};
  if (lstat(file.name.c_str(), &st) != 0) {
    if (errno == ENOENT) return earlier;
    Abandon(file, "create");
  }
  if (!S_ISREG(st.st_mode)) return earlier;
  earlier.fd = open(file.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (earlier.fd < 0 || fstat(earlier.fd, &st) != 0) Abandon(file, "create");
  earlier.mode = st.st_mode & 0777;
  earlier.owner = st.st_uid;
  earlier.group = st.st_gid;
  return earlier;
}

// A new file beside the target: an unnamed one where it can be given a name later, else one
// with a name of its own. False with errno set when the folder takes neither.
bool CreateTemporary(TextFile& file, mode_t mode) {
  const std::string folder(FolderOf(file.name));
  const int fd =
      open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) {
    if (access(FdPath(fd).c_str(), F_OK) == 0) {
      file.fd = fd;
      file.unnamed = true;
      return true;
    }
    close(fd);  // without /proc it could never be given its name
  } else if (!NoUnnamedFiles(errno)) {
    return false;
  }
  std::uint64_t seed = NewSeed();
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string temp = TempName(file.name, seed);
    file.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (file.fd >= 0) {
      file.tempName = std::move(temp);
      return true;
    }
    if (errno != EEXIST && errno != EINTR) return false;
  }
  return false;
}

// The new file takes the earlier one's owner and group where the user may set them, and its
// mode. It was made with no more rights than that mode (the umask only takes away), so a mode
// that cannot be set leaves it closer, never more open.
void KeepOwnerAndMode(int fd, const Earlier& earlier) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && (st.st_uid != earlier.owner || st.st_gid != earlier.group) &&
      fchown(fd, earlier.owner, earlier.group) != 0) {
    (void)fchown(fd, static_cast<uid_t>(-1), earlier.group);
  }
  (void)fchmod(fd, earlier.mode);
}

// Gives the complete unnamed file a temporary name beside the target, the moment before it is
// renamed over it.
void NameTemporary(TextFile& file) {
  std::uint64_t seed = NewSeed();
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string temp = TempName(file.name, seed);
    if (linkat(AT_FDCWD, FdPath(file.fd).c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      file.tempName = std::move(temp);
      return;
    }
    if (errno != EEXIST && errno != EINTR) break;
  }
  Abandon(file, "link");
}

void CloseFile(TextFile& file) {
  const int fd = file.fd;
  file.fd = -1;
  // After close the descriptor is gone even when it reports EINTR; only other errors count.
  if (close(fd) != 0 && errno != EINTR) Abandon(file, "close");
}

}  // namespace

void CreateTextFile(TextFile& file, std::string_view name) {
  file = TextFile{};
  file.name = std::string(name);
  OpenFolder(file);
  const Earlier earlier = OpenEarlier(file);
  if (CreateTemporary(file, earlier.fd >= 0 ? earlier.mode : 0666)) {
    if (earlier.fd >= 0) {
      KeepOwnerAndMode(file.fd, earlier);
      close(earlier.fd);
    }
    return;
  }
  // The folder takes no new file: the earlier one, emptied, is the only way left.
  if (earlier.fd >= 0 && (errno == EACCES || errno == EPERM)) {
    file.fd = earlier.fd;
    file.inPlace = true;
    if (ftruncate(file.fd, 0) != 0) Abandon(file, "create");
    return;
  }
  Abandon(file, "create");
}

void WriteTextTo(TextFile& file, std::string_view text) {
  if (!WriteAll(file.fd, text)) Abandon(file, "write");
}

void CloseTextFile(TextFile& file) {
  if (!SyncFd(file.fd)) Abandon(file, "flush");
  if (file.unnamed) NameTemporary(file);
  CloseFile(file);
  if (!file.inPlace && rename(file.tempName.c_str(), file.name.c_str()) != 0) {
    Abandon(file, "rename");
  }
  file.tempName.clear();
  // Saved. Flushing the folder makes the new name last through a power cut; where that cannot
  // be done, the file is there all the same and nothing is reported.
  if (file.folder >= 0) {
    (void)SyncFd(file.folder);
    close(file.folder);
    file.folder = -1;
  }
}

}  // namespace console
