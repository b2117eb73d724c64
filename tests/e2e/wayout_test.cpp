// The way out over a slow or long link: every answer the terminal still owes is read before the
// program ends, start-up's included, so that none reaches the shell that comes after it.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness.h"
#include "support/scratch_dir.h"

namespace e2e {
namespace {

// The program, then what the terminal typed after it ended, kept in the file `left`: the shell
// waits for the link to fall quiet and reads what is there, as a prompt would.
// The shell itself ignores Ctrl-C, as an interactive one does.
constexpr std::string_view kThenTheShell =
    "trap '' INT; \"$0\"; s=$?; sleep 3; stty -icanon -echo min 0 time 5; cat > left; "
    "exit $s";

// The program the shell runs, once it runs.
pid_t ProgramUnder(pid_t shell) {
  for (int tries = 0; tries < 1000; ++tries) {
    const std::string children = ReadBytes("/proc/" + std::to_string(shell) + "/task/" +
                                           std::to_string(shell) + "/children");
    if (!children.empty()) return static_cast<pid_t>(std::stoi(children));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

enum class When : std::uint8_t { AtStart, MidFade };
enum class How : std::uint8_t { CtrlC, Sigterm };

struct WayOutCase {
  const char* name;
  When when;
  How how;
  int latencyMs;               // each way
  std::size_t bytesPerSecond;  // 0: as fast as it comes
};

void PrintTo(const WayOutCase& c, std::ostream* out) { *out << c.name; }

class WayOut : public testing::TestWithParam<WayOutCase> {};

TEST_P(WayOut, NoAnswerReachesTheShell) {
  const WayOutCase& c = GetParam();
  Terminal t;
  Options options;
  const std::string program = options.argv.at(0);
  options.argv = {"/bin/sh", "-c", std::string(kThenTheShell), program};
  options.replies = Replies::Palette;  // sixteen colours and more, as xterm answers
  options.answersCursor = true;
  options.latencyMs = c.latencyMs;
  options.readBytesPerSecond = c.bytesPerSecond;
  ASSERT_TRUE(t.Start(options));
  const pid_t vyrapp = ProgramUnder(t.Pid());
  ASSERT_GT(vyrapp, 0);
  if (c.when == When::AtStart && c.how == How::Sigterm) {
    // The start-up's questions have reached the terminal: their answers are on the way.
    ASSERT_TRUE(t.WaitFor([&] { return t.Output().find("\x1b[c") != std::string::npos; }));
  } else if (c.when == When::MidFade) {
    ASSERT_TRUE(t.ReachMenu(milliseconds(60000)));
    t.Send(kEnter);  // the menu fades out
    t.Pause(milliseconds(300));
  }
  if (c.how == How::CtrlC) {
    t.Send(kCtrlC);  // at start, before the questions have reached the terminal
  } else {
    kill(vyrapp, SIGTERM);
  }
  EXPECT_EQ(t.WaitExit(milliseconds(60000)), c.how == How::CtrlC ? 130 : 128 + SIGTERM);
  const std::string left = ReadBytes(t.Dir() + "/left");
  EXPECT_EQ(left, "") << left.size() << " bytes left at the shell";
}

INSTANTIATE_TEST_SUITE_P(
    Links, WayOut,
    testing::Values(WayOutCase{"CtrlCAtStart50ms", When::AtStart, How::CtrlC, 50, 0},
                    WayOutCase{"SigtermAtStart200ms", When::AtStart, How::Sigterm, 200, 0},
                    WayOutCase{"CtrlCAtStart400ms", When::AtStart, How::CtrlC, 400, 0},
                    WayOutCase{"SigtermAtStart2kBs", When::AtStart, How::Sigterm, 0, 2000},
                    WayOutCase{"CtrlCMidFade2kBs200ms", When::MidFade, How::CtrlC, 200, 2000},
                    WayOutCase{"SigtermMidFade5kBs400ms", When::MidFade, How::Sigterm, 400, 5000},
                    WayOutCase{"SigtermMidFade20kBs", When::MidFade, How::Sigterm, 0, 20000}),
    [](const testing::TestParamInfo<WayOutCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace e2e
