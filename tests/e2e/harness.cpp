// The end-to-end terminal: a pseudo-terminal, the program on it, libvterm playing its output.
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>

#include "console/inside.h"

namespace e2e {

namespace {

// Answers the terminal gives.
constexpr std::string_view kAttributesReply = "\x1b[?62;22c";  // DA1: a VT220 with colour
// Ends the answers that EndCsi, EndDcs and EndOsc compose. The scanner itself also takes BEL as
// the end of an OSC.
constexpr std::string_view kStringEnd = "\x1b\\";              // ST, ends an OSC answer

// How long the output must be quiet before what a finished program wrote is all in.
constexpr milliseconds kDrainQuiet{150};
// How often a wait looks again when nothing arrives.
constexpr milliseconds kPollStep{20};
// After a lone Esc, so that the program times it out before the next bytes come.
constexpr milliseconds kEscPause{100};
// How long the program's count of bytes written must stand still before it counts as blocked.
constexpr milliseconds kBlockedQuiet{300};

// Scanner states: where in a sequence or character the stream is.
enum ScanState : int {
  kGround,
  kUtf8,       // inside a multi-byte character
  kEscape,     // after ESC
  kEscInter,   // ESC and intermediates, before the final byte
  kCsi,        // after ESC [
  kOsc,        // after ESC ]
  kOscEscape,  // ESC inside an OSC: the start of ST
  kString,     // DCS, SOS, PM or APC: ignored up to ST
  kStringEscape,
};

// Bounds what the scanner keeps of one sequence. Bytes past it are dropped from sequence_, but the
// sequence is still followed to its end, so the boundaries handed to libvterm stay right. A CSI's
// final byte is added whatever the length, because EndCsi reads it from the back.
constexpr std::size_t kMaxSequence = 1024;

// Every VGA colour has one of xterm's colours 16-255 within this of each channel.
constexpr int kNearest256Distance = 12;
// Quiet long enough after the last frame that a fade is surely over.
constexpr milliseconds kFadeOverQuiet{150};  // longer parameters or bodies are not examined

// A real terminal's palette: the VGA colours, then xterm's colour cube and grey ramp.
std::array<Rgb, 256> StartingPalette() {
  constexpr std::array<std::uint8_t, 6> kCubeLevel = {0, 95, 135, 175, 215, 255};
  std::array<Rgb, 256> palette{};
  for (std::size_t i = 0; i < 16; ++i) palette[i] = kVgaColours[i];
  for (std::size_t i = 16; i < 232; ++i) {
    const std::size_t n = i - 16;
    // The index is a three-digit number in base 6, red first. Index 196 gives n = 180: 180 / 36 =
    // 5, 180 / 6 % 6 = 0 and 180 % 6 = 0, so pure red (255, 0, 0).
    palette[i] = Rgb{kCubeLevel[n / 36], kCubeLevel[n / 6 % 6], kCubeLevel[n % 6]};
  }
  for (std::size_t i = 232; i < 256; ++i) {
    // The ramp runs from 8 at index 232 to 238 at index 255 in steps of 10, so the cast loses
    // nothing.
    const auto grey = static_cast<std::uint8_t>(8 + 10 * (i - 232));
    palette[i] = Rgb{grey, grey, grey};
  }
  return palette;
}

// A cell's colour as shown: an index through the palette, a default or RGB as it is.
Rgb Resolve(const std::array<Rgb, 256>& palette, const VTermColor& colour) {
  // Looked up at the time of asking, so a palette change also recolours cells drawn before it, as
  // on a real terminal. A fade done through the palette is visible this way without any cell being
  // rewritten.
  if (VTERM_COLOR_IS_INDEXED(&colour)) return palette[colour.indexed.idx];
  return Rgb{colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

VTermColor FromRgb(Rgb colour) {
  VTermColor c;
  vterm_color_rgb(&c, colour.r, colour.g, colour.b);
  return c;
}

// One channel of an X colour value ("rgb:R/G/B"), 1-4 hex digits, scaled to 8 bits.
bool ParseChannel(std::string_view text, std::uint8_t& out) {
  // The limit of four digits also keeps the scaling below within 32 bits: 65535 * 65535 is
  // 4294836225, which still fits an unsigned int.
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  for (char c : text) {
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  const unsigned max = (1u << (4 * text.size())) - 1;
  // Scales by the largest value of that many digits, so that full intensity is 255 at every
  // length. "f" gives 15 * 65535 / 15 >> 8 = 255, "8" gives 34952 >> 8 = 136, and "80" gives 32896
  // >> 8 = 128.
  out = static_cast<std::uint8_t>((value * 65535u / max) >> 8);
  return true;
}

// "rgb:R/G/B" with 1-4 hex digits a channel.
bool ParseColourValue(std::string_view value, Rgb& out) {
  if (value.substr(0, 4) != "rgb:") return false;
  value.remove_prefix(4);
  std::array<std::uint8_t, 3> channel{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t slash = value.find('/');
    // A slash must follow the first two channels and none may follow the third, so "rgb:1/2" and
    // "rgb:1/2/3/4" are both refused. For the third channel slash is npos, and the substr below
    // takes all that is left.
    if ((i < 2) != (slash != std::string_view::npos)) return false;
    if (!ParseChannel(value.substr(0, slash), channel[i])) return false;
    value = i < 2 ? value.substr(slash + 1) : std::string_view{};
  }
  // Written only once all three channels have parsed; on failure the caller's colour is untouched.
  out = Rgb{channel[0], channel[1], channel[2]};
  return true;
}

// Accepts plain decimal digits, without sign or spaces. Six digits at most (999999) keep the sum
// far from overflow, and an empty text fails instead of counting as 0. On failure out keeps its
// value.
bool ParseInt(std::string_view text, int& out) {
  if (text.empty() || text.size() > 6) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

// Empty parts are kept and there is at least one part: "4;;x" gives "4", "" and "x", and an empty
// text gives one empty part. The parts are views into the caller's text, so that text must outlive
// them and stay unchanged.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Compares the flags, the control characters and both speeds one by one. A memcmp of the whole
// structure could also trip over padding bytes.
bool SameModes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }
// Lets the reads in Pump and the writes in FlushReplies come back with EAGAIN instead of stalling
// the test when the other side is not ready.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The harness composes its answers itself and queues them through Reply, so that the test's
// options decide which queries are answered. Answers from libvterm would come on top of those.
void DiscardOutput(const char*, std::size_t, void*) {}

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
  // The pointers are borrowed from strings and arrays that Start prepares before the fork, because
  // building them in the child would need memory allocation, which is not async-signal-safe.
  int slave;
  int devNull;
  // Write end of the capture pipe, or -1 to leave standard error on the terminal.
  int stderrWrite;
  // Write end of the pipe on which a failed step is reported. It is close-on-exec, so a successful
  // exec closes it and Start reads end of file.
  int errorWrite;
  bool stdinNull;
  bool stdoutNull;
  const char* workdir;
  // In bytes; a negative value leaves the limit as inherited.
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
  // Ignored signals stay ignored across exec, so whatever the test process ignores must be set
  // back here. The calls for SIGKILL and SIGSTOP fail, which does no harm.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  // The mask of blocked signals is inherited through fork and exec as well; a signal left blocked
  // would not reach the program.
  sigprocmask(SIG_SETMASK, &none, nullptr);

  auto check = [&](bool ok, Step step) {
    if (ok) return;
    // Two ints, the step and its errno, which Start reads back as the same pair. So short a write
    // to a pipe arrives in one piece.
    const int report[2] = {static_cast<int>(step), errno};
    (void)!write(s.errorWrite, report, sizeof report);
    // Not exit(): that would run the test process's exit handlers and flush its copied stdio
    // buffers a second time.
    _exit(127);
  };
  // Must come before TIOCSCTTY, which only a session leader without a controlling terminal may
  // use. It also makes the child's pid its session and process group number, which the
  // destructor's kill(-pid_) and AnyLeft rely on.
  check(setsid() >= 0, Step::kSession);
  check(ioctl(s.slave, TIOCSCTTY, 0) == 0, Step::kTerminal);
  // The descriptor that dup2 makes does not inherit close-on-exec, so the three streams survive
  // the exec while the originals go.
  check(dup2(s.stdinNull ? s.devNull : s.slave, STDIN_FILENO) >= 0, Step::kInput);
  check(dup2(s.stdoutNull ? s.devNull : s.slave, STDOUT_FILENO) >= 0, Step::kOutput);
  check(dup2(s.stderrWrite >= 0 ? s.stderrWrite : s.slave, STDERR_FILENO) >= 0, Step::kError);
  // Done before the user changes: the default directory comes from mkdtemp with mode 700, and
  // another user could not enter it.
  check(chdir(s.workdir) == 0, Step::kDirectory);
  if (s.fileSizeLimit >= 0) {
    struct rlimit limit {};
    // The hard limit is lowered too, so an unprivileged program cannot raise it again. Writing
    // past it raises SIGXFSZ, whose default action was put back above.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(s.fileSizeLimit);
    check(setrlimit(RLIMIT_FSIZE, &limit) == 0, Step::kLimit);
  }
  if (s.changeUser) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups, so the user comes last.
    check(setgroups(0, nullptr) == 0, Step::kGroups);
    check(setgid(static_cast<gid_t>(s.gid)) == 0, Step::kGroup);
    check(setuid(static_cast<uid_t>(s.uid)) == 0, Step::kUser);
  }
  // Nothing of the test process reaches the program but the three streams.
  close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  // The other descriptors were marked close-on-exec rather than closed, so errorWrite is still
  // open if this fails. execve returns only on failure, and the check below then reports its
  // errno.
  execve(s.program, s.argv, s.envp);
  check(false, Step::kExec);
  _exit(127);
}

// "nobody" where the user has a name, else its number.
std::string UserName(int uid) {
  if (const struct passwd* pw = getpwuid(static_cast<uid_t>(uid))) return pw->pw_name;
  return std::to_string(uid);
}

}  // namespace

// libvterm's screen reports the modes it tracks through this.
struct Callbacks {
  // user is the Terminal passed to vterm_screen_set_callbacks. libvterm calls this while it
  // processes input, so the two flags describe the stream only as far as FeedVterm has passed it
  // on. Returning 1 accepts the change; 0 would refuse it.
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* t = static_cast<Terminal*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) t->cursorVisible_ = value->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) t->altScreen_ = value->boolean != 0;
    return 1;
  }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,                 // damage
    nullptr,                 // moverect
    nullptr,                 // movecursor
    Callbacks::SetTermProp,  // settermprop
    nullptr,                 // bell
    nullptr,                 // resize
    nullptr,                 // sb_pushline
    nullptr,                 // sb_popline
};
}  // namespace

// ---------------------------------------------------------------------------------------------
// Colours, cells, screens

void PrintTo(const Rgb& colour, std::ostream* out) {
  // Exactly '#', six hex digits and the terminating zero.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  *out << text;
}

void PrintTo(Replies replies, std::ostream* out) {
  *out << (replies == Replies::Palette          ? "palette and attributes"
           : replies == Replies::AttributesOnly ? "attributes only"
                                                : "no replies");
}

std::pair<int, int> NobodyIds() {
  if (const struct passwd* pw = getpwnam("nobody")) {
    return {static_cast<int>(pw->pw_uid), static_cast<int>(pw->pw_gid)};
  }
  return {65534, 65534};
}

// An empty result means the run is possible. A negative id stands for "keep the current one", and
// the comparison is with the effective ids. Root may become anyone; others may only stay who they
// are.
std::string WhyCannotRunAs(int uid, int gid) {
  const bool sameUser = uid < 0 || static_cast<uid_t>(uid) == geteuid();
  const bool sameGroup = gid < 0 || static_cast<gid_t>(gid) == getegid();
  if (geteuid() == 0 || (sameUser && sameGroup)) return {};
  // The group is named only when the user already fits, so the message points at the id that
  // stands in the way.
  const std::string who = sameUser ? "group " + std::to_string(gid) : "user " + UserName(uid);
  return "running the program as " + who + " needs root, and the tests run as " +
         UserName(static_cast<int>(geteuid()));
}

std::string Cell::Text() const {
  std::string out;
  console::AppendUtf8(out, ch);
  return out;
}

// Colours match when each channel differs by at most the tolerance: with 12, 170 matches 175 but
// not 183. A space shows no foreground, so only its background is compared.
bool Cell::Shows(Rgb foreground, Rgb background, int tolerance) const {
  auto near = [tolerance](Rgb a, Rgb b) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
  };
  return near(bg, background) && (ch == U' ' || near(fg, foreground));
}

const Cell& Screen::At(int column, int row) const {
  // Static, so that the reference returned for a position outside the screen stays valid. Callers
  // can therefore run past an edge without a check of their own.
  static const Cell kOutside{};
  if (column < 1 || column > columns || row < 1 || row > rows) return kOutside;
  // Columns and rows count from 1 and the cells lie row by row, as Capture fills them. On 80
  // columns, column 3 of row 2 is cell 1 * 80 + 2 = 82.
  return cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
}

// length counts cells, not bytes; positions past the edge add the character of the outside cell.
std::string Screen::TextAt(int column, int row, int length) const {
  std::string out;
  for (int i = 0; i < length; ++i) console::AppendUtf8(out, At(column + i, row).ch);
  return out;
}

std::string Screen::RowText(int row) const { return TextAt(1, row, columns); }

std::string Screen::Dump() const {
  std::ostringstream out;
  for (int row = 1; row <= rows; ++row) {
    char number[16];
    // The bars on both sides make leading and trailing blanks of a row visible in a failure
    // message.
    std::snprintf(number, sizeof number, "%2d|", row);
    out << number << RowText(row) << "|\n";
  }
  return out.str();
}

// ---------------------------------------------------------------------------------------------
// Start and end

Terminal::Terminal() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would be made in the root directory.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vyr-e2e-XXXXXX";
  // mkdtemp fills in the X's in place and makes the folder with mode 700. On failure dir_ stays
  // empty, which Start turns into a failed assertion.
  if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
}

Terminal::~Terminal() {
  if (pid_ > 0) {
    // Running also collects the exit status of a program that has just ended, so the wait below is
    // done only for one that is still a child to be reaped.
    if (Running()) {
      // The negative number addresses the process group that the child's setsid made; the second
      // kill reaches the child even if that group does not exist.
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      int status = 0;
      // SIGKILL cannot be caught, so this wait ends soon; it keeps a zombie from outliving the
      // object. A signal to the test process only restarts it.
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    } else {
      kill(-pid_, SIGKILL);  // anything the program left behind in its session
    }
  }
  for (int fd : {master_, slave_, stderrPipe_}) {
    // Pump and Hangup set a descriptor to -1 when they close it, so none is closed twice.
    if (fd >= 0) close(fd);
  }
  if (vt_ != nullptr) vterm_free(vt_);
  for (const std::string& dir : {dir_, programDir_}) {
    std::error_code ignored;
    // The overload with an error code does not report a failed removal by throwing, which in a
    // destructor would end the test process.
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
}

// A copy of the program in a new folder that only the user (and root) may enter, so that it runs
// wherever the original sits: a build in a mode-700 home is out of another user's reach.
testing::AssertionResult Terminal::CopyProgramFor(const std::string& program, int uid, int gid) {
  namespace fs = std::filesystem;
  // Beside dir_ and not inside it: dir_ has mode 700 and belongs to the test's user, so the other
  // user could not pass through it.
  std::string pattern = fs::path(dir_).parent_path().string() + "/vyr-program-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    return testing::AssertionFailure() << "cannot make a folder for the program's copy in "
                                       << pattern << ": " << std::strerror(errno);
  }
  // Recorded at once, so that the destructor removes the folder even when a later step fails.
  programDir_ = pattern;
  const std::string copy = programDir_ + "/" + fs::path(program).filename().string();
  std::error_code error;
  fs::copy_file(program, copy, error);
  if (error) {
    return testing::AssertionFailure()
           << "cannot copy " << program << " for user " << UserName(uid) << ": " << error.message();
  }
  const auto owner = static_cast<uid_t>(uid);
  // A negative gid means the group is not to change, so the copy gets the test's own effective
  // group.
  const auto group = static_cast<gid_t>(gid < 0 ? getegid() : static_cast<gid_t>(gid));
  // Mode 0500 lets the new owner read and execute the file, and enter the folder, but write to
  // neither. Start comes here only for a real change of ids, which WhyCannotRunAs allows to root
  // alone; root can still chmod what it has just given away.
  if (chown(copy.c_str(), owner, group) != 0 || chmod(copy.c_str(), 0500) != 0 ||
      chown(programDir_.c_str(), owner, group) != 0 || chmod(programDir_.c_str(), 0500) != 0) {
    return testing::AssertionFailure() << "cannot give the copy of " << program << " to user "
                                       << UserName(uid) << ": " << std::strerror(errno);
  }
  program_ = copy;
  return testing::AssertionSuccess();
}

// Success means that the exec itself succeeded, not that the program has drawn anything; tests
// wait for that with WaitFor and its relatives. Everything the child needs, and the emulator, is
// ready before the fork.
testing::AssertionResult Terminal::Start(const Options& options) {
  // pid_ keeps its value after the program has ended, so one Terminal runs one program.
  if (pid_ > 0) return testing::AssertionFailure() << "already started";
  if (dir_.empty()) return testing::AssertionFailure() << "no temporary directory";
  if (options.argv.empty()) return testing::AssertionFailure() << "nothing to run";
  // Kept because the later answers and the speed of the link depend on the options long after this
  // call.
  options_ = options;
  const std::string& program = options.argv[0];
  if (const std::string why = WhyCannotRunAs(options.uid, options.gid); !why.empty()) {
    return testing::AssertionFailure() << "cannot run " << program << ": " << why;
  }
  // Asking for the ids the tests already have is no change, so no copy is made and no group or
  // user call is needed in the child.
  const bool changeUser = (options.uid >= 0 && static_cast<uid_t>(options.uid) != geteuid()) ||
                          (options.gid >= 0 && static_cast<gid_t>(options.gid) != getegid());
  // CopyProgramFor replaces this with the path of the copy. The program's argv[0] still names the
  // original.
  program_ = program;
  if (changeUser) {
    if (auto copied = CopyProgramFor(
            program, options.uid < 0 ? static_cast<int>(geteuid()) : options.uid, options.gid);
        !copied) {
      return copied;
    }
  }

  // The environment: the defaults, the sanitizers' settings, then the test's own changes.
  std::vector<std::string> env = {
      "TERM=xterm-256color", "COLORTERM=truecolor",
      "HOME=" + dir_,        "PATH=/usr/local/bin:/usr/bin:/bin",
      "LANG=C.UTF-8",
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  for (const std::string& change : options.env) {
    // "NAME=value" replaces any earlier entry of that name and a bare "NAME" only removes it.
    // Removing first matters: with duplicates, it would be up to the program which one it sees.
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  // Looks at the finished environment, so a test that removes or changes COLORTERM also changes
  // what is expected. Without 24-bit colour announced, a shown colour may be off by
  // kNearest256Distance in each channel.
  const bool has24Bit = std::find_if(env.begin(), env.end(), [](const std::string& e) {
                          return e == "COLORTERM=truecolor" || e == "COLORTERM=24bit";
                        }) != env.end();
  colourTolerance_ = has24Bit ? 0 : kNearest256Distance;
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must not change from here until the fork.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A copy, because execve takes pointers to non-const characters and the options are const.
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string workdir = options.workdir.empty() ? dir_ : options.workdir;

  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(options.columns);
  size.ws_row = static_cast<unsigned short>(options.rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    return testing::AssertionFailure() << "openpty: " << std::strerror(errno);
  }
  SetCloseOnExec(master_);
  // The harness keeps its slave end open after the program has gone, until Hangup or the
  // destructor. The terminal thus stays alive, and ExpectRestored can still read the modes the
  // program left.
  SetCloseOnExec(slave_);
  // Only the master end: the flag belongs to that open file, so the program still sees an ordinary
  // blocking terminal.
  SetNonBlocking(master_);
  if (options.noflsh) {
    struct termios modes {};
    tcgetattr(master_, &modes);
    // With NOFLSH the terminal does not throw away queued input and output when a key such as
    // Ctrl-C raises a signal.
    modes.c_lflag |= NOFLSH;
    tcsetattr(master_, TCSANOW, &modes);
  }
  // Taken after the NOFLSH change, so ExpectRestored compares with the modes the program really
  // found.
  tcgetattr(master_, &initialModes_);
  // Gives the terminal device to the user the program runs as, so that it can also open it by
  // name. The group stays as it is, and a failure is ignored.
  if (changeUser && options.uid >= 0) {
    (void)!fchown(slave_, static_cast<uid_t>(options.uid), static_cast<gid_t>(-1));
  }

  // Both stay -1 without capture: the child then keeps standard error on the terminal, and Pump
  // leaves the pipe out of its poll.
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

  // The emulator is ready before the first byte can come.
  vt_ = vterm_new(options.rows, options.columns);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, DiscardOutput, nullptr);  // libvterm's own answers: not sent
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  // Without this libvterm's screen has no second buffer and does not follow a switch to the
  // alternate screen.
  vterm_screen_enable_altscreen(screen_, 1);
  palette_ = StartingPalette();
  for (int i = 0; i < 16; ++i) {
    VTermColor c = FromRgb(palette_[static_cast<std::size_t>(i)]);
    // libvterm's state takes only the first 16 entries; palette_ holds all 256, and Resolve reads
    // from there.
    vterm_state_set_palette_color(state_, i, &c);
  }
  const VTermColor defaultFg = FromRgb(kLightGrey);
  const VTermColor defaultBg = FromRgb(kBlack);
  vterm_state_set_default_colors(state_, &defaultFg, &defaultBg);
  vterm_screen_reset(screen_, 1);  // blank cells in the default colours
  // The state that ExpectRestored compares the palette with after the program has ended.
  for (int i = 0; i < 16; ++i) initialPalette_[static_cast<std::size_t>(i)] = PaletteColour(i);

  const ChildSetup setup{slave_,
                         devNull,
                         stderrFds[1],
                         errorFds[1],
                         options.stdinNull,
                         options.stdoutNull,
                         workdir.c_str(),
                         options.fileSizeLimit,
                         changeUser,
                         options.uid < 0 ? static_cast<int>(geteuid()) : options.uid,
                         options.gid < 0 ? static_cast<int>(getegid()) : options.gid,
                         program_.c_str(),
                         argv.data(),
                         envp.data()};
  startedAt_ = Clock::now();
  creditAt_ = startedAt_;
  pid_ = fork();
  if (pid_ == 0) RunChild(setup);
  // Saved at once, since the close calls below may overwrite errno.
  const int forkError = errno;
  // The parent must drop its own write end: while it is open, the read below would not reach end
  // of file after a successful exec. Likewise the capture pipe ends only when no writer is left.
  close(errorFds[1]);
  if (stderrFds[1] >= 0) close(stderrFds[1]);
  if (devNull >= 0) close(devNull);
  if (pid_ < 0) {
    close(errorFds[0]);
    return testing::AssertionFailure() << "fork: " << std::strerror(forkError);
  }
  int report[2] = {0, 0};
  ssize_t got;
  // Blocks until the child has either executed the program, which closes the pipe and gives 0
  // bytes, or reported a failed step.
  while ((got = read(errorFds[0], report, sizeof report)) < 0 && errno == EINTR) {
  }
  close(errorFds[0]);
  if (got > 0) {
    // The child exits right after its report; this reaps it and takes in any last output.
    WaitExit(milliseconds{5000});
    const auto step = static_cast<std::size_t>(report[0]);
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "cannot run " << program;
    if (changeUser) {
      failure << " as user "
              << UserName(options.uid < 0 ? static_cast<int>(geteuid()) : options.uid);
    }
    failure << ": " << (step < kStepWords.size() ? kStepWords[step] : "cannot start it");
    if (static_cast<Step>(step) == Step::kDirectory) failure << " " << workdir;
    return failure << ": " << std::strerror(report[1]);
  }
  return testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Output in, answers and keys out

void Terminal::Pump(milliseconds timeout) {
  // Waits up to the timeout for the first traffic only. Once something was read, the deadline
  // moves to now, so the loop goes on just as long as poll finds more ready at once. Callers that
  // need a fixed span use Pause.
  Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    FlushReplies();
    std::array<struct pollfd, 2> fds{};
    nfds_t count = 0;
    const std::size_t allowance = ReadAllowance();
    const bool takeOutput = reading_ && allowance > 0;
    // POLLOUT is asked for only while bytes are queued: a terminal is nearly always writable, and
    // poll would otherwise return at once each time. Not asking for POLLIN is what makes
    // StopReading and the slow link work.
    const auto masterEvents =
        static_cast<short>((takeOutput ? POLLIN : 0) | (replies_.empty() ? 0 : POLLOUT));
    if (master_ >= 0 && masterEvents != 0) fds[count++] = {master_, masterEvents, 0};
    if (stderrPipe_ >= 0) fds[count++] = {stderrPipe_, POLLIN, 0};
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (reading_ && allowance == 0)
      left = std::min<long long>(left, 1);  // the slow link lets more through
    if (count == 0) {
      // With nothing to watch this is a plain sleep, so that callers which loop around Pump do not
      // spin.
      poll(nullptr, 0, static_cast<int>(std::max<long long>(left, 0)));
      return;
    }
    const int ready = poll(fds.data(), count, static_cast<int>(std::max<long long>(left, 0)));
    // The time left is worked out anew on the next round, so interruptions do not lengthen the
    // wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    bool gotSome = false;
    bool writable = false;
    std::array<char, 65536> buffer;
    for (nfds_t i = 0; i < count; ++i) {
      writable = writable || (fds[i].revents & POLLOUT) != 0;
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const bool fromProgram = fds[i].fd == master_;
      // poll reports a hang-up or error even when it was not asked for; while output is held back
      // it must not lead to a read.
      if (fromProgram && !takeOutput) continue;
      const ssize_t n = read(fds[i].fd, buffer.data(),
                             fromProgram ? std::min(allowance, buffer.size()) : buffer.size());
      if (n > 0) {
        gotSome = true;
        if (fromProgram) {
          // Charges what was really read, which can be less than the allowance.
          readCredit_ -= static_cast<double>(n);
          Feed(buffer.data(), static_cast<std::size_t>(n));
        } else {
          stderr_.append(buffer.data(), static_cast<std::size_t>(n));
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // End of file or an error other than EAGAIN and EINTR. On the capture pipe it means every
        // writer has closed, and the descriptor is dropped so that poll does not report it for
        // ever.
        if (fds[i].fd != stderrPipe_) return;  // the terminal gives nothing now
        close(stderrPipe_);  // the program closed standard error: nothing more will come
        stderrPipe_ = -1;
      }
    }
    // Ready but neither read nor writable, such as a hang-up left alone above: another round would
    // find the same and spin. A writable terminal goes round again so that FlushReplies can send
    // the rest.
    if (!gotSome && !writable) return;
    // Once something came, take only what is already waiting.
    if (gotSome) deadline = Clock::now();
  }
}

// What a slow link lets through now: credit at the link's rate, at most 10 ms of it at once.
std::size_t Terminal::ReadAllowance() {
  // A rate of 0 means no limit.
  if (options_.readBytesPerSecond == 0) return std::numeric_limits<std::size_t>::max();
  const Clock::time_point now = Clock::now();
  const double rate = static_cast<double>(options_.readBytesPerSecond);
  // At 9600 bytes a second the credit grows by 48 in 5 ms and stops at 96. The cap keeps a long
  // pause from saving up a burst that a slow link could not deliver.
  readCredit_ = std::min(
      rate / 100, readCredit_ + rate * std::chrono::duration<double>(now - creditAt_).count());
  creditAt_ = now;
  // Only whole bytes are let through; the fraction stays in readCredit_ and counts towards the
  // next call.
  return readCredit_ < 1 ? 0 : static_cast<std::size_t>(readCredit_);
}

// Pump returns early once it has taken what was waiting, so it is called again until the whole
// interval has passed.
void Terminal::Pause(milliseconds interval) {
  const Clock::time_point deadline = Clock::now() + interval;
  for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
    Pump(std::chrono::duration_cast<milliseconds>(deadline - now));
  }
}

void Terminal::Send(std::string_view bytes) {
  if (master_ < 0) return;
  // Keys share the queue with the terminal's answers, so bytes go out in the order they were
  // queued and a partly written answer is not split by a key.
  replies_.append(bytes);
  while (!replies_.empty() && master_ >= 0) {
    FlushReplies();
    // Takes in output while waiting for room. A program that is itself stuck writing would not
    // read its input, and both sides would wait for each other.
    if (!replies_.empty()) Pump(kPollStep);
  }
  // Applies when the bytes end in Esc: Send("\x1b") pauses, while an arrow key sent as "\x1b[A"
  // does not.
  if (!bytes.empty() && bytes.back() == '\x1b') Pause(kEscPause);
}

// Pump then leaves the output in the kernel's buffer, which fills until the program's writes
// block. Answers, keys and captured standard error still pass.
void Terminal::StopReading() { reading_ = false; }

void Terminal::ResumeReading() { reading_ = true; }

namespace {
// The bytes a process has written, from /proc/PID/io; -1 when it cannot be read.
long long BytesWritten(pid_t pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r");
  if (file == nullptr) return -1;
  long long written = -1;
  char line[128];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // wchar counts the bytes handed to write calls on any descriptor, so it grows with terminal
    // output too.
    if (std::sscanf(line, "wchar: %lld", &written) == 1) break;
  }
  std::fclose(file);
  return written;
}
}  // namespace

// The program counts as blocked when it runs, its count of written bytes has stood still for
// kBlockedQuiet, and output lies unread in the terminal. Call StopReading first: otherwise the
// Pump below empties the terminal and that state is not reached.
testing::AssertionResult Terminal::WaitOutputBlocked(milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  long long last = -1;
  Clock::time_point since = Clock::now();
  for (;;) {
    if (!Running()) return Failure("the program ended instead of waiting for the terminal");
    int queued = 0;
    if (master_ < 0 || ioctl(master_, FIONREAD, &queued) != 0) queued = 0;
    const long long written = BytesWritten(pid_);
    const Clock::time_point now = Clock::now();
    // An empty terminal starts the span again, since a program that is merely idle with all its
    // output read is not blocked. A count that cannot be read does the same, so the wait then ends
    // in the time-out.
    if (written < 0 || written != last || queued == 0) {
      last = written;
      since = now;
    } else if (now - since >= kBlockedQuiet) {
      return testing::AssertionSuccess();
    }
    if (now >= deadline) return Failure("timed out waiting for the output to fill the terminal");
    Pump(kPollStep);
  }
}

void Terminal::Reply(std::string_view bytes) {
  // Counted when queued, whether or not the bytes ever reach the program.
  counters_.replyBytes += bytes.size();
  replies_.append(bytes);
}

void Terminal::FlushReplies() {
  while (!replies_.empty() && master_ >= 0) {
    const ssize_t n = write(master_, replies_.data(), replies_.size());
    if (n > 0) {
      // The terminal may take only part; the rest stays at the front for the next call, which Pump
      // makes as soon as poll reports room.
      replies_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Emptying the queue lets the loop in Send end; with EAGAIN the bytes are kept for later.
      if (n < 0 && errno != EAGAIN) replies_.clear();  // the terminal is gone
      return;
    }
  }
}

void Terminal::Feed(const char* bytes, std::size_t length) {
  // The raw bytes with their time of arrival, before any interpretation: Output joins them, and
  // ReachMenu reads from the last one how long the output has been quiet.
  log_.push_back(Chunk{Clock::now(), std::string(bytes, length)});
  counters_.bytes += length;
  // The bytes before this point were scanned by earlier calls, and scanning them again would count
  // their queries twice.
  const std::size_t from = pending_.size();
  pending_.append(bytes, length);
  Scan(from);
  FeedVterm(boundary_);
  // Only an unfinished sequence or character stays in pending_, and the offsets move with it. For
  // "ab\x1b[3" the boundary is 2: "ab" is fed and erased, "\x1b[3" stays, and sequenceStart_ goes
  // from 2 to 0.
  pending_.erase(0, boundary_);
  fed_ -= boundary_;
  sequenceStart_ = sequenceStart_ >= boundary_ ? sequenceStart_ - boundary_ : 0;
  boundary_ = 0;
  FlushReplies();
}

void Terminal::FeedVterm(std::size_t end) {
  // EndCsi may already have fed bytes up to a sequence's start; fed_ keeps them from being fed
  // again.
  if (end <= fed_) return;
  vterm_input_write(vt_, pending_.data() + fed_, end - fed_);
  fed_ = end;
}

// Follows the stream's sequences and characters, so that libvterm is fed only whole ones, and
// acts on the few the terminal answers or the harness tracks itself.
void Terminal::Scan(std::size_t from) {
  // The scanner's state lives in members, since a read can end anywhere in a sequence. i indexes
  // pending_, so sequenceStart_ and boundary_ are offsets into it as well.
  std::size_t i = from;
  while (i < pending_.size()) {
    const auto b = static_cast<unsigned char>(pending_[i]);
    switch (scanState_) {
      case kGround:
        if (b == 0x1B) {
          scanState_ = kEscape;
          sequenceStart_ = i;
        } else if (b >= 0xC2 && b <= 0xF4) {
          scanState_ = kUtf8;
          // The number of continuation bytes that the lead byte promises: 0xE2 is followed by 2.
          utf8Left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        } else {
          boundary_ = i + 1;
        }
        break;
      case kUtf8:
        if ((b & 0xC0) != 0x80) {  // a broken character: this byte starts afresh
          scanState_ = kGround;
          // The bytes of the broken character still go to libvterm; the continue looks at the
          // current byte again as the start of something new.
          boundary_ = i;
          continue;
        }
        if (--utf8Left_ == 0) {
          scanState_ = kGround;
          boundary_ = i + 1;
        }
        break;
      case kEscape:
      case kEscInter:
        if (b == 0x1B) {
          // An ESC breaks off the sequence before it. The abandoned bytes stay in pending_ and are
          // fed with the next boundary.
          sequenceStart_ = i;
          scanState_ = kEscape;
        } else if (b < 0x20) {
          // a control inside a sequence is carried out and the sequence goes on
        } else if (b <= 0x2F) {
          scanState_ = kEscInter;
        } else if (scanState_ == kEscape && b == '[') {
          scanState_ = kCsi;
          sequence_.clear();
        } else if (scanState_ == kEscape && b == ']') {
          scanState_ = kOsc;
          sequence_.clear();
        } else if (scanState_ == kEscape && (b == 'P' || b == 'X' || b == '^' || b == '_')) {
          scanState_ = kString;
          // Only a DCS body is collected and examined; SOS, PM and APC strings are just followed
          // to their end.
          dcs_ = b == 'P';
          sequence_.clear();
        } else {
          // Any other byte completes a short escape sequence, such as ESC 7.
          scanState_ = kGround;
          boundary_ = i + 1;
        }
        break;
      case kCsi:
        if (b == 0x1B) {
          sequenceStart_ = i;
          scanState_ = kEscape;
        } else if (b >= 0x40 && b <= 0x7E) {
          sequence_ += static_cast<char>(b);
          // Called before boundary_ moves past the sequence, so that EndCsi can still bring
          // libvterm to the point just before it.
          EndCsi();
          scanState_ = kGround;
          boundary_ = i + 1;
        } else if (b >= 0x20 && sequence_.size() < kMaxSequence) {
          // Control bytes below 0x20 are left out of the parameters; libvterm receives them with
          // the whole sequence.
          sequence_ += static_cast<char>(b);
        }
        break;
      case kOsc:
        if (b == 0x07) {
          EndOsc();
          scanState_ = kGround;
          boundary_ = i + 1;
        } else if (b == 0x1B) {
          scanState_ = kOscEscape;
        } else if (sequence_.size() < kMaxSequence) {
          sequence_ += static_cast<char>(b);
        }
        break;
      case kOscEscape:
      case kStringEscape:
        // The ESC has closed the body, whatever byte follows it, so the body is acted on here in
        // both cases.
        if (scanState_ == kOscEscape) EndOsc();
        if (scanState_ == kStringEscape && dcs_) EndDcs();
        if (b == '\\') {
          scanState_ = kGround;
          boundary_ = i + 1;
        } else {  // the ESC ended the string and begins a sequence of its own
          scanState_ = kEscape;
          // Points at the ESC, one byte back. It is still in pending_ even if it came with an
          // earlier read, because boundary_ has not passed the string. The continue then treats
          // the current byte as the one after ESC.
          sequenceStart_ = i - 1;
          continue;
        }
        break;
      case kString:
        if (b == 0x1B) {
          scanState_ = kStringEscape;
        } else if (dcs_ && sequence_.size() < kMaxSequence) {
          sequence_ += static_cast<char>(b);
        }
        break;
      default:
        scanState_ = kGround;
        break;
    }
    ++i;
  }
}

void Terminal::EndCsi() {
  // sequence_ holds at least this byte, which Scan appends just before the call.
  const char final = sequence_.back();
  const std::string_view params = std::string_view(sequence_).substr(0, sequence_.size() - 1);
  if (final == 'c' && (params.empty() || params == "0")) {
    // Counted even when the options forbid an answer, so a test can see that the program asked.
    ++counters_.attributeQueries;
    if (options_.replies != Replies::None) Reply(kAttributesReply);
    return;
  }
  // Who it is (secondary attributes, XTVERSION): a terminal that answers the cursor's queries
  // names itself as xterm does.
  if ((final == 'c' || final == 'q') && params == ">") {
    ++counters_.identityQueries;
    if (options_.replies == Replies::None || !options_.answersCursor) return;
    Reply(final == 'c' ? std::string(kSecondaryReply)
                       : "\x1bP>|" + std::string(kReportedVersion) + std::string(kStringEnd));
    return;
  }
  if ((final == 'h' || final == 'l') && params.substr(0, 1) == "?") {
    // One sequence may set several modes: "?7;2026h" switches both autowrap and synchronized
    // updates on. Parameters that are not plain numbers are skipped.
    for (std::string_view p : Split(params.substr(1), ';')) {
      int mode = 0;
      if (!ParseInt(p, mode)) continue;
      if (mode == 7) autowrap_ = final == 'h';
      if (mode == 2026) synchronized_ = final == 'h';
      // Keep the alternate screen as it stood before the program leaves it.
      if (final == 'l' && (mode == 47 || mode == 1047 || mode == 1049)) {
        // Scan runs ahead of libvterm, so everything before this sequence is fed first. Only then
        // are altScreen_ and the cells those of the moment before leaving. When the alternate
        // screen is not in use, an earlier capture is kept.
        FeedVterm(sequenceStart_);
        if (altScreen_) leftAltScreen_ = Capture();
      }
    }
  }
}

void Terminal::EndDcs() {
  if (sequence_ != "$q q") return;  // DECRQSS for the cursor's shape
  ++counters_.cursorQueries;
  if (options_.replies == Replies::None || !options_.answersCursor) return;
  Reply("\x1bP1$r" + std::to_string(kReportedCursorStyle) + " q" + std::string(kStringEnd));
}

void Terminal::EndOsc() {
  // A query for the cursor's colour; setting that colour falls through to the palette code, which
  // ignores it.
  if (sequence_ == "12;?") {
    ++counters_.cursorQueries;
    if (options_.replies == Replies::None || !options_.answersCursor) return;
    Reply("\x1b]12;" + std::string(kReportedCursorColour) + std::string(kStringEnd));
    return;
  }
  const std::vector<std::string_view> parts = Split(sequence_, ';');
  if (parts.size() < 3 || parts[0] != "4") return;
  // After the "4" come pairs of index and value, so one sequence can set or query several entries:
  // "4;1;?;2;?" asks for two. A last index without a value is ignored.
  for (std::size_t i = 1; i + 1 < parts.size(); i += 2) {
    int index = 0;
    if (!ParseInt(parts[i], index) || index > 255) continue;
    if (parts[i + 1] == "?") {
      ++counters_.paletteQueries;
      // The query was counted above, but only the full set of replies includes palette colours.
      if (options_.replies != Replies::Palette) continue;
      const Rgb c = PaletteColour(index);
      char answer[64];
      // Multiplying by 257 repeats the byte, 0xAA * 257 = 0xAAAA, the 16-bit form of the same
      // intensity. ParseChannel turns it back into 0xAA, so a program that sets the reported
      // colour again restores it exactly.
      std::snprintf(answer, sizeof answer, "\x1b]4;%d;rgb:%04x/%04x/%04x", index, c.r * 257,
                    c.g * 257, c.b * 257);
      Reply(std::string(answer) + std::string(kStringEnd));
      continue;
    }
    Rgb colour;
    if (!ParseColourValue(parts[i + 1], colour)) continue;
    palette_[static_cast<std::size_t>(index)] = colour;
    // libvterm has its own copy of these 16 entries, which must keep in step with palette_.
    if (index < 16) {
      const VTermColor c = FromRgb(colour);
      vterm_state_set_palette_color(state_, index, &c);
    }
    ++counters_.paletteSets;
  }
}

// ---------------------------------------------------------------------------------------------
// Waiting

testing::AssertionResult Terminal::Failure(std::string_view what) const {
  testing::AssertionResult result = testing::AssertionFailure();
  result << what << "\ncursor at column " << CursorColumn() << ", row " << CursorRow()
         << (cursorVisible_ ? "" : " (hidden)") << (altScreen_ ? ", alternate screen" : "") << "\n";
  // Also used before a start, when there is no emulator to capture.
  if (vt_ != nullptr) result << Capture().Dump();
  if (exitStatus_) result << "the program ended with " << *exitStatus_ << "\n";
  if (!stderr_.empty()) result << "standard error: " << stderr_ << "\n";
  return result;
}

// Pumps before the first test, so output already waiting counts, and tests at least once even with
// a timeout of zero. The condition may itself act on the terminal, as ReachMenu does by sending
// keys.
testing::AssertionResult Terminal::WaitFor(const std::function<bool()>& condition,
                                           milliseconds timeout) {
  if (vt_ == nullptr) return testing::AssertionFailure() << "not started";
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    Pump();
    if (condition()) return testing::AssertionSuccess();
    if (!Running()) {
      Pause(kDrainQuiet);  // what it wrote last may still be on its way
      if (condition()) return testing::AssertionSuccess();
      return Failure("the program ended before the screen showed what was awaited");
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Failure("timed out waiting for the screen");
    // Short steps, because a condition can come true through the passing of time alone, without
    // new output; the minimum keeps the last step within the deadline.
    Pump(std::min(kPollStep, std::chrono::duration_cast<milliseconds>(deadline - now)));
  }
}

testing::AssertionResult Terminal::WaitForText(int column, int row, std::string_view text,
                                               milliseconds timeout) {
  // Count the characters of the UTF-8 text so that the comparison takes as many cells.
  int cells = 0;
  for (const char c : text) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  testing::AssertionResult result =
      WaitFor([&] { return TextAt(column, row, cells) == text; }, timeout);
  if (!result) {
    // Puts what was awaited and what stands there instead in front of the general report from
    // Failure.
    return testing::AssertionFailure()
           << "\"" << text << "\" at column " << column << ", row " << row << " (found \""
           << TextAt(column, row, cells) << "\"): " << result.message();
  }
  return result;
}

testing::AssertionResult Terminal::WaitForCursor(int column, int row, milliseconds timeout) {
  testing::AssertionResult result =
      WaitFor([&] { return CursorColumn() == column && CursorRow() == row; }, timeout);
  if (!result) {
    return testing::AssertionFailure()
           << "the cursor at column " << column << ", row " << row << ": " << result.message();
  }
  return result;
}

bool Terminal::Running() {
  // Once the status has been collected, waitpid must not be asked again: the pid is no longer ours
  // and may be given to another process.
  if (exitStatus_ || pid_ <= 0) return false;
  int status = 0;
  const pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got == pid_) {
    Reap(status);
    return false;
  }
  return true;
}

void Terminal::Reap(int waitStatus) {
  // Follows the shell's convention: an exit code stays as it is, and a death by signal 9 gives 128
  // + 9 = 137.
  exitStatus_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// Keeps pumping while it waits, since a program blocked on a full terminal could not end. Returns
// -1 on a time-out and leaves the program running.
int Terminal::WaitExit(milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (Running()) {
    if (Clock::now() >= deadline) return -1;
    Pump(kPollStep);
  }
  // The last output can reach the terminal a moment after the program ended (or something it
  // left behind may still write: not past the time-out).
  std::size_t seen;
  // Goes on until a whole kDrainQuiet passes without a new byte on either stream, or the deadline
  // is reached; the pause is made at least once.
  do {
    seen = counters_.bytes + stderr_.size();
    Pause(kDrainQuiet);
  } while (seen != counters_.bytes + stderr_.size() && Clock::now() < deadline);
  return exitStatus_.value_or(-1);
}

bool Terminal::AnyLeft() const {
  if (pid_ <= 0) return false;
  // Every live process of the program's session or process group; the dead that nobody has
  // reaped yet do not count.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    // Only the folders named by a number are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* file = std::fopen((entry.path() / "stat").c_str(), "r");
    // A process can end between the listing and this open; it is then simply no longer there.
    if (file == nullptr) continue;
    char line[1024];
    const std::size_t n = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[n] = 0;
    // The name stands in parentheses and may itself hold spaces and parentheses, as in "42 (a) b)
    // S 1 42 42", so the fields are read after the last ")".
    const char* afterName = std::strrchr(line, ')');
    char state = 0;
    long parent = 0, group = 0, session = 0;
    if (afterName == nullptr ||
        std::sscanf(afterName + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) != 4) {
      continue;
    }
    // The program's pid is the number of both its session and its first process group. A
    // descendant that moved to a group of its own is still found by its session.
    if (state != 'Z' && state != 'X' && (group == pid_ || session == pid_)) return true;
  }
  return false;
}

void Terminal::Signal(int signal) {
  // After the status has been collected the number may belong to an unrelated process, so nothing
  // is sent.
  if (pid_ > 0 && !exitStatus_) kill(pid_, signal);
}

void Terminal::Resize(int columns, int rows) {
  if (master_ < 0) return;
  // The emulator changes first: the ioctl below makes the kernel send SIGWINCH, and the program's
  // redrawing must meet a screen of the new size.
  vterm_set_size(vt_, rows, columns);
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &size);
}

void Terminal::Hangup() {
  // Nothing can be delivered any more. With both descriptors at -1, Send and Resize do nothing and
  // Pump watches only standard error.
  replies_.clear();
  for (int* fd : {&master_, &slave_}) {
    // Closing the master hangs up the terminal, for which the kernel sends SIGHUP to the session
    // leader.
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void Terminal::ExpectRestored() {
  if (vt_ == nullptr) {
    ADD_FAILURE() << "the terminal was never started";
    return;
  }
  // Running also reaps the program if it has ended. The checks go on after a failure here, so one
  // run reports everything left unrestored.
  EXPECT_FALSE(Running()) << "the terminal is checked once the program has ended";
  // After Hangup there are no modes left to read; the remaining checks use the emulator and still
  // apply.
  if (master_ >= 0) {
    struct termios now {};
    ASSERT_EQ(tcgetattr(master_, &now), 0) << std::strerror(errno);
    EXPECT_TRUE(SameModes(now, initialModes_))
        << "terminal modes not restored: lflag " << std::hex << now.c_lflag << " (was "
        << initialModes_.c_lflag << "), iflag " << now.c_iflag << " (was " << initialModes_.c_iflag
        << "), oflag " << now.c_oflag << " (was " << initialModes_.c_oflag << ")";
  }
  EXPECT_FALSE(altScreen_) << "the alternate screen was not left";
  EXPECT_TRUE(cursorVisible_) << "the cursor was left hidden";
  EXPECT_TRUE(autowrap_) << "autowrap was left off";
  EXPECT_FALSE(synchronized_) << "a synchronized update was left open";
  VTermValue fg{}, bg{}, blink{}, bold{}, reverse{};
  // The pen is what the next text would be drawn with, so leftover colours or attributes would
  // show in whatever is written after the program.
  vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &bg);
  vterm_state_get_penattr(state_, VTERM_ATTR_BLINK, &blink);
  vterm_state_get_penattr(state_, VTERM_ATTR_BOLD, &bold);
  vterm_state_get_penattr(state_, VTERM_ATTR_REVERSE, &reverse);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color) &&
              !blink.boolean && !bold.boolean && !reverse.boolean)
      << "the pen was not reset";
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(PaletteColour(i), initialPalette_[static_cast<std::size_t>(i)])
        << "palette entry " << i << " not set back";
  }
}

// ---------------------------------------------------------------------------------------------
// The screen

Cell Terminal::CellAt(int column, int row) const {
  Cell cell;
  VTermScreenCell c{};
  // libvterm counts from 0 and puts the row first; the harness counts from 1.
  const VTermPos pos{row - 1, column - 1};
  if (vt_ == nullptr || !vterm_screen_get_cell(screen_, pos, &c)) return cell;
  // libvterm marks a cell that was never written with 0, and the default character of Cell then
  // stands. Combining characters after the first code point are not looked at.
  if (c.chars[0] != 0) cell.ch = c.chars[0];
  cell.fg = Resolve(palette_, c.fg);
  cell.bg = Resolve(palette_, c.bg);
  // Swapped here so that fg and bg are the colours as seen, and comparisons need not know about
  // reverse video.
  if (c.attrs.reverse) std::swap(cell.fg, cell.bg);
  cell.blink = c.attrs.blink;
  cell.bold = c.attrs.bold;
  return cell;
}

Screen Terminal::Capture() const {
  Screen s;
  if (vt_ != nullptr) vterm_get_size(vt_, &s.rows, &s.columns);
  s.cells.reserve(static_cast<std::size_t>(s.rows * s.columns));
  // Row by row from the left, the order that Screen::At computes its index from.
  for (int row = 1; row <= s.rows; ++row) {
    for (int column = 1; column <= s.columns; ++column) s.cells.push_back(CellAt(column, row));
  }
  return s;
}

std::string Terminal::TextAt(int column, int row, int length) const {
  std::string out;
  for (int i = 0; i < length; ++i) console::AppendUtf8(out, CellAt(column + i, row).ch);
  return out;
}

std::string Terminal::RowText(int row) const {
  int rows = 0, columns = 0;
  if (vt_ != nullptr) vterm_get_size(vt_, &rows, &columns);
  return TextAt(1, row, columns);
}

int Terminal::CursorColumn() const {
  VTermPos pos{0, 0};
  // Before Start there is no state, and the position reads as column 1, row 1.
  if (state_ != nullptr) vterm_state_get_cursorpos(state_, &pos);
  return pos.col + 1;
}

int Terminal::CursorRow() const {
  VTermPos pos{0, 0};
  if (state_ != nullptr) vterm_state_get_cursorpos(state_, &pos);
  return pos.row + 1;
}

Rgb Terminal::PaletteColour(int index) const {
  return index >= 0 && index < 256 ? palette_[static_cast<std::size_t>(index)] : Rgb{};
}

std::string Terminal::Output() const {
  std::string all;
  // Feed adds the same lengths to this counter and to the log, so the reserve fits exactly.
  all.reserve(counters_.bytes);
  for (const Chunk& chunk : log_) all += chunk.bytes;
  return all;
}

// ---------------------------------------------------------------------------------------------
// The program's screens

bool Terminal::MenuShown() const {
  for (std::size_t k = 0; k < kMenuEntries.size(); ++k) {
    const int row = kMenuFirstRow + static_cast<int>(k);
    // size() counts bytes while TextAt takes cells; the two agree as long as the entries are
    // ASCII.
    if (TextAt(kMenuColumn, row, static_cast<int>(kMenuEntries[k].size())) != kMenuEntries[k]) {
      return false;
    }
  }
  return true;
}

// Counts entries from 1 and returns the first whose every cell is white on green, or 0 if there is
// none. In an entry's spaces only the green background is checked.
int Terminal::MenuHighlight() const {
  for (int k = 1; k <= static_cast<int>(kMenuEntries.size()); ++k) {
    const int row = kMenuFirstRow + k - 1;
    const int length = static_cast<int>(kMenuEntries[static_cast<std::size_t>(k - 1)].size());
    bool all = true;
    for (int column = kMenuColumn; all && column < kMenuColumn + length; ++column) {
      all = CellAt(column, row).Shows(kWhite, kGreen, colourTolerance_);
    }
    if (all) return k;
  }
  return 0;
}

testing::AssertionResult Terminal::ReachMenu(milliseconds timeout) {
  // A card stays on the screen for some time after its key was sent, and the condition is tested
  // again meanwhile. The flags keep a second key from reaching the next screen.
  bool studioCardAnswered = false;
  bool titleCardAnswered = false;
  auto waitingAt = [&](int row, std::string_view text) {
    // Both the cursor's place and the text must fit, so a card that is still being drawn is not
    // answered too early.
    return CursorColumn() == 40 && CursorRow() == 18 &&
           RowText(row).find(text) != std::string::npos;
  };
  testing::AssertionResult result = WaitFor(
      [&] {
        if (MenuShown()) {
          // A fade keeps sending output, so the menu counts as ready only after kFadeOverQuiet
          // without any, and with its first entry highlighted. WaitFor tests again every few
          // milliseconds, so the quiet is noticed without new bytes.
          return MenuHighlight() == 1 &&
                 (log_.empty() || Clock::now() - log_.back().at >= kFadeOverQuiet);
        }
        if (!studioCardAnswered && waitingAt(13, "orvanel Productions")) {
          studioCardAnswered = true;
          Send(" ");
        } else if (!titleCardAnswered && waitingAt(14, "Coded by Tarvik")) {
          titleCardAnswered = true;
          Send(" ");
        }
        return false;
      },
      timeout);
  if (!result) return testing::AssertionFailure() << "the menu, faded in: " << result.message();
  return result;
}

}  // namespace e2e
