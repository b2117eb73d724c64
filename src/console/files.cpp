// Text files saved whole or not at all. The text goes to a new temporary file beside the target,
// which is flushed to disk and only then renamed over the target, so an earlier file of that name
// survives any failure untouched, and a symbolic link of that name is replaced, not written
// through.

#include <fcntl.h>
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

}  // namespace

void CreateTextFile(TextFile& file, std::string_view name) {
  file = TextFile{};
  file.name = std::string(name);
  std::uint64_t seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(getpid()) << 32);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::string temp = TempName(name, seed);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file.fd = fd;
      file.tempName = temp;
      return;
    }
    if (errno != EEXIST && errno != EINTR) break;
  }
  Abandon(file, "create");
}

void WriteTextTo(TextFile& file, std::string_view text) {
  if (!WriteAll(file.fd, text)) Abandon(file, "write");
}

void CloseTextFile(TextFile& file) {
  if (!SyncFd(file.fd)) Abandon(file, "flush");
  const int fd = file.fd;
  file.fd = -1;
  // After close the descriptor is gone even when it reports EINTR; only other errors count.
  if (close(fd) != 0 && errno != EINTR) Abandon(file, "close");
  if (rename(file.tempName.c_str(), file.name.c_str()) != 0) Abandon(file, "rename");
  file.tempName.clear();
  // The new name lasts only once the directory holding it reaches the disk too.
  const std::string folder(FolderOf(file.name));
  const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) Abandon(file, "directory open");
  // EINVAL: a file system that has no way to flush a directory; there is nothing more to do.
  if (!SyncFd(dir) && errno != EINVAL) {
    const int error = errno;
    close(dir);
    errno = error;
    Abandon(file, "directory flush");
  }
  close(dir);
}

}  // namespace console
