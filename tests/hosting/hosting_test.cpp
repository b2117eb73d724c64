// The program hosted over ssh: applicants reach it with `ssh -tt` through a real sshd on
// 127.0.0.1, set up by run.sh as the README sets it up, and every application arrives whole in
// the spool. Each session is the ssh client on a pseudo-terminal of its own, read back through
// the end-to-end terminal. Without run.sh's sshd (its settings in the environment) every test
// is skipped.
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/inside.h"
#include "forms/forms.h"
#include "harness.h"
#include "support/scratch_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kQuestion = "Would you like to save this?";
constexpr std::string_view kReceived = "Your application has been received.";
constexpr int kVgaForm = 3;
constexpr int kVgaAnswers = 32;
constexpr std::string_view kCtrlZ = "\x1a";

// What run.sh set up: the client, the server's port and its host key, the account, the spool.
struct Host {
  std::string ssh;
  std::string port;
  std::string user;
  std::string knownHosts;
  fs::path spool;
  int sshdPid = -1;
  fs::path settings;    // the host's settings, which the account's login shell reads
  fs::path log;         // where the program logs, a socket the tests listen on
  fs::path smallSpool;  // a spool on a file system of 1 MiB
  std::string program;
};

std::optional<Host> FindHost() {
  const char* ssh = std::getenv("VYR_HOSTING_SSH");
  const char* port = std::getenv("VYR_HOSTING_PORT");
  const char* user = std::getenv("VYR_HOSTING_USER");
  const char* known = std::getenv("VYR_HOSTING_KNOWN_HOSTS");
  const char* spool = std::getenv("VYR_HOSTING_SPOOL");
  const char* pid = std::getenv("VYR_HOSTING_SSHD_PID");
  const char* settings = std::getenv("VYR_HOSTING_SETTINGS");
  const char* log = std::getenv("VYR_HOSTING_LOG");
  const char* small = std::getenv("VYR_HOSTING_SMALL_SPOOL");
  const char* program = std::getenv("VYR_HOSTING_PROGRAM");
  if (!ssh || !port || !user || !known || !spool || !pid || !settings || !log || !small ||
      !program) {
    return std::nullopt;
  }
  return Host{ssh, port, user, known, spool, std::atoi(pid), settings, log, small, program};
}

// A syslog socket of the test's own that the account may write to, and the messages on it.
class LogSocket {
 public:
  explicit LogSocket(const fs::path& path) : path_(path) {
    fs::remove(path_);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fs::permissions(path_, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                              fs::perms::others_exec));
  }
  ~LogSocket() {
    close(fd_);
    fs::remove(path_);
  }
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;
  // The messages come since the last call, each from its text on ("received ..."), waiting up to
  // `wait` for at least `least` of them.
  std::vector<std::string> Take(std::size_t least = 0, milliseconds wait = kTimeout) {
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + wait;
    std::array<char, 2048> buffer{};
    for (;;) {
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        const std::string line(buffer.data(), static_cast<std::size_t>(n));
        const std::size_t text = line.find("]: ");
        lines.push_back(text == std::string::npos ? line : line.substr(text + 3));
        continue;
      }
      if (lines.size() >= least || Clock::now() > deadline) return lines;
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

class Hosting : public testing::Test {
 protected:
  void SetUp() override {
    const auto host = FindHost();
    if (!host) GTEST_SKIP() << "no sshd to reach: tests/hosting/run.sh starts one and runs these";
    host_ = *host;
    // Every test starts from an empty spool and counts what its sessions leave there.
    for (const fs::path& spool : {host_.spool, host_.smallSpool}) {
      for (const auto& entry : fs::directory_iterator(spool)) fs::remove(entry.path());
    }
    WriteSettings({});
    log_ = std::make_unique<LogSocket>(host_.log);
  }
  void TearDown() override {
    if (!host_.settings.empty()) WriteSettings({});
  }

  // The host's settings as the package has them, for this test's spool and log, with these
  // values in place of the package's.
  void WriteSettings(const std::map<std::string, std::string>& values) const {
    std::map<std::string, std::string> all = {
        {"VYRAPP_SPOOL", host_.spool.string()},
        {"VYRAPP_IDLE_LIMIT", "900"},
        {"VYRAPP_TIME_LIMIT", "3600"},
        {"VYRAPP_MAX_SESSIONS", "20"},
        {"VYRAPP_SPOOL_FILES", "10000"},
        {"VYRAPP_SPOOL_BYTES", "100000000"},
        {"VYRAPP_LOG_SOCKET", host_.log.string()},
    };
    for (const auto& [name, value] : values) all[name] = value;
    std::ofstream out(host_.settings, std::ios::trunc);
    for (const auto& [name, value] : all) out << name << '=' << value << '\n';
  }

  // ssh to the account, with a terminal (-tt) unless told otherwise, then these arguments.
  Options Ssh(const std::vector<std::string>& arguments, bool terminal = true) const {
    Options options;
    options.argv = {host_.ssh,
                    "-F",
                    "/dev/null",  // none of this machine's client settings
                    "-p",
                    host_.port,
                    "-o",
                    "UserKnownHostsFile=" + host_.knownHosts,
                    "-o",
                    "StrictHostKeyChecking=yes",
                    "-o",
                    "BatchMode=yes",  // never a prompt: the account needs no password
                    "-o",
                    "LogLevel=ERROR"};
    if (terminal) options.argv.emplace_back("-tt");
    options.argv.push_back(host_.user + "@127.0.0.1");
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.captureStderr = true;
    // Only TERM reaches the session: the program there hears nothing of 24-bit colour and uses
    // the nearest of 256, which the terminal is told to expect.
    options.env = {"COLORTERM"};
    return options;
  }

  // The applications in a spool: its hidden files (the sessions' places, the ledger) aside.
  std::set<std::string> Spooled(const fs::path& spool) const {
    std::set<std::string> names;
    for (const std::string& name : Names(spool)) {
      if (!name.starts_with(".")) names.insert(name);
    }
    return names;
  }
  std::set<std::string> Spooled() const { return Spooled(host_.spool); }

  // Processes of the account, and sshd's sessions, still alive.
  std::vector<std::string> Left() const;

  Host host_;
  std::unique_ptr<LogSocket> log_;
};

// Live processes run by the account's user or forked by the sshd under test, as "pid name".
std::vector<std::string> Hosting::Left() const {
  const passwd* account = getpwnam(host_.user.c_str());
  const uid_t uid = account != nullptr ? account->pw_uid : static_cast<uid_t>(-1);
  std::vector<std::string> left;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    struct stat owner {};
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        stat(entry.path().c_str(), &owner) != 0) {
      continue;
    }
    const std::string status = ReadBytes(entry.path() / "status");
    const auto field = [&status](std::string_view name) {
      const std::size_t at = status.find(std::string(name) + ":\t");
      if (at == std::string::npos) return std::string();
      const std::size_t start = at + name.size() + 2;
      return status.substr(start, status.find('\n', start) - start);
    };
    if (field("State").starts_with("Z")) continue;  // dead, waiting to be reaped
    if (owner.st_uid == uid || std::atoi(field("PPid").c_str()) == host_.sshdPid)
      left.push_back(pid + " " + field("Name"));
  }
  return left;
}

// Answers in code page 437, as the file has them, and typed as a terminal sends them (UTF-8).
forms::AnswerSet VgaAnswers(std::string_view tag) {
  forms::AnswerSet answers;
  for (int k = 1; k <= kVgaAnswers; ++k) {
    std::string answer = std::string(tag) + " v" + std::to_string(k);
    if (k == 2) answer += " M\x81ller \x82t\xe9 \xab\xb0\xb1\xb2";  // Müller été ½░▒▓
    answers.answers[static_cast<std::size_t>(k - 1)] = answer;
  }
  return answers;
}

std::string Typed(const forms::AnswerSet& answers, int count) {
  std::string keys;
  for (int k = 0; k < count; ++k) {
    for (const char ch : answers.answers[static_cast<std::size_t>(k)])
      console::AppendUtf8(keys, console::Cp437ToUnicode(static_cast<std::uint8_t>(ch)));
    keys += kEnter;
  }
  return keys;
}

// From the start of a session to the VGA form, its first field waiting.
testing::AssertionResult OpenVgaForm(Terminal& t) {
  if (auto menu = t.ReachMenu(); !menu) return menu;
  t.Send(kDown);
  if (auto moved = t.WaitFor([&] { return t.MenuHighlight() == 2; }); !moved) return moved;
  t.Send(kDown);
  if (auto moved = t.WaitFor([&] { return t.MenuHighlight() == 3; }); !moved) return moved;
  t.Send(kEnter);
  return t.WaitForCursor(11, 4);
}

testing::AssertionResult FillInVgaForm(Terminal& t, const forms::AnswerSet& answers) {
  if (auto form = OpenVgaForm(t); !form) return form;
  t.Send(Typed(answers, kVgaAnswers));
  if (auto asked = t.WaitForText(26, 13, kQuestion); !asked) return asked;
  return t.WaitForCursor(54, 13);
}

// The kind, the UTC time to the second and a random part: in the pattern 'd' is a digit and
// 'h' a lower-case hex digit.
bool IsSpoolName(std::string_view name) {
  constexpr std::string_view kPattern = "VGA-ddddddddTddddddZ-hhhhhh.APP";
  const auto matches = [](char pattern, char ch) {
    const bool digit = ch >= '0' && ch <= '9';
    if (pattern == 'd') return digit;
    if (pattern == 'h') return digit || (ch >= 'a' && ch <= 'f');
    return pattern == ch;
  };
  return name.size() == kPattern.size() &&
         std::equal(kPattern.begin(), kPattern.end(), name.begin(), matches);
}

TEST_F(Hosting, ASavedApplicationArrivesInTheSpoolByteForByte) {
  Terminal t;
  ASSERT_TRUE(t.Start(Ssh({})));
  const forms::AnswerSet answers = VgaAnswers("one");
  ASSERT_TRUE(FillInVgaForm(t, answers));
  ASSERT_TRUE(Spooled().empty());

  const auto pressed = Clock::now();
  t.Send("y");
  // The file is looked for without reading the session's output, so that only the way to the
  // spool is timed; it must be whole from the moment it has its name.
  const auto deadline = pressed + kTimeout;
  std::set<std::string> names;
  while ((names = Spooled()).empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const auto arrived = Clock::now();
  ASSERT_EQ(names.size(), 1u);
  const std::string name = *names.begin();
  EXPECT_EQ(ReadBytes(host_.spool / name), forms::FormatApplication(kVgaForm, answers));
  EXPECT_TRUE(IsSpoolName(name)) << name;
  // The account's login shell saves for the spool's group alone.
  EXPECT_EQ(fs::status(host_.spool / name).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::printf("spool: %s, %.1f ms from the key at the save question to the file\n", name.c_str(),
              std::chrono::duration<double, std::milli>(arrived - pressed).count());

  ASSERT_TRUE(t.WaitForText(12, 11, kReceived));
  t.Send(" ");
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown(); }));
  t.Send(kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(Spooled(), std::set<std::string>{name});
  // Logged with the file, its kind and size, and the client's address.
  const std::string size = std::to_string(fs::file_size(host_.spool / name));
  EXPECT_EQ(log_->Take(1),
            std::vector<std::string>{"received " + name + " (VGA Artist Application, " + size +
                                     " bytes) from 127.0.0.1"});
}

// Answers every session's intro cards as each shows them, all at once rather than one session
// after another; true once every menu stands, faded in.
testing::AssertionResult ReachMenusTogether(const std::vector<std::unique_ptr<Terminal>>& all) {
  std::vector<int> answered(all.size(), 0);  // intro cards answered, in each session
  const auto deadline = Clock::now() + kTimeout;
  for (;;) {
    bool everyMenu = true;
    for (std::size_t i = 0; i < all.size(); ++i) {
      Terminal& t = *all[i];
      t.Pump(milliseconds(5));
      if (t.MenuShown() && t.MenuHighlight() == 1) continue;
      everyMenu = false;
      if ((answered[i] == 0 && t.StudioCardWaits()) || (answered[i] == 1 && t.TitleCardWaits())) {
        ++answered[i];
        t.Send(" ");
      }
    }
    if (everyMenu) break;
    if (Clock::now() > deadline) return testing::AssertionFailure() << "not every menu came";
  }
  for (const auto& t : all) {  // each faded in and quiet
    if (auto menu = t->ReachMenu(); !menu) return menu;
  }
  return testing::AssertionSuccess();
}

// Reads every session's output in turn, so that none waits on a terminal not being read, until
// each shows what `shows` looks for.
testing::AssertionResult AllShowTogether(const std::vector<std::unique_ptr<Terminal>>& all,
                                         const std::function<bool(const Terminal&)>& shows) {
  const auto deadline = Clock::now() + kTimeout;
  for (;;) {
    bool every = true;
    for (const auto& t : all) {
      t->Pump(milliseconds(5));
      every = every && shows(*t);
    }
    if (every) return testing::AssertionSuccess();
    if (Clock::now() > deadline) {
      return testing::AssertionFailure() << "not every session showed it:\n"
                                         << all.front()->Capture().Dump();
    }
  }
}

TEST_F(Hosting, FiveSessionsSavingTheSameKindAtOnceGiveFiveWholeFiles) {
  constexpr int kSessions = 5;
  std::vector<std::unique_ptr<Terminal>> sessions;
  std::vector<forms::AnswerSet> answers;
  std::set<std::string> expected;
  for (int i = 0; i < kSessions; ++i) {
    sessions.push_back(std::make_unique<Terminal>());
    ASSERT_TRUE(sessions.back()->Start(Ssh({})));
    answers.push_back(VgaAnswers("session" + std::to_string(i + 1)));
    expected.insert(forms::FormatApplication(kVgaForm, answers.back()));
  }
  // The five go through their intros side by side, then fill in side by side: each gets its keys
  // typed ahead, the form's among them.
  ASSERT_TRUE(ReachMenusTogether(sessions));
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    sessions[i]->Send(std::string(kDown) + std::string(kDown) + std::string(kEnter) +
                      Typed(answers[i], kVgaAnswers));
  }
  ASSERT_TRUE(AllShowTogether(sessions, [](const Terminal& t) {
    return t.TextAt(26, 13, kQuestion.size()) == kQuestion && t.CursorColumn() == 54 &&
           t.CursorRow() == 13;
  }));
  for (auto& t : sessions) t->Send("y");  // within the same second, as near at once as can be
  ASSERT_TRUE(AllShowTogether(
      sessions, [](const Terminal& t) { return t.TextAt(12, 11, kReceived.size()) == kReceived; }));

  std::set<std::string> saved;
  std::printf("spool after %d sessions:\n", kSessions);
  for (const std::string& name : Spooled()) {
    EXPECT_TRUE(IsSpoolName(name)) << name;
    saved.insert(ReadBytes(host_.spool / name));
    std::printf("  %s  %ju bytes\n", name.c_str(),
                static_cast<std::uintmax_t>(fs::file_size(host_.spool / name)));
  }
  EXPECT_EQ(Spooled().size(), static_cast<std::size_t>(kSessions));
  EXPECT_EQ(saved, expected);  // each session's own answers, whole
  for (auto& t : sessions) t->Send(" ");
  ASSERT_TRUE(AllShowTogether(sessions, [](const Terminal& t) { return t.MenuShown(); }));
  for (auto& t : sessions) t->Send(kEsc);
  for (auto& t : sessions) EXPECT_EQ(t->WaitExit(), 0);
}

// Whatever the client asks to run, the session runs the program: with a terminal, the program
// on it; without one, the program says it needs one. No command's output ever comes back.
TEST_F(Hosting, TheAccountRunsTheProgramWhateverTheClientAsks) {
  {
    SCOPED_TRACE("a command with a terminal");
    Terminal t;
    ASSERT_TRUE(t.Start(Ssh({"id"})));
    ASSERT_TRUE(t.WaitForText(31, 13, "orvanel Productions"));  // the program's studio card
    t.Send(kCtrlC);
    EXPECT_EQ(t.WaitExit(), 130);
    EXPECT_EQ(t.Output().find("uid="), std::string::npos);
  }
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string_view error;  // sshd sends a subsystem's standard error nowhere
  };
  constexpr std::string_view kNeedsTerminal =
      "vyrapp: needs a terminal on standard input and output\n";
  const std::vector<Case> cases = {
      {"a command", {"id"}, kNeedsTerminal},
      {"a shell", {"/bin/sh", "-c", "id"}, kNeedsTerminal},
      {"the sftp subsystem", {"-s", "sftp"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t;
    ASSERT_TRUE(t.Start(Ssh(c.arguments, false)));
    EXPECT_EQ(t.WaitExit(), 201);  // the program's status: no terminal
    EXPECT_EQ(t.Stderr(), c.error);
    EXPECT_EQ(t.Output().find("uid="), std::string::npos) << t.Output();
  }
  EXPECT_TRUE(Spooled().empty());
}

TEST_F(Hosting, ForwardingIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string_view error;
  };
  const std::string server = "127.0.0.1:" + host_.port;
  const std::vector<Case> cases = {
      {"to a port from here", {"-W", server}, "stdio forwarding failed"},
      {"from a port there",
       {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:" + server},
       "remote port forwarding failed"},
      {"from a socket there",
       {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "/tmp/vyr-hosting.sock:" + server},
       "remote port forwarding failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t;
    Options options = Ssh(c.arguments, false);
    options.stdinNull = true;
    ASSERT_TRUE(t.Start(options));
    EXPECT_EQ(t.WaitExit(), 255);
    EXPECT_NE(t.Stderr().find(c.error), std::string::npos) << t.Stderr();
  }
  EXPECT_FALSE(fs::exists("/tmp/vyr-hosting.sock"));
}

TEST_F(Hosting, AnApplicantWhoGoesAwayMidFormLeavesNothingBehind) {
  Terminal t;
  ASSERT_TRUE(t.Start(Ssh({})));
  ASSERT_TRUE(OpenVgaForm(t));
  t.Send(Typed(VgaAnswers("gone"), 5));
  ASSERT_TRUE(t.WaitForCursor(26, 10));
  ASSERT_FALSE(Left().empty());
  t.Signal(SIGKILL);  // the client dies: the connection drops with no word to the server
  EXPECT_EQ(t.WaitExit(), 128 + SIGKILL);
  const auto deadline = Clock::now() + kTimeout;
  while (!Left().empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Left(), std::vector<std::string>{});
  EXPECT_TRUE(Spooled().empty());  // nothing, not even a temporary file
}

// With no shell to go back to, Ctrl-Z is a key: in an answer it is one of the control keys that
// line input ignores, and the session goes on.
TEST_F(Hosting, CtrlZIsAKey) {
  Terminal t;
  ASSERT_TRUE(t.Start(Ssh({})));
  ASSERT_TRUE(OpenVgaForm(t));
  forms::AnswerSet answers = VgaAnswers("z");
  t.Send("z");
  t.Send(kCtrlZ);
  t.Pause(std::chrono::milliseconds(300));
  t.Send(" v1");
  ASSERT_TRUE(t.WaitForText(11, 4, "z v1"));
  t.Send(kEnter);
  t.Send(Typed(answers, kVgaAnswers).substr(std::string_view("z v1\r").size()));
  ASSERT_TRUE(t.WaitForText(26, 13, kQuestion));
  t.Send("y");
  ASSERT_TRUE(t.WaitForText(12, 11, kReceived));
  const std::set<std::string> names = Spooled();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(ReadBytes(host_.spool / *names.begin()), forms::FormatApplication(kVgaForm, answers));
  t.Send(kCtrlC);  // Ctrl-C still ends the program where Ctrl-Z is a key
  EXPECT_EQ(t.WaitExit(), 130);
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The idle limit: a notice before the end, which a key dismisses, then the end, logged, with
// nothing saved; the overall limit ends a session that keeps typing.
TEST_F(Hosting, IdleAndOverallLimitsEndTheSessionAndSayWhy) {
  WriteSettings({{"VYRAPP_IDLE_LIMIT", "8"}, {"VYRAPP_TIME_LIMIT", "0"}});
  {
    Terminal t;
    ASSERT_TRUE(t.Start(Ssh({})));
    ASSERT_TRUE(t.ReachMenu());
    constexpr std::string_view kNotice = "No key has come for a while:";
    ASSERT_TRUE(t.WaitForText(26, 11, kNotice));
    t.Send("x");
    ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown() && t.MenuHighlight() == 1; }));
    const auto lastKey = Clock::now();
    EXPECT_EQ(t.WaitExit(), 205);
    std::printf("idle: the connection ended %.1f s after the last key (limit 8 s)\n",
                Seconds(Clock::now() - lastKey));
    EXPECT_EQ(log_->Take(1),
              std::vector<std::string>{"timed out: no key for 8 s; nothing saved from 127.0.0.1"});
  }
  WriteSettings({{"VYRAPP_IDLE_LIMIT", "0"}, {"VYRAPP_TIME_LIMIT", "20"}});
  {
    Terminal t;
    const auto start = Clock::now();
    ASSERT_TRUE(t.Start(Ssh({})));
    ASSERT_TRUE(OpenVgaForm(t));
    // An applicant who keeps typing, an answer a second, is still ended at the limit.
    int status = -1;
    const forms::AnswerSet answers = VgaAnswers("busy");
    for (std::size_t k = 0; k < answers.answers.size() && status < 0; ++k) {
      t.Send(answers.answers[k] + std::string(kEnter));
      t.Pause(milliseconds(1000));
      if (!t.Running()) status = t.WaitExit();
    }
    if (status < 0) status = t.WaitExit();
    EXPECT_EQ(status, 205);
    std::printf("overall: the connection ended %.1f s after it began (limit 20 s)\n",
                Seconds(Clock::now() - start));
    EXPECT_TRUE(Spooled().empty());
    EXPECT_EQ(log_->Take(1),
              std::vector<std::string>{
                  "timed out: the session's 20 s were up; nothing saved from 127.0.0.1"});
  }
}

// At the cap the next sessions are turned away in the program's own words; a place that comes
// free is taken again.
TEST_F(Hosting, SessionsBeyondTheCapAreTurnedAway) {
  constexpr int kCap = 3;
  constexpr int kBeyond = 2;
  WriteSettings({{"VYRAPP_MAX_SESSIONS", std::to_string(kCap)}});
  std::vector<std::unique_ptr<Terminal>> in;
  for (int i = 0; i < kCap; ++i) {
    in.push_back(std::make_unique<Terminal>());
    ASSERT_TRUE(in.back()->Start(Ssh({})));
  }
  ASSERT_TRUE(ReachMenusTogether(in));
  constexpr std::string_view kTaken = "Every place is taken just now.";
  constexpr std::string_view kAgain = "Please try again in a few minutes.";
  int turnedAway = 0;
  for (int i = 0; i < kBeyond; ++i) {
    Terminal t;
    ASSERT_TRUE(t.Start(Ssh({})));
    ASSERT_TRUE(t.WaitForText(25, 11, kTaken));
    EXPECT_EQ(t.TextAt(23, 13, kAgain.size()), kAgain);
    t.Send(" ");
    EXPECT_EQ(t.WaitExit(), 203);
    ++turnedAway;
  }
  std::printf("cap %d: %d sessions in, %d turned away\n", kCap, kCap, turnedAway);
  in.front()->Send(kEsc);
  EXPECT_EQ(in.front()->WaitExit(), 0);
  Terminal again;
  ASSERT_TRUE(again.Start(Ssh({})));
  ASSERT_TRUE(again.ReachMenu());
  const std::string refused = "refused: the cap of 3 sessions at once reached from 127.0.0.1";
  EXPECT_EQ(log_->Take(kBeyond), std::vector<std::string>(kBeyond, refused));
}

// Fills the small spool's file system but for `room` bytes, with a hidden file of root's.
void FillBut(const fs::path& spool, std::uintmax_t room, const std::string& name) {
  const fs::space_info space = fs::space(spool);
  const std::uintmax_t size = space.available > room ? space.available - room : 0;
  std::ofstream out(spool / name, std::ios::binary | std::ios::trunc);
  const std::string block(4096, 'x');
  for (std::uintmax_t written = 0; written < size && out; written += block.size())
    out.write(block.data(),
              static_cast<std::streamsize>(std::min<std::uintmax_t>(block.size(), size - written)));
}

// A spool without room takes no session, and says so; a save that meets a full disk tells the
// applicant in plain words and keeps the answers until there is room again.
TEST_F(Hosting, AFullSpoolLosesNoApplicantsAnswers) {
  const fs::path spool = host_.smallSpool;
  WriteSettings({{"VYRAPP_SPOOL", spool.string()}});
  FillBut(spool, 100ULL * 1024, ".filler");
  {
    Terminal t;
    ASSERT_TRUE(t.Start(Ssh({})));
    constexpr std::string_view kNoRoom = "No applications can be taken just now.";
    ASSERT_TRUE(t.WaitForText(21, 11, kNoRoom));
    t.Send(" ");
    EXPECT_EQ(t.WaitExit(), 204);
    EXPECT_EQ(log_->Take(1), std::vector<std::string>{
                                 "refused: the spool has no room: No space left on device from "
                                 "127.0.0.1"});
  }
  fs::remove(spool / ".filler");
  FillBut(spool, 400ULL * 1024, ".filler");
  Terminal t;
  ASSERT_TRUE(t.Start(Ssh({})));
  const forms::AnswerSet answers = VgaAnswers("full");
  ASSERT_TRUE(FillInVgaForm(t, answers));
  FillBut(spool, 0, ".more");  // the disk fills while the form is open
  t.Send("y");
  constexpr std::string_view kFailed = "Your application could not be saved just now.";
  ASSERT_TRUE(t.WaitForText(17, 11, kFailed));
  EXPECT_EQ(t.Output().find(spool.string()), std::string::npos);  // none of the host's paths
  EXPECT_EQ(t.Output().find("Runtime error"), std::string::npos);
  EXPECT_TRUE(Spooled(spool).empty());
  fs::remove(spool / ".more");
  t.Send("y");
  ASSERT_TRUE(t.WaitForText(12, 11, kReceived));
  const std::set<std::string> names = Spooled(spool);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(ReadBytes(spool / *names.begin()), forms::FormatApplication(kVgaForm, answers));
  const std::vector<std::string> lines = log_->Take(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "failed: VGA Artist Application not saved: No space left on device from 127.0.0.1");
  EXPECT_TRUE(lines[1].starts_with("received " + *names.begin())) << lines[1];
  t.Send(" ");
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown(); }));
  t.Send(kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
}

// The reader shows a file holding every byte as text alone: UTF-8 with no control but the line
// ends, where cat would hand the terminal escapes and C1 controls.
TEST_F(Hosting, TheReaderShowsEveryByteAndNothingATerminalActsOn) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  all +=
      "\r\n\xc2\x9b"
      "2J\x1b]0;title\x07\r\n";
  const fs::path file = host_.spool / "EVERY.APP";
  {
    std::ofstream out(file, std::ios::binary);
    out << all;
  }
  const std::string command = host_.program + " --read " + file.string();
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string shown;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    shown.append(buffer.data(), n);
  EXPECT_EQ(pclose(pipe), 0);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < shown.size();) {
    const auto lead = static_cast<unsigned char>(shown[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t ch = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k)
      ch = (ch << 6) | (static_cast<unsigned char>(shown[at + k]) & 0x3Fu);
    EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch != 0x7F && !(ch >= 0x80 && ch < 0xA0)))
        << "U+" << std::hex << static_cast<std::uint32_t>(ch) << " at " << at;
    at += length;
    ++characters;
  }
  EXPECT_EQ(characters, 256u + 1 + 14 + 1);  // every byte a character, CR LF one line end
  EXPECT_TRUE(shown.starts_with(" \u263a\u263b\u2665")) << shown.substr(0, 12);
}

// A connection whose client has stopped answering (a dead link, as sshd sees it) and one that
// opens no session end by sshd's settings; the times are reported.
TEST_F(Hosting, DeadAndUnusedConnectionsEnd) {
  {
    Terminal t;
    ASSERT_TRUE(t.Start(Ssh({})));
    ASSERT_TRUE(t.ReachMenu());
    ASSERT_FALSE(Left().empty());
    const auto stopped = Clock::now();
    t.Signal(SIGSTOP);  // no more answers to sshd's keepalives, though TCP still stands
    const auto deadline = stopped + std::chrono::seconds(150);
    while (!Left().empty() && Clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(200));
    const double lasted = Seconds(Clock::now() - stopped);
    std::printf("dead: the session ended %.1f s after its client stopped answering\n", lasted);
    EXPECT_EQ(Left(), std::vector<std::string>{});
    EXPECT_LT(lasted, 120.0);  // what the settings promise, not a timing of the program
    t.Signal(SIGCONT);
    t.Signal(SIGKILL);
    t.WaitExit();
  }
  {
    Terminal t;
    Options options = Ssh({"-N"}, false);
    options.stdinNull = true;
    const auto start = Clock::now();
    ASSERT_TRUE(t.Start(options));
    EXPECT_EQ(t.WaitExit(std::chrono::seconds(90)), 255);
    std::printf("unused: a connection without a session ended after %.1f s\n",
                Seconds(Clock::now() - start));
  }
}

// The proportional set size of a process, in kB (0 where it cannot be read).
long PssKb(const std::string& pid) {
  const std::string rollup = ReadBytes("/proc/" + pid + "/smaps_rollup");
  const std::size_t at = rollup.find("\nPss:");
  return at == std::string::npos ? 0 : std::atol(rollup.c_str() + at + 5);
}

enum class Outcome : std::uint8_t { Waiting, In, TurnedAway, Lost };

// Reads every session in turn until each shows the studio card (the program reached), the
// turned-away screen, or has ended without either (a login lost).
std::vector<Outcome> Outcomes(const std::vector<std::unique_ptr<Terminal>>& all) {
  std::vector<Outcome> outcomes(all.size(), Outcome::Waiting);
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  for (bool waiting = true; waiting && Clock::now() < deadline;) {
    waiting = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (outcomes[i] != Outcome::Waiting) continue;
      Terminal& t = *all[i];
      t.Pump(milliseconds(1));
      if (t.StudioCardWaits()) {
        outcomes[i] = Outcome::In;
      } else if (t.TextAt(25, 11, 30) == "Every place is taken just now.") {
        outcomes[i] = Outcome::TurnedAway;
      } else if (!t.Running()) {
        outcomes[i] = Outcome::Lost;
      } else {
        waiting = true;
      }
    }
  }
  return outcomes;
}

// A crowd at once, for the benchmark (bench/hosting.sh): VYR_HOSTING_CROWD sessions started
// together, from one source address and from many, with no cap and with the package's; how many
// logins reached the program, how many were turned away by the cap, how many were lost, and the
// memory each session takes on the host. Reported, not judged: skipped unless asked for.
TEST_F(Hosting, Crowd) {
  const char* crowd = std::getenv("VYR_HOSTING_CROWD");
  if (crowd == nullptr) GTEST_SKIP() << "a benchmark: VYR_HOSTING_CROWD=200 bench/hosting.sh";
  const int count = std::atoi(crowd);
  struct Round {
    const char* name;
    int sources;  // client addresses 127.0.0.1 up
    int cap;
  };
  const Round rounds[] = {
      {"one source, no cap", 1, 0},
      {"40 sources, no cap", 40, 0},
      {"40 sources, the package's cap", 40, 20},
  };
  for (const Round& round : rounds) {
    WriteSettings({{"VYRAPP_MAX_SESSIONS", std::to_string(round.cap)}});
    std::vector<std::unique_ptr<Terminal>> all;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      Options options = Ssh({});
      const std::string source = "127.0.0." + std::to_string(1 + i % round.sources);
      options.argv.insert(options.argv.begin() + 1, {"-b", source});
      all.push_back(std::make_unique<Terminal>());
      EXPECT_TRUE(all.back()->Start(options));
    }
    const std::vector<Outcome> outcomes = Outcomes(all);
    const double took = Seconds(Clock::now() - start);
    const int in = static_cast<int>(std::count(outcomes.begin(), outcomes.end(), Outcome::In));
    const int away =
        static_cast<int>(std::count(outcomes.begin(), outcomes.end(), Outcome::TurnedAway));
    const int lost = count - in - away;
    // sshd's monitors (children of the listener) and everything the account runs: the
    // session's own sshd, the login shell become the program.
    long pss = 0;
    for (const std::string& left : Left()) pss += PssKb(left.substr(0, left.find(' ')));
    const int live = in + away;  // sessions the program runs, at the menu or turned away
    std::printf(
        "crowd of %d (%s): %d in, %d turned away, %d logins lost, %.1f s; %.2f MiB a "
        "session (PSS of sshd's and the program's processes)\n",
        count, round.name, in, away, lost, took,
        live > 0 ? static_cast<double>(pss) / 1024.0 / live : 0.0);
    for (auto& t : all) t->Signal(SIGKILL);
    all.clear();
    const auto gone = Clock::now() + kTimeout;
    while (!Left().empty() && Clock::now() < gone) std::this_thread::sleep_for(milliseconds(100));
  }
}

}  // namespace
}  // namespace e2e
