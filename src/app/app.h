// The application shell: start-up, the loop around the main menu, the menu, the orderly end.
#pragma once

#include <array>
#include <string_view>

namespace app {

// Reads a key; an extended key sets the flag and gives its scan code.
void GetKey(int& character, bool& extended);
// Shows the menu once and runs at most one form fill-in.
void RunMenu(bool& quitRequested);
// The whole program on an attached console, from the intro to the final fade; the exit code.
int RunProgram();
// Shows these two lines in the program's colours until a key (or half a minute) and ends the
// program with `status`: a hosted session turned away at start.
[[noreturn]] void ShowTurnedAway(const std::array<std::string_view, 2>& lines, int status);

}  // namespace app
