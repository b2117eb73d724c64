// The same screens played through ncurses, to compare what it would send for them: a screen
// on a file, in direct colour, brought up to date once a screen.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct ReplayCell {
  char32_t ch = U' ';
  int fg = 0;  // 0xRRGGBB, or -1 for the terminal's default colour
  int bg = 0;
  bool blink = false;
};

class CursesReplay {
 public:
  CursesReplay() = default;
  ~CursesReplay();
  CursesReplay(const CursesReplay&) = delete;
  CursesReplay& operator=(const CursesReplay&) = delete;

  // Opens a screen of that size on the first of the terminal types it finds, and clears it;
  // false, with the reason, when none will do.
  bool Open(int columns, int rows, std::string& error);
  // What ncurses wrote to set up and clear the screen.
  const std::string& SetUp() const { return setUp_; }
  // Shows one screen (row-major cells, the cursor 1-based): the bytes ncurses wrote for it.
  std::string Show(const std::vector<ReplayCell>& cells, int cursorColumn, int cursorRow);
  const std::string& TerminalType() const { return type_; }

 private:
  std::string Update();

  void* screen_ = nullptr;  // SCREEN*, kept opaque so that curses' macros stay in one file
  std::FILE* out_ = nullptr;
  std::FILE* in_ = nullptr;
  std::size_t read_ = 0;  // how much of out_ has been read back
  int columns_ = 0;
  int rows_ = 0;
  std::string type_;
  std::string setUp_;
};

}  // namespace bench
