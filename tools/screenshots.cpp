// screenshots: draws the program's screens into its own cell buffer and writes each one as a
// character/attribute file (80 columns, 2 bytes a cell, 4,000 bytes), the form the PC's text
// display keeps in memory, for rendering into the README's pictures with a code page 437 font.
// tools/screenshots.sh builds it, runs it and renders the files.
//
//   screenshots DIR
//
// writes DIR/<name>.bin for each screen. The closing screen comes from a real save, so the
// application file (VGA.APP) is written to the current directory: run it in a scratch directory.
//
// Keys reach the program through a pipe, typed ahead before each screen is asked for, so the
// menu and the save are the program's own procedures running to completion. Only the blank and
// the filled-in form screens are drawn here, because the fill-in does not return until its save
// question has replaced them.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/app.h"
#include "console/inside.h"
#include "forms/forms.h"
#include "palette/palette.h"
#include "screen/screen.h"

namespace {

constexpr std::string_view kEscKey = "\x1b";  // a lone ESC: the Esc key once its wait is over
constexpr std::string_view kEnterKey = "\r";  // Enter, as a terminal sends it
constexpr std::string_view kSaveReply = "y";  // the answer to "Would you like to save this?"
constexpr std::string_view kAnyKey = " ";     // leaves the closing message

// Keys typed ahead stay unread for good if a screen takes fewer than it was given; a screen
// that wants more would wait for ever. Either is a fault here, so the run is bounded.
constexpr unsigned kTimeLimitSeconds = 60;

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
    Type(kEnterKey);
  }
}

// The cell buffer as the display's memory holds it: character, attribute, row by row.
void SaveCells(const std::string& dir, std::string_view name) {
  std::array<std::uint8_t, 2 * console::kCellCount> bytes{};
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: screenshots DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];

  std::array<int, 2> keys{};
  if (pipe(keys.data()) != 0) Quit("cannot make the key pipe");
  gKeysIn = keys[0];
  gKeysOut = keys[1];
  // Frames go nowhere: the cell buffer is the picture.
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) Quit("cannot open /dev/null");
  alarm(kTimeLimitSeconds);

  console::ResetDisplay();
  console::Attach(gKeysIn, nowhere);
  palette::StartPalette();

  // The menu, left standing by Esc as the first key.
  Type(kEscKey);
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
