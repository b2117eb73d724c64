// The spool of a hosted program: the places of the sessions at once, the room it has for
// applications and the operator's limits on what it holds.
//
// The folder is one the applicants' account may add to but not list, so what the spool holds
// is kept in a ledger of its own: the names of the files this program saved there and their
// sizes. Each is looked up by name when the ledger is read, so a file the operator has read and
// moved away or removed no longer counts. The ledger and the session places are hidden files
// of that account's own, each held by a lock (flock) that ends with the process however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "console/inside.h"

namespace console {

namespace {

// The least room the spool's file system must have for applications to be taken: the bytes
// and files of many of the largest applications (35 answers of 255 characters).
constexpr std::uint64_t kLeastRoomBytes = 256ULL * 1024;
constexpr std::uint64_t kLeastRoomFiles = 16;
constexpr std::string_view kLedgerName = ".vyrapp-ledger";
constexpr std::string_view kPlacePrefix = ".vyrapp-session-";

struct Spool {
  SpoolLimits limits;
  int place = -1;  // the session's place, locked until the program ends
};
Spool gSpool;

std::string InSpool(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// An open, locked file of this account's own in the spool; -1 with errno set where it cannot be.
int OpenOwn(const std::string& path, int lockHow) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  while (flock(fd, lockHow) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

struct LedgerEntry {
  std::string name;
  std::uint64_t size = 0;
};

// A name the program gave a file it saved: no folder, not hidden.
bool SpooledName(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos;
}

// The ledger's files that are still in the spool, with their sizes as they stand.
std::vector<LedgerEntry> ReadLedger(int ledger, int folder) {
  std::string text;
  std::array<char, 4096> chunk{};
  for (off_t at = 0;;) {
    const ssize_t n = pread(ledger, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(n));
    at += n;
  }
  std::vector<LedgerEntry> entries;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string name = text.substr(at, end - at);
    at = end + 1;
    struct stat st {};
    if (SpooledName(name) && fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      entries.push_back({name, static_cast<std::uint64_t>(st.st_size)});
    }
  }
  return entries;
}

bool WriteLedger(int ledger, const std::vector<LedgerEntry>& entries) {
  std::string text;
  for (const LedgerEntry& entry : entries) text += entry.name + '\n';
  return ftruncate(ledger, 0) == 0 &&
         pwrite(ledger, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// Whether the spool holds no more than the limits allow with `adding` more bytes in one more file.
bool WithinLimits(const std::vector<LedgerEntry>& entries, std::uint64_t adding) {
  const SpoolLimits& limits = gSpool.limits;
  std::uint64_t bytes = adding;
  for (const LedgerEntry& entry : entries) bytes += entry.size;
  return (limits.files == 0 || entries.size() + 1 <= limits.files) &&
         (limits.bytes == 0 || bytes <= limits.bytes);
}

bool Limited() { return gSpool.limits.files != 0 || gSpool.limits.bytes != 0; }

// The ledger, locked, and the spool folder, both to be closed by the caller; false with errno.
bool OpenLedger(std::string_view spool, int& ledger, int& folder) {
  folder = open(std::string(spool).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  ledger = OpenOwn(InSpool(spool, kLedgerName), LOCK_EX);
  if (ledger >= 0) return true;
  const int error = errno;
  close(folder);
  errno = error;
  return false;
}

// The file system's room for applications: 0, or ENOSPC.
int FileSystemRoom(std::string_view spool) {
  struct statvfs fs {};
  if (statvfs(std::string(spool).c_str(), &fs) != 0) return errno;
  const std::uint64_t bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  // A file system that counts no files (f_files 0) has no limit on them.
  const bool files = fs.f_files == 0 || fs.f_favail >= kLeastRoomFiles;
  return bytes >= kLeastRoomBytes && files ? 0 : ENOSPC;
}

}  // namespace

void SetSpoolLimits(const SpoolLimits& limits) { gSpool.limits = limits; }

int SpoolRoom(std::string_view spool) {
  if (const int error = FileSystemRoom(spool); error != 0) return error;
  if (!Limited()) return 0;
  int ledger = -1;
  int folder = -1;
  if (!OpenLedger(spool, ledger, folder)) return errno;
  const std::vector<LedgerEntry> entries = ReadLedger(ledger, folder);
  close(ledger);
  close(folder);
  return WithinLimits(entries, 1) ? 0 : EDQUOT;  // room for a byte at least
}

int SpoolTextFile(std::string_view spool, std::string_view name, std::string_view bytes,
                  std::string& saved) {
  int ledger = -1;
  int folder = -1;
  std::vector<LedgerEntry> entries;
  if (Limited()) {
    if (!OpenLedger(spool, ledger, folder)) return errno;
    entries = ReadLedger(ledger, folder);
  }
  int error = 0;
  if (Limited() && !WithinLimits(entries, bytes.size())) {
    error = EDQUOT;
  } else {
    const SpoolSave save = SaveSpooled(spool, name, bytes);
    error = save.error;
    saved = save.path.substr(save.path.rfind('/') + 1);
    if (error == 0 && Limited()) {
      entries.push_back({saved, bytes.size()});
      (void)WriteLedger(ledger, entries);  // a ledger not written loses a count, not a file
    }
  }
  if (ledger >= 0) close(ledger);
  if (folder >= 0) close(folder);
  return error;
}

bool TakeSessionPlace(std::string_view folder, int slots, int& error) {
  error = 0;
  for (int place = 1; place <= slots; ++place) {
    const std::string path = InSpool(folder, std::string(kPlacePrefix) + std::to_string(place));
    const int fd = OpenOwn(path, LOCK_EX | LOCK_NB);
    if (fd >= 0) {
      gSpool.place = fd;  // held until the program ends
      return true;
    }
    if (errno != EWOULDBLOCK) {
      error = errno;
      return false;
    }
  }
  return false;
}

}  // namespace console
