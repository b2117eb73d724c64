// The host's log: each message a syslog datagram to the local socket (the journal takes them on
// systemd hosts), naming the client. Values from outside (the environment) are sanitised before
// they go into a line. A log that cannot be reached loses the message, never the session.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "console/inside.h"

namespace console {

namespace {

// The facility "user" (1) with the severities info (6), notice (5) and warning (4).
constexpr int kFacilityUser = 1 << 3;
constexpr int kSeverityInfo = 6;
constexpr int kSeverityNotice = 5;
constexpr int kSeverityWarning = 4;
constexpr std::string_view kIdent = "vyrapp";
// The longest address an IPv6 text form with a zone can take.
constexpr std::size_t kMostAddress = 64;
// The longest event a line carries.
constexpr std::size_t kMostEvent = 400;
// How long a message waits for a log that is behind.
constexpr int kLogPatienceMs = 100;

struct HostLog {
  bool open = false;
  std::string socketPath;
  std::string client;  // "from ...", read once
  int fd = -1;
  bool stream = false;  // a stream socket, whose messages each end with a newline
};
HostLog gLog;

int Severity(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return kSeverityInfo;
    case LogLevel::Notice:
      return kSeverityNotice;
    case LogLevel::Warning:
      break;
  }
  return kSeverityWarning;
}

bool AddressCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
         c == ':';
}

// A datagram socket first (syslog's own), a stream one where the socket is of that kind.
int Connect(const std::string& path, bool& stream) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own type
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      stream = type == SOCK_STREAM;
      return fd;
    }
    close(fd);
  }
  return -1;
}

std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::array<char, sizeof "Mmm dd hh:mm:ss"> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%b %e %H:%M:%S", &local);
  return stamp.data();
}

}  // namespace

std::string LogSafe(std::string_view value, std::size_t most) {
  std::string safe;
  for (const char c : value.substr(0, most)) safe += c >= ' ' && c <= '~' ? c : '?';
  return safe;
}

std::string ClientFrom(const char* sshConnection) {
  if (sshConnection == nullptr) return "this host";
  const std::string_view value(sshConnection);
  const std::string_view address = value.substr(0, value.find(' '));
  bool valid = !address.empty() && address.size() <= kMostAddress &&
               address.find_first_of(".:") != std::string_view::npos;
  for (const char c : address) valid = valid && AddressCharacter(c);
  return valid ? std::string(address) : "an unknown address";
}

std::string SyslogLine(LogLevel level, std::string_view stamp, int pid, std::string_view text) {
  std::string line = "<" + std::to_string(kFacilityUser | Severity(level)) + ">";
  line += stamp;
  line += ' ';
  line += kIdent;
  line += "[" + std::to_string(pid) + "]: ";
  line += LogSafe(text, kMostEvent);
  return line;
}

void OpenLog(std::string_view socketPath) {
  gLog.open = true;
  gLog.socketPath = std::string(socketPath);
  gLog.client = "from " + ClientFrom(std::getenv("SSH_CONNECTION"));
}

void Log(LogLevel level, std::string_view event) {
  if (!gLog.open) return;
  if (gLog.fd < 0) gLog.fd = Connect(gLog.socketPath, gLog.stream);
  if (gLog.fd < 0) return;
  std::string text(event);
  text += ' ';
  text += gLog.client;
  const std::string line = SyslogLine(level, LocalStamp(), static_cast<int>(getpid()), text);
  const std::string sent = gLog.stream ? line + '\n' : line;
  // A log that is behind (its queue full) gets a moment, then loses the message: a session
  // never waits on it.
  ssize_t n = send(gLog.fd, sent.data(), sent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    pollfd ready{gLog.fd, POLLOUT, 0};
    if (poll(&ready, 1, kLogPatienceMs) == 1) {
      n = send(gLog.fd, sent.data(), sent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  }
  if (n < 0) {
    close(gLog.fd);
    gLog.fd = -1;  // tried again at the next message: the log may have restarted
  }
}

}  // namespace console
