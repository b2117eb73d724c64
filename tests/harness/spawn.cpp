// Spawning the program: its environment, a copy for another user, the pseudo-terminal, the
// child's steps between fork and exec, and the process until it is reaped.
#include "spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace e2e {

namespace {

// Runs a program as a child process on a pseudo-terminal and keeps hold of it until it is reaped.
// Start gathers everything the child will need (copied program, argument and environment arrays,
// descriptors), forks, and then waits on a close-on-exec pipe that yields either a failed step
// with its errno or end of file once exec succeeds. The child makes itself a session leader, so
// its pid also names its session and process group, and End and AnyLeft rely on that to find its
// descendants. The pid is kept after reaping, until End resets it, so leftovers can still be
// looked for.
void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// What the child does between fork and exec, in order; a failure reports which.
enum class Step : int {
  kSession,    // setsid
  kTerminal,   // TIOCSCTTY
  kInput,      // dup2 onto standard input
  kOutput,     // dup2 onto standard output
  kError,      // dup2 onto standard error
  kDirectory,  // chdir
  kLimit,      // setrlimit
  kGroups,     // setgroups
  kGroup,      // setgid
  kUser,       // setuid
  // Must stay the last step: the static_assert takes its value as the length of kStepWords, whose
  // entries follow this order.
  kExec,       // execve
};

// clang-format off
constexpr std::array<std::string_view, 11> kStepWords = {
    "cannot start a session",                      // kSession
    "cannot take the terminal as its own",         // kTerminal
    "cannot connect standard input",               // kInput
    "cannot connect standard output",              // kOutput
    "cannot connect standard error",               // kError
    "cannot enter the working directory",          // kDirectory
    "cannot set the file size limit",              // kLimit
    "cannot drop the supplementary groups",        // kGroups
    "cannot change group",                         // kGroup
    "cannot change user",                          // kUser
    "cannot execute it",                           // kExec
};
// clang-format on
static_assert(kStepWords.size() == static_cast<std::size_t>(Step::kExec) + 1);

// The child between fork and exec: only async-signal-safe calls.
struct ChildSetup {
  int slave;
  int devNull;
  // Negative when standard error is not captured; RunChild then connects it to the terminal.
  int stderrWrite;
  // Write end of the pipe on which a failed step is reported to Start.
  int errorWrite;
  bool stdinNull;
  bool stdoutNull;
  // This and the other pointers are borrowed from locals of Start; the child reads its own copy of
  // them after the fork.
  const char* workdir;
  // Negative leaves the limit as inherited; 0 is a real limit.
  long long fileSizeLimit;
  bool changeUser;
  int uid;
  int gid;
  const char* program;
  char* const* argv;
  char* const* envp;
};

[[noreturn]] void RunChild(const ChildSetup& s) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Ignored signals and the blocked mask survive execve, so both are reset here, or the program
  // would inherit the test runner's. The kernel refuses SIGKILL and SIGSTOP, and those errors do
  // not matter.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // Sends the step and errno as two ints, small enough for a pipe to take in one piece, and leaves
  // with _exit so that the parent's exit handlers and buffered output are not run a second time in
  // the child.
  auto check = [&](bool ok, Step step) {
    if (ok) return;
    const int report[2] = {static_cast<int>(step), errno};
    (void)!write(s.errorWrite, report, sizeof report);
    _exit(127);
  };
  // Comes first because only a session leader can take a controlling terminal. A freshly forked
  // child leads no process group, which setsid requires.
  check(setsid() >= 0, Step::kSession);
  check(ioctl(s.slave, TIOCSCTTY, 0) == 0, Step::kTerminal);
  // dup2 clears close-on-exec on the new descriptor, so the streams outlive execve although their
  // sources are marked to close.
  check(dup2(s.stdinNull ? s.devNull : s.slave, STDIN_FILENO) >= 0, Step::kInput);
  check(dup2(s.stdoutNull ? s.devNull : s.slave, STDOUT_FILENO) >= 0, Step::kOutput);
  check(dup2(s.stderrWrite >= 0 ? s.stderrWrite : s.slave, STDERR_FILENO) >= 0, Step::kError);
  check(chdir(s.workdir) == 0, Step::kDirectory);
  // Done while the child still has the tests' rights, like the chdir above; the user change below
  // may take them away.
  if (s.fileSizeLimit >= 0) {
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(s.fileSizeLimit);
    check(setrlimit(RLIMIT_FSIZE, &limit) == 0, Step::kLimit);
  }
  if (s.changeUser) {
    // Groups go before the user: once setuid has given up root, setgroups and setgid would be
    // refused.
    check(setgroups(0, nullptr) == 0, Step::kGroups);
    check(setgid(static_cast<gid_t>(s.gid)) == 0, Step::kGroup);
    check(setuid(static_cast<uid_t>(s.uid)) == 0, Step::kUser);
  }
  // Nothing of the test process reaches the program but the three streams.
  close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  // Returns only on failure, hence the unconditional report after it. That report still gets
  // through because the descriptors above 2 were marked to close on exec rather than closed at
  // once.
  execve(s.program, s.argv, s.envp);
  check(false, Step::kExec);
  _exit(127);
}

// "nobody" where the user has a name, else its number.
std::string UserName(int uid) {
  if (const struct passwd* pw = getpwuid(static_cast<uid_t>(uid))) return pw->pw_name;
  return std::to_string(uid);
}

// A NULL-terminated array of pointers into `strings`, for execve.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  // The pointers borrow the strings' own buffers, so `strings` must neither change nor go away
  // while they are in use. Start builds these arrays before forking, as allocating memory is not
  // async-signal-safe.
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// What the child reported, as the sentence Start fails with.
testing::AssertionResult ChildFailure(const std::string& program, bool changeUser, int uid,
                                      const std::string& workdir, const int (&report)[2]) {
  // A negative number becomes a huge one here, so the range check below catches it too. Step 5
  // with ENOENT and the directory /x reads "cannot run P: cannot enter the working directory /x:
  // No such file or directory".
  const auto step = static_cast<std::size_t>(report[0]);
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << "cannot run " << program;
  if (changeUser) failure << " as user " << UserName(uid);
  failure << ": " << (step < kStepWords.size() ? kStepWords[step] : "cannot start it");
  if (static_cast<Step>(step) == Step::kDirectory) failure << " " << workdir;
  return failure << ": " << std::strerror(report[1]);
}

}  // namespace

std::pair<int, int> NobodyIds() {
  if (const struct passwd* pw = getpwnam("nobody")) {
    return {static_cast<int>(pw->pw_uid), static_cast<int>(pw->pw_gid)};
  }
  // Used when the password database has no such user.
  return {65534, 65534};
}

std::string WhyCannotRunAs(int uid, int gid) {
  // A negative id asks for no change, so it counts as the same. With tests running as user 1000,
  // uid -1 and a foreign gid 5 give "group 5" in the sentence below.
  const bool sameUser = uid < 0 || static_cast<uid_t>(uid) == geteuid();
  const bool sameGroup = gid < 0 || static_cast<gid_t>(gid) == getegid();
  if (geteuid() == 0 || (sameUser && sameGroup)) return {};
  const std::string who = sameUser ? "group " + std::to_string(gid) : "user " + UserName(uid);
  return "running the program as " + who + " needs root, and the tests run as " +
         UserName(static_cast<int>(geteuid()));
}

std::vector<std::string> Environment(const std::string& home,
                                     const std::vector<std::string>& changes) {
  std::vector<std::string> env = {
      "TERM=xterm-256color", "COLORTERM=truecolor",
      "HOME=" + home,        "PATH=/usr/local/bin:/usr/bin:/bin",
      "LANG=C.UTF-8",
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  // Changes apply in order, so the last one for a name wins. Old entries are erased before the new
  // one is added, which keeps each changed name unique: "TERM=dumb" replaces the default, while
  // plain "TERM" only erases it.
  for (const std::string& change : changes) {
    // Cuts at the first '=', so a value may itself contain one; without any, find gives npos and
    // the whole text is the name.
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// ---------------------------------------------------------------------------------------------
// The process

Process::~Process() {
  // The program is ended before its folder is removed. The error_code overload keeps remove_all
  // from throwing out of the destructor on a filesystem error.
  End();
  std::error_code ignored;
  if (!programDir_.empty()) std::filesystem::remove_all(programDir_, ignored);
}

void Process::End() {
  if (pid_ > 0) {
    // Running also reaps a program that has already ended, so the waitpid below is reached only
    // for one still to be collected. Exit status is not recorded for a program killed here.
    if (Running()) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    } else {
      kill(-pid_, SIGKILL);  // anything the program left behind in its session
    }
  }
  // Setting each descriptor to -1 makes a second End harmless, as when the destructor follows an
  // explicit call.
  for (int* fd : {&master_, &slave_, &stderrPipe_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  pid_ = -1;
}

// A copy of the program in a new folder that only the user (and root) may enter, so that it runs
// wherever the original sits: a build in a mode-700 home is out of another user's reach.
testing::AssertionResult Process::CopyProgramFor(const std::string& program, const std::string& dir,
                                                 int uid, int gid) {
  namespace fs = std::filesystem;
  // The folder is made beside `dir`, not in it: /tmp/a gives /tmp/vyr-program- plus six characters
  // that mkdtemp writes over the X's in place.
  std::string pattern = fs::path(dir).parent_path().string() + "/vyr-program-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    return testing::AssertionFailure() << "cannot make a folder for the program's copy in "
                                       << pattern << ": " << std::strerror(errno);
  }
  // Recorded before copying, so the destructor removes the folder even if a later step fails.
  programDir_ = pattern;
  const std::string copy = programDir_ + "/" + fs::path(program).filename().string();
  std::error_code error;
  fs::copy_file(program, copy, error);
  if (error) {
    return testing::AssertionFailure()
           << "cannot copy " << program << " for user " << UserName(uid) << ": " << error.message();
  }
  const auto owner = static_cast<uid_t>(uid);
  const auto group = static_cast<gid_t>(gid < 0 ? getegid() : static_cast<gid_t>(gid));
  // The chain stops at the first failing call, so errno below belongs to that call.
  if (chown(copy.c_str(), owner, group) != 0 || chmod(copy.c_str(), 0500) != 0 ||
      chown(programDir_.c_str(), owner, group) != 0 || chmod(programDir_.c_str(), 0500) != 0) {
    return testing::AssertionFailure() << "cannot give the copy of " << program << " to user "
                                       << UserName(uid) << ": " << std::strerror(errno);
  }
  program_ = copy;
  return testing::AssertionSuccess();
}

// The pseudo-terminal in the options' size, its modes as the program will find them.
testing::AssertionResult Process::OpenTerminal(const Options& options, bool changeUser) {
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(options.columns);
  size.ws_row = static_cast<unsigned short>(options.rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    return testing::AssertionFailure() << "openpty: " << std::strerror(errno);
  }
  SetCloseOnExec(master_);
  SetCloseOnExec(slave_);
  // Reads and writes on the master return at once instead of stalling the harness; the slave keeps
  // blocking as a program expects.
  SetNonBlocking(master_);
  // Set before the modes are saved below, so InitialModes includes it.
  if (options.noflsh) {
    struct termios modes {};
    tcgetattr(master_, &modes);
    modes.c_lflag |= NOFLSH;
    tcsetattr(master_, TCSANOW, &modes);
  }
  tcgetattr(master_, &initialModes_);
  // Hands the terminal device to the other user, leaving its group alone; a failure is not fatal.
  if (changeUser && options.uid >= 0) {
    (void)!fchown(slave_, static_cast<uid_t>(options.uid), static_cast<gid_t>(-1));
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult Process::Start(const Options& options, const std::string& dir,
                                        std::vector<std::string> env, bool& childFailed) {
  childFailed = false;
  const std::string& program = options.argv[0];
  if (const std::string why = WhyCannotRunAs(options.uid, options.gid); !why.empty()) {
    return testing::AssertionFailure() << "cannot run " << program << ": " << why;
  }
  const int uid = options.uid < 0 ? static_cast<int>(geteuid()) : options.uid;
  const int gid = options.gid < 0 ? static_cast<int>(getegid()) : options.gid;
  // True only if an id was asked for and differs from the effective one; having passed the check
  // above, the tests are then running as root.
  const bool changeUser = (options.uid >= 0 && static_cast<uid_t>(options.uid) != geteuid()) ||
                          (options.gid >= 0 && static_cast<gid_t>(options.gid) != getegid());
  program_ = program;
  if (changeUser) {
    if (auto copied = CopyProgramFor(program, dir, uid, options.gid); !copied) return copied;
  }
  // execve wants writable char pointers, so the arguments are copied. argv[0] keeps the original
  // path even when program_ names the copy.
  std::vector<std::string> args = options.argv;
  const std::vector<char*> argv = Pointers(args);
  const std::vector<char*> envp = Pointers(env);
  const std::string workdir = options.workdir.empty() ? dir : options.workdir;
  if (auto opened = OpenTerminal(options, changeUser); !opened) return opened;

  int stderrFds[2] = {-1, -1};
  if (options.captureStderr && pipe2(stderrFds, O_CLOEXEC) != 0) {
    return testing::AssertionFailure() << "pipe: " << std::strerror(errno);
  }
  stderrPipe_ = stderrFds[0];
  if (stderrPipe_ >= 0) SetNonBlocking(stderrPipe_);
  int errorFds[2];
  if (pipe2(errorFds, O_CLOEXEC) != 0) {
    return testing::AssertionFailure() << "pipe: " << std::strerror(errno);
  }
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);

  const ChildSetup setup{slave_,
                         devNull,
                         stderrFds[1],
                         errorFds[1],
                         options.stdinNull,
                         options.stdoutNull,
                         workdir.c_str(),
                         options.fileSizeLimit,
                         changeUser,
                         uid,
                         gid,
                         program_.c_str(),
                         argv.data(),
                         envp.data()};
  pid_ = fork();
  if (pid_ == 0) RunChild(setup);
  // Saved at once, since the close calls below may overwrite errno.
  const int forkError = errno;
  // Without this the parent would hold a write end itself, and the read below would never see end
  // of file after a successful exec.
  close(errorFds[1]);
  if (stderrFds[1] >= 0) close(stderrFds[1]);
  if (devNull >= 0) close(devNull);
  if (pid_ < 0) {
    close(errorFds[0]);
    return testing::AssertionFailure() << "fork: " << std::strerror(forkError);
  }
  int report[2] = {0, 0};
  ssize_t got = 0;
  while ((got = read(errorFds[0], report, sizeof report)) < 0 && errno == EINTR) {
  }
  close(errorFds[0]);
  // Zero bytes mean the pipe closed without a report, as it does when execve succeeds. After a
  // report, pid_ stays set so that Running or End can reap the child.
  if (got <= 0) return testing::AssertionSuccess();
  childFailed = true;
  return ChildFailure(program, changeUser, uid, workdir, report);
}

void Process::CloseStderr() {
  if (stderrPipe_ >= 0) close(stderrPipe_);
  stderrPipe_ = -1;
}

bool Process::Running() {
  // A reaped pid may be given to another process, so waitpid is not called again once a status is
  // stored.
  if (exitStatus_ || pid_ <= 0) return false;
  int status = 0;
  const pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got == pid_) {
    // Follows the shell's convention: exit code 3 gives 3, and death by SIGTERM (15) gives 143.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

bool Process::AnyLeft() const {
  if (pid_ <= 0) return false;
  // Every live process of the program's session or process group; the dead that nobody has
  // reaped yet do not count.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    // Only the all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* file = std::fopen((entry.path() / "stat").c_str(), "r");
    // The process may have ended since the folder was listed.
    if (file == nullptr) continue;
    char line[1024];
    const std::size_t n = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[n] = 0;
    // The name in parentheses may hold spaces or a ')', so parsing starts after the last one. "42
    // (a) b) S 1 42 42" gives state S, parent 1, group 42, session 42.
    const char* afterName = std::strrchr(line, ')');
    char state = 0;
    long parent = 0;
    long group = 0;
    long session = 0;
    if (afterName == nullptr ||
        std::sscanf(afterName + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) != 4) {
      continue;
    }
    // Both ids are compared because a shell's background job has a group of its own yet stays in
    // the session.
    if (state != 'Z' && state != 'X' && (group == pid_ || session == pid_)) return true;
  }
  return false;
}

long long Process::BytesWritten() const {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid_) + "/io").c_str(), "r");
  if (file == nullptr) return -1;
  long long written = -1;
  char line[128];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // Other lines fail to match the literal text and leave `written` at -1. The wchar line counts
    // bytes passed to write calls, whether to a file or the terminal.
    if (std::sscanf(line, "wchar: %lld", &written) == 1) break;
  }
  std::fclose(file);
  return written;
}

void Process::Signal(int signal) {
  // Reaches the program alone, not its group, and is skipped after reaping because the pid may by
  // then belong to another process.
  if (pid_ > 0 && !exitStatus_) kill(pid_, signal);
}

void Process::Hangup() {
  // Closing the master hangs up the terminal, for which the kernel sends SIGHUP to the session
  // leader. The process itself is left for Running or End to collect.
  for (int* fd : {&master_, &slave_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace e2e
