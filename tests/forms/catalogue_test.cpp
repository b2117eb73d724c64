#include <gtest/gtest.h>

#include <algorithm>

#include "forms/forms.h"

namespace {

struct Expected {
  std::string_view title;
  screen::ImageId image;
  std::size_t answers;
  std::string_view fileName;
  int closingColumn;  // where WriteCentered starts the closing texts
};

constexpr std::array<Expected, forms::kFormCount> kExpected = {{
    {" ANSi Artist Application  ", screen::ImageId::AnsiForm, 32, "ANSI.APP", 11},
    {"Musical Artist Application", screen::ImageId::MusicalForm, 32, "MUSIC.APP", 10},
    {"  VGA Artist Application  ", screen::ImageId::VgaForm, 32, "VGA.APP", 12},
    {"   Courrier Application   ", screen::ImageId::CourierForm, 35, "COURRIER.APP", 11},
    {"   VYR Site Application   ", screen::ImageId::SiteForm, 34, "VYR_SITE.APP", 11},
}};

TEST(Catalogue, FormsInMenuOrder) {
  for (int n = 1; n <= forms::kFormCount; ++n) {
    SCOPED_TRACE(n);
    const forms::FormDefinition& form = forms::GetForm(n);
    const Expected& want = kExpected[static_cast<std::size_t>(n - 1)];
    EXPECT_EQ(form.title, want.title);
    EXPECT_EQ(form.image, want.image);
    EXPECT_EQ(form.fields.size(), want.answers);
    EXPECT_EQ(form.fileName, want.fileName);
    // The file names its form; the closing message names the file.
    EXPECT_NE(form.closing[0].find(std::string("(") + std::string(form.fileName) + ")"),
              std::string_view::npos);
    for (std::string_view text : form.closing) {
      // WriteCentered starts a text at column (80 - length) div 2.
      EXPECT_EQ((80 - static_cast<int>(text.size())) / 2, want.closingColumn) << text;
    }
    // In the spool the first line says the application was received and names no file; the
    // rest of the message is the same.
    EXPECT_TRUE(form.received[0].starts_with("Your application has been received. Send "));
    EXPECT_TRUE(
        std::equal(form.received.begin() + 1, form.received.end(), form.closing.begin() + 1));
  }
}

TEST(Catalogue, FieldTablesAreShared) {
  const auto& ansi = forms::GetForm(1).fields;
  EXPECT_EQ(forms::GetForm(2).fields.data(), ansi.data());
  EXPECT_EQ(forms::GetForm(3).fields.data(), ansi.data());
  for (int n : {4, 5}) {
    const auto& fields = forms::GetForm(n).fields;
    for (std::size_t k = 0; k < 9; ++k) {
      EXPECT_EQ(fields[k].column, ansi[k].column) << n << ":" << k + 1;
      EXPECT_EQ(fields[k].row, ansi[k].row) << n << ":" << k + 1;
    }
  }
}

// Spot checks against the typing order: the left column first, then the right.
TEST(Catalogue, FieldPositions) {
  struct Spot {
    int form;
    std::size_t field;
    int column, row;
  };
  constexpr std::array<Spot, 10> kSpots = {{
      {1, 1, 11, 4},    // Handle
      {1, 6, 26, 10},   // BBS Phone #, after the bracket
      {1, 16, 42, 5},   // first of the right column
      {1, 22, 66, 14},  // first BBS reference phone
      {1, 32, 42, 24},  // last Anything else line
      {4, 15, 18, 20},  // Do you phreak?
      {4, 18, 3, 24},   // last System Stats line
      {4, 35, 42, 24},
      {5, 12, 14, 17},  // # of Nodes
      {5, 34, 42, 24},
  }};
  for (const Spot& s : kSpots) {
    const forms::FieldPos pos = forms::GetForm(s.form).fields[s.field - 1];
    EXPECT_EQ(pos.column, s.column) << s.form << ":" << s.field;
    EXPECT_EQ(pos.row, s.row) << s.form << ":" << s.field;
  }
}

}  // namespace
