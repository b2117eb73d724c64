// The program hosted over ssh: applicants reach it with `ssh -tt` through a real sshd on
// 127.0.0.1, set up by run.sh as the README sets it up, and every application arrives whole in
// the spool. Each session is the ssh client on a pseudo-terminal of its own, read back through
// the end-to-end terminal. Without run.sh's sshd (its settings in the environment) every test
// is skipped.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
};

std::optional<Host> FindHost() {
  const char* ssh = std::getenv("VYR_HOSTING_SSH");
  const char* port = std::getenv("VYR_HOSTING_PORT");
  const char* user = std::getenv("VYR_HOSTING_USER");
  const char* known = std::getenv("VYR_HOSTING_KNOWN_HOSTS");
  const char* spool = std::getenv("VYR_HOSTING_SPOOL");
  const char* pid = std::getenv("VYR_HOSTING_SSHD_PID");
  if (!ssh || !port || !user || !known || !spool || !pid) return std::nullopt;
  return Host{ssh, port, user, known, spool, std::atoi(pid)};
}

class Hosting : public testing::Test {
 protected:
  void SetUp() override {
    const auto host = FindHost();
    if (!host) GTEST_SKIP() << "no sshd to reach: tests/hosting/run.sh starts one and runs these";
    host_ = *host;
    // Every test starts from an empty spool and counts what its sessions leave there.
    for (const auto& entry : fs::directory_iterator(host_.spool)) fs::remove(entry.path());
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

  std::set<std::string> Spooled() const { return Names(host_.spool); }

  // Processes of the account, and sshd's sessions, still alive.
  std::vector<std::string> Left() const;

  Host host_;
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

}  // namespace
}  // namespace e2e
