// The six built-in pictures: the menu and the five form screens, drawn as text in the notation
// of crunch.h and crunched into their stored bytes while the program is compiled, so the art
// stays readable and the program carries only the bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/console.h"
#include "screen/crunch.h"
#include "screen/screen.h"

namespace screen {

namespace {

using crunch::Layer;

// ---------------------------------------------------------------------------------------------
// clang-format off
// The menu: the group's name over the frame that holds the five entries.

// V, Y and R in heavy strokes, six half-block pixels high, with lines running out on both sides.
// Lit from above: the top row white; the middle white over light grey and the bottom light grey
// over dark grey, where a two-tone cell shows its lower half through the light-grey background.
constexpr std::array<std::string_view, 3> kLogoGlyphs = {
    "       ███    ███    ▀██▄  ▄██▀    ███▀▀▀██▄",
    "─────   ▀▀▀  ▀▀▀       ▀▀▀▀▀▀      ▀▀▀▄▄▄▀▀▀   ─────",
    "         ▀▄▄▄▄▀         ▄▄▄▄       ▄▄▄  ▀▄▄▄",
};
// There is one letter per character cell, not per byte: a block character takes three bytes of
// UTF-8 but one letter here, and LayRow stops the compile when the counts differ. Gaps between
// strokes have to stay spaces, because "w" or "d" under a space has a light-grey background and
// would draw a solid grey cell instead of a blank one.
constexpr std::array<std::string_view, 3> kLogoColours = {
    "       WWW    WWW    WWWW  WWWW    WWWWWWWWW",
    "DDLLW   www  www       WwwwwW      wwwLLLwwW   WLLDD",
    "         LddddL         dddd       ddd  LddD",
};

// Each row is 28 cells wide, leaving 26 inside, the length of a form's title, and five inner rows
// for the five forms. Laid from column 26, the inside starts at column 27, which is also where
// WriteCentered starts a 26-character line: (80 - 26) / 2 = 27.
constexpr std::array<std::string_view, 7> kMenuFrameGlyphs = {
    "┌─────────»      «─────────┐",
    "│                          │",
    "│                          │",
    "∙                          ∙",
    "│                          │",
    "│                          │",
    "└─────────»      «─────────┘",
};
constexpr std::array<std::string_view, 7> kMenuFrameColours = {
    "WWLLGGggDDW      WDDggGGLLWW",
    "L                          L",
    "D                          D",
    "g                          g",
    "D                          D",
    "L                          L",
    "WWLLGGggDDW      WDDggGGLLWW",
};

// The logo takes rows 2-4 and, at 52 cells, columns 15-66; the frame takes rows 10-16 and columns
// 26-53. They don't overlap, so their order has no effect.
constexpr std::array<Layer, 2> kMenu = {{
    {2, 15, kLogoGlyphs, kLogoColours},
    {10, 26, kMenuFrameGlyphs, kMenuFrameColours},
}};

// ---------------------------------------------------------------------------------------------
// The forms: one frame and one set of labels and guides for all five; the lower-left block is
// each form's own. Rows 2 and 3 hold only the frame, leaving the title's row alone.

constexpr std::array<std::string_view, 25> kFormGlyphs = {
    "┌─────────────────────────────────────      ∙     ·",
    "│",
    "│",
    "│ Handle :...........................    Affiliations (Past and Present) :",
    "│ Real Name:.........................    ....................................",
    "│ Voice Phone #:        (...)...-....    ....................................",
    "│ Data Phone #:         (...)...-....                                          ·",
    "│                                        Personal References:",
    "│ BBS Name:..........................    ....................................  ∙",
    "│ BBS Phone #:          (...)...-....    ....................................",
    "│ BBS Affiliations:..................    ....................................  │",
    "│ ...................................                                          │",
    "│ ...................................    BBS References:                       │",
    "│                                        ................       (...)...-....  │",
    "│                                        ................       (...)...-....  │",
    "                                         ................       (...)...-....  │",
    "∙                                                                              │",
    "                                         Anything else you'd like to say ?     │",
    "·                                        ....................................  │",
    "                                         ....................................  │",
    "                                         ....................................  │",
    "                                         ....................................  │",
    "                                         ....................................  │",
    "                                         ....................................  │",
    "                             ·     ∙      ─────────────────────────────────────┘",
};
// A label's own colon is a glyph under "W"; only ":" in this layer marks a guide. In
// "(...)...-...." the marks are dark grey and the ten dots run green, dark grey, white across
// them, so the tenth is green again. A space or another letter ends the guide, and the next one
// starts over at green.
constexpr std::array<std::string_view, 25> kFormColours = {
    "WWWWWWWWWWWWWWWWWWLLLLLGGGGGgggggDDDDD      D     D",
    "W",
    "W",
    "W WWWWWWWW:::::::::::::::::::::::::::    WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
    "W WWWWWWWWWW:::::::::::::::::::::::::    ::::::::::::::::::::::::::::::::::::",
    "W WWWWWWWWWWWWWW        :::::::::::::    ::::::::::::::::::::::::::::::::::::",
    "W WWWWWWWWWWWWW         :::::::::::::                                          D",
    "L                                        WWWWWWWWWWWWWWWWWWWW",
    "L WWWWWWWWW::::::::::::::::::::::::::    ::::::::::::::::::::::::::::::::::::  D",
    "G WWWWWWWWWWWW          :::::::::::::    ::::::::::::::::::::::::::::::::::::",
    "G WWWWWWWWWWWWWWWWW::::::::::::::::::    ::::::::::::::::::::::::::::::::::::  D",
    "g :::::::::::::::::::::::::::::::::::                                          D",
    "g :::::::::::::::::::::::::::::::::::    WWWWWWWWWWWWWWW                       g",
    "D                                        ::::::::::::::::       :::::::::::::  g",
    "D                                        ::::::::::::::::       :::::::::::::  G",
    "                                         ::::::::::::::::       :::::::::::::  G",
    "D                                                                              L",
    "                                         WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW     L",
    "D                                        ::::::::::::::::::::::::::::::::::::  W",
    "                                         ::::::::::::::::::::::::::::::::::::  W",
    "                                         ::::::::::::::::::::::::::::::::::::  W",
    "                                         ::::::::::::::::::::::::::::::::::::  W",
    "                                         ::::::::::::::::::::::::::::::::::::  W",
    "                                         ::::::::::::::::::::::::::::::::::::  W",
    "                             D     D      DDDDDgggggGGGGGLLLLLWWWWWWWWWWWWWWWWWW",
};
// This layer fills rows 1-25 and reaches column 80. Moving it right stops the compile, but moving
// it down would drop its last rows silently, since rows past 25 are never asked for.
constexpr Layer kFormLayer{1, 1, kFormGlyphs, kFormColours};

// The lower-left blocks lie on rows 15-24 from column 3.
constexpr int kBlockRow = 15;
// Column 1 is the frame and column 2 a gap. The block's 35-cell guides then end at column 37,
// clear of the right-hand half, which starts at column 42.
constexpr int kBlockColumn = 3;

// The three artist forms: references in the kind's art, then the work done, three lines each.
constexpr std::array<std::string_view, 9> kArtistGuideGlyphs = {
    "",
    "...................................",
    "...................................",
    "...................................",
    "",
    "",
    "...................................",
    "...................................",
    "...................................",
};
// One ":" colours a whole 35-dot row, and each row starts its own cycle at green. The empty
// strings pair with the empty glyph rows, because RowOf wants as many colour rows as glyph rows.
constexpr std::array<std::string_view, 9> kArtistGuideColours = {
    "", ":", ":", ":", "", "", ":", ":", ":",
};
// A single "W" fits a label of any length, which lets the three kinds share these colours. Only
// entries 0 and 5 have a colour, so text put in another entry would stop the compile.
constexpr std::array<std::string_view, 6> kArtistLabelColours = {"W", "", "", "", "", "W"};
// The four empty entries hold the second label at row 15 + 5 = 20. The labels thus stand on rows
// 15 and 20, directly above the guides on rows 16-18 and 21-23.
constexpr std::array<std::string_view, 6> kAnsiLabels = {
    "ANSI Artist References:", "", "", "", "", "Artwork you've done:",
};
constexpr std::array<std::string_view, 6> kMusicalLabels = {
    "Musician References:", "", "", "", "", "Music you've written:",
};
constexpr std::array<std::string_view, 6> kVgaLabels = {
    "VGA Artist References:", "", "", "", "", "VGA stuff you've done:",
};
constexpr Layer kArtistGuides{kBlockRow, kBlockColumn, kArtistGuideGlyphs, kArtistGuideColours};

// Ten rows fill the block's rows 15-24; an eleventh would run over the frame's marks on row 25.
// RunForm places the cursor from form.fields, not from this art, so a guide that moves here has to
// move there too.
constexpr std::array<std::string_view, 10> kCourierGlyphs = {
    "Hard Drive Space:..................",
    "# of Modems:.......................",
    "Modem(s):..........................",
    "...................................",
    "# of Phone lines:..................",
    "Do you phreak?:....................",
    "System Stats:",
    "...................................",
    "...................................",
    "...................................",
};
// A row with a label and a guide needs every cell spelled out, here 17 "W" and 18 ":" for 35
// cells. The one-letter form only works where the whole row is label or guide.
constexpr std::array<std::string_view, 10> kCourierColours = {
    "WWWWWWWWWWWWWWWWW::::::::::::::::::",
    "WWWWWWWWWWWW:::::::::::::::::::::::",
    "WWWWWWWWW::::::::::::::::::::::::::",
    ":",
    "WWWWWWWWWWWWWWWWW::::::::::::::::::",
    "WWWWWWWWWWWWWWW::::::::::::::::::::",
    "W",
    ":",
    ":",
    ":",
};

constexpr std::array<std::string_view, 9> kSiteGlyphs = {
    "Hard Drive Space:..................",
    "BBS Software:......................",
    "# of Nodes:........................",
    "Modem(s):..........................",
    "...................................",
    "Networks:",
    "...................................",
    "...................................",
    "...................................",
};
constexpr std::array<std::string_view, 9> kSiteColours = {
    "WWWWWWWWWWWWWWWWW::::::::::::::::::",
    "WWWWWWWWWWWWW::::::::::::::::::::::",
    "WWWWWWWWWWW::::::::::::::::::::::::",
    "WWWWWWWWW::::::::::::::::::::::::::",
    ":",
    "W",
    ":",
    ":",
    ":",
};

// An artist form: the shared art, the block's guides and the kind's two labels.
constexpr std::array<Layer, 3> ArtistForm(std::span<const std::string_view> labels) {
  // A Layer keeps spans, not copies, so `labels` must refer to an array that lasts as long as the
  // program, as the namespace-level constants do. The guides are empty on the label rows, so
  // neither layer covers the other.
  return {{kFormLayer, kArtistGuides, {kBlockRow, kBlockColumn, labels, kArtistLabelColours}}};
}
constexpr auto kAnsiForm = ArtistForm(kAnsiLabels);
constexpr auto kMusicalForm = ArtistForm(kMusicalLabels);
constexpr auto kVgaForm = ArtistForm(kVgaLabels);
constexpr std::array<Layer, 2> kCourierForm = {{
    kFormLayer,
    {kBlockRow, kBlockColumn, kCourierGlyphs, kCourierColours},
}};
constexpr std::array<Layer, 2> kSiteForm = {{
    kFormLayer,
    {kBlockRow, kBlockColumn, kSiteGlyphs, kSiteColours},
}};

// clang-format on
// ---------------------------------------------------------------------------------------------
// The stored pictures, in ImageId order.

constexpr std::array<crunch::Picture, kImageCount> kPictures = {{
    kMenu,         // Menu
    kAnsiForm,     // AnsiForm
    kVgaForm,      // VgaForm
    kCourierForm,  // CourierForm
    kMusicalForm,  // MusicalForm
    kSiteForm,     // SiteForm
}};

// The picture is crunched twice: CrunchedSize only counts, and that count becomes the array length
// for the pass that writes. Both must name the same picture, or the length won't fit the bytes.
constexpr auto kMenuBytes = crunch::Crunch<crunch::CrunchedSize(kMenu)>(kMenu);
// Neighbouring guide dots differ in colour, so they never form a run and cost about two bytes
// each. Plain rows are cheap: row 2 is a new line, a switch to white and the frame character, and
// row 3 needs no colour switch.
constexpr auto kAnsiBytes = crunch::Crunch<crunch::CrunchedSize(kAnsiForm)>(kAnsiForm);
constexpr auto kVgaBytes = crunch::Crunch<crunch::CrunchedSize(kVgaForm)>(kVgaForm);
constexpr auto kCourierBytes = crunch::Crunch<crunch::CrunchedSize(kCourierForm)>(kCourierForm);
constexpr auto kMusicalBytes = crunch::Crunch<crunch::CrunchedSize(kMusicalForm)>(kMusicalForm);
constexpr auto kSiteBytes = crunch::Crunch<crunch::CrunchedSize(kSiteForm)>(kSiteForm);

// GetImage and GetArtCell index by ImageId, so this table and kPictures must keep the same order;
// a swapped pair still compiles and shows the wrong picture. The order is not that of the form
// numbers: the musical form is form 2 but comes after the courier here.
constexpr std::array<ScreenImage, kImageCount> kImages = {{
    crunch::Stored(kMenuBytes),     // Menu
    crunch::Stored(kAnsiBytes),     // AnsiForm
    crunch::Stored(kVgaBytes),      // VgaForm
    crunch::Stored(kCourierBytes),  // CourierForm
    crunch::Stored(kMusicalBytes),  // MusicalForm
    crunch::Stored(kSiteBytes),     // SiteForm
}};

}  // namespace

// The result is only a pointer and a length; the bytes are constants that live as long as the
// program. The id is not range-checked.
ScreenImage GetImage(ImageId id) { return kImages[static_cast<std::size_t>(id)]; }

// Reads the art itself, not the stored bytes, so the two can be compared. Blank cells come back
// with attribute 0, while DrawImage leaves whatever foreground is in force on a written space, so
// blanks have to be compared by background only.
ArtCell GetArtCell(ImageId id, int column, int row) {
  // This has to come before the index is formed: column 0 would wrap round to a huge index.
  if (column < 1 || column > console::kColumns || row < 1 || row > console::kRows) {
    return crunch::kBlank;
  }
  // The whole row is laid again on each call, since a later layer may cover an earlier one. For
  // the menu at row 10, column 26, the frame's first row is laid and cells[25] is its white
  // corner.
  const crunch::ArtRow cells = crunch::RowOf(kPictures[static_cast<std::size_t>(id)], row);
  return cells[static_cast<std::size_t>(column - 1)];
}

}  // namespace screen
