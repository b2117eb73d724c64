// The program under the limits a shell user may have set: a small stack.
#include <csignal>
#include <string>

#include "harness.h"

namespace e2e {
namespace {

// At a stack of 128 KiB the program runs as ever: the intro, the menu, Ctrl-C to leave, and the
// terminal as it was.
TEST(Limits, ASmallStackRunsTheProgram) {
  Terminal t;
  Options options;
  const std::string program = options.argv.at(0);
  options.argv = {"/bin/sh", "-c", "ulimit -s 128 && exec \"$0\"", program};
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(t.ReachMenu());
  t.Send(kCtrlC);
  EXPECT_EQ(t.WaitExit(), 130);
  t.ExpectRestored();
}

}  // namespace
}  // namespace e2e
