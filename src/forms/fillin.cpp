// One fill-in: the form fades in, one answer per field in table order, the save question, and
// after "Y" the file and the closing message.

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

// Only "a" to "z" change: the reply is a PC key code, not a letter of any locale.
int UpperCase(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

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

  WriteApplicationFile(number, answers);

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
