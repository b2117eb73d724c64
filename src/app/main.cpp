// vyrapp: the VYR Application Generator.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "app/app.h"
#include "console/console.h"

#ifndef VYRAPP_VERSION
#define VYRAPP_VERSION "unknown"  // the build sets the project's version
#endif

namespace {

constexpr std::string_view kUsage =
    "usage: vyrapp [--help | --version]\n"
    "The VYR Application Generator: fill in a membership application for the art group VYR\n"
    "on the PC's 80x25 colour text display, played in this terminal, and save it as a text\n"
    "file in the current directory.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Needs a terminal of at least 80 columns and 25 rows. The keys: man vyrapp.\n";

constexpr std::string_view kVersion = "vyrapp " VYRAPP_VERSION "\n";

// Exit status for a command line that is not understood, as Unix commands give it.
constexpr int kUsageStatus = 2;

int Write(std::FILE* stream, std::string_view text, int status) {
  std::fwrite(text.data(), 1, text.size(), stream);
  return std::fflush(stream) == 0 ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is settled before the terminal is touched.
  if (argc > 1) {
    const std::string_view argument = argv[1];
    if (argc == 2 && argument == "--help") return Write(stdout, kUsage, 0);
    if (argc == 2 && argument == "--version") return Write(stdout, kVersion, 0);
    const std::string_view unknown =
        argument == "--help" || argument == "--version" ? std::string_view(argv[2]) : argument;
    std::fprintf(stderr, "vyrapp: unknown argument: %.*s\nTry 'vyrapp --help'.\n",
                 static_cast<int>(unknown.size()), unknown.data());
    return kUsageStatus;
  }
  if (!console::Start(STDIN_FILENO, STDOUT_FILENO)) {
    std::fputs("vyrapp: needs a terminal on standard input and output\n", stderr);
    return 1;
  }
  console::Finish(app::RunProgram());
}
