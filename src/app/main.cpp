// vyrapp: the VYR Application Generator.
#include <unistd.h>

#include <cstdio>

#include "app/app.h"
#include "console/console.h"

int main() {
  if (!console::Start(STDIN_FILENO, STDOUT_FILENO)) {
    std::fputs("vyrapp: needs a terminal on standard input and output\n", stderr);
    return 1;
  }
  console::Finish(app::RunProgram());
}
