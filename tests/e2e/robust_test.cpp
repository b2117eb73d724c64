// Nothing typed is lost and every way out restores the terminal: pastes larger than every
// buffer between, keys typed while the screen fades, signals while the terminal has stopped
// reading, and every signal that would end a process.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"
#include "support/scratch_dir.h"

namespace e2e {
namespace {

// One answer as typed: its text, then `blocks` times a run of filler taken back by as many
// Backspaces, then Enter. Every byte shows in what is saved: a lost filler letter lets a
// Backspace eat the answer, a lost Backspace leaves a letter, a lost Enter joins two fields.
std::string Typed(const std::string& answer, int blocks, std::size_t filler) {
  std::string keys = answer;
  for (int b = 0; b < blocks; ++b) {
    keys += std::string(filler, static_cast<char>('a' + b % 26));
    keys += std::string(filler, '\x7f');
  }
  return keys + "\r";
}

// The numbered answers the golden files hold ("v1", "v2", ...), each typed as above.
std::string Answers(const std::string& prefix, int count, int blocks, std::size_t filler) {
  std::string keys;
  for (int k = 1; k <= count; ++k) keys += Typed(prefix + std::to_string(k), blocks, filler);
  return keys;
}

// From the menu: the VGA form is entry 3, the Courrier form entry 4.
std::string Choose(int entry) {
  std::string keys;
  for (int k = 1; k < entry; ++k) keys += kDown;
  return keys + std::string(kEnter);
}

testing::AssertionResult ClosingShows(Terminal& t, std::string_view file) {
  return t.WaitFor([&] { return t.RowText(11).find(file) != std::string::npos; });
}

// One paste holds two whole applications: the VGA form's answers (far more than the key queue
// and the terminal's buffers hold), the save, the key after the closing message, the way to
// the Courrier form and all of its answers, typed ahead through every fade between.
TEST(Robust, APasteOfAnySizeArrivesWholeAndInOrder) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  std::string paste = Choose(3) + Answers("v", 32, 8, 100) + "y" + " ";
  paste += Choose(4) + Answers("c", 35, 0, 0) + "y";
  ASSERT_GT(paste.size(), 50000u);
  t.Send(paste);
  ASSERT_TRUE(ClosingShows(t, "COURRIER.APP"));
  EXPECT_EQ(ReadBytes(t.Dir() + "/VGA.APP"), ReadBytes(kGolden / "vga_full.app"));
  EXPECT_EQ(ReadBytes(t.Dir() + "/COURRIER.APP"), ReadBytes(kGolden / "courier_full.app"));
  t.Send(" ");
  ASSERT_TRUE(t.WaitFor([&] { return t.MenuShown(); }));
  t.Send(kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
  t.ExpectRestored();
}

// Answers typed while the form fades in wait for their fields, more of them than the key
// queue holds: nothing reads keys during the fade.
TEST(Robust, KeysTypedDuringAFadeReachTheirFields) {
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  t.Send(Choose(3));
  const std::string answers = Answers("v", 32, 1, 40) + "y";
  ASSERT_GT(answers.size(), 2048u);
  t.Send(answers);
  ASSERT_TRUE(ClosingShows(t, "VGA.APP"));
  EXPECT_EQ(ReadBytes(t.Dir() + "/VGA.APP"), ReadBytes(kGolden / "vga_full.app"));
}

// A way out while the terminal does not read: the program waits in a write that cannot go on.
struct Blocked {
  const char* name;
  std::string_view key;  // typed
  int signal;            // or sent
  bool noflsh;           // the Ctrl-C key leaves the queued output where it is
  int status;
  // With palette registers the way out sets sixteen colours back: too long a sequence to slip
  // into the little space a blocked terminal may still have.
  Replies replies = Replies::AttributesOnly;
};

void PrintTo(const Blocked& b, std::ostream* out) { *out << b.name; }

class BlockedOutput : public testing::TestWithParam<Blocked> {};

TEST_P(BlockedOutput, EndsPromptlyWithItsStatusAndTheTerminalRestored) {
  const Blocked& b = GetParam();
  Terminal t;
  Options options;
  options.noflsh = b.noflsh;
  options.replies = b.replies;
  ASSERT_TRUE(t.Start(options));
  ASSERT_TRUE(t.ReachMenu());
  t.StopReading();
  t.Send(kEsc);  // the way out fades the whole screen: far more than the terminal's buffers
  ASSERT_TRUE(t.WaitOutputBlocked());
  if (!b.key.empty()) t.Send(b.key);
  if (b.signal != 0) t.Signal(b.signal);
  EXPECT_EQ(t.WaitExit(milliseconds{5000}), b.status) << "still waiting on the terminal";
  t.ResumeReading();
  t.Pause(milliseconds{300});
  t.ExpectRestored();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Robust, BlockedOutput,
    testing::Values(
        Blocked{"Sigterm",           "",     SIGTERM, false, 128 + SIGTERM},
        Blocked{"Sighup",            "",     SIGHUP,  false, 128 + SIGHUP},
        Blocked{"Sigint",            "",     SIGINT,  false, 128 + SIGINT},
        Blocked{"SigtermWithNoflsh", "",     SIGTERM, true,  128 + SIGTERM},
        Blocked{"CtrlC",             kCtrlC, 0,       false, 128 + SIGINT},
        Blocked{"CtrlCWithNoflsh",   kCtrlC, 0,       true,  128 + SIGINT},
        Blocked{"Sigsegv",           "",     SIGSEGV, false, 128 + SIGSEGV},
        Blocked{"SigtermPaletteRegisters", "", SIGTERM, false, 128 + SIGTERM, Replies::Palette},
        Blocked{"SigsegvPaletteRegisters", "", SIGSEGV, false, 128 + SIGSEGV, Replies::Palette}),
    [](const auto& param) { return std::string(param.param.name); });
// clang-format on

// Every signal whose default action ends a process ends the program with 128 + its number and
// the terminal as it was found, the palette included.
enum class When {
  FirstCard,    // the studio card is up
  MidFade,      // the way out is fading the colours
  DuringQuery,  // the palette query is still waiting for its answer
};

struct Ending {
  const char* name;
  int signal;
  When when;
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

class EverySignal : public testing::TestWithParam<Ending> {};

TEST_P(EverySignal, EndsWith128PlusItsNumberAndTheTerminalRestored) {
  const Ending& e = GetParam();
  Terminal t;
  Options options;
  options.replies = e.when == When::DuringQuery ? Replies::None : Replies::Palette;
  ASSERT_TRUE(t.Start(options));
  switch (e.when) {
    case When::FirstCard:
      ASSERT_TRUE(
          t.WaitFor([&] { return t.RowText(13).find("Productions") != std::string::npos; }));
      break;
    case When::MidFade:
      ASSERT_TRUE(t.ReachMenu());
      t.Send(kEsc);
      ASSERT_TRUE(t.WaitFor([&] { return t.PaletteColour(15).r < 200; }));
      break;
    case When::DuringQuery:
      ASSERT_TRUE(t.WaitFor([&] { return t.Count().attributeQueries > 0; }));
      break;
  }
  t.Signal(e.signal);
  EXPECT_EQ(t.WaitExit(), 128 + e.signal);
  t.ExpectRestored();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Robust, EverySignal,
    testing::Values(
        Ending{"Sigterm",    SIGTERM,    When::FirstCard},
        Ending{"Sighup",     SIGHUP,     When::FirstCard},
        Ending{"Sigint",     SIGINT,     When::FirstCard},
        Ending{"Sigquit",    SIGQUIT,    When::FirstCard},
        Ending{"Sigusr1",    SIGUSR1,    When::FirstCard},
        Ending{"Sigusr2",    SIGUSR2,    When::FirstCard},
        Ending{"Sigalrm",    SIGALRM,    When::FirstCard},
        Ending{"Sigvtalrm",  SIGVTALRM,  When::FirstCard},
        Ending{"Sigprof",    SIGPROF,    When::FirstCard},
        Ending{"Sigxcpu",    SIGXCPU,    When::FirstCard},
        Ending{"Sigio",      SIGIO,      When::FirstCard},
        Ending{"Sigpwr",     SIGPWR,     When::FirstCard},
        Ending{"Sigstkflt",  SIGSTKFLT,  When::FirstCard},
        Ending{"Sigsys",     SIGSYS,     When::FirstCard},
        Ending{"Sigtrap",    SIGTRAP,    When::FirstCard},
        Ending{"Sigrtmin",   SIGRTMIN,   When::FirstCard},
        Ending{"Sigrtmax",   SIGRTMAX,   When::FirstCard},
        Ending{"Sigsegv",    SIGSEGV,    When::FirstCard},
        Ending{"Sigbus",     SIGBUS,     When::FirstCard},
        Ending{"Sigfpe",     SIGFPE,     When::FirstCard},
        Ending{"Sigill",     SIGILL,     When::FirstCard},
        Ending{"Sigabrt",    SIGABRT,    When::FirstCard},
        Ending{"Sigusr1MidFade",      SIGUSR1, When::MidFade},
        Ending{"SigsegvMidFade",      SIGSEGV, When::MidFade},
        Ending{"SigtermDuringQuery",  SIGTERM, When::DuringQuery},
        Ending{"SigsegvDuringQuery",  SIGSEGV, When::DuringQuery},
        Ending{"SigabrtDuringQuery",  SIGABRT, When::DuringQuery}),
    [](const auto& param) { return std::string(param.param.name); });
// clang-format on

}  // namespace
}  // namespace e2e
