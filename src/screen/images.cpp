// The six built-in pictures: the menu and the five form screens. Each is drawn here as text, a
// layer of characters with a layer of colours under it, and crunched into the stored bytes while
// the program is compiled, so the art stays readable and the program carries only the bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "screen/screen.h"

namespace screen {

namespace {

// ---------------------------------------------------------------------------------------------
// How the art is written.

// The characters the art uses beyond printable ASCII, and their code page 437 codes.
struct Glyph {
  char32_t unicode;
  std::uint8_t code;
};
constexpr std::array<Glyph, 13> kGlyphs = {{
    {U'┌', 218},  // top-left corner
    {U'┐', 191},  // top-right corner
    {U'└', 192},  // bottom-left corner
    {U'┘', 217},  // bottom-right corner
    {U'─', 196},  // horizontal line
    {U'│', 179},  // vertical line
    {U'»', 175},  // the menu's marks, pointing at the middle
    {U'«', 174},
    {U'∙', 249},  // the larger dot
    {U'·', 250},  // the smaller dot
    {U'▄', 220},  // lower half block
    {U'▀', 223},  // upper half block
    {U'█', 219},  // full block
}};

// The letters of a colour layer and the attributes they stand for. A space under a space is
// blank: nothing of its own, black behind.
struct Colour {
  char letter;
  std::uint8_t attr;
};
constexpr std::array<Colour, 7> kColours = {{
    {'W', 0x0F},  // white
    {'L', 0x07},  // light grey
    {'D', 0x08},  // dark grey
    {'G', 0x0A},  // light green
    {'g', 0x02},  // green
    {'w', 0x7F},  // white on light grey
    {'d', 0x78},  // dark grey on light grey
}};

// Under a guide the colour layer holds this letter instead: the guide's dots take the colours of
// kDotCycle in turn from its first dot, and the brackets and hyphen of a phone guide are dark
// grey. Only dots count in the cycle, so a phone guide's dots run on across its marks.
constexpr char kGuide = ':';
constexpr std::array<std::uint8_t, 3> kDotCycle = {
    0x02,  // green
    0x08,  // dark grey
    0x0F,  // white
};
constexpr std::uint8_t kGuideMark = 0x08;  // dark grey

// A layer of art laid down from a row and column (1-based). Each colour row is as long as its
// character row, or one letter for the whole row. Blank cells let the layers below show.
struct Layer {
  int row;
  int column;
  std::span<const std::string_view> glyphs;
  std::span<const std::string_view> colours;
};
// A picture is its layers, the later ones over the earlier.
using Picture = std::span<const Layer>;

constexpr int kColumns = 80;
constexpr int kRows = 25;
using ArtRow = std::array<ArtCell, kColumns>;
constexpr ArtCell kBlank{' ', 0x00};

// A fault in the art stops the compiler here: the art is only ever read while compiling, to
// crunch it, or by the check that compares the stored bytes with it.
[[noreturn]] void BadArt(const char* /*what*/) { throw "bad art"; }

// The next character of UTF-8 text, moving `at` past it.
constexpr char32_t NextChar(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  int more = 0;
  char32_t ch = lead;
  if (lead >= 0xF0) {
    more = 3;
    ch = lead & 0x07u;
  } else if (lead >= 0xE0) {
    more = 2;
    ch = lead & 0x0Fu;
  } else if (lead >= 0xC0) {
    more = 1;
    ch = lead & 0x1Fu;
  } else if (lead >= 0x80) {
    BadArt("stray UTF-8 continuation byte");
  }
  for (; more > 0; --more) {
    if (at >= text.size()) BadArt("cut UTF-8 character");
    ch = (ch << 6) | (static_cast<unsigned char>(text[at++]) & 0x3Fu);
  }
  return ch;
}

constexpr std::uint8_t CodeOf(char32_t ch) {
  if (ch >= 0x20 && ch <= 0x7E) return static_cast<std::uint8_t>(ch);
  for (const Glyph& glyph : kGlyphs) {
    if (glyph.unicode == ch) return glyph.code;
  }
  BadArt("character without a code");
}

constexpr std::uint8_t AttrOf(char letter) {
  for (const Colour& colour : kColours) {
    if (colour.letter == letter) return colour.attr;
  }
  BadArt("unknown colour letter");
}

constexpr std::size_t Length(std::string_view text) {
  std::size_t cells = 0;
  for (std::size_t at = 0; at < text.size(); ++cells) NextChar(text, at);
  return cells;
}

// Lays one row of a layer over `cells`.
constexpr void LayRow(ArtRow& cells, std::string_view glyphs, std::string_view colours,
                      int column) {
  const std::size_t width = Length(glyphs);
  if (colours.size() != width && colours.size() != 1) BadArt("colour row of another length");
  std::size_t at = 0;
  int dots = -1;  // dots so far in the guide under way, or -1 outside a guide
  for (std::size_t k = 0; k < width; ++k) {
    const std::uint8_t ch = CodeOf(NextChar(glyphs, at));
    const char letter = colours.size() == 1 ? colours[0] : colours[k];
    const std::size_t index = static_cast<std::size_t>(column - 1) + k;
    if (index >= cells.size()) BadArt("art past column 80");
    if (letter == ' ') {
      if (ch != ' ') BadArt("character without a colour");
      dots = -1;
      continue;
    }
    std::uint8_t attr = 0;
    if (letter == kGuide && ch != ' ') {
      if (dots < 0) dots = 0;
      attr =
          ch == '.' ? kDotCycle[static_cast<std::size_t>(dots++) % kDotCycle.size()] : kGuideMark;
    } else {
      dots = -1;
      attr = letter == kGuide ? 0 : AttrOf(letter);
    }
    if (ch == ' ' && (attr & 0x70) == 0) continue;  // blank: the layer below shows
    cells[index] = ArtCell{ch, attr};
  }
}

// Row 1-25 of a picture, every layer laid.
constexpr ArtRow RowOf(Picture picture, int row) {
  ArtRow cells{};
  cells.fill(kBlank);
  for (const Layer& layer : picture) {
    if (layer.glyphs.size() != layer.colours.size()) BadArt("layers of another height");
    const int k = row - layer.row;
    if (k < 0 || k >= static_cast<int>(layer.glyphs.size())) continue;
    const auto at = static_cast<std::size_t>(k);
    LayRow(cells, layer.glyphs[at], layer.colours[at], layer.column);
  }
  return cells;
}

constexpr bool IsBlank(const ArtCell& cell) { return cell.ch == ' ' && (cell.attr & 0xF0) == 0; }

// ---------------------------------------------------------------------------------------------
// The crunched format, as the decoder reads it.

constexpr std::uint8_t kSetBackground = 16;  // 16 + colour 0-7
constexpr std::uint8_t kNewLine = 24;        // down to the start of the next row
constexpr std::uint8_t kSpaces = 25;         // 25, n: n + 1 spaces
constexpr std::uint8_t kRepeat = 26;         // 26, n, c: n + 1 copies of c
// A run of a character is worth its three bytes from this length on.
constexpr int kShortestRepeat = 4;

// Collects the bytes, or only counts them when it has nowhere to put them.
struct Sink {
  std::uint8_t* bytes;
  std::size_t size;
  constexpr void Put(int byte) {
    if (bytes != nullptr) bytes[size] = static_cast<std::uint8_t>(byte);
    ++size;
  }
};

// Blank cells are spaces on black in whatever foreground is in force, and a row ends at its last
// cell that is not blank: what lies beyond is not written at all.
constexpr void CrunchInto(Picture picture, Sink& sink) {
  std::uint8_t attr = 0;  // the decoder starts black on black
  int rowsDown = 0;       // rows the output has moved down from row 1
  for (int row = 1; row <= kRows; ++row) {
    const ArtRow cells = RowOf(picture, row);
    int end = static_cast<int>(cells.size());
    while (end > 0 && IsBlank(cells[static_cast<std::size_t>(end - 1)])) --end;
    if (end == 0) continue;
    for (; rowsDown < row - 1; ++rowsDown) sink.Put(kNewLine);
    for (int k = 0; k < end;) {
      const ArtCell cell = cells[static_cast<std::size_t>(k)];
      const bool blank = IsBlank(cell);
      int run = 1;
      while (k + run < end) {
        const ArtCell next = cells[static_cast<std::size_t>(k + run)];
        if (blank ? !IsBlank(next) : !(next.ch == cell.ch && next.attr == cell.attr)) break;
        ++run;
      }
      if (blank) {
        if ((attr & 0x70) != 0) {
          sink.Put(kSetBackground);
          attr &= 0x8F;
        }
        if (run == 1) {
          sink.Put(' ');
        } else {
          sink.Put(kSpaces);
          sink.Put(run - 1);
        }
      } else {
        if ((attr & 0x0F) != (cell.attr & 0x0F)) sink.Put(cell.attr & 0x0F);
        if ((attr & 0x70) != (cell.attr & 0x70)) {
          sink.Put(kSetBackground + ((cell.attr >> 4) & 0x07));
        }
        attr = cell.attr;
        if (run >= kShortestRepeat || cell.ch < 32) {
          sink.Put(kRepeat);
          sink.Put(run - 1);
          sink.Put(cell.ch);
        } else {
          for (int n = 0; n < run; ++n) sink.Put(cell.ch);
        }
      }
      k += run;
    }
  }
}

constexpr std::size_t CrunchedSize(Picture picture) {
  Sink sink{nullptr, 0};
  CrunchInto(picture, sink);
  return sink.size;
}

template <std::size_t N>
constexpr std::array<std::uint8_t, N> Crunch(Picture picture) {
  static_assert(N <= 0xFFFF, "a picture's length is 16 bits");
  std::array<std::uint8_t, N> bytes{};
  Sink sink{bytes.data(), 0};
  CrunchInto(picture, sink);
  return bytes;
}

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
constexpr std::array<std::string_view, 3> kLogoColours = {
    "       WWW    WWW    WWWW  WWWW    WWWWWWWWW",
    "DDLLW   www  www       WwwwwW      wwwLLLwwW   WLLDD",
    "         LddddL         dddd       ddd  LddD",
};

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
constexpr Layer kFormLayer{1, 1, kFormGlyphs, kFormColours};

// The lower-left blocks lie on rows 15-24 from column 3.
constexpr int kBlockRow = 15;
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
constexpr std::array<std::string_view, 9> kArtistGuideColours = {
    "", ":", ":", ":", "", "", ":", ":", ":",
};
constexpr std::array<std::string_view, 6> kArtistLabelColours = {"W", "", "", "", "", "W"};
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

constexpr std::array<Picture, kImageCount> kPictures = {{
    kMenu,         // Menu
    kAnsiForm,     // AnsiForm
    kVgaForm,      // VgaForm
    kCourierForm,  // CourierForm
    kMusicalForm,  // MusicalForm
    kSiteForm,     // SiteForm
}};

constexpr auto kMenuBytes = Crunch<CrunchedSize(kMenu)>(kMenu);
constexpr auto kAnsiBytes = Crunch<CrunchedSize(kAnsiForm)>(kAnsiForm);
constexpr auto kVgaBytes = Crunch<CrunchedSize(kVgaForm)>(kVgaForm);
constexpr auto kCourierBytes = Crunch<CrunchedSize(kCourierForm)>(kCourierForm);
constexpr auto kMusicalBytes = Crunch<CrunchedSize(kMusicalForm)>(kMusicalForm);
constexpr auto kSiteBytes = Crunch<CrunchedSize(kSiteForm)>(kSiteForm);

template <std::size_t N>
constexpr ScreenImage Stored(const std::array<std::uint8_t, N>& bytes) {
  return ScreenImage{bytes.data(), static_cast<std::uint16_t>(N)};
}

constexpr std::array<ScreenImage, kImageCount> kImages = {{
    Stored(kMenuBytes),     // Menu
    Stored(kAnsiBytes),     // AnsiForm
    Stored(kVgaBytes),      // VgaForm
    Stored(kCourierBytes),  // CourierForm
    Stored(kMusicalBytes),  // MusicalForm
    Stored(kSiteBytes),     // SiteForm
}};

}  // namespace

ScreenImage GetImage(ImageId id) { return kImages[static_cast<std::size_t>(id)]; }

ArtCell GetArtCell(ImageId id, int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return kBlank;
  return RowOf(kPictures[static_cast<std::size_t>(id)], row)[static_cast<std::size_t>(column - 1)];
}

}  // namespace screen
