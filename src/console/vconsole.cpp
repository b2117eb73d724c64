// The Linux virtual console: found by its keyboard-type ioctl, which every other terminal
// refuses; its own 16 colours are read with the colour-map ioctl so that they can be set back.
#include <linux/kd.h>
#include <sys/ioctl.h>

#include <optional>

#include "console/terminal.h"

namespace console {

namespace {

ConsoleProbe gConsoleProbe;

}  // namespace

bool IsVirtualConsole(int fd) {
  char type = 0;
  return ioctl(fd, KDGKBTYPE, &type) == 0;  // any other terminal refuses it
}

std::optional<ConsoleColourMap> ReadConsoleColours(int fd) {
  ConsoleColourMap map{};
  if (ioctl(fd, GIO_CMAP, map.data()) != 0) return std::nullopt;
  return map;
}

void SetConsoleProbe(ConsoleProbe probe) { gConsoleProbe = probe; }

bool FindVirtualConsole(int fd, OwnSettings& own) {
  const auto isConsole =
      gConsoleProbe.isVirtualConsole ? gConsoleProbe.isVirtualConsole : IsVirtualConsole;
  if (!isConsole(fd)) return false;
  const auto read = gConsoleProbe.readColours ? gConsoleProbe.readColours : ReadConsoleColours;
  own.consoleColours = read(fd);
  return true;
}

}  // namespace console
