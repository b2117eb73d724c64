// vyrapp: the VYR Application Generator.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/app.h"
#include "console/console.h"
#include "forms/forms.h"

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
    "  --spool DIR  save each application in DIR under a new name of its own\n"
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

// The program's own exit statuses stand apart from the system's error numbers (1-133), with
// which a failed save or output ends, and from 128 + a signal's number.
constexpr int kUsageStatus = 200;         // a command line that is not understood
constexpr int kNotATerminalStatus = 201;  // standard input or output is not a terminal
constexpr int kSpoolRefusedStatus = 202;  // the spool folder cannot take new files
constexpr int kNoForegroundStatus = 203;  // the terminal's foreground can never be the program's

// An answer that cannot be written ends with the error number, as a failed save does.
int Write(std::FILE* stream, std::string_view text, int status) {
  std::fwrite(text.data(), 1, text.size(), stream);
  if (std::fflush(stream) == 0 && std::ferror(stream) == 0) return status;
  return errno > 0 && errno < 256 ? errno : EIO;
}

// 0 once the terminal's foreground is the program's, before anything on the terminal changes.
int AwaitForegroundAtStart() {
  switch (console::AwaitForeground(STDIN_FILENO, true)) {
    case console::Foreground::kHeld:
    case console::Foreground::kEnded:  // not asked for at start: a signal to end ends it there
      return 0;
    case console::Foreground::kNoShell:
      std::fputs(
          "vyrapp: started in a process group that no shell can bring to the terminal's "
          "foreground (as under timeout); run it in the foreground, or as timeout --foreground\n",
          stderr);
      break;
    case console::Foreground::kOrphaned:
      std::fputs(
          "vyrapp: started in the background with no shell left to bring it to the foreground; "
          "start it in the foreground\n",
          stderr);
      break;
  }
  return kNoForegroundStatus;
}

// 0 where standard input is no terminal (Start says so) or the session's own, in the foreground
// or brought there; otherwise the status, the cause said, before anything on the terminal changes.
int CheckTerminal() {
  if (!isatty(STDIN_FILENO)) return 0;
  if (!console::TakeSessionTerminal(STDIN_FILENO)) {
    std::fputs(console::TerminalHasSession(STDIN_FILENO)
                   ? "vyrapp: the terminal is another session's, so Ctrl-C and a change of the "
                     "window's size would never reach the program; start it from a shell on that "
                     "terminal\n"
                   : "vyrapp: the terminal is no session's, and the program's session cannot take "
                     "it, so Ctrl-C and a change of the window's size would never reach the "
                     "program; start it from a shell on that terminal\n",
               stderr);
    return kNotATerminalStatus;
  }
  // Started in the background, it waits for `fg`; in a group no shell knows, it says so now.
  return AwaitForegroundAtStart();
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
  const bool spooling = argc == 3 && std::string_view(argv[1]) == "--spool";
  if (spooling) {
    if (const int error = console::CheckSpoolFolder(argv[2]); error != 0) {
      std::fprintf(stderr, "vyrapp: cannot save applications in %s: %s\n", argv[2],
                   std::strerror(error));
      return kSpoolRefusedStatus;
    }
    forms::SetSpoolFolder(argv[2]);
  } else if (argc > 1) {
    const std::string_view argument = argv[1];
    if (argc == 2 && argument == "--spool") {
      std::fputs("vyrapp: --spool needs a folder\nTry 'vyrapp --help'.\n", stderr);
      return kUsageStatus;
    }
    if (argc == 2 && argument == "--help") return WriteHelp(argv[0] != nullptr ? argv[0] : "");
    if (argc == 2 && argument == "--version") return Write(stdout, kVersion, 0);
    // After an option understood with what it takes, the argument that follows is the stray.
    int stray = 1;
    if (argument == "--help" || argument == "--version") stray = 2;
    if (argument == "--spool") stray = 3;
    const std::string_view unknown = argv[stray];
    std::fprintf(stderr, "vyrapp: unknown argument: %.*s\nTry 'vyrapp --help'.\n",
                 static_cast<int>(unknown.size()), unknown.data());
    return kUsageStatus;
  }
  console::KeepSaveDescriptors();
  if (const int status = CheckTerminal(); status != 0) return status;
  // A spool is where no shell waits for a suspended program: Ctrl-Z is a key there.
  if (!console::Start(STDIN_FILENO, STDOUT_FILENO, {.suspendIsKey = spooling})) {
    std::fputs("vyrapp: needs a terminal on standard input and output\n", stderr);
    return kNotATerminalStatus;
  }
  console::Finish(app::RunProgram());
}
