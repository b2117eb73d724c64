// vyrapp: the VYR Application Generator.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
    "usage: vyrapp [--help | --version | --read FILE... | --spool DIR [OPTION...]]\n"
    "The VYR Application Generator: fill in a membership application for the art group VYR\n"
    "on the PC's 80x25 colour text display, played in this terminal, and save it as a text\n"
    "file in the current directory.\n"
    "\n";
constexpr std::string_view kUsageEnd =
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
constexpr int kSessionsFullStatus = 203;  // every place for a session is taken
constexpr int kSpoolFullStatus = 204;     // the spool has no room, or holds all it may
static_assert(console::kTimedOutStatus == 205, "the session's time limit ends with the next");

// A hosted session's defaults: the idle limit, and the log.
constexpr std::int64_t kDefaultIdleSeconds = 900;
constexpr std::string_view kDefaultLogSocket = "/dev/log";

// The words of a session turned away at start.
constexpr std::array<std::string_view, 2> kSessionsFull = {
    "Every place is taken just now.",
    "Please try again in a few minutes.",
};
constexpr std::array<std::string_view, 2> kSpoolFull = {
    "No applications can be taken just now.",
    "Please try again later.",
};

// What the command line asks for.
struct Settings {
  bool help = false;
  bool version = false;
  bool reading = false;
  std::vector<std::string_view> files;  // --read's
  std::string_view spool;               // empty: no spool
  console::SessionLimits limits{.idleSeconds = kDefaultIdleSeconds,
                                .endStatus = console::kTimedOutStatus};
  int maxSessions = 0;  // 0: no cap
  console::SpoolLimits spoolLimits;
  std::string_view logSocket = kDefaultLogSocket;
};

// A count on the command line: decimal digits alone, at most a billion.
bool ParseCount(std::string_view text, std::uint64_t& count) {
  constexpr std::uint64_t kMost = 1000000000;
  if (text.empty() || text.size() > 10) return false;
  count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    count = count * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return count <= kMost;
}

template <typename Number>
bool SetCount(Number& target, std::string_view text) {
  std::uint64_t count = 0;
  if (!ParseCount(text, count)) return false;
  target = static_cast<Number>(count);
  return true;
}

// One option: its name, what it takes (empty: nothing), whether it belongs to the spool, how it
// is set, and its line in --help.
struct Option {
  std::string_view name;
  std::string_view takes;  // "DIR", "SECONDS", ...; "FILE..." takes the rest of the line
  bool alone;              // only with nothing else on the line
  bool spoolOnly;          // only with --spool
  bool (*set)(Settings&, std::string_view);  // false: not a value it takes
  std::string_view help;
};

constexpr std::array kOptions = {
    Option{"--help", "", true, false, [](Settings& s, std::string_view) { return s.help = true; },
           "show this help and exit"},
    Option{"--version", "", true, false,
           [](Settings& s, std::string_view) { return s.version = true; },
           "show the version and exit"},
    Option{"--read", "FILE...", true, false,
           [](Settings& s, std::string_view) { return s.reading = true; },
           "show saved applications as the PC showed them, safe for any terminal"},
    Option{"--spool", "DIR", false, false,
           [](Settings& s, std::string_view v) {
             s.spool = v;
             return true;
           },
           "save each application in DIR under a new name of its own"},
    Option{"--idle-limit", "SECONDS", false, true,
           [](Settings& s, std::string_view v) { return SetCount(s.limits.idleSeconds, v); },
           "end a session after so long without a key (default 900; 0: never)"},
    Option{"--time-limit", "SECONDS", false, true,
           [](Settings& s, std::string_view v) { return SetCount(s.limits.overallSeconds, v); },
           "end a session after so long in all (default: never)"},
    Option{"--max-sessions", "N", false, true,
           [](Settings& s, std::string_view v) { return SetCount(s.maxSessions, v); },
           "turn a session away while N others run (default: no cap)"},
    Option{"--spool-files", "N", false, true,
           [](Settings& s, std::string_view v) { return SetCount(s.spoolLimits.files, v); },
           "take no application while the spool holds N of them"},
    Option{"--spool-bytes", "N", false, true,
           [](Settings& s, std::string_view v) { return SetCount(s.spoolLimits.bytes, v); },
           "take no application past N bytes in the spool"},
    Option{"--log-socket", "PATH", false, true,
           [](Settings& s, std::string_view v) {
             s.logSocket = v;
             return true;
           },
           "log each application to this syslog socket (default /dev/log)"},
};

// The words of "needs ..." for what an option takes.
std::string_view Needs(std::string_view takes) {
  if (takes == "DIR") return "a folder";
  if (takes == "PATH") return "a path";
  if (takes == "FILE...") return "a file";
  return takes == "N" ? "a number" : "a number of seconds";
}

const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

int Refuse(const std::string& message) {
  std::fprintf(stderr, "vyrapp: %s\nTry 'vyrapp --help'.\n", message.c_str());
  return kUsageStatus;
}

// Reads the command line into `settings`: -1, or the status to end with at once.
int ParseArguments(int argc, char** argv, Settings& settings) {
  const Option* alone = nullptr;
  const Option* spoolOnly = nullptr;
  for (int at = 1; at < argc; ++at) {
    const std::string_view argument = argv[at];
    const Option* option = FindOption(argument);
    if (option == nullptr || (alone != nullptr && at > 1)) {
      return Refuse("unknown argument: " + std::string(argument));
    }
    if (option->alone && at > 1) return Refuse("unknown argument: " + std::string(argument));
    if (option->alone) alone = option;
    if (option->spoolOnly) spoolOnly = option;
    std::string_view value;
    if (option->takes == "FILE...") {
      settings.files.assign(argv + at + 1, argv + argc);
      if (settings.files.empty()) return Refuse(std::string(argument) + " needs a file");
      at = argc;
    } else if (!option->takes.empty()) {
      if (at + 1 >= argc) {
        return Refuse(std::string(argument) + " needs " + std::string(Needs(option->takes)));
      }
      value = argv[++at];
    }
    if (!option->set(settings, value)) {
      return Refuse(std::string(argument) + " takes " + std::string(Needs(option->takes)) +
                    ", not " + std::string(value));
    }
  }
  if (spoolOnly != nullptr && settings.spool.empty()) {
    return Refuse(std::string(spoolOnly->name) + " needs --spool");
  }
  return -1;
}

// An answer that cannot be written ends with the error number, as a failed save does.
int Write(std::FILE* stream, std::string_view text, int status) {
  std::fwrite(text.data(), 1, text.size(), stream);
  if (std::fflush(stream) == 0 && std::ferror(stream) == 0) return status;
  return errno > 0 && errno < 256 ? errno : EIO;
}

int WriteHelp(std::string_view argv0) {
  constexpr std::size_t kHelpColumn = 24;  // where the options' words begin
  std::string text(kUsage);
  for (const Option& option : kOptions) {
    std::string line = "  " + std::string(option.name);
    if (!option.takes.empty()) line += " " + std::string(option.takes);
    line.append(line.size() < kHelpColumn ? kHelpColumn - line.size() : 1, ' ');
    text += line + std::string(option.help) + "\n";
  }
  text += kUsageEnd;
  text += ManualFor(argv0);
  text += "\n";
  return Write(stdout, text, 0);
}

// Shows each file as the PC showed it; a file that cannot be read is named (as safely) and the
// rest still shown. The last error number, or 0.
int ReadFiles(const std::vector<std::string_view>& files) {
  int status = 0;
  for (const std::string_view file : files) {
    std::string bytes;
    const std::string name = console::ReadableText(file);
    if (const int error = console::ReadTextFile(file, bytes); error != 0) {
      std::fflush(stdout);
      std::fprintf(stderr, "vyrapp: cannot read %s: %s\n", name.substr(0, name.size() - 1).c_str(),
                   std::strerror(error));
      status = error;
      continue;
    }
    std::string text;
    if (files.size() > 1) text += "==> " + name.substr(0, name.size() - 1) + " <==\n";
    text += console::ReadableText(bytes);
    if (const int written = Write(stdout, text, 0); written != 0) return written;
  }
  return status;
}

// A hosted session's turn at start: a place among the sessions at once, and a spool with room.
// Decided before the terminal is touched; shown, logged, once it is taken over.
struct Turn {
  const std::array<std::string_view, 2>* away = nullptr;  // the words, where it is turned away
  int status = 0;
  std::string why;
};

Turn TakeTurn(const Settings& settings) {
  int error = 0;
  if (settings.maxSessions > 0 &&
      !console::TakeSessionPlace(settings.spool, settings.maxSessions, error)) {
    if (error == 0) {
      return {&kSessionsFull, kSessionsFullStatus,
              "refused: the cap of " + std::to_string(settings.maxSessions) +
                  " sessions at once reached"};
    }
    return {&kSpoolFull, kSpoolFullStatus,
            "refused: no place can be held in the spool: " + std::string(std::strerror(error))};
  }
  if (const int room = console::SpoolRoom(settings.spool); room != 0) {
    return {&kSpoolFull, kSpoolFullStatus,
            room == EDQUOT ? "refused: the spool holds all it may"
                           : "refused: the spool has no room: " + std::string(std::strerror(room))};
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is settled before the terminal is touched.
  Settings settings;
  if (const int status = ParseArguments(argc, argv, settings); status >= 0) return status;
  if (settings.help) return WriteHelp(argv[0] != nullptr ? argv[0] : "");
  if (settings.version) return Write(stdout, kVersion, 0);
  if (settings.reading) return ReadFiles(settings.files);
  const bool spooling = !settings.spool.empty();
  Turn turn;
  if (spooling) {
    const std::string spool(settings.spool);
    if (const int error = console::CheckSpoolFolder(spool); error != 0) {
      std::fprintf(stderr, "vyrapp: cannot save applications in %s: %s\n", spool.c_str(),
                   std::strerror(error));
      return kSpoolRefusedStatus;
    }
    forms::SetSpoolFolder(spool);
    console::SetSpoolLimits(settings.spoolLimits);
    console::OpenLog(settings.logSocket);
    turn = TakeTurn(settings);
  }
  console::KeepSaveDescriptors();
  if (isatty(STDIN_FILENO) && !console::TakeSessionTerminal(STDIN_FILENO)) {
    std::fputs(
        "vyrapp: the terminal is another session's, so Ctrl-C and a change of the window's size "
        "would never reach the program; start it from a shell on that terminal\n",
        stderr);
    return kNotATerminalStatus;
  }
  // A spool is where no shell waits for a suspended program: Ctrl-Z is a key there.
  if (!console::Start(STDIN_FILENO, STDOUT_FILENO, {.suspendIsKey = spooling})) {
    std::fputs("vyrapp: needs a terminal on standard input and output\n", stderr);
    return kNotATerminalStatus;
  }
  if (turn.away != nullptr) {
    console::Log(console::LogLevel::Warning, turn.why);
    app::ShowTurnedAway(*turn.away, turn.status);
  }
  if (spooling) console::SetSessionLimits(settings.limits);
  console::Finish(app::RunProgram());
}
