// Application forms: the five forms as data, the fill-in they share, and the application file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "screen/screen.h"

namespace forms {

constexpr int kFormCount = 5;
constexpr int kMaxAnswers = 35;
constexpr std::size_t kMaxAnswerLength = 255;

// Where an answer is typed: 1-based column and row.
struct FieldPos {
  std::uint8_t column;
  std::uint8_t row;
};

enum class SectionKind : std::uint8_t {
  Line,   // the label, then the answer, on one line
  Block,  // the label alone, then one line per answer first..last
  Pair,   // the label alone, then three lines of two right-aligned answers (20 and 30)
};
struct OutputSection {
  SectionKind kind;
  std::string_view label;
  std::uint8_t first;  // field numbers from 1
  std::uint8_t last;
};

struct FormDefinition {
  std::string_view title;  // 26 characters: the menu entry and the form's heading
  screen::ImageId image;
  std::span<const FieldPos> fields;  // the number of entries is the number of answers
  std::string_view fileName;
  std::string_view header;
  std::span<const OutputSection> sections;
  std::array<std::string_view, 4> closing;  // padded to one common length
  // The closing message when the application went to the spool: received, not to be sent.
  std::array<std::string_view, 4> received;  // the same common length
};

// Form 1-5: ANSI artist, Musical artist, VGA artist, Courier, Site.
const FormDefinition& GetForm(int number);

using Answer = std::string;
struct AnswerSet {
  std::array<Answer, kMaxAnswers> answers;  // answer k (from 1) at index k - 1
};

// Where the applications go, set once at start: empty (the default), the current directory
// under the form's file name; else this folder, the spool, each under a new name of its own.
void SetSpoolFolder(std::string_view folder);
bool Spooling();
std::string_view SpoolFolder();

// The application file's bytes for these answers.
std::string FormatApplication(int number, const AnswerSet& answers);
// Saves the application file: in the current directory, replacing an earlier one, or in the
// spool as a new file.
void WriteApplicationFile(int number, const AnswerSet& answers);
// One fill-in of form 1-5: the form, the answers, the save question, the closing message.
void RunForm(int number);

}  // namespace forms
