// vyrbench: runs the built program through one scripted session (intro, menu, the VGA artist's
// form filled in and saved, exit) on a pseudo-terminal, once as a terminal that answers the palette
// query and once as one that does not, and prints what the fades and screens cost: bytes and
// duration of each fade, bytes per upload, how close repaints come to the least a repaint can
// send, frames that change nothing visible, processor time while waiting and for the session,
// peak memory, and a fade out and in over slow links (the output read at 50 and 20 kB/s). Then
// the repaints beside ncurses: each frame's screen, as the output left it, shown through ncurses
// in direct colour, transition by transition.
//
// Each session runs in a worker process of its own, so that the resource use reported for the
// program (getrusage of the worker's children) is that one run's alone. The exit status is 0
// when every target is met, 1 when one is missed or a session fails (the table's last lines
// name them), 2 when the program cannot be found.
//
// The parts (bench.h): session.cpp the scripted session and its worker, frames.cpp the frames,
// fades and transitions found in the output, repaint.cpp each frame replayed and priced and
// shown through ncurses (curses_replay.cpp), table.cpp the tables.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "bench.h"

int main(int argc, char** argv) {
#ifdef VYRAPP_PATH
  std::string program = VYRAPP_PATH;
#else
  std::string program;
#endif
  if (argc > 1) program = argv[1];
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "usage: vyrbench [path to vyrapp]\n");
    return 2;
  }
  const int form = bench::VgaForm();
  const std::array<bench::RunFigures, 2> runs = {
      bench::MeasureInWorker(e2e::Replies::Palette, program, form),
      bench::MeasureInWorker(e2e::Replies::AttributesOnly, program, form),
  };
  const std::array<bench::RunFigures, 2> links = {
      bench::MeasureInWorker(e2e::Replies::AttributesOnly, program, form,
                             bench::kLinks[0].bytesPerSecond),
      bench::MeasureInWorker(e2e::Replies::AttributesOnly, program, form,
                             bench::kLinks[1].bytesPerSecond),
  };
  // Non-zero when a target is missed or a session did not run to its end; the table says which.
  return bench::PrintTables(runs, links, program).empty() ? 0 : 1;
}
