// A helper inside the guest of run.sh, built static so that the initramfs needs nothing else:
//
//   probe cmap     the console's colour map (GIO_CMAP on standard input) as 96 hex digits
//   probe detect   what the kernel tells a program on the console about how it is drawn: the
//                  console's size, the bound console drivers, the framebuffer's depth and
//                  visual, and the conclusion (does a palette change show by itself?)
//   probe as UID PROGRAM [ARGUMENT...]   runs PROGRAM as user and group UID, with no other
//                  groups, as a login leaves a user's shell
//   probe timed FILE N   writes FILE to standard output N times and says on standard error how
//                  long one write took, on average: the console draws before write() returns
//
// Everything it reads, it reads as the user running it; `detect` says which reads were refused.
#include <fcntl.h>
#include <grp.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

int PrintColourMap() {
  std::array<unsigned char, 48> map{};
  if (ioctl(STDIN_FILENO, GIO_CMAP, map.data()) != 0) {
    std::perror("GIO_CMAP");
    return 1;
  }
  for (const unsigned char c : map) std::printf("%02x", c);
  std::printf("\n");
  return 0;
}

// The first line of a file, or "" where it cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The framebuffer console draws each glyph in colours looked up when it is drawn, unless the
// framebuffer itself has a colour table (pseudocolour); the VGA text mode always has one.
// Readable by anyone: sysfs. The framebuffer's own answer needs /dev/fb0 (root or group video).
bool FramebufferConsoleBound() {
  for (int i = 0; i < 8; ++i) {
    const std::string dir = "/sys/class/vtconsole/vtcon" + std::to_string(i);
    const std::string name = FirstLine(dir + "/name");
    if (name.empty()) break;
    const bool bound = FirstLine(dir + "/bind") == "1";
    std::printf("vtcon%d: %s, bind %s\n", i, name.c_str(), bound ? "1" : "0");
    if (bound && name.find("frame buffer") != std::string::npos) return true;
  }
  return false;
}

int Detect() {
  winsize size{};
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) {
    std::printf("size: %dx%d\n", size.ws_col, size.ws_row);
  }
  const bool framebuffer = FramebufferConsoleBound();
  const std::string depth = FirstLine("/sys/class/graphics/fb0/bits_per_pixel");
  std::printf("fb0 bits_per_pixel: %s\n", depth.empty() ? "(none)" : depth.c_str());
  const int fb = open("/dev/fb0", O_RDONLY | O_CLOEXEC);
  if (fb < 0) {
    std::printf("/dev/fb0: %s\n", std::strerror(errno));
  } else {
    fb_fix_screeninfo fix{};
    if (ioctl(fb, FBIOGET_FSCREENINFO, &fix) == 0) {
      const char* visual = fix.visual == FB_VISUAL_TRUECOLOR     ? "truecolor"
                           : fix.visual == FB_VISUAL_PSEUDOCOLOR ? "pseudocolor"
                           : fix.visual == FB_VISUAL_DIRECTCOLOR ? "directcolor"
                                                                 : "other";
      std::printf("/dev/fb0: id %.16s, visual %u (%s)\n", fix.id, fix.visual, visual);
    }
    close(fb);
  }
  // Depth 8 or less is a pseudocolour framebuffer, whose colour table changes what is shown.
  const bool redraw = framebuffer && !depth.empty() && std::stoi(depth) > 8;
  std::printf("palette change shows by itself: %s\n", redraw ? "no, redraw" : "yes");
  return 0;
}

int Timed(const char* path, int repeats) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) {
    if (write(STDOUT_FILENO, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::perror("write");
      return 1;
    }
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(spent).count();
  std::fprintf(stderr, "%zu bytes, %lld us a write\n", bytes.size(),
               static_cast<long long>(micros / (repeats > 0 ? repeats : 1)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "cmap") return PrintColourMap();
  if (command == "as" && argc >= 4) {
    // A login's last step: no groups, the user's group and id, then the user's program.
    const auto id = static_cast<uid_t>(std::stoul(argv[2]));
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
      std::perror("setuid");
      return 1;
    }
    execvp(argv[3], argv + 3);
    std::perror(argv[3]);
    return 127;
  }
  if (command == "detect") return Detect();
  if (command == "timed" && argc == 4) return Timed(argv[2], std::stoi(argv[3]));
  std::fprintf(stderr, "usage: probe cmap|detect|as UID PROGRAM...|timed FILE N\n");
  return 2;
}
