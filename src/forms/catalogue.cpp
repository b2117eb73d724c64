#include <algorithm>

#include "forms/forms.h"

namespace forms {

namespace {

// Tables built from shared pieces, so that a shared field or section is one entry, not a copy.
template <typename T, std::size_t... N>
constexpr std::array<T, (N + ...)> Join(const std::array<T, N>&... parts) {
  std::array<T, (N + ...)> joined{};
  auto at = joined.begin();
  ((at = std::copy(parts.begin(), parts.end(), at)), ...);
  return joined;
}

// ---------------------------------------------------------------------------------------------
// Where the answers are typed. Every form starts with the same nine fields and ends with the
// same right-hand column; only the lower-left block differs.

constexpr std::array<FieldPos, 9> kCommonFields = {{
    {11, 4},   // Handle
    {13, 5},   // Real Name
    {26, 6},   // Voice Phone #
    {26, 7},   // Data Phone #
    {12, 9},   // BBS Name
    {26, 10},  // BBS Phone #
    {20, 11},  // BBS Affiliations, line 1
    {3, 12},   // BBS Affiliations, line 2
    {3, 13},   // BBS Affiliations, line 3
}};

constexpr std::array<FieldPos, 17> kRightColumn = {{
    {42, 5},   // Affiliations, line 1
    {42, 6},   // Affiliations, line 2
    {42, 9},   // Personal References, line 1
    {42, 10},  // Personal References, line 2
    {42, 11},  // Personal References, line 3
    {42, 14},  // BBS Reference 1, name
    {66, 14},  // BBS Reference 1, phone
    {42, 15},  // BBS Reference 2, name
    {66, 15},  // BBS Reference 2, phone
    {42, 16},  // BBS Reference 3, name
    {66, 16},  // BBS Reference 3, phone
    {42, 19},  // Anything else, line 1
    {42, 20},  // Anything else, line 2
    {42, 21},  // Anything else, line 3
    {42, 22},  // Anything else, line 4
    {42, 23},  // Anything else, line 5
    {42, 24},  // Anything else, line 6
}};

constexpr std::array<FieldPos, 6> kArtistBlock = {{
    {3, 16},  // References in the kind's art, line 1
    {3, 17},  // References, line 2
    {3, 18},  // References, line 3
    {3, 21},  // Work done, line 1
    {3, 22},  // Work done, line 2
    {3, 23},  // Work done, line 3
}};

constexpr std::array<FieldPos, 9> kCourierBlock = {{
    {20, 15},  // Hard Drive Space
    {15, 16},  // # of Modems
    {12, 17},  // Modem(s), line 1
    {3, 18},   // Modem(s), line 2
    {20, 19},  // # of Phone lines
    {18, 20},  // Do you phreak?
    {3, 22},   // System Stats, line 1
    {3, 23},   // System Stats, line 2
    {3, 24},   // System Stats, line 3
}};

constexpr std::array<FieldPos, 8> kSiteBlock = {{
    {20, 15},  // Hard Drive Space
    {16, 16},  // BBS Software
    {14, 17},  // # of Nodes
    {12, 18},  // Modem(s), line 1
    {3, 19},   // Modem(s), line 2
    {3, 21},   // Networks, line 1
    {3, 22},   // Networks, line 2
    {3, 23},   // Networks, line 3
}};

constexpr auto kArtistFields = Join(kCommonFields, kArtistBlock, kRightColumn);
constexpr auto kCourierFields = Join(kCommonFields, kCourierBlock, kRightColumn);
constexpr auto kSiteFields = Join(kCommonFields, kSiteBlock, kRightColumn);

static_assert(kArtistFields.size() == 32);
static_assert(kCourierFields.size() == 35);
static_assert(kSiteFields.size() == 34);
static_assert(kCourierFields.size() <= kMaxAnswers);

template <std::size_t N>
constexpr bool OnScreen(const std::array<FieldPos, N>& fields) {
  return std::all_of(fields.begin(), fields.end(), [](FieldPos f) {
    return f.column >= 1 && f.column <= 80 && f.row >= 1 && f.row <= 25;
  });
}
static_assert(OnScreen(kArtistFields) && OnScreen(kCourierFields) && OnScreen(kSiteFields));

// ---------------------------------------------------------------------------------------------
// The application file's sections (labels as the file has them, trailing spaces included).

constexpr OutputSection Line(std::string_view label, std::uint8_t field) {
  return {SectionKind::Line, label, field, field};
}
constexpr OutputSection Block(std::string_view label, std::uint8_t first, std::uint8_t last) {
  return {SectionKind::Block, label, first, last};
}

// Fields 1-9, the same in every form.
constexpr std::array<OutputSection, 7> kPersonalSections = {{
    Line("Handle: ", 1),         // Handle
    Line("Real Name: ", 2),      // Real Name
    Line("Voice Phone #: ", 3),  // Voice Phone #
    Line("Data Phone #: ", 4),   // Data Phone #
    Line("BBS Name: ", 5),       // BBS Name
    Line("BBS Number: ", 6),     // BBS Phone #
    Block("BBS Affils:", 7, 9),  // BBS Affiliations
}};

// The right-hand column's sections, its first field being `first`.
constexpr std::array<OutputSection, 4> RightSections(std::uint8_t first) {
  const auto at = [first](int offset) { return static_cast<std::uint8_t>(first + offset); };
  return {{
      Block("Affiliations: ", at(0), at(1)),                   // Affiliations
      Block("Personal References: ", at(2), at(4)),            // Personal References
      {SectionKind::Pair, "BBS References: ", at(5), at(10)},  // BBS References
      Block("Anything else ?", at(11), at(16)),                // Anything else
  }};
}

// The artist forms differ only in the labels of their two lower-left blocks.
constexpr std::array<OutputSection, 2> ArtistBlock(std::string_view references,
                                                   std::string_view done) {
  return {{
      Block(references, 10, 12),  // References in the kind's art
      Block(done, 13, 15),        // Work done
  }};
}

constexpr auto kAnsiSections = Join(
    kPersonalSections, ArtistBlock("ANSI Artist References:", "Artwork Done: "), RightSections(16));
constexpr auto kMusicalSections =
    Join(kPersonalSections, ArtistBlock("Musician References:", "Music Done: "), RightSections(16));
constexpr auto kVgaSections =
    Join(kPersonalSections, ArtistBlock("VGA Artist References:", "VGA Stuff Done: "),
         RightSections(16));

constexpr std::array<OutputSection, 6> kCourierBlockSections = {{
    Line("Hard Drive Space: ", 10),   // Hard Drive Space
    Line("# of Modems: ", 11),        // # of Modems
    Block("Modems: ", 12, 13),        // Modem(s)
    Line("# of Phone Lines: ", 14),   // # of Phone lines
    Line("Phreak ?: ", 15),           // Do you phreak?
    Block("System Stats: ", 16, 18),  // System Stats
}};
constexpr auto kCourierSections = Join(kPersonalSections, kCourierBlockSections, RightSections(19));

constexpr std::array<OutputSection, 5> kSiteBlockSections = {{
    Line("Hard Drive Space: ", 10),  // Hard Drive Space
    Line("BBS Software: ", 11),      // BBS Software
    Line("# of Nodes: ", 12),        // # of Nodes
    Block("Modem(s) :", 13, 14),     // Modem(s)
    Block("Networks : ", 15, 17),    // Networks
}};
constexpr auto kSiteSections = Join(kPersonalSections, kSiteBlockSections, RightSections(18));

// Every field is written once, in order, and no section reaches past the form's answers.
template <std::size_t N>
constexpr bool CoversInOrder(const std::array<OutputSection, N>& sections, std::size_t answers) {
  std::size_t next = 1;
  for (const OutputSection& s : sections) {
    if (s.first != next || s.last < s.first) return false;
    if (s.kind == SectionKind::Line && s.last != s.first) return false;
    if (s.kind == SectionKind::Pair && s.last - s.first != 5) return false;
    next = s.last + 1u;
  }
  return next == answers + 1;
}
static_assert(CoversInOrder(kAnsiSections, kArtistFields.size()));
static_assert(CoversInOrder(kMusicalSections, kArtistFields.size()));
static_assert(CoversInOrder(kVgaSections, kArtistFields.size()));
static_assert(CoversInOrder(kCourierSections, kCourierFields.size()));
static_assert(CoversInOrder(kSiteSections, kSiteFields.size()));

// ---------------------------------------------------------------------------------------------
// Closing messages, each text padded to its form's common length so all four start in one
// column when centred.

template <std::size_t N>
constexpr bool Padded(const std::array<std::string_view, 4>& closing) {
  return std::all_of(closing.begin(), closing.end(),
                     [](std::string_view text) { return text.size() == N; });
}

constexpr std::array<std::string_view, 4> kAnsiClosing = {
    "Send your application (ANSI.APP) along with some examples",  // row 11
    "of your ANSI abilities to your nearest VYR Distro or HQ. ",  // row 12
    "We will contact you as soon as your membership has been  ",  // row 13
    "decided on.                                              ",  // row 14
};
constexpr std::array<std::string_view, 4> kMusicalClosing = {
    "Send your application (MUSIC.APP) along with some examples ",  // row 11
    "of your musical abilities to your nearest VYR Distro or HQ.",  // row 12
    "We will contact you as soon as your membership has been    ",  // row 13
    "decided on.                                                ",  // row 14
};
constexpr std::array<std::string_view, 4> kVgaClosing = {
    "Send your application (VGA.APP) along with some examples",  // row 11
    "of your VGA abilities to your nearest VYR Distro or HQ. ",  // row 12
    "We will contact you as soon as your membership has been ",  // row 13
    "decided on.                                             ",  // row 14
};
constexpr std::array<std::string_view, 4> kCourierClosing = {
    "Send your application (COURRIER.APP) along with anything ",  // row 11
    "else you feel of importance to your nearest VYR Distro   ",  // row 12
    "or HQ. We will contact you as soon as your membership has",  // row 13
    "been decided on.                                         ",  // row 14
};
constexpr std::array<std::string_view, 4> kSiteClosing = {
    "Send your application (VYR_SITE.APP) along with anything ",  // row 11
    kCourierClosing[1],                                           // row 12
    kCourierClosing[2],                                           // row 13
    kCourierClosing[3],                                           // row 14
};

// In the spool the application has already reached the group: the first line says so, and the
// rest, what to send besides and when they will hear, stays the same.
constexpr std::array<std::string_view, 4> kAnsiReceived = {
    "Your application has been received. Send some examples   ",  // row 11
    kAnsiClosing[1],                                              // row 12
    kAnsiClosing[2],                                              // row 13
    kAnsiClosing[3],                                              // row 14
};
constexpr std::array<std::string_view, 4> kMusicalReceived = {
    "Your application has been received. Send some examples     ",  // row 11
    kMusicalClosing[1],                                             // row 12
    kMusicalClosing[2],                                             // row 13
    kMusicalClosing[3],                                             // row 14
};
constexpr std::array<std::string_view, 4> kVgaReceived = {
    "Your application has been received. Send some examples  ",  // row 11
    kVgaClosing[1],                                              // row 12
    kVgaClosing[2],                                              // row 13
    kVgaClosing[3],                                              // row 14
};
// The courier's and the site's messages differ only in the file's name, which this one lacks.
constexpr std::array<std::string_view, 4> kCourierReceived = {
    "Your application has been received. Send anything        ",  // row 11
    kCourierClosing[1],                                           // row 12
    kCourierClosing[2],                                           // row 13
    kCourierClosing[3],                                           // row 14
};
static_assert(Padded<57>(kAnsiClosing) && Padded<57>(kAnsiReceived));
static_assert(Padded<59>(kMusicalClosing) && Padded<59>(kMusicalReceived));
static_assert(Padded<56>(kVgaClosing) && Padded<56>(kVgaReceived));
static_assert(Padded<57>(kCourierClosing) && Padded<57>(kCourierReceived));
static_assert(Padded<57>(kSiteClosing));

// ---------------------------------------------------------------------------------------------

constexpr std::array<FormDefinition, kFormCount> kForms = {{
    // 1: ANSI artist
    {" ANSi Artist Application  ", screen::ImageId::AnsiForm, kArtistFields, "ANSI.APP",
     "Ansi Artist Application", kAnsiSections, kAnsiClosing, kAnsiReceived},
    // 2: Musical artist
    {"Musical Artist Application", screen::ImageId::MusicalForm, kArtistFields, "MUSIC.APP",
     "Musical Artist Application", kMusicalSections, kMusicalClosing, kMusicalReceived},
    // 3: VGA artist
    {"  VGA Artist Application  ", screen::ImageId::VgaForm, kArtistFields, "VGA.APP",
     "VGA Artist Application", kVgaSections, kVgaClosing, kVgaReceived},
    // 4: Courier
    {"   Courrier Application   ", screen::ImageId::CourierForm, kCourierFields, "COURRIER.APP",
     "Courrier Application", kCourierSections, kCourierClosing, kCourierReceived},
    // 5: Site
    {"   VYR Site Application   ", screen::ImageId::SiteForm, kSiteFields, "VYR_SITE.APP",
     "VYR Site Application", kSiteSections, kSiteClosing, kCourierReceived},
}};
static_assert(std::all_of(kForms.begin(), kForms.end(),
                          [](const FormDefinition& f) { return f.title.size() == 26; }));

}  // namespace

const FormDefinition& GetForm(int number) {
  return kForms.at(static_cast<std::size_t>(number - 1));
}

}  // namespace forms
