#include "curses_replay.h"

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdlib>

namespace bench {

namespace {

// Terminal types with 24-bit colour as a colour number 0xRRGGBB; the first found is used.
constexpr std::array<const char*, 2> kDirectTypes = {
    "xterm-direct2",  // SGR 38:2:r:g:b
    "xterm-direct",   // SGR 38:2::r:g:b
};

}  // namespace

CursesReplay::~CursesReplay() {
  if (screen_ != nullptr) {
    set_term(static_cast<SCREEN*>(screen_));
    endwin();
    delscreen(static_cast<SCREEN*>(screen_));
  }
  if (out_ != nullptr) std::fclose(out_);
  if (in_ != nullptr) std::fclose(in_);
}

bool CursesReplay::Open(int columns, int rows, std::string& error) {
  // Wide characters need a UTF-8 locale; the size comes from the environment, as the output is
  // no terminal that could be asked.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    error = "no C.UTF-8 locale";
    return false;
  }
  setenv("LINES", std::to_string(rows).c_str(), 1);
  setenv("COLUMNS", std::to_string(columns).c_str(), 1);
  out_ = std::tmpfile();
  in_ = std::fopen("/dev/null", "r");
  if (out_ == nullptr || in_ == nullptr) {
    error = "no temporary file";
    return false;
  }
  for (const char* type : kDirectTypes) {
    SCREEN* screen = newterm(type, out_, in_);
    if (screen == nullptr) continue;
    screen_ = screen;
    type_ = type;
    break;
  }
  if (screen_ == nullptr) {
    error = "no terminfo entry for xterm-direct2 or xterm-direct (ncurses-term)";
    return false;
  }
  if (start_color() != OK || COLORS < 0x1000000) {
    error = type_ + " has no direct colour";
    return false;
  }
  use_default_colors();  // colour -1: the terminal's own, as before anything was drawn
  if (LINES != rows || COLS != columns) resize_term(rows, columns);
  typeahead(-1);  // never cut an update short for input: there is none
  leaveok(stdscr, FALSE);
  columns_ = columns;
  rows_ = rows;
  setUp_ = Update();
  return true;
}

std::string CursesReplay::Show(const std::vector<ReplayCell>& cells, int cursorColumn,
                               int cursorRow) {
  std::vector<cchar_t> line(static_cast<std::size_t>(columns_));
  std::size_t at = 0;
  for (int row = 0; row < rows_; ++row) {
    for (int column = 0; column < columns_; ++column) {
      const ReplayCell& cell = cells[at++];
      int pair = alloc_pair(cell.fg, cell.bg);
      if (pair < 0) pair = 0;
      const std::array<wchar_t, 2> text = {static_cast<wchar_t>(cell.ch), L'\0'};
      setcchar(&line[static_cast<std::size_t>(column)], text.data(),
               cell.blink ? A_BLINK : A_NORMAL, 0, &pair);
    }
    mvwadd_wchnstr(stdscr, row, 0, line.data(), columns_);
  }
  wmove(stdscr, cursorRow - 1, cursorColumn - 1);
  return Update();
}

// Brings the terminal up to date: what ncurses wrote for it.
std::string CursesReplay::Update() {
  wnoutrefresh(stdscr);
  doupdate();
  std::fflush(out_);
  struct stat info {};
  if (fstat(fileno(out_), &info) != 0) return {};
  std::string bytes(static_cast<std::size_t>(info.st_size) - read_, '\0');
  const ssize_t n = pread(fileno(out_), bytes.data(), bytes.size(), static_cast<off_t>(read_));
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  read_ += bytes.size();
  return bytes;
}

}  // namespace bench
