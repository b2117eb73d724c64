/*
 * Checks the application files that the forms library formats and saves, byte for byte, against
 * fixtures read from the golden directory. Numbered and AnsiAnswers build the answer sets. The
 * first test hands them straight to FormatApplication, while the second goes through
 * WriteApplicationFile in a scratch directory, so it also covers the file's name and what happens
 * to an earlier file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "forms/forms.h"
#include "support/scratch_dir.h"

namespace {

// Hand-written application files, one per form.
const std::filesystem::path kGolden =
    std::filesystem::absolute(std::filesystem::path(__FILE__).parent_path() / "golden");

forms::AnswerSet Numbered(std::string_view prefix, int count) {
  forms::AnswerSet set;
  // Texts count from 1 but slots from 0: Numbered("v", 32) puts "v1" in slot 0 and "v32" in slot
  // 31. Later slots keep what a new AnswerSet holds.
  for (int k = 1; k <= count; ++k)
    set.answers[static_cast<std::size_t>(k - 1)] = std::string(prefix) + std::to_string(k);
  return set;
}

// Distinct answers; reference names longer than, exactly as long as and shorter than their
// column; an empty reference number; a CP437 letter (0x82 is e acute).
forms::AnswerSet AnsiAnswers() {
  forms::AnswerSet set;
  constexpr std::array<std::string_view, 32> kAnswers = {
      "Zed",
      "Zoe Example",
      "(555)123-4567",
      "(555)765-4321",
      "The Crypt",
      "(555)222-3333",
      "Affil one",
      "Affil two",
      "Affil three",
      "Ref one",
      "Ref two",
      "Ref three",
      "Done one",
      "Done two",
      "Done three",
      "Past group",
      "Present group",
      "Pers one",
      "Pers two",
      "Pers three",
      "A Very Long Board Name Here",
      "(555)111-0001",
      "Exactly Twenty Chars",
      "(555)111-0002",
      "Eleven Char",
      "(555)111-0003",
      "Caf\x82 line",
      "else two",
      "else three",
      "else four",
      "else five",
      "else six",
  };
  for (std::size_t k = 0; k < kAnswers.size(); ++k) set.answers[k] = kAnswers[k];
  return set;
}

struct GoldenCase {
  int form;
  const char* fixture;
  forms::AnswerSet answers;
};

TEST(ApplicationFile, MatchesHandWrittenFiles) {
  const GoldenCase cases[] = {
      {1, "ansi_full.app", AnsiAnswers()},     {2, "music_empty.app", forms::AnswerSet{}},
      {3, "vga_full.app", Numbered("v", 32)},  {4, "courier_full.app", Numbered("c", 35)},
      {5, "site_full.app", Numbered("s", 34)},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string want = ReadBytes(kGolden / c.fixture);
    // ReadBytes returns an empty string for a file it cannot open, so a missing fixture stops the
    // test here instead of being compared as if it were empty.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(forms::FormatApplication(c.form, c.answers), want);
  }
}

TEST(ApplicationFile, SavedInCurrentDirectoryReplacingEarlierOne) {
  // Must come before the first write, because the file lands in the current directory. kGolden is
  // absolute, so the fixtures can still be read from here.
  ScratchDir dir;
  forms::WriteApplicationFile(3, forms::AnswerSet{});
  const std::string first = ReadBytes("VGA.APP");
  ASSERT_FALSE(first.empty());
  forms::WriteApplicationFile(3, Numbered("v", 32));
  EXPECT_EQ(ReadBytes("VGA.APP"), ReadBytes(kGolden / "vga_full.app"));
  // Names lists hidden entries too, so a temporary or backup file left by either save would fail
  // this.
  EXPECT_EQ(dir.Names(), std::set<std::string>{"VGA.APP"});
}

}  // namespace
