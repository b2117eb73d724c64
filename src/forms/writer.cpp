// The application file: the header, an empty line, then the form's sections, CR LF line ends.

#include "console/console.h"
#include "forms/forms.h"

namespace forms {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// The two columns of a reference line: the BBS name, then its number.
constexpr std::size_t kPairNameWidth = 20;
constexpr std::size_t kPairNumberWidth = 30;
constexpr int kPairLines = 3;

std::string gSpoolFolder;  // empty: no spool

void AddLine(std::string& out, std::string_view text) {
  out += text;
  out += kLineEnd;
}

// Spaces before the answer to fill the width; a longer answer is written whole.
void AddRightAligned(std::string& out, std::string_view answer, std::size_t width) {
  if (answer.size() < width) out.append(width - answer.size(), ' ');
  out += answer;
}

}  // namespace

void SetSpoolFolder(std::string_view folder) { gSpoolFolder = folder; }
bool Spooling() { return !gSpoolFolder.empty(); }
std::string_view SpoolFolder() { return gSpoolFolder; }

std::string FormatApplication(int number, const AnswerSet& answers) {
  const FormDefinition& form = GetForm(number);
  const auto answer = [&answers](int field) -> std::string_view {
    return answers.answers[static_cast<std::size_t>(field - 1)];
  };
  std::string out;
  AddLine(out, form.header);
  AddLine(out, "");
  for (const OutputSection& section : form.sections) {
    switch (section.kind) {
      case SectionKind::Line:
        out += section.label;
        AddLine(out, answer(section.first));
        break;
      case SectionKind::Block:
        AddLine(out, section.label);
        for (int field = section.first; field <= section.last; ++field) AddLine(out, answer(field));
        break;
      case SectionKind::Pair:
        AddLine(out, section.label);
        for (int line = 0; line < kPairLines; ++line) {
          AddRightAligned(out, answer(section.first + 2 * line), kPairNameWidth);
          AddRightAligned(out, answer(section.first + 2 * line + 1), kPairNumberWidth);
          out += kLineEnd;
        }
        break;
    }
  }
  return out;
}

void WriteApplicationFile(int number, const AnswerSet& answers) {
  const std::string_view name = GetForm(number).fileName;
  if (Spooling()) {
    // Every session saves beside the others: a new name each time, never one taken.
    console::SaveNewTextFile(gSpoolFolder, name, FormatApplication(number, answers));
    return;
  }
  console::SaveTextFile(name, FormatApplication(number, answers));
}

}  // namespace forms
