// Spawning the program on a pseudo-terminal: what it runs with (arguments, environment, working
// directory, user, file size limit, its standard streams), and the process while it lives.
// Part of the end-to-end terminal (harness.h).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stream.h"

namespace e2e {

struct Options {
#ifdef VYRAPP_PATH
  std::vector<std::string> argv{VYRAPP_PATH};
#else
  std::vector<std::string> argv;
#endif
  // "NAME=value" sets or replaces a variable over the defaults (TERM=xterm-256color,
  // COLORTERM=truecolor, HOME=the working directory, PATH, LANG=C.UTF-8); "NAME" removes one.
  // Nothing else is inherited but the sanitizers' own settings.
  std::vector<std::string> env;
  Replies replies = Replies::AttributesOnly;
  // Also answers the cursor's colour and shape queries and says who it is, like xterm (unless
  // replies is None).
  bool answersCursor = false;
  // Says who it is, like xterm (secondary device attributes, XTVERSION), and no more: a terminal
  // known to erase in the pen's colours. answersCursor says it too.
  bool answersIdentity = false;
  // Where it says who it is: the secondary device attributes it answers with instead of xterm's
  // (GNU screen's "\x1b[>83;40900;0c", say), and then no name and version.
  std::string secondaryReply;
  int columns = 80;
  int rows = 25;
  std::string workdir;           // empty: the terminal's fresh temporary directory
  long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes; -1 leaves it unlimited
  // Run as this user and group (-1: the tests' own). Changing user needs root; the program
  // then runs from a copy in a folder of that user's own, so the build may sit where that user
  // cannot reach. The working directory is entered before the change.
  int uid = -1;
  int gid = -1;
  bool stdinNull = false;      // standard input from /dev/null instead of the terminal
  bool stdoutNull = false;     // standard output to /dev/null
  bool captureStderr = false;  // standard error into Stderr() instead of the terminal
  // Reads the program's output at most this fast, as over a slow link; 0 reads all there is.
  std::size_t readBytesPerSecond = 0;
  // A link this many ms long each way: the program's output reaches the terminal, and the
  // terminal's answers and keys reach the program, that much after they were sent.
  int latencyMs = 0;
  bool noflsh = false;  // stty noflsh: the signal keys leave queued output where it is
  // A terminal that decodes no UTF-8: it takes each byte for a character, and sends what is
  // typed one byte a character; it tells so in the cursor position reports it answers.
  bool utf8 = true;
};

// The user and group ids of "nobody", for tests that need a user without root's rights.
std::pair<int, int> NobodyIds();

// Why the program cannot be run as this user and group here, as a sentence for GTEST_SKIP();
// empty when it can (the tests run as root, or as that very user and group).
std::string WhyCannotRunAs(int uid, int gid);

// The program's environment: the defaults, the sanitizers' settings, then `changes`.
std::vector<std::string> Environment(const std::string& home,
                                     const std::vector<std::string>& changes);

// The program on its pseudo-terminal, from fork to reaping.
class Process {
 public:
  Process() = default;
  ~Process();  // ends it and removes any copy
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Opens the terminal and runs the program on it from `dir` unless the options name another
  // working directory. `childFailed` tells whether the failure came from the child, which then
  // has ended.
  testing::AssertionResult Start(const Options& options, const std::string& dir,
                                 std::vector<std::string> env, bool& childFailed);
  // Kills what still runs (the program and its session), reaps it, closes the terminal.
  void End();

  pid_t Pid() const { return pid_; }
  int Master() const { return master_; }
  int StderrPipe() const { return stderrPipe_; }
  void CloseStderr();  // nothing more will come on it
  const struct termios& InitialModes() const { return initialModes_; }

  bool Running();  // reaps it once it has ended
  std::optional<int> ExitStatus() const { return exitStatus_; }
  bool AnyLeft() const;
  // The bytes it has written, from /proc/PID/io; -1 when they cannot be read.
  long long BytesWritten() const;
  void Signal(int signal);
  void Hangup();  // closes the terminal

 private:
  testing::AssertionResult OpenTerminal(const Options& options, bool changeUser);
  testing::AssertionResult CopyProgramFor(const std::string& program, const std::string& dir,
                                          int uid, int gid);

  std::string programDir_;  // the folder of the program's copy for another user, if any
  std::string program_;     // what is executed: the program itself or that copy
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // held open so that output is not lost when the program ends
  int stderrPipe_ = -1;
  struct termios initialModes_ {};
  std::optional<int> exitStatus_;
};

}  // namespace e2e
