// The console's screen as the unit tests read it, by 1-based column and row as on the screen.
#pragma once

#include <cstddef>
#include <string>

#include "console/console.h"

// The characters of `length` cells from a column and row on, running on into the rows below.
inline std::string TextAt(int column, int row, std::size_t length) {
  const auto start = static_cast<std::size_t>((row - 1) * console::kColumns + column - 1);
  std::string text;
  for (std::size_t i = 0; i < length; ++i)
    text += static_cast<char>(console::Cells()[start + i].ch);
  return text;
}
