// The program's own screens as the tests meet them: the intro cards, the menu and its
// highlight, opening a form, the save question.
#include <string>

#include "forms/forms.h"
#include "harness.h"

namespace e2e {

namespace {

// Quiet long enough after the last frame that a fade is surely over.
constexpr milliseconds kFadeOverQuiet{150};

// The width of each menu entry, in cells.
constexpr int kMenuEntryWidth = static_cast<int>(kMenuEntries[0].size());
// OnlyHighlighted scans the entries with this one width, 26 cells, which covers columns 27 to 52.
static_assert(kMenuEntries[1].size() == kMenuEntries[0].size());

}  // namespace

// __FILE__ may be a relative path, so it is made absolute at start-up, before a test can change
// the current directory.
const std::filesystem::path kGolden =
    std::filesystem::absolute(std::filesystem::path(__FILE__).parent_path() / "../forms/golden");

// Compares characters only, so it can be true while the menu is still fading in; ReachMenu
// therefore checks the colours and the quiet as well.
bool Terminal::MenuShown() const {
  for (std::size_t k = 0; k < kMenuEntries.size(); ++k) {
    const int row = kMenuFirstRow + static_cast<int>(k);
    if (TextAt(kMenuColumn, row, static_cast<int>(kMenuEntries[k].size())) != kMenuEntries[k]) {
      return false;
    }
  }
  return true;
}

// Returns the first entry whose cells all match, and does not look at the entries after it.
// OnlyHighlighted is the stricter check that the others are plain.
int Terminal::MenuHighlight() const {
  for (int k = 1; k <= static_cast<int>(kMenuEntries.size()); ++k) {
    const int row = kMenuFirstRow + k - 1;
    const int length = static_cast<int>(kMenuEntries[static_cast<std::size_t>(k - 1)].size());
    bool all = true;
    for (int column = kMenuColumn; all && column < kMenuColumn + length; ++column) {
      all = CellAt(column, row).Shows(kWhite, kGreen, colourTolerance_);
    }
    if (all) return k;
  }
  return 0;
}

// Both cards park the cursor at column 40, row 18, so the text tells them apart, and the cursor
// tells a waiting card from one still being drawn.
bool Terminal::StudioCardWaits() const {
  return CursorColumn() == kCardCursorColumn && CursorRow() == kCardCursorRow &&
         RowText(kStudioCardRow).find(kStudioCardText) != std::string::npos;
}

bool Terminal::TitleCardWaits() const {
  return CursorColumn() == kCardCursorColumn && CursorRow() == kCardCursorRow &&
         RowText(kTitleCardRow).find(kTitleCardText) != std::string::npos;
}

testing::AssertionResult Terminal::ReachMenu(milliseconds timeout) {
  // WaitFor tests its condition repeatedly and this one types keys, so each flag limits its card
  // to one space. A second space could be taken by whatever comes next.
  bool studioCardAnswered = false;
  bool titleCardAnswered = false;
  testing::AssertionResult result = WaitFor(
      [&] {
        // Once the menu's text stands no more spaces are sent. It counts as ready when entry 1 is
        // highlighted and the newest logged output is at least 150 ms old.
        if (MenuShown()) {
          return MenuHighlight() == 1 &&
                 (log_.empty() || Clock::now() - log_.back().at >= kFadeOverQuiet);
        }
        if (!studioCardAnswered && StudioCardWaits()) {
          studioCardAnswered = true;
          Send(" ");
        } else if (!titleCardAnswered && TitleCardWaits()) {
          titleCardAnswered = true;
          Send(" ");
        }
        return false;
      },
      timeout);
  if (!result) return testing::AssertionFailure() << "the menu, faded in: " << result.message();
  return result;
}

testing::AssertionResult Terminal::OpenForm(int entry) {
  // Entry 3 takes two Downs, waiting for highlight 2 and then 3; entry 1 takes none. Waiting after
  // each key shows which step failed.
  for (int k = 2; k <= entry; ++k) {
    Send(kDown);
    if (auto moved = WaitFor([&] { return MenuHighlight() == k; }); !moved) return moved;
  }
  Send(kEnter);
  // The expected position comes from the forms library's own table, under the same number as the
  // menu entry.
  const forms::FieldPos first = forms::GetForm(entry).fields.front();
  return WaitForCursor(first.column, first.row);
}

testing::AssertionResult Terminal::WaitForSaveQuestion() {
  // The question is 28 characters long from column 26, so the cursor is expected at 26 + 28 = 54,
  // right behind it.
  if (auto asked = WaitForText(kSaveQuestionColumn, kSaveQuestionRow, kSaveQuestion); !asked) {
    return asked;
  }
  return WaitForCursor(kSaveAnswerColumn, kSaveQuestionRow);
}

// A k that matches no entry, such as 0, requires all of them to be white on black. The first wrong
// cell ends the scan and is named in the failure.
testing::AssertionResult OnlyHighlighted(const Terminal& t, int k) {
  for (int entry = 1; entry <= static_cast<int>(kMenuEntries.size()); ++entry) {
    const int row = kMenuFirstRow + entry - 1;
    for (int column = kMenuColumn; column < kMenuColumn + kMenuEntryWidth; ++column) {
      const Cell cell = t.CellAt(column, row);
      if (!cell.Shows(kWhite, entry == k ? kGreen : kBlack, t.ColourTolerance())) {
        return testing::AssertionFailure()
               << "entry " << entry << ", column " << column << ": "
               << testing::PrintToString(cell.fg) << " on " << testing::PrintToString(cell.bg)
               << " (only " << k << " highlighted)";
      }
    }
  }
  return testing::AssertionSuccess();
}

std::string NumberedAnswers(std::string_view prefix, int count) {
  std::string keys;
  for (int k = 1; k <= count; ++k) keys += std::string(prefix) + std::to_string(k) + "\r";
  return keys;
}

}  // namespace e2e
