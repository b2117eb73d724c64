// A hosted session's pieces: the time limits' procedure, the log's lines and socket, the safe
// reader, the spool's limits and the places of the sessions at once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "console/inside.h"
#include "support/log_socket.h"
#include "support/scratch_dir.h"

namespace {

constexpr std::int64_t kS = 1000000000;  // a second in the clock's nanoseconds

TEST(SessionLimits, TheStepIsTheNearestLimitWithItsNoticeFirst) {
  using console::SessionAction;
  using console::SessionLimit;
  struct Case {
    const char* what;
    console::SessionLimits limits;
    console::SessionTimes times;
    std::int64_t now;
    SessionAction action;
    SessionLimit limit;
    std::int64_t wake;
  };
  const console::SessionLimits idle{.idleSeconds = 900};
  const console::SessionLimits both{.idleSeconds = 900, .overallSeconds = 600};
  const Case cases[] = {
      {"no limit", {}, {}, 5 * kS, SessionAction::Wait, SessionLimit::None, -1},
      {"idle: wakes for the notice a minute early",
       idle,
       {},
       0,
       SessionAction::Wait,
       SessionLimit::Idle,
       840 * kS},
      {"idle: the notice is due",
       idle,
       {},
       840 * kS,
       SessionAction::ShowNotice,
       SessionLimit::Idle,
       900 * kS},
      {"idle: a key moved the end on",
       idle,
       {.activeNs = 100 * kS},
       900 * kS,
       SessionAction::Wait,
       SessionLimit::Idle,
       940 * kS},
      {"idle: noticed once, then the end",
       idle,
       {.noticedEndNs = 900 * kS},
       850 * kS,
       SessionAction::Wait,
       SessionLimit::Idle,
       900 * kS},
      {"idle: the end",
       idle,
       {.noticedEndNs = 900 * kS},
       900 * kS,
       SessionAction::End,
       SessionLimit::Idle,
       900 * kS},
      {"both: the overall limit comes first",
       both,
       {},
       0,
       SessionAction::Wait,
       SessionLimit::Overall,
       540 * kS},
      {"both: idle comes first once the overall end is near",
       both,
       {.startNs = 0, .activeNs = 0},
       600 * kS,
       SessionAction::End,
       SessionLimit::Overall,
       600 * kS},
      {"short limit: the notice at half",
       {.idleSeconds = 4},
       {},
       2 * kS,
       SessionAction::ShowNotice,
       SessionLimit::Idle,
       4 * kS},
      {"quiet: no notice",
       {.overallSeconds = 30, .quiet = true},
       {},
       29 * kS,
       SessionAction::Wait,
       SessionLimit::Overall,
       30 * kS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const console::SessionStep step = console::StepSession(c.limits, c.times, c.now);
    EXPECT_EQ(step.action, c.action);
    EXPECT_EQ(step.limit, c.limit);
    EXPECT_EQ(step.wakeNs, c.wake);
  }
}

TEST(HostLog, OutsideValuesCannotForgeALine) {
  EXPECT_EQ(console::LogSafe("name\n<13>Jan  1 00:00:00 vyrapp[1]: received", 400),
            "name?<13>Jan  1 00:00:00 vyrapp[1]: received");
  EXPECT_EQ(console::LogSafe("\x1b[2J\xc2\x9b", 400), "?[2J??");
  EXPECT_EQ(console::LogSafe("abcdef", 3), "abc");
  struct Case {
    const char* value;
    const char* client;
  };
  const Case cases[] = {
      {"203.0.113.5 50022 192.0.2.1 22", "203.0.113.5"},
      {"2001:db8::1 50022 2001:db8::2 22", "2001:db8::1"},
      {"::ffff:127.0.0.1 1 ::1 22", "::ffff:127.0.0.1"},
      {"evil\nline 1 2 3", "an unknown address"},
      {"1.2.3.4;rm 1 2 3", "an unknown address"},
      {"", "an unknown address"},
      {"deadbeef 1 2 3", "an unknown address"},
      {nullptr, "this host"},
  };
  for (const Case& c : cases) EXPECT_EQ(console::ClientFrom(c.value), c.client) << c.value;
  EXPECT_EQ(console::SyslogLine(console::LogLevel::Info, "Jan  3 00:05:41", 42, "received x\r"),
            "<14>Jan  3 00:05:41 vyrapp[42]: received x?");
  EXPECT_EQ(console::SyslogLine(console::LogLevel::Warning, "Jan  3 00:05:41", 1, "x").substr(0, 4),
            "<12>");
}

// The log goes to the socket it is given, one datagram a message, the client named.
TEST(HostLog, EachMessageReachesTheSocketAsOneDatagram) {
  ScratchDir dir;
  const std::string path = (dir.path / "log").string();
  const int fd = BindLogSocket(path);
  ASSERT_GE(fd, 0);
  setenv("SSH_CONNECTION", "198.51.100.7 4711 192.0.2.1 22", 1);
  console::OpenLog(path);
  unsetenv("SSH_CONNECTION");
  console::Log(console::LogLevel::Notice, "timed out: no key for 900 s; nothing saved");
  std::array<char, 1024> buffer{};
  const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  const std::string line(buffer.data(), static_cast<std::size_t>(n));
  EXPECT_TRUE(line.starts_with("<13>")) << line;
  EXPECT_NE(line.find(" vyrapp[" + std::to_string(getpid()) + "]: "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(": timed out: no key for 900 s; nothing saved from 198.51.100.7"))
      << line;
  close(fd);
  console::OpenLog("");  // no socket: the messages go nowhere
  console::Log(console::LogLevel::Info, "lost");
}

// A log whose queue is full (a syslog that has stopped reading) loses messages: the session
// goes on. Before, the eleventh message waited for ever.
TEST(HostLog, ALogThatIsBehindLosesMessagesNotTheSession) {
  ScratchDir dir;
  const std::string path = (dir.path / "log").string();
  const int fd = BindLogSocket(path);
  ASSERT_GE(fd, 0);
  console::OpenLog(path);
  constexpr int kMessages = 15;  // more than the kernel queues for one socket (10 by default)
  for (int i = 0; i < kMessages; ++i) console::Log(console::LogLevel::Warning, "refused");
  int queued = 0;
  std::array<char, 512> buffer{};
  while (recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) ++queued;
  EXPECT_GT(queued, 0);
  EXPECT_LE(queued, kMessages);
  close(fd);
  console::OpenLog("");
}

TEST(Reading, EveryByteIsAGlyphAndOnlyCrLfEndsALine) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string text = console::ReadableText(all + "\r\n\rx\n\xc2\x9b" + "2J");
  std::string expected;
  for (int byte = 0; byte < 256; ++byte) {
    console::AppendUtf8(expected, console::Cp437ToUnicode(static_cast<std::uint8_t>(byte)));
  }
  expected += "\n\u266ax\u25d9\u252c\u00a22J\n";  // a lone CR and LF as ♪ ◙; C2 9B as ┬¢
  EXPECT_EQ(text, expected);
  // Nothing a terminal acts on: no C0 or C1 control, no DEL, but the line ends.
  std::u32string decoded;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t ch = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      ch = (ch << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3Fu);
    }
    decoded += ch;
    at += length;
  }
  for (const char32_t ch : decoded) {
    EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch != 0x7F && !(ch >= 0x80 && ch < 0xA0) &&
                               !(ch >= 0x200E && ch <= 0x200F) && !(ch >= 0x202A && ch <= 0x202E)))
        << std::hex << static_cast<std::uint32_t>(ch);
  }
  EXPECT_EQ(console::ReadableText(""), "");
}

TEST(Spool, TheLimitsCountWhatIsStillThereAndAFullSpoolSavesNothing) {
  ScratchDir dir;
  std::filesystem::create_directory("spool");
  console::SetSpoolLimits({.files = 2});
  std::string first;
  std::string second;
  std::string third;
  EXPECT_EQ(console::SpoolRoom("spool"), 0);
  EXPECT_EQ(console::SpoolTextFile("spool", "VGA.APP", "one\r\n", first), 0);
  EXPECT_EQ(console::SpoolTextFile("spool", "VGA.APP", "two\r\n", second), 0);
  EXPECT_EQ(console::SpoolRoom("spool"), EDQUOT);
  EXPECT_EQ(console::SpoolTextFile("spool", "VGA.APP", "three\r\n", third), EDQUOT);
  EXPECT_EQ(Names("spool"), (std::set<std::string>{".vyrapp-ledger", first, second}));
  // The operator reads one and takes it away: there is room again.
  std::filesystem::remove(std::filesystem::path("spool") / first);
  EXPECT_EQ(console::SpoolRoom("spool"), 0);
  EXPECT_EQ(console::SpoolTextFile("spool", "VGA.APP", "three\r\n", third), 0);
  EXPECT_EQ(ReadBytes(std::filesystem::path("spool") / third), "three\r\n");

  // Two files of 5 and 7 bytes are there: one more byte reaches the limit.
  console::SetSpoolLimits({.bytes = 13});
  std::string fourth;
  EXPECT_EQ(console::SpoolTextFile("spool", "VGA.APP", "x", fourth), 0);
  EXPECT_EQ(console::SpoolRoom("spool"), EDQUOT);
  std::filesystem::remove(std::filesystem::path("spool") / fourth);
  EXPECT_EQ(console::SpoolTextFile("spool", "VGA.APP", "xx", fourth), EDQUOT);
  console::SetSpoolLimits({});
  EXPECT_EQ(console::SpoolTextFile("spool", "VGA.APP", "xx", fourth), 0);
  // A spool that went away is an error to tell, not an end.
  std::string none;
  EXPECT_EQ(console::SpoolTextFile("gone", "VGA.APP", "x", none), ENOENT);
}

// Each place is a lock that a second holder cannot take while the first holds it.
TEST(Spool, EveryPlaceTakenTurnsTheNextAway) {
  ScratchDir dir;
  int error = -1;
  ASSERT_TRUE(console::TakeSessionPlace(".", 2, error));
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(console::TakeSessionPlace(".", 2, error));
  EXPECT_FALSE(console::TakeSessionPlace(".", 2, error));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(console::TakeSessionPlace(".", 3, error));
  EXPECT_FALSE(console::TakeSessionPlace("gone", 1, error));
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
