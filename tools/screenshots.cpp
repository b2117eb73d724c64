// screenshots: the README's pictures, from the program's own screens.
//
//   screenshots DIR PROGRAM
//
// Still screens are written as character/attribute files (80 columns, 2 bytes a cell, 4,000
// bytes), the form the PC's text display keeps in memory, for rendering with a code page 437
// font: DIR/<name>.bin. The menu, two blank forms, a filled-in form and a closing message are
// drawn by the program's own procedures into its cell buffer, here in this process; the closing
// screen comes from a real save, so VGA.APP is written to the current directory (run it in a
// scratch directory).
//
// The intro cards and the save question come from PROGRAM itself, run on a pseudo-terminal
// that answers its palette query, its output played through libvterm. So does the animation:
// the menu fading out and a form fading in, one picture for each change the terminal showed,
// written as XBin files (with their own 16 colours, which the fade changes) in DIR/fade/, and
// DIR/fade/frames.txt with one line for each, "NNNN.xb DELAY", the centiseconds it stood.
//
// Keys reach the in-process procedures through a pipe, typed ahead before each screen is asked
// for, so the menu and the save are the program's own procedures running to completion. Only
// the blank and the filled-in form screens are drawn here, because the fill-in does not return
// until its save question has replaced them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "console/inside.h"
#include "forms/forms.h"
#include "harness.h"
#include "palette/palette.h"
#include "screen/screen.h"

namespace {

constexpr std::string_view kSaveReply = "y";  // the answer to the save question
constexpr std::string_view kAnyKey = " ";     // leaves the closing message

// Keys typed ahead stay unread for good if a screen takes fewer than it was given; a screen
// that wants more would wait for ever. Either is a fault here, so the run is bounded.
constexpr unsigned kTimeLimitSeconds = 120;

// The form shown filled in, and the answers typed into it in field order: an invented applicant,
// each answer short enough for its guide.
constexpr int kSampleForm = 3;  // VGA artist
constexpr std::array<std::string_view, 32> kSampleAnswers = {
    "Pixel Witch",                        // Handle
    "Ada Marlowe",                        // Real Name
    "555)555-0142",                       // Voice Phone #
    "555)555-0143",                       // Data Phone #
    "The Palette Shop",                   // BBS Name
    "555)555-0150",                       // BBS Phone #
    "Home of VYR art",                    // BBS Affiliations, line 1
    "Courier drop for two groups",        // line 2
    "",                                   // line 3
    "Title screen, The Palette Shop",     // VGA Artist References, line 1
    "Logo pack for Night Owl BBS",        // line 2
    "",                                   // line 3
    "320x200 fonts and logos",            // VGA stuff you've done, line 1
    "A 256-colour diskmag cover",         // line 2
    "",                                   // line 3
    "None yet; I draw for friends",       // Affiliations, line 1
    "",                                   // line 2
    "The sysop of Night Owl BBS",         // Personal References, line 1
    "",                                   // line 2
    "",                                   // line 3
    "Night Owl BBS",                      // BBS Reference 1, name
    "555)555-0177",                       // phone
    "The Palette Shop",                   // BBS Reference 2, name
    "555)555-0150",                       // phone
    "",                                   // BBS Reference 3, name
    "",                                   // phone
    "I draw in 320x200, 256 colours,",    // Anything else, line 1
    "and would like to learn ANSI too.",  // line 2
    "",                                   // line 3
    "",                                   // line 4
    "",                                   // line 5
    "",                                   // line 6
};

int gKeysIn = -1;   // the pipe's end that the console reads keys from
int gKeysOut = -1;  // the end this tool types into

[[noreturn]] void Quit(std::string_view what) {
  std::fprintf(stderr, "screenshots: %.*s\n", static_cast<int>(what.size()), what.data());
  std::_Exit(1);
}

void Type(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t n = write(gKeysOut, keys.data(), keys.size());
    if (n <= 0) Quit("cannot type ahead into the key pipe");
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TypeSampleAnswers() {
  for (std::string_view answer : kSampleAnswers) {
    Type(answer);
    Type(e2e::kEnter);
  }
}

// The cell buffer as the display's memory holds it: character, attribute, row by row.
void SaveCells(const std::string& dir, std::string_view name) {
  std::array<std::uint8_t, std::size_t{2} * console::kCellCount> bytes{};
  for (std::size_t i = 0; i < console::Cells().size(); ++i) {
    bytes[2 * i] = console::Cells()[i].ch;
    bytes[2 * i + 1] = console::Cells()[i].attr;
  }
  const std::string path = dir + "/" + std::string(name) + ".bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Quit("cannot create " + path);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) Quit("cannot write " + path);
}

// The form screen as the fill-in shows it before the first answer (without its fades).
void DrawForm(int number) {
  const forms::FormDefinition& form = forms::GetForm(number);
  console::SetBackground(0);
  console::SetForeground(15);
  console::ClearScreen();
  screen::WriteCentered(form.title, 2);
  screen::DrawImage(form.image);
}

// The answers typed in as the fill-in reads them: the console's line input at each field.
void FillForm(int number) {
  const forms::FormDefinition& form = forms::GetForm(number);
  if (form.fields.size() != kSampleAnswers.size()) Quit("the sample answers do not fit the form");
  TypeSampleAnswers();
  for (const forms::FieldPos& field : form.fields) {
    console::MoveCursor(field.column, field.row);
    console::ReadLine();
  }
}

// ---------------------------------------------------------------------------------------------
// Pictures from the program on a terminal

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the output must rest before a screen counts as drawn: a fade sends a frame every
// 14 ms, and a card's steps come well within this.
constexpr milliseconds kQuiet{600};
// How long the animation stands on its first and last pictures before it plays again.
constexpr int kHoldStartCentiseconds = 150;
constexpr int kHoldEndCentiseconds = 250;
// Browsers show a GIF delay under 2 centiseconds as 10, so no picture stands shorter; the
// pictures it would have cost are dropped and the pacing kept.
constexpr int kShortestCentiseconds = 2;

constexpr int kAnimatedForm = 1;  // the menu's first entry, opened by Enter at once

// XBin: a header, 16 colours of 6 bits a channel, then character and attribute a cell.
constexpr std::string_view kXbinMagic = "XBIN\x1a";
constexpr std::uint8_t kXbinFontHeight = 16;
constexpr std::uint8_t kXbinHasPalette = 0x01;
constexpr std::uint8_t kXbinNonBlink = 0x08;  // the attribute's top bit is a background colour

// Reads output until it has rested: the screen is drawn.
void WaitQuiet(e2e::Terminal& t) {
  if (!t.WaitQuiet(kQuiet)) Quit("the program's output never rested");
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Quit("cannot create " + path);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) Quit("cannot write " + path);
}

// A still from the terminal as a character/attribute file: the colours shown must be the
// display's own sixteen, as they are once a fade is over.
void SaveScreen(const e2e::Screen& screen, const std::string& dir, std::string_view name) {
  auto index = [&](e2e::Rgb colour) {
    const auto* found = std::find(e2e::kVgaColours.begin(), e2e::kVgaColours.end(), colour);
    if (found == e2e::kVgaColours.end())
      Quit("a colour of " + std::string(name) + " is no VGA colour");
    return static_cast<std::uint8_t>(found - e2e::kVgaColours.begin());
  };
  std::vector<std::uint8_t> bytes;
  for (const e2e::Cell& cell : screen.cells) {
    const std::uint8_t background = index(cell.bg);
    if (background >= 8) Quit("a bright background in " + std::string(name));
    const std::uint8_t foreground = cell.ch == U' ' ? background : index(cell.fg);
    bytes.push_back(console::UnicodeToCp437(cell.ch));
    bytes.push_back(
        static_cast<std::uint8_t>(foreground | background << 4 | (cell.blink ? 0x80 : 0)));
  }
  WriteBytes(dir + "/" + std::string(name) + ".bin", bytes);
}

// One picture of the animation, with the colours it shows as its own palette.
std::vector<std::uint8_t> Xbin(const e2e::Screen& screen) {
  std::vector<e2e::Rgb> colours;
  auto slot = [&](e2e::Rgb colour) {
    auto found = std::find(colours.begin(), colours.end(), colour);
    if (found != colours.end()) return static_cast<std::uint8_t>(found - colours.begin());
    if (colours.size() == 16) Quit("a picture of the fade shows more than 16 colours");
    colours.push_back(colour);
    return static_cast<std::uint8_t>(colours.size() - 1);
  };
  std::vector<std::uint8_t> cells;
  for (const e2e::Cell& cell : screen.cells) {
    const std::uint8_t background = slot(cell.bg);
    const std::uint8_t foreground = cell.ch == U' ' ? background : slot(cell.fg);
    cells.push_back(console::UnicodeToCp437(cell.ch));
    cells.push_back(static_cast<std::uint8_t>(foreground | background << 4));
  }
  std::vector<std::uint8_t> bytes(kXbinMagic.begin(), kXbinMagic.end());
  for (int value : {screen.columns, screen.rows}) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  bytes.push_back(kXbinFontHeight);
  bytes.push_back(kXbinHasPalette | kXbinNonBlink);
  colours.resize(16);
  for (const e2e::Rgb& colour : colours) {
    for (std::uint8_t channel : {colour.r, colour.g, colour.b}) {
      bytes.push_back(static_cast<std::uint8_t>(std::lround(channel * 63.0 / 255.0)));
    }
  }
  bytes.insert(bytes.end(), cells.begin(), cells.end());
  return bytes;
}

struct Frame {
  Clock::time_point at;
  e2e::Screen screen;
};

bool SameScreen(const e2e::Screen& a, const e2e::Screen& b) {
  return std::equal(a.cells.begin(), a.cells.end(), b.cells.begin(), b.cells.end(),
                    [](const e2e::Cell& x, const e2e::Cell& y) {
                      return x.ch == y.ch && x.fg == y.fg && x.bg == y.bg;
                    });
}

// The change of screen as the terminal showed it: a picture each time what it shows changed,
// stamped with when the bytes came.
std::vector<Frame> RecordChange(e2e::Terminal& t, std::string_view keys) {
  std::vector<Frame> frames{{Clock::now(), t.Capture()}};
  t.Send(keys);
  std::size_t seen = t.Count().bytes;
  Clock::time_point since = Clock::now();
  while (Clock::now() - since < kQuiet) {
    t.Pump(milliseconds{5});
    if (t.Count().bytes == seen) continue;
    seen = t.Count().bytes;
    since = Clock::now();
    e2e::Screen now = t.Capture();
    if (!SameScreen(now, frames.back().screen)) frames.push_back({t.Log().back().at, now});
  }
  return frames;
}

// Writes the pictures and how long each stood, in whole centiseconds that add up to the real
// time; a picture that would stand less than the shortest is dropped for the next.
void SaveAnimation(const std::vector<Frame>& frames, const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::string list;
  double owed = 0;  // centiseconds of real time not yet given to a picture
  int written = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bool first = i == 0;
    const bool last = i + 1 == frames.size();
    if (!first && !last) {
      owed += std::chrono::duration<double, std::centi>(frames[i + 1].at - frames[i].at).count();
      if (owed < kShortestCentiseconds) continue;
    }
    int delay = first  ? kHoldStartCentiseconds
                : last ? kHoldEndCentiseconds
                       : static_cast<int>(std::lround(owed));
    if (!first && !last) owed -= delay;
    char name[16];
    std::snprintf(name, sizeof name, "%04d.xb", written++);
    WriteBytes(dir + "/" + name, Xbin(frames[i].screen));
    list += std::string(name) + " " + std::to_string(delay) + "\n";
  }
  WriteBytes(dir + "/frames.txt", std::vector<std::uint8_t>(list.begin(), list.end()));
}

// The program itself: its two intro cards, the menu fading out and a form fading in, and the
// save question.
void ProgramPictures(const std::string& dir, const std::string& program) {
  e2e::Terminal t;
  e2e::Options options;
  options.argv = {program};
  options.replies = e2e::Replies::Palette;  // the fades as palette changes, as most terminals
  if (!t.Start(options)) Quit("cannot start " + program);
  WaitQuiet(t);
  SaveScreen(t.Capture(), dir, "intro-studio");
  t.Send(kAnyKey);
  WaitQuiet(t);
  SaveScreen(t.Capture(), dir, "intro-title");
  t.Send(kAnyKey);
  WaitQuiet(t);
  if (!t.MenuShown()) Quit("the menu did not come after the intro");

  SaveAnimation(RecordChange(t, e2e::kEnter), dir + "/fade");

  for (std::size_t i = 0; i < forms::GetForm(kAnimatedForm).fields.size(); ++i) t.Send(e2e::kEnter);
  if (!t.WaitForSaveQuestion()) Quit("the save question did not come after the form");
  WaitQuiet(t);
  SaveScreen(t.Capture(), dir, "question");
  t.Send("n");
  WaitQuiet(t);
  t.Send(e2e::kEsc);
  if (t.WaitExit() != 0) Quit("the program did not end on Esc");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: screenshots DIR PROGRAM\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  alarm(kTimeLimitSeconds);
  ProgramPictures(dir, argv[2]);

  std::array<int, 2> keys{};
  if (pipe(keys.data()) != 0) Quit("cannot make the key pipe");
  gKeysIn = keys[0];
  gKeysOut = keys[1];
  // Frames go nowhere: the cell buffer is the picture.
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) Quit("cannot open /dev/null");

  console::ResetDisplay();
  console::Attach(gKeysIn, nowhere);
  palette::StartPalette();

  // The menu, left standing by Esc as the first key.
  Type(e2e::kEsc);
  bool quitRequested = false;
  app::RunMenu(quitRequested);
  if (!quitRequested) Quit("the menu did not take Esc");
  SaveCells(dir, "menu");

  DrawForm(1);
  SaveCells(dir, "form-ansi");
  DrawForm(5);
  SaveCells(dir, "form-site");

  DrawForm(kSampleForm);
  FillForm(kSampleForm);
  SaveCells(dir, "form-vga-filled");

  // The same answers saved: the fill-in ends on its closing message.
  TypeSampleAnswers();
  Type(kSaveReply);
  Type(kAnyKey);
  forms::RunForm(kSampleForm);
  SaveCells(dir, "closing-vga");
  return 0;
}
