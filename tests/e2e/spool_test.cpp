// The program as a host runs it for strangers: a spool, time limits, a cap on sessions at once,
// limits on what the spool holds, and every application logged to a socket of the test's own.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "harness.h"
#include "support/log_socket.h"
#include "support/scratch_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A syslog socket of the test's own, and the lines that reached it.
class LogSocket {
 public:
  explicit LogSocket(const fs::path& path) : path_(path.string()) {
    fd_ = BindLogSocket(path_);
    EXPECT_GE(fd_, 0);
  }
  ~LogSocket() { close(fd_); }
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;
  const std::string& Path() const { return path_; }
  // Every message since the last call, each without its priority, time and process.
  std::vector<std::string> Take() {
    std::vector<std::string> lines;
    std::array<char, 2048> buffer{};
    for (;;) {
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      const std::string line(buffer.data(), static_cast<std::size_t>(n));
      const std::size_t text = line.find("]: ");
      EXPECT_TRUE(line.starts_with("<1") && text != std::string::npos) << line;
      lines.push_back(line.substr(text + 3));
    }
    return lines;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

struct Host {
  ScratchDir scratch;
  fs::path spool = scratch.path / "spool";
  LogSocket log{scratch.path / "log"};
  Host() { fs::create_directory(spool); }
  Options With(std::vector<std::string> more) const {
    Options options;
    options.argv.insert(options.argv.end(),
                        {"--spool", spool.string(), "--log-socket", log.Path()});
    options.argv.insert(options.argv.end(), more.begin(), more.end());
    options.env.push_back("SSH_CONNECTION=192.0.2.44 50000 192.0.2.1 22");
    return options;
  }
  std::set<std::string> Applications() const {
    std::set<std::string> names;
    for (const std::string& name : Names(spool)) {
      if (!name.starts_with(".")) names.insert(name);
    }
    return names;
  }
};

testing::AssertionResult FillInVgaForm(Terminal& t) {
  if (auto form = t.OpenForm(3); !form) return form;
  t.Send(NumberedAnswers("v", 32));
  return t.WaitForSaveQuestion();
}

// The columns WriteCentered puts a line at.
int Centred(std::string_view text) { return static_cast<int>(80 - text.size()) / 2; }

// Idle at the menu: the notice a minute before the end (here half the limit), a key dismisses
// it and the menu is back as it was; then idle to the end, which saves nothing and is logged.
TEST(SpoolEndToEnd, AnIdleSessionIsWarnedThenEnded) {
  Host host;
  Terminal t;
  ASSERT_TRUE(t.Start(host.With({"--idle-limit", "6"})));
  ASSERT_TRUE(t.ReachMenu());
  const std::string menu = t.RowText(13);
  constexpr std::string_view kNotice = "No key has come for a while:";
  ASSERT_TRUE(t.WaitForText(Centred(kNotice), 11, kNotice));
  constexpr std::string_view kLeft = "this session ends in 3 seconds.";
  EXPECT_EQ(t.TextAt(Centred(kLeft), 12, static_cast<int>(kLeft.size())), kLeft);
  t.Send("x");
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown() && t.MenuHighlight() == 1; }));
  EXPECT_EQ(t.RowText(13), menu);
  // A change of the window's size is activity too: the end moves on.
  ASSERT_TRUE(t.WaitForText(Centred(kNotice), 11, kNotice));
  t.Resize(81, 25);
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown(); }));
  EXPECT_EQ(t.WaitExit(), 205);
  t.ExpectRestored();
  EXPECT_TRUE(host.Applications().empty());
  EXPECT_EQ(host.log.Take(),
            std::vector<std::string>{"timed out: no key for 6 s; nothing saved from 192.0.2.44"});
}

// The overall limit ends a session in the middle of a form: nothing of it is saved.
TEST(SpoolEndToEnd, TheOverallLimitEndsAFormUnsaved) {
  Host host;
  Terminal t;
  ASSERT_TRUE(t.Start(host.With({"--time-limit", "30", "--idle-limit", "0"})));
  ASSERT_TRUE(t.ReachMenu());
  ASSERT_TRUE(t.OpenForm(3));
  t.Send("half an answer");
  constexpr std::string_view kNotice = "The time is nearly up:";
  ASSERT_TRUE(t.WaitForText(Centred(kNotice), 11, kNotice, milliseconds{40000}));
  t.Send("\r");  // dismisses the notice, and is not an answer
  ASSERT_TRUE(t.WaitFor([&] {
    return t.TextAt(1, 11, 80).find("No key") == std::string::npos && t.RowText(11) != "";
  }));
  EXPECT_EQ(t.WaitExit(milliseconds{40000}), 205);
  EXPECT_TRUE(host.Applications().empty());
  EXPECT_EQ(host.log.Take(),
            std::vector<std::string>{
                "timed out: the session's 30 s were up; nothing saved from 192.0.2.44"});
}

// At the cap the next session is turned away in the program's own words; once a place is free
// again a session gets in.
TEST(SpoolEndToEnd, SessionsBeyondTheCapAreTurnedAway) {
  Host host;
  Terminal first;
  ASSERT_TRUE(first.Start(host.With({"--max-sessions", "1"})));
  ASSERT_TRUE(first.ReachMenu());
  Terminal second;
  ASSERT_TRUE(second.Start(host.With({"--max-sessions", "1"})));
  constexpr std::string_view kTaken = "Every place is taken just now.";
  constexpr std::string_view kAgain = "Please try again in a few minutes.";
  ASSERT_TRUE(second.WaitForText(Centred(kTaken), 11, kTaken));
  EXPECT_EQ(second.TextAt(Centred(kAgain), 13, static_cast<int>(kAgain.size())), kAgain);
  second.Send("x");
  EXPECT_EQ(second.WaitExit(), 203);
  second.ExpectRestored();
  first.Send(kEsc);
  EXPECT_EQ(first.WaitExit(), 0);
  Terminal third;
  ASSERT_TRUE(third.Start(host.With({"--max-sessions", "1"})));
  ASSERT_TRUE(third.ReachMenu());
  EXPECT_EQ(host.log.Take(), std::vector<std::string>{
                                 "refused: the cap of 1 sessions at once reached from 192.0.2.44"});
}

// A save the spool cannot take tells the applicant in plain words and keeps the answers: once
// the operator has made room, Y saves them whole. A session that starts with the spool at its
// limit is told so, not shown a form.
TEST(SpoolEndToEnd, AFailedSaveKeepsTheAnswersForAnotherTry) {
  Host host;
  Terminal t;
  ASSERT_TRUE(t.Start(host.With({"--spool-files", "1"})));
  ASSERT_TRUE(t.ReachMenu());
  ASSERT_TRUE(FillInVgaForm(t));
  t.Send("y");
  constexpr std::string_view kReceived = "Your application has been received.";
  ASSERT_TRUE(t.WaitFor([&] { return t.RowText(11).find(kReceived) != std::string::npos; }));
  const std::set<std::string> first = host.Applications();
  ASSERT_EQ(first.size(), 1u);
  t.Send("x");
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown(); }));
  ASSERT_TRUE(t.WaitQuiet(milliseconds{300}));
  ASSERT_TRUE(FillInVgaForm(t));
  t.Send("y");
  constexpr std::string_view kFailed = "Your application could not be saved just now.";
  ASSERT_TRUE(t.WaitForText(Centred(kFailed), 11, kFailed));
  constexpr std::string_view kAgain = "Press Y to try again: your answers are kept.";
  EXPECT_EQ(t.TextAt(Centred(kAgain), 13, static_cast<int>(kAgain.size())), kAgain);
  EXPECT_EQ(t.Output().find(host.spool.string()), std::string::npos);  // no host's path shown

  Terminal refused;
  ASSERT_TRUE(refused.Start(host.With({"--spool-files", "1"})));
  constexpr std::string_view kNoRoom = "No applications can be taken just now.";
  ASSERT_TRUE(refused.WaitForText(Centred(kNoRoom), 11, kNoRoom));
  refused.Send("x");
  EXPECT_EQ(refused.WaitExit(), 204);

  fs::remove(host.spool / *first.begin());
  t.Send("y");
  ASSERT_TRUE(t.WaitFor([&] { return t.RowText(11).find(kReceived) != std::string::npos; }));
  const std::set<std::string> second = host.Applications();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(ReadBytes(host.spool / *second.begin()), ReadBytes(kGolden / "vga_full.app"));
  t.Send("x");
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown(); }));
  t.Send(kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
  const std::string from = " from 192.0.2.44";
  EXPECT_EQ(host.log.Take(),
            (std::vector<std::string>{
                "received " + *first.begin() + " (VGA Artist Application, 502 bytes)" + from,
                "failed: VGA Artist Application not saved: Disk quota exceeded" + from,
                "refused: the spool holds all it may" + from,
                "received " + *second.begin() + " (VGA Artist Application, 502 bytes)" + from,
            }));
}

}  // namespace
}  // namespace e2e
