// vyrapp: the VYR Application Generator.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/app.h"
#include "console/console.h"

#ifndef VYRAPP_VERSION
#define VYRAPP_VERSION "unknown"  // the build sets the project's version
#endif

namespace {

#ifndef VYRAPP_MANUAL
#define VYRAPP_MANUAL "docs/vyrapp.1"  // the build names the manual page in the source tree
#endif
#ifndef VYRAPP_INSTALLED
#define VYRAPP_INSTALLED "/usr/local/bin/vyrapp"  // the build names where it installs the program
#endif

constexpr std::string_view kUsage =
    "usage: vyrapp [--help | --version]\n"
    "The VYR Application Generator: fill in a membership application for the art group VYR\n"
    "on the PC's 80x25 colour text display, played in this terminal, and save it as a text\n"
    "file in the current directory.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Needs a terminal of at least 80 columns and 25 rows; a larger one shows the screen in its\n"
    "middle. Ctrl-C ends the program, Ctrl-Z suspends it.\n"
    "The keys, the files it writes and the terminals it knows: ";

// Where the manual page is read: an installed program's through man's own search, a program
// started by a path elsewhere (a build folder) from the source tree it was built from.
std::string_view ManualFor(std::string_view argv0) {
  const bool throughPath = argv0.find('/') == std::string_view::npos;
  const bool installed =
      throughPath || argv0 == "/usr/bin/vyrapp" || argv0 == std::string_view(VYRAPP_INSTALLED);
  return installed ? "man vyrapp" : "man " VYRAPP_MANUAL;
}

constexpr std::string_view kVersion = "vyrapp " VYRAPP_VERSION "\n";

// Exit status for a command line that is not understood, as Unix commands give it.
constexpr int kUsageStatus = 2;

int Write(std::FILE* stream, std::string_view text, int status) {
  std::fwrite(text.data(), 1, text.size(), stream);
  return std::fflush(stream) == 0 ? status : 1;
}

int WriteHelp(std::string_view argv0) {
  std::string text(kUsage);
  text += ManualFor(argv0);
  text += "\n";
  return Write(stdout, text, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is settled before the terminal is touched.
  if (argc > 1) {
    const std::string_view argument = argv[1];
    if (argc == 2 && argument == "--help") return WriteHelp(argv[0] != nullptr ? argv[0] : "");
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
