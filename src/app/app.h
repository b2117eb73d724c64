// The application shell: start-up, the loop around the main menu, the menu, the orderly end.
#pragma once

namespace app {

// Reads a key; an extended key sets the flag and gives its scan code.
void GetKey(int& character, bool& extended);
// Shows the menu once and runs at most one form fill-in.
void RunMenu(bool& quitRequested);
// The whole program on an attached console, from the intro to the final fade; the exit code.
int RunProgram();

}  // namespace app
