// The Linux virtual console: found by its keyboard-type ioctl, which every other terminal
// refuses; its own 16 colours are read with the colour-map ioctl so that they can be set back.
#include <linux/kd.h>
#include <sys/ioctl.h>

#include <fstream>
#include <optional>
#include <string>

#include "console/terminal.h"

namespace console {

namespace {

ConsoleProbe gConsoleProbe;

constexpr int kConsoleDrivers = 8;    // vtcon0, vtcon1, ...: the console drivers sysfs lists
constexpr int kColourTableDepth = 8;  // bits a pixel up to which a framebuffer has a colour table

// The first line of a file, or "" where it cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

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

bool ConsoleDrawsColoursLate() {
  bool framebuffer = false;
  for (int i = 0; i < kConsoleDrivers && !framebuffer; ++i) {
    const std::string folder = "/sys/class/vtconsole/vtcon" + std::to_string(i);
    const std::string name = FirstLine(folder + "/name");
    if (name.empty()) break;
    framebuffer =
        FirstLine(folder + "/bind") == "1" && name.find("frame buffer") != std::string::npos;
  }
  if (!framebuffer) return false;
  // fbcon puts every console on fb0 unless told otherwise; a depth not known is redrawn.
  const std::string depth = FirstLine("/sys/class/graphics/fb0/bits_per_pixel");
  return depth.empty() || depth.size() > 3 ||
         depth.find_first_not_of("0123456789") != std::string::npos ||
         std::stoi(depth) > kColourTableDepth;
}

void SetConsoleProbe(ConsoleProbe probe) { gConsoleProbe = probe; }

bool ConsoleColoursLate() {
  return gConsoleProbe.drawsColoursLate ? gConsoleProbe.drawsColoursLate()
                                        : ConsoleDrawsColoursLate();
}

bool FindVirtualConsole(int fd, OwnSettings& own) {
  const auto isConsole =
      gConsoleProbe.isVirtualConsole ? gConsoleProbe.isVirtualConsole : IsVirtualConsole;
  if (!isConsole(fd)) return false;
  const auto read = gConsoleProbe.readColours ? gConsoleProbe.readColours : ReadConsoleColours;
  own.consoleColours = read(fd);
  return true;
}

}  // namespace console
