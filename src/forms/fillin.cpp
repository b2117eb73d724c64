// One fill-in: the form fades in, one answer per field in table order, the save question, and
// after "Y" the file and the closing message.

#include <cstring>
#include <string>

#include "console/console.h"
#include "forms/forms.h"
#include "palette/palette.h"

namespace forms {

namespace {

constexpr std::string_view kSaveQuestion = "Would you like to save this?";
constexpr int kTitleRow = 2;
constexpr int kQuestionRow = 13;
constexpr int kClosingRow = 11;  // the first of the four closing rows
// Where the cursor waits under the closing message.
constexpr int kClosingCursorColumn = 40;
constexpr int kClosingCursorRow = 15;
constexpr int kBlack = 0;
constexpr int kWhite = 15;

// A save that failed in the spool, in plain words: the host's paths and errors are the
// operator's, in the log.
constexpr std::array<std::string_view, 3> kSaveFailed = {
    "Your application could not be saved just now.",
    "Press Y to try again: your answers are kept.",
    "Any other key goes back to the menu without it.",
};
constexpr int kSaveFailedRow = 11;

// Only "a" to "z" change: the reply is a PC key code, not a letter of any locale.
int UpperCase(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

// The form's kind as the log names it: its title without the padding.
std::string_view Kind(const FormDefinition& form) {
  std::string_view kind = form.title;
  kind.remove_prefix(std::min(kind.find_first_not_of(' '), kind.size()));
  kind.remove_suffix(kind.size() - kind.find_last_not_of(' ') - 1);
  return kind;
}

// Saves in the spool until it is saved or the applicant gives up: false when nothing was saved.
bool SaveInSpool(int number, const AnswerSet& answers) {
  const FormDefinition& form = GetForm(number);
  const std::string bytes = FormatApplication(number, answers);
  for (;;) {
    std::string saved;
    const int error = console::SpoolTextFile(SpoolFolder(), form.fileName, bytes, saved);
    if (error == 0) {
      console::Log(console::LogLevel::Info, "received " + saved + " (" + std::string(Kind(form)) +
                                                ", " + std::to_string(bytes.size()) + " bytes)");
      return true;
    }
    console::Log(console::LogLevel::Warning,
                 "failed: " + std::string(Kind(form)) + " not saved: " + std::strerror(error));
    console::ClearScreen();
    screen::WriteCentered(kSaveFailed[0], kSaveFailedRow);
    screen::WriteCentered(kSaveFailed[1], kSaveFailedRow + 2);
    screen::WriteCentered(kSaveFailed[2], kSaveFailedRow + 3);
    if (UpperCase(console::ReadKey()) != 'Y') return false;
  }
}

}  // namespace

void RunForm(int number) {
  const FormDefinition& form = GetForm(number);

  palette::FadeOut();
  console::SetBackground(kBlack);
  console::SetForeground(kWhite);
  console::ClearScreen();
  screen::WriteCentered(form.title, kTitleRow);
  screen::DrawImage(form.image);
  palette::FadeIn();

  // Nothing of an earlier fill-in can be brought back into this one.
  console::ForgetLine();
  AnswerSet answers;
  for (std::size_t k = 0; k < form.fields.size(); ++k) {
    console::MoveCursor(form.fields[k].column, form.fields[k].row);
    Answer line = console::ReadLine();
    if (line.size() > kMaxAnswerLength) line.resize(kMaxAnswerLength);
    answers.answers[k] = std::move(line);
  }

  // The question replaces the form at once, without a fade.
  console::ClearScreen();
  screen::WriteCentered(kSaveQuestion, kQuestionRow);
  // An extended key gives 0 here and leaves its scan code for the menu's first read.
  if (UpperCase(console::ReadKey()) != 'Y') return;

  if (!Spooling()) {
    WriteApplicationFile(number, answers);
  } else if (!SaveInSpool(number, answers)) {
    return;
  }

  palette::FadeOut();
  console::ClearScreen();
  const auto& closing = Spooling() ? form.received : form.closing;
  for (std::size_t i = 0; i < closing.size(); ++i)
    screen::WriteCentered(closing[i], kClosingRow + static_cast<int>(i));
  palette::FadeIn();
  console::MoveCursor(kClosingCursorColumn, kClosingCursorRow);
  console::ReadKey();
}

}  // namespace forms
