// Reading an application file safely: every byte as the glyph the PC showed for it, so nothing
// in a file (an escape, a C1 control formed of code page 437 letters read as UTF-8, a mark that
// turns text right to left) reaches a terminal as anything but a character to show.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "console/inside.h"

namespace console {

std::string ReadableText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes.substr(at, 2) == "\r\n") {
      text += '\n';
      ++at;
      continue;
    }
    AppendUtf8(text, Cp437ToUnicode(static_cast<std::uint8_t>(bytes[at])));
  }
  if (!text.empty() && text.back() != '\n')
    text += '\n';  // the shell's prompt on a line of its own
  return text;
}

int ReadTextFile(std::string_view path, std::string& bytes) {
  const int fd = open(std::string(path).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  bytes.clear();
  std::array<char, 65536> chunk{};
  int error = 0;
  for (;;) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  return error;
}

}  // namespace console
