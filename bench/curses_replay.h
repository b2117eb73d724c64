// The same screens played through ncurses, to compare what it would send for them: a screen
// on a file, in direct colour, brought up to date once a screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ReplayCell {
  char32_t ch = U' ';
  std::uint32_t fg = 0;  // 0xRRGGBB
  std::uint32_t bg = 0;
  bool blink = false;
};

class CursesReplay {
 public:
  CursesReplay() = default;
  ~CursesReplay();
  CursesReplay(const CursesReplay&) = delete;
  CursesReplay& operator=(const CursesReplay&) = delete;

  // Opens a screen of that size on the first of the terminal types it finds; false, with the
  // reason, when none will do.
  bool Open(int columns, int rows, std::string& error);
  // Shows one screen (row-major cells, the cursor 1-based): the bytes ncurses wrote for it.
  std::size_t Show(const std::vector<ReplayCell>& cells, int cursorColumn, int cursorRow);
  const std::string& TerminalType() const { return type_; }

 private:
  void* screen_ = nullptr;  // SCREEN*, kept opaque so that curses' macros stay in one file
  std::FILE* out_ = nullptr;
  std::FILE* in_ = nullptr;
  int columns_ = 0;
  int rows_ = 0;
  std::string type_;
};

}  // namespace bench
