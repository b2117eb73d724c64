// The terminal harness itself, driven by small shell scripts whose output is known.
#include <gtest/gtest-spi.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "support/scratch_dir.h"

namespace e2e {
namespace {

Options Shell(const std::string& script) {
  Options options;
  options.argv = {"/bin/sh", "-c", script};
  return options;
}

TEST(Harness, ReadsCharactersColoursBlinkAndCursor) {
  Terminal t;
  // Alternate screen, hidden cursor, a 24-bit foreground over palette background 2 with
  // blink, a box-drawing character, two of the 256 colours, then palette entry 2 changed.
  ASSERT_TRUE(t.Start(
      Shell("printf '\\033[?1049h\\033[?25l\\033[3;5H\\033[38;2;255;0;0;48;5;2;5mA\\342\\224\\202"
            "\\033[38;5;244;48;5;34mB\\033[0m\\033]4;2;rgb:ff/ff/00\\033\\\\'")));
  ASSERT_EQ(t.WaitExit(), 0);
  EXPECT_TRUE(t.AltScreen());
  EXPECT_FALSE(t.CursorVisible());
  EXPECT_EQ(t.CursorColumn(), 8);
  EXPECT_EQ(t.CursorRow(), 3);
  const Cell a = t.CellAt(5, 3);
  EXPECT_EQ(a.Text(), "A");
  EXPECT_EQ(a.fg, (Rgb{255, 0, 0}));
  EXPECT_EQ(a.bg, (Rgb{255, 255, 0}));  // indexed colours follow the palette as it now is
  EXPECT_TRUE(a.blink);
  EXPECT_EQ(t.TextAt(4, 3, 5), " A│B ");
  EXPECT_EQ(t.CellAt(7, 3).fg, (Rgb{128, 128, 128})) << "xterm's grey ramp";
  EXPECT_EQ(t.CellAt(7, 3).bg, (Rgb{0, 175, 0})) << "xterm's colour cube";
  EXPECT_EQ(t.CellAt(6, 3).fg, (Rgb{255, 0, 0}));
  // Cells never written show the VGA's light grey on black.
  EXPECT_EQ(t.CellAt(1, 1).fg, kLightGrey);
  EXPECT_EQ(t.CellAt(1, 1).bg, kBlack);
  EXPECT_EQ(t.RowText(3).size(), 82u);  // 79 one-byte cells and one of three bytes
  EXPECT_EQ(t.Count().paletteSets, 1u);
  EXPECT_EQ(t.PaletteColour(2), (Rgb{255, 255, 0}));
  EXPECT_EQ(t.PaletteColour(6), (Rgb{170, 85, 0}));
  EXPECT_EQ(t.Output().size(), t.Count().bytes);
}

TEST(Harness, SequencesAndCharactersSplitAcrossReadsStayWhole) {
  Terminal t;
  ASSERT_TRUE(
      t.Start(Shell("printf '\\033]4;1;rgb:f/8'; sleep 0.3; printf '/0\\033'; sleep 0.3;"
                    "printf '\\\\\\033]4;3;rgb:ffff/0000/8000\\007\\033[2;2H\\342'; sleep 0.3;"
                    "printf '\\224'; sleep 0.3; printf '\\202\\033['; sleep 0.3; printf '31mZ'")));
  ASSERT_EQ(t.WaitExit(), 0);
  EXPECT_GE(t.Log().size(), 2u);
  EXPECT_EQ(t.PaletteColour(1), (Rgb{255, 136, 0}));  // one hex digit a channel, scaled up
  EXPECT_EQ(t.PaletteColour(3), (Rgb{255, 0, 128}));  // four digits, ended by BEL
  EXPECT_EQ(t.Count().paletteSets, 2u);
  EXPECT_EQ(t.TextAt(2, 2, 2), "│Z");
  EXPECT_EQ(t.CellAt(3, 2).fg, (Rgb{255, 136, 0})) << "SGR 31 shows palette entry 1";
}

TEST(Harness, AnswersQueriesAsChosen) {
  // The script asks for colour 1 (after changing it) and the device attributes, and keeps
  // whatever comes back within two seconds.
  const std::string script =
      "stty raw -echo; printf '\\033]4;1;rgb:12/34/56\\033\\\\\\033]4;1;?\\033\\\\\\033[c';"
      "timeout --foreground 2 dd bs=1 count=35 of=reply 2>/dev/null; stty sane";
  const struct {
    Replies replies;
    std::string expected;
  } cases[] = {
      {Replies::Palette, "\x1b]4;1;rgb:1212/3434/5656\x1b\\\x1b[?62;22c"},
      {Replies::AttributesOnly, "\x1b[?62;22c"},
      {Replies::None, ""},
  };
  for (const auto& c : cases) {
    Terminal t;
    Options options = Shell(script);
    options.replies = c.replies;
    ASSERT_TRUE(t.Start(options));
    ASSERT_GE(t.WaitExit(), 0);
    EXPECT_EQ(ReadBytes(t.Dir() + "/reply"), c.expected);
    EXPECT_EQ(t.Count().paletteQueries, 1u);
    EXPECT_EQ(t.Count().attributeQueries, 1u);
    EXPECT_EQ(t.Count().replyBytes, c.expected.size());
  }
}

TEST(Harness, RunsInAChosenEnvironmentDirectoryAndLimits) {
  Terminal t;
  Options options = Shell(
      "pwd; id -u; grep 'Max file size' /proc/self/limits | tr -s ' ';"
      "test -t 0 && test -t 1 && echo tty; env | sort > env");
  options.fileSizeLimit = 4096;
  options.env = {"COLORTERM", "EXTRA=yes", "TERM=xterm"};
  ASSERT_TRUE(t.Start(options));
  ASSERT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(t.TextAt(1, 1, static_cast<int>(t.Dir().size())), t.Dir());
  EXPECT_EQ(t.RowText(2).substr(0, 6).find(std::to_string(geteuid()) + " "), 0u);
  EXPECT_EQ(t.RowText(3).substr(0, 25), "Max file size 4096 4096 b");
  EXPECT_EQ(t.RowText(4).substr(0, 4), "tty ");

  std::istringstream env(ReadBytes(t.Dir() + "/env"));
  std::string line;
  std::vector<std::string> names;
  while (std::getline(env, line)) names.push_back(line);
  const std::vector<std::string> allowed = {"EXTRA=yes", "HOME=" + t.Dir(), "LANG=C.UTF-8",
                                            "PATH=/usr/local/bin:/usr/bin:/bin", "TERM=xterm"};
  for (const std::string& name : allowed) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  for (const std::string& name : names) {
    const bool known = std::find(allowed.begin(), allowed.end(), name) != allowed.end();
    const bool shells = name.starts_with("PWD=") || name.ends_with("SAN_OPTIONS=") ||
                        name.find("SAN_OPTIONS=") != std::string::npos;
    EXPECT_TRUE(known || shells) << "inherited: " << name;
  }
}

// The program sits in a folder only root may enter, as a build in root's home does; the user
// still runs it, with that user's group alone.
TEST(Harness, RunsAsAnotherUserWhereverTheProgramSits) {
  const auto [uid, gid] = NobodyIds();
  if (const std::string why = WhyCannotRunAs(uid, gid); !why.empty()) GTEST_SKIP() << why;
  Terminal t;
  std::filesystem::permissions(t.Dir(), std::filesystem::perms::all);
  const std::string hidden = t.Dir() + "/private";
  std::filesystem::create_directory(hidden);
  std::filesystem::permissions(hidden, std::filesystem::perms::owner_all);
  std::filesystem::copy_file("/bin/sh", hidden + "/sh");
  Options options = Shell("id -u; id -G");
  options.argv[0] = hidden + "/sh";
  options.uid = uid;
  options.gid = gid;
  ASSERT_TRUE(t.Start(options));
  ASSERT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(t.RowText(1).substr(0, 6), std::to_string(uid) + " ");
  EXPECT_EQ(t.RowText(2).substr(0, 6), std::to_string(gid) + " ");
}

TEST(Harness, SaysInWordsWhyAProgramCannotStart) {
  struct Case {
    std::string program;
    std::string workdir;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"/bin/true", "/nonexistent", "cannot enter the working directory /nonexistent: No such"},
      {"/nonexistent/program", "", "cannot run /nonexistent/program: cannot execute it: No such"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Terminal t;
    Options options;
    options.argv = {c.program};
    options.workdir = c.workdir;
    const testing::AssertionResult started = t.Start(options);
    EXPECT_FALSE(started);
    EXPECT_NE(std::string(started.message()).find(c.says), std::string::npos) << started.message();
  }
  // Another user, where the tests cannot change user, is refused before anything runs.
  const auto [uid, gid] = NobodyIds();
  if (const std::string why = WhyCannotRunAs(uid, gid); !why.empty()) {
    Terminal t;
    Options options = Shell("true");
    options.uid = uid;
    options.gid = gid;
    const testing::AssertionResult started = t.Start(options);
    EXPECT_FALSE(started);
    EXPECT_NE(std::string(started.message()).find("needs root"), std::string::npos)
        << started.message();
  }
}

TEST(Harness, StreamsCanBeRedirected) {
  Terminal t;
  Options options = Shell("cat; echo 'one line' >&2; test -t 0 || exit 3");
  options.stdinNull = true;
  options.captureStderr = true;
  ASSERT_TRUE(t.Start(options));
  EXPECT_EQ(t.WaitExit(), 3);
  EXPECT_EQ(t.Stderr(), "one line\n");
  EXPECT_EQ(t.Count().bytes, 0u);
}

// A long link: the query reaches the terminal a latency late, and "done" comes back after the
// answer has gone the whole way there and the output the whole way back.
TEST(Harness, DelaysBothWaysOverALongLink) {
  Terminal t;
  Options options = Shell("stty raw -echo; printf 'ask\\033[c'; head -c 9 >/dev/null; printf done");
  options.replies = Replies::AttributesOnly;
  options.latencyMs = 300;
  ASSERT_TRUE(t.Start(options));
  EXPECT_EQ(t.WaitExit(), 0);
  ASSERT_EQ(t.Count().attributeQueries, 1u);
  const auto arrived = [&](std::string_view text) {
    for (const Chunk& chunk : t.Log()) {
      if (chunk.bytes.find(text) != std::string::npos) return chunk.at;
    }
    return Clock::time_point::max();
  };
  EXPECT_GE(arrived("ask") - t.Started(), milliseconds(300));
  EXPECT_GE(arrived("done") - arrived("ask"), milliseconds(600));
  EXPECT_LT(arrived("done"), Clock::time_point::max());
}

TEST(Harness, ReportsHowTheProgramEnded) {
  const struct {
    std::string_view key;  // typed once the program runs
    int signal;            // or sent to it
    bool hangup;           // or the terminal closed
    int expected;
  } cases[] = {
      {"", 0, false, 7},  // left to end by itself
      {"", SIGTERM, false, 143},
      {kCtrlC, 0, false, 130},
      {"", 0, true, 129},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Terminal t;
    // sleep itself, not a shell that could take the signal in its own handler and lose it
    // in the exec.
    ASSERT_TRUE(t.Start(Shell(c.expected == 7 ? "exit 7" : "exec sleep 100")));
    const std::string comm = "/proc/" + std::to_string(t.Pid()) + "/comm";
    if (c.expected != 7) {
      ASSERT_TRUE(t.WaitFor([&] { return ReadBytes(comm) == "sleep\n"; }));
    }
    if (!c.key.empty()) t.Send(c.key);
    if (c.signal != 0) t.Signal(c.signal);
    if (c.hangup) t.Hangup();
    EXPECT_EQ(t.WaitExit(), c.expected);
    EXPECT_FALSE(t.AnyLeft());
  }
}

TEST(Harness, KillsWhatIsLeftRunning) {
  pid_t shell = 0;
  pid_t background = 0;
  {
    Terminal t;
    ASSERT_TRUE(t.Start(Shell("sleep 100 & echo $! > pid; sleep 100")));
    ASSERT_TRUE(t.WaitFor([&] { return std::filesystem::exists(t.Dir() + "/pid"); }));
    shell = t.Pid();
    background = std::stoi(ReadBytes(t.Dir() + "/pid"));
    EXPECT_TRUE(t.AnyLeft());
  }
  // Both are gone (one not yet reaped by whoever inherited it at most).
  for (pid_t pid : {shell, background}) {
    bool gone = false;
    for (int i = 0; i < 250 && !gone; ++i) {
      const std::string stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
      gone = stat.empty() || stat.find(") Z ") != std::string::npos;
      if (!gone) usleep(20000);
    }
    EXPECT_TRUE(gone) << pid;
  }
}

TEST(Harness, ResizesTheWindow) {
  Terminal t;
  ASSERT_TRUE(t.Start(
      Shell("trap 'stty size > size; exit 0' WINCH; echo ready; while :; do sleep 0.1; done")));
  ASSERT_TRUE(t.WaitForText(1, 1, "ready"));
  t.Resize(100, 30);
  ASSERT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(ReadBytes(t.Dir() + "/size"), "30 100\n");
  EXPECT_EQ(t.Capture().columns, 100);
}

TEST(Harness, RestorationCheckCatchesEachFault) {
  {
    Terminal t;
    ASSERT_TRUE(t.Start(
        Shell("saved=$(stty -g); stty raw -echo; printf "
              "'\\033[?1049h\\033[?7l\\033[?25l\\033]4;2;rgb:00/00/00\\007"
              "\\033[31mX\\033]4;2;rgb:00/aa/00\\007\\033[0m\\033[?25h\\033[?7h\\033[?1049l';"
              "stty \"$saved\"")));
    ASSERT_EQ(t.WaitExit(), 0);
    t.ExpectRestored();
    ASSERT_TRUE(t.LeftAltScreen().has_value());
    EXPECT_EQ(t.LeftAltScreen()->At(1, 1).Text(), "X");
    EXPECT_EQ(t.LeftAltScreen()->At(1, 1).fg, kVgaColours[1]);
  }
  Terminal t;
  ASSERT_TRUE(
      t.Start(Shell("stty raw -echo; printf '\\033[?1049h\\033[?7l\\033[?25l\\033[?2026h\\033[5;31m"
                    "\\033]4;2;rgb:00/00/00\\033\\\\'")));
  ASSERT_EQ(t.WaitExit(), 0);
  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    t.ExpectRestored();
  }
  std::string messages;
  for (int i = 0; i < failures.size(); ++i) messages += failures.GetTestPartResult(i).message();
  for (const char* fault : {"terminal modes", "alternate screen", "cursor", "autowrap",
                            "synchronized", "pen", "palette entry 2"}) {
    EXPECT_NE(messages.find(fault), std::string::npos) << fault << " in:\n" << messages;
  }
}

TEST(Harness, ReachMenuAnswersEachIntroCardOnce) {
  // A stand-in for the program: two cards waiting for a key each, then the menu faded in in
  // two steps; any key beyond the two lands in "keys" too.
  std::string script =
      "stty raw -echo; printf '\\033[?1049h\\033[13;30H\\342\\224\\202orvanel Productions"
      "\\033[18;40H'; head -c 1 >> keys;"
      "printf '\\033[2J\\033[14;32HCoded by Tarvik\\033[18;40H'; head -c 1 >> keys;"
      "printf '\\033[2J\\033[38;2;85;85;85m";
  for (int k = 5; k >= 1; --k) {
    script += "\\033[48;2;0;" + std::string(k == 1 ? "85" : "0") + ";0m\\033[" +
              std::to_string(10 + k) + ";27H" +
              std::string(kMenuEntries[static_cast<std::size_t>(k - 1)]);
  }
  script +=
      "'; sleep 0.5; printf '\\033[38;2;255;255;255m\\033[11;27H\\033[48;2;0;170;0m"
      " ANSi Artist Application  \\033[48;2;0;0;0m";
  for (int k = 2; k <= 5; ++k) {
    script += "\\033[" + std::to_string(10 + k) + ";27H" +
              std::string(kMenuEntries[static_cast<std::size_t>(k - 1)]);
  }
  script += "\\033[11;53H'; timeout --foreground 1 head -c 1 >> keys; stty sane";
  Terminal t;
  ASSERT_TRUE(t.Start(Shell(script)));
  ASSERT_TRUE(t.ReachMenu());
  EXPECT_EQ(t.MenuHighlight(), 1);
  EXPECT_EQ(t.CellAt(27, 15).fg, kWhite) << "the whole menu is faded in";
  ASSERT_GE(t.WaitExit(), 0);
  EXPECT_EQ(ReadBytes(t.Dir() + "/keys"), "  ");
}

}  // namespace
}  // namespace e2e
