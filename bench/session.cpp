// The scripted session: the intro, the menu, the VGA artist's form typed a key at a time and
// saved, the way out; run in a worker process of its own, so that the resource use reported
// for the program (getrusage of the worker's children) is that one run's alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench.h"
#include "forms/forms.h"
#include "screen/screen.h"

namespace bench {

namespace {

constexpr milliseconds kIdleWait{3000};   // of waiting for a key, measured
constexpr int kClosingCursorColumn = 40;  // where the cursor waits under the closing message
constexpr int kClosingCursorRow = 15;

// Processor time the program has used so far, in nanoseconds.
long long CpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  in >> ns;
  return ns;
}

std::string Trim(std::string_view text) {
  const std::size_t from = text.find_first_not_of(' ');
  const std::size_t to = text.find_last_not_of(' ');
  return from == std::string_view::npos ? std::string()
                                        : std::string(text.substr(from, to - from + 1));
}

// Where the session stopped and why; empty while it goes on.
std::string Stopped(std::string_view where, const testing::AssertionResult& result) {
  return result ? std::string() : std::string(where) + ": " + result.message();
}

// Once the screen is reached, waits for the output to rest: each fade is over before the next
// key.
std::string Settle(e2e::Terminal& t, std::string_view where,
                   const testing::AssertionResult& reached) {
  if (std::string stop = Stopped(where, reached); !stop.empty()) return stop;
  return Stopped(where, t.WaitQuiet(kQuiet));
}

// Types an answer into the field at `at` one key at a time, each seen before the next: a frame
// for each character.
testing::AssertionResult TypeAnswer(e2e::Terminal& t, forms::FieldPos at,
                                    const std::string& answer) {
  const std::size_t width = static_cast<std::size_t>(console::kColumns) + 1 - at.column;
  for (std::size_t i = 1; i <= answer.size(); ++i) {
    t.Send(answer.substr(i - 1, 1));
    if (auto r = t.WaitForText(at.column, at.row, answer.substr(0, std::min(i, width))); !r) {
      return r;
    }
  }
  return testing::AssertionSuccess();
}

// The studio card, then the title card, each answered once its fade is over; then the menu.
std::string PassIntro(e2e::Terminal& t) {
  const auto studio = t.WaitFor([&] { return t.StudioCardWaits(); });
  if (std::string stop = Settle(t, "studio card", studio); !stop.empty()) return stop;
  t.Send(" ");
  const auto title = t.WaitFor([&] { return t.TitleCardWaits(); });
  if (std::string stop = Settle(t, "title card", title); !stop.empty()) return stop;
  t.Send(" ");
  return Settle(t, "menu", t.WaitFor([&] { return t.MenuHighlight() == 1; }));
}

// Processor time in a moment of waiting for a key, in milliseconds; -1 when it cannot be read.
double IdleCpuMs(e2e::Terminal& t) {
  const long long idleFrom = CpuNs(t.Pid());
  t.Pause(kIdleWait);
  const long long idleTo = CpuNs(t.Pid());
  return idleFrom < 0 || idleTo < 0 ? -1 : static_cast<double>(idleTo - idleFrom) / 1e6;
}

// From the menu: the form chosen, every field answered, then saved; ends on the menu again.
std::string FillInAndSave(e2e::Terminal& t, int form) {
  for (int k = 1; k < form; ++k) {
    t.Send(e2e::kDown);
    if (auto r = t.WaitFor([&] { return t.MenuHighlight() == k + 1; }); !r) {
      return Stopped("menu", r);
    }
  }
  if (std::string stop = Stopped("menu", t.WaitQuiet(kQuiet)); !stop.empty()) return stop;
  t.Send(e2e::kEnter);
  const forms::FormDefinition& definition = forms::GetForm(form);
  for (std::size_t k = 0; k < definition.fields.size(); ++k) {
    const forms::FieldPos at = definition.fields[k];
    if (auto r = t.WaitForCursor(at.column, at.row); !r) return Stopped("form", r);
    if (k == 0) {
      if (std::string stop = Stopped("form", t.WaitQuiet(kQuiet)); !stop.empty()) return stop;
    }
    if (auto r = TypeAnswer(t, at, "Answer " + std::to_string(k + 1)); !r) {
      return Stopped("form", r);
    }
    t.Send(e2e::kEnter);
  }
  const auto asked = t.WaitForSaveQuestion();
  if (std::string stop = Settle(t, "save question", asked); !stop.empty()) return stop;
  t.Send("y");
  const auto closing = t.WaitForCursor(kClosingCursorColumn, kClosingCursorRow);
  if (std::string stop = Settle(t, "closing message", closing); !stop.empty()) return stop;
  if (!std::filesystem::exists(std::filesystem::path(t.Dir()) / definition.fileName)) {
    return "closing message: no file was saved";
  }
  t.Send(" ");
  return Settle(t, "menu", t.WaitFor([&] { return t.MenuHighlight() == 1; }));
}

// Runs the session; on failure says where it stopped. Over a slow link (`readRate` bytes a
// second) it ends once the menu has faded in.
std::string RunSession(e2e::Terminal& t, e2e::Replies replies, const std::string& program, int form,
                       std::size_t readRate, RunFigures& run) {
  e2e::Options options;
  options.argv = {program};
  options.replies = replies;
  options.readBytesPerSecond = readRate;
  // xterm by its attributes, which erases in the pen's colours; a terminal that says nothing
  // of itself gets its blanks written instead.
  options.answersIdentity = std::getenv("VYR_BENCH_UNIDENTIFIED") == nullptr;
  if (std::string stop = Stopped("start", t.Start(options)); !stop.empty()) return stop;
  if (std::string stop = PassIntro(t); !stop.empty() || readRate > 0) return stop;
  run.idleCpuMs = IdleCpuMs(t);
  if (std::string stop = FillInAndSave(t, form); !stop.empty()) return stop;
  t.Send(e2e::kEsc);
  const int code = t.WaitExit();
  return code == 0 ? std::string() : "exit: exit code " + std::to_string(code);
}

// One session in this process (the worker): figures for the whole run, or over a slow link for
// the intro's two fades.
RunFigures Measure(e2e::Replies replies, const std::string& program, int form,
                   std::size_t readRate) {
  RunFigures run;
  e2e::Terminal t;
  if (const std::string error = RunSession(t, replies, program, form, readRate, run);
      !error.empty()) {
    CopyText(run.error, error);
    return run;
  }
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  run.sessionCpuMs = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
  run.peakKiB = usage.ru_maxrss;

  const std::string output = t.Output();
  const std::vector<Frame> frames = FindFrames(t, output);
  // ncurses is shown the repaints of a whole session.
  const bool paletteRegisters = replies == e2e::Replies::Palette;
  CursesReplay curses;
  bool withCurses = false;
  if (!paletteRegisters && readRate == 0) {
    std::string why;
    withCurses = curses.Open(console::kColumns, console::kRows, why);
    CopyText(run.cursesType, curses.TerminalType());
    CopyText(run.cursesError, why);
  }
  const std::vector<FrameCost> costs = ReplayFrames(frames, output, withCurses ? &curses : nullptr);
  // The bytes after the last frame hand the terminal back.
  Clock::time_point leftAt = t.Log().empty() ? Clock::time_point{} : t.Log().back().at;
  std::vector<std::string> screens = {"title card", "menu"};
  if (readRate == 0) {
    screens.insert(screens.end(),
                   {Trim(forms::GetForm(form).title), "closing message", "menu again", "exit"});
  }
  run.fadeCount = FindFades(frames, costs, output, leftAt, paletteRegisters, screens, run);
  if (run.fadeCount != static_cast<int>(screens.size())) {
    CopyText(run.error, "found " + std::to_string(run.fadeCount) + " fades, expected " +
                            std::to_string(screens.size()));
    return run;
  }
  if (readRate == 0) FindTransitions(costs, run);
  run.ok = true;
  return run;
}

}  // namespace

RunFigures MeasureInWorker(e2e::Replies replies, const std::string& program, int form,
                           std::size_t readRate) {
  RunFigures run;
  int channel[2];
  if (pipe(channel) != 0) {
    CopyText(run.error, "no pipe");
    return run;
  }
  std::fflush(nullptr);
  const pid_t worker = fork();
  if (worker == 0) {
    close(channel[0]);
    const RunFigures measured = Measure(replies, program, form, readRate);
    const auto* bytes = reinterpret_cast<const char*>(&measured);
    std::size_t left = sizeof measured;
    while (left > 0) {
      const ssize_t n = write(channel[1], bytes + (sizeof measured - left), left);
      if (n <= 0) break;
      left -= static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(channel[1]);
  auto* bytes = reinterpret_cast<char*>(&run);
  std::size_t got = 0;
  while (worker > 0 && got < sizeof run) {
    const ssize_t n = read(channel[0], bytes + got, sizeof run - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(channel[0]);
  if (worker > 0) waitpid(worker, nullptr, 0);
  if (got != sizeof run) {
    run = RunFigures{};
    CopyText(run.error, "the worker ended without figures");
  }
  return run;
}

int VgaForm() {
  for (int n = 1; n <= forms::kFormCount; ++n) {
    if (forms::GetForm(n).image == screen::ImageId::VgaForm) return n;
  }
  return 1;
}

}  // namespace bench
