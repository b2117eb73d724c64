// A storm of random keys through the real terminal, into a form's line input and into the menu:
// every kind of key a terminal sends, and sequences no key sends, some split across writes. The
// program must stay up, show nothing of a sequence as text, and still be usable afterwards.
//
// How a leak would show. The storm types printable characters only from kTypedChars (eleven
// lower-case letters and the space: no digit, capital or punctuation mark) and kStormCharacters
// (characters beyond ASCII that code page 437 has). Every byte a sequence carries after its ESC
// (marks, parameters, intermediates, finals, string bodies, mouse coordinates) is anything but one
// of kTypedChars's letters, and MakeItem checks that it is. So a character of a sequence that
// reached the screen as text is one the storm never typed (a stray space aside, which no test could
// see): the typed line is compared with what each key should do to it, and every cell the storm
// changed must hold a typed character or a space. In the menu the screen must not change at
// all but for the highlight, which follows the keys by the menu's rule of key pairs.
//
// The generator runs from a fixed seed, printed with any failure, so a failure can be
// replayed; a failing chunk is printed with its bytes escaped.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness.h"
#include "support/key_sequences.h"

namespace e2e {
namespace {

constexpr std::uint32_t kFormSeed = 20240611;
constexpr std::uint32_t kMenuSeed = 19940517;

// Printable characters the storm types. No sequence below carries one of these letters.
constexpr std::string_view kTypedChars = "efijkopsvwz ";

using key_sequences::KeySequence;

// The entries of a table that `Keep` lets through, in the table's order.
template <const auto& Table, bool (*Keep)(const KeySequence&)>
constexpr auto Select() {
  constexpr auto kCount = static_cast<std::size_t>(std::count_if(Table.begin(), Table.end(), Keep));
  std::array<KeySequence, kCount> out{};
  std::copy_if(Table.begin(), Table.end(), out.begin(), Keep);
  return out;
}

// The rule that makes a leak visible: nothing after the ESC is a character the storm types.
// (A space is exempt: a stray one could not be seen anyway.)
constexpr bool CarriesNoTypedChar(std::string_view bytes) {
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i] != ' ' && kTypedChars.find(bytes[i]) != std::string_view::npos) return false;
  }
  return true;
}
constexpr bool KeepsTypedCharsApart(const KeySequence& s) { return CarriesNoTypedChar(s.bytes); }

// Characters beyond ASCII, which the storm types besides kTypedChars.
constexpr bool IsBeyondAscii(const KeySequence& s) {
  return static_cast<unsigned char>(s.bytes[0]) >= 0x80;
}
constexpr auto kStormCharacters = Select<key_sequences::kCharacters, IsBeyondAscii>();

// Control keys but Ctrl-C and Ctrl-Z, which the terminal turns into signals, and Enter (the
// backslash control key is a key like the rest).
constexpr bool IsQuietControl(const KeySequence& s) {
  return std::string_view("\x03\x1a\r\n").find(s.bytes[0]) == std::string_view::npos;
}
constexpr auto kStormControlKeys = Select<key_sequences::kControlKeys, IsQuietControl>();

// Alt keys, with a code and without, that carry no typed character.
constexpr auto kStormAltKeys = Select<key_sequences::kAltKeys, KeepsTypedCharsApart>();
constexpr auto kStormAltWithoutCode =
    Select<key_sequences::kAltWithoutCode, KeepsTypedCharsApart>();

// ---------------------------------------------------------------------------------------------
// What a key does, as far as the line input and the menu can tell

// Scan codes the menu acts on; every other extended key is the same to it.
constexpr int kUpScan = 72;
constexpr int kDownScan = 80;
constexpr int kOtherScan = 1;  // stands for any scan code but Up's and Down's

constexpr int kEnterCode = 13;
constexpr int kEscCode = 27;

struct Key {
  enum Kind : std::uint8_t {
    kChar,      // a printable character: `shown` is what it shows, `code` a code it may have
    kControl,   // an ordinary key below 32: `code`
    kExtended,  // 0 and a scan code: `code`
  } kind;
  char32_t shown = 0;
  int code = 0;
};

// One storm entry: the bytes a terminal sends, and the keys they are (none for a sequence that
// is no key).
struct Item {
  std::string bytes;
  std::vector<Key> keys;
};

// Parts of control sequences no key sends.
constexpr std::string_view kMarks = "?<=>";
constexpr std::string_view kIntermediates = " !\"#%&'()*+,-./";
constexpr std::string_view kUnknownFinals = "@EGJKLTUVWXY`hlmnqtuxy{|}";
constexpr std::string_view kUnknownSs3Finals = "@EGJKLNTUVWXYZ`";
// String introducers after ESC: OSC, DCS, APC, PM, SOS.
constexpr std::string_view kStringStarts = "]P_^X";
static_assert(std::all_of(kStringStarts.begin(), kStringStarts.end(),
                          key_sequences::BeginsSequence));
constexpr std::string_view kBodyChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ;:/#!?.,+=-";
constexpr std::array<std::string_view, 6> kStringBodies = {
    "4;3;rgb:AAAA/5555/0000",  // a palette reply
    "11;rgb:0000/0000/0000",   // the background colour
    "10;rgba:AAAA/AAAA/AAAA/FFFF",
    "52;C;SEVMTE8=",       // the clipboard
    "1+r544E=787465726D",  // a capability reply
    "GI=31;OK",            // a graphics reply
};
// Mouse button bytes of the old report form.
constexpr std::string_view kMouseButtons = " !\"#@`a";

// ---------------------------------------------------------------------------------------------
// The storm's kinds of entry and how often each comes

enum class Kind : std::uint8_t {
  kTyped,
  kAccented,
  kUncodable,
  kArrow,
  kFunction,
  kEditing,
  kModified,
  kRxvt,
  kAlt,
  kControl,
  kReply,
  kUnknownCsi,
  kLongCsi,
  kUnknownSs3,
  kString,
  kMouse,
  kEnter,
  kLoneEsc,
  kCount,
};

struct KindWeight {
  Kind kind;
  int form;  // weight in the form's storm
  int menu;  // weight in the menu's storm
};
constexpr std::array<KindWeight, static_cast<std::size_t>(Kind::kCount)> kKinds = {{
    {Kind::kTyped, 40, 12},     // up to eight characters of kTypedChars
    {Kind::kAccented, 4, 3},    // a character of kStormCharacters
    {Kind::kUncodable, 3, 3},   // a character code page 437 lacks, or broken UTF-8
    {Kind::kArrow, 5, 14},      // an arrow: the menu's highlight moves
    {Kind::kFunction, 3, 3},    // a function key
    {Kind::kEditing, 3, 3},     // Home, End, Insert, Delete, PgUp, PgDn, Shift-Tab
    {Kind::kModified, 4, 5},    // a key with Shift, Alt or Ctrl, xterm's way
    {Kind::kRxvt, 2, 3},        // a key with Shift or Ctrl, rxvt's way
    {Kind::kAlt, 4, 4},         // ESC and a character
    {Kind::kControl, 6, 6},     // a control key
    {Kind::kReply, 2, 2},       // a terminal's reply
    {Kind::kUnknownCsi, 3, 3},  // a random control sequence that is no key
    {Kind::kLongCsi, 1, 1},     // one with many or long parameters
    {Kind::kUnknownSs3, 1, 1},  // an SS3 sequence that is no key
    {Kind::kString, 2, 2},      // an OSC, DCS, APC, PM or SOS string
    {Kind::kMouse, 2, 2},       // a mouse report or a focus event
    {Kind::kEnter, 0, 2},       // Enter: in the menu only where it is the second of a pair
    {Kind::kLoneEsc, 1, 0},     // Esc alone: in the form only, where it erases something
}};
static_assert([] {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].kind != static_cast<Kind>(i)) return false;
  }
  return true;
}());

// Entries per stormed field, and in the menu's storm.
constexpr int kFieldItems = 500;
constexpr int kMenuItems = 2000;
// A chunk is sent once it holds at least this many bytes (drawn afresh each time).
constexpr int kChunkLeast = 120;
constexpr int kChunkMost = 400;

int Pick(std::mt19937& rng, int least, int most) {
  return std::uniform_int_distribution<int>(least, most)(rng);
}

char PickChar(std::mt19937& rng, std::string_view chars) {
  return chars[static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(chars.size()) - 1))];
}

template <typename T, std::size_t N>
const T& PickOf(std::mt19937& rng, const std::array<T, N>& table) {
  return table[static_cast<std::size_t>(Pick(rng, 0, static_cast<int>(N) - 1))];
}

std::string CodePoint(char32_t ch) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(ch));
  return text;
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  for (const char s : bytes) {
    const auto c = static_cast<unsigned char>(s);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

Item Extended(std::string bytes, int scan) {
  return Item{std::move(bytes), {Key{Key::kExtended, 0, scan}}};
}

Item NoKey(std::string bytes) { return Item{std::move(bytes), {}}; }

// The character one well-formed UTF-8 sequence stands for.
char32_t DecodeUtf8(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t ch = lead & (0x3Fu >> extra);
  for (int i = 1; i <= extra; ++i) {
    ch = (ch << 6) | (static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]) & 0x3Fu);
  }
  return ch;
}

// An entry of the key table as the models see it: the codes it gives, and what a character
// shows.
Item FromTable(const KeySequence& entry) {
  const key_sequences::PcCodes& pc = entry.codes;
  if (pc.count == 2 && pc.codes[0] == 0) return Extended(std::string(entry.bytes), pc.codes[1]);
  Item item = NoKey(std::string(entry.bytes));
  for (std::size_t i = 0; i < pc.count; ++i) {
    const int code = pc.codes[i];
    if (code < 32) {
      item.keys.push_back(Key{Key::kControl, 0, code});
    } else {
      const char32_t shown = pc.count == 1 ? DecodeUtf8(entry.bytes) : char32_t(code);
      item.keys.push_back(Key{Key::kChar, shown, code});
    }
  }
  return item;
}

// Random parameters: up to `most` numbers, some empty, some sub-parameters.
std::string Parameters(std::mt19937& rng, int most) {
  std::string out;
  const int count = Pick(rng, 0, most);
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += Pick(rng, 0, 5) == 0 ? ':' : ';';
    if (Pick(rng, 0, 4) != 0) out += std::to_string(Pick(rng, 0, 99999));
  }
  return out;
}

std::string Repeat(std::mt19937& rng, std::string_view chars, int length) {
  std::string out;
  for (int i = 0; i < length; ++i) out += PickChar(rng, chars);
  return out;
}

// A key with Shift, Alt or Ctrl, as xterm reports it.
Item ModifiedKey(std::mt19937& rng) {
  const int modifier = Pick(rng, 2, 8);  // 1 + Shift 1, Alt 2, Ctrl 4
  if (Pick(rng, 0, 2) == 0) {
    const key_sequences::ModifiableNumber& key = PickOf(rng, key_sequences::kModifiableNumbers);
    return Extended("\x1b[" + std::to_string(key.number) + ";" + std::to_string(modifier) + "~",
                    modifier == 2 ? key.shiftScan : kOtherScan);
  }
  const key_sequences::ModifiableFinal& key = PickOf(rng, key_sequences::kModifiableFinals);
  const std::string lead = Pick(rng, 0, 3) == 0 ? "\x1bO" : "\x1b[1;";  // older xterms: SS3
  return Extended(lead + std::to_string(modifier) + key.final,
                  modifier == 2 ? key.shiftScan : kOtherScan);
}

// A CSI sequence no key sends.
Item UnknownCsi(std::mt19937& rng) {
  std::string bytes = "\x1b[";
  if (Pick(rng, 0, 2) == 0) bytes += PickChar(rng, kMarks);
  bytes += Parameters(rng, 5);
  if (Pick(rng, 0, 3) == 0) bytes += PickChar(rng, kIntermediates);
  return NoKey(bytes + PickChar(rng, kUnknownFinals));
}

// Past every bound the decoder keeps: too many parameters, too many digits, a number past
// 32 bits, a sequence longer than any key, on the finals of real keys too.
Item LongCsi(std::mt19937& rng) {
  const char final = PickChar(rng, "A~m");
  switch (Pick(rng, 0, 3)) {
    case 0: {
      std::string bytes = "\x1b[1";
      for (int i = 2, n = Pick(rng, 20, 60); i <= n; ++i) bytes += ";" + std::to_string(i);
      return NoKey(bytes + final);
    }
    case 1:
      return NoKey("\x1b[" + Repeat(rng, "123456789", Pick(rng, 257, 400)) + final);
    case 2:
      return NoKey("\x1b[1;" + std::string("98765432109876") + final);
    default:
      return NoKey("\x1b[" + std::string(static_cast<std::size_t>(Pick(rng, 257, 400)), ';') +
                   final);
  }
}

// An OSC, DCS, SOS, PM or APC string, short, long or past what is kept.
Item ControlString(std::mt19937& rng) {
  const char start = PickChar(rng, kStringStarts);
  std::string body;
  switch (Pick(rng, 0, 2)) {
    case 0:
      body = std::string(PickOf(rng, kStringBodies));
      break;
    case 1:
      body = Repeat(rng, kBodyChars, Pick(rng, 0, 40));
      break;
    default:
      body = Repeat(rng, kBodyChars, Pick(rng, 64, 300));
      break;  // past what is kept
  }
  const std::string end = start == ']' && Pick(rng, 0, 1) == 0 ? "\x07" : "\x1b\\";
  return NoKey(std::string("\x1b") + start + body + end);
}

// A mouse report in one of its forms, or a focus report.
Item MouseReport(std::mt19937& rng) {
  switch (Pick(rng, 0, 3)) {
    case 0: {  // the old form: three raw bytes, coordinates from 33 up
      std::string bytes = "\x1b[M";
      bytes += PickChar(rng, kMouseButtons);
      for (int i = 0; i < 2; ++i) {
        char coordinate = 0;
        do {
          coordinate = static_cast<char>(Pick(rng, 33, 126));
        } while (kTypedChars.find(coordinate) != std::string_view::npos);
        bytes += coordinate;
      }
      return NoKey(bytes);
    }
    case 1:  // SGR reports, press and release
      return NoKey("\x1b[<" + std::to_string(Pick(rng, 0, 66)) + ";" +
                   std::to_string(Pick(rng, 1, 80)) + ";" + std::to_string(Pick(rng, 1, 25)) +
                   PickChar(rng, "Mm"));
    case 2:  // urxvt's reports
      return NoKey("\x1b[" + std::to_string(Pick(rng, 32, 35)) + ";" +
                   std::to_string(Pick(rng, 1, 80)) + ";" + std::to_string(Pick(rng, 1, 25)) + "M");
    default:
      return NoKey(Pick(rng, 0, 1) == 0 ? "\x1b[I" : "\x1b[O");  // focus in and out
  }
}

Item MakeSequence(Kind kind, std::mt19937& rng) {
  switch (kind) {
    case Kind::kArrow:
      return FromTable(PickOf(rng, key_sequences::kArrows));
    case Kind::kFunction:
      return FromTable(PickOf(rng, key_sequences::kFunctionKeys));
    case Kind::kEditing:
      return FromTable(PickOf(rng, key_sequences::kEditingKeys));
    case Kind::kModified:
      return ModifiedKey(rng);
    case Kind::kRxvt:
      return FromTable(PickOf(rng, key_sequences::kRxvtKeys));
    case Kind::kAlt: {
      if (Pick(rng, 0, 3) == 0) return FromTable(PickOf(rng, kStormAltWithoutCode));
      return FromTable(PickOf(rng, kStormAltKeys));
    }
    case Kind::kReply:
      return FromTable(PickOf(rng, key_sequences::kReplies));
    case Kind::kUnknownCsi:
      return UnknownCsi(rng);
    case Kind::kLongCsi:
      return LongCsi(rng);
    case Kind::kUnknownSs3: {
      if (Pick(rng, 0, 2) == 0) return NoKey("\x1bO1;2;3" + std::string(1, PickChar(rng, "ABPQ")));
      return NoKey(std::string("\x1bO") + PickChar(rng, kUnknownSs3Finals));
    }
    case Kind::kString:
      return ControlString(rng);
    case Kind::kMouse:
      return MouseReport(rng);
    default:
      break;
  }
  ADD_FAILURE() << "not a sequence kind: " << static_cast<int>(kind);
  return NoKey("");
}

// One storm entry of the given kind (never kLoneEsc, which the storm sends by itself).
Item MakeItem(Kind kind, std::mt19937& rng) {
  switch (kind) {
    case Kind::kTyped: {  // typed in bursts of a few, so that lines grow long
      Item item;
      for (int i = Pick(rng, 1, 8); i > 0; --i) {
        const char ch = PickChar(rng, kTypedChars);
        item.bytes += ch;
        item.keys.push_back(Key{Key::kChar, static_cast<char32_t>(ch), ch});
      }
      return item;
    }
    case Kind::kAccented:
      return FromTable(PickOf(rng, kStormCharacters));
    case Kind::kUncodable:
      return FromTable(PickOf(rng, key_sequences::kUncodableChars));
    case Kind::kControl:
      return FromTable(PickOf(rng, kStormControlKeys));
    case Kind::kEnter:
      return Item{"\r", {Key{Key::kControl, 0, kEnterCode}}};
    default:
      break;
  }
  Item item = MakeSequence(kind, rng);
  if (!CarriesNoTypedChar(item.bytes)) {
    ADD_FAILURE() << "a sequence carries a typed character: " << Escaped(item.bytes);
  }
  return item;
}

// Sends one chunk, now and then in two writes with a pause between, so that the program reads
// a sequence in two parts; never where the pause would make a lone ESC or an Alt key.
void SendChunk(Terminal& t, std::mt19937& rng, std::string_view chunk) {
  if (chunk.size() > 2 && Pick(rng, 0, 1) == 0) {
    std::size_t cut = static_cast<std::size_t>(Pick(rng, 1, static_cast<int>(chunk.size()) - 1));
    while (cut > 1 && key_sequences::PauseChangesMeaning(chunk, cut)) --cut;
    if (!key_sequences::PauseChangesMeaning(chunk, cut)) {
      t.Send(chunk.substr(0, cut));
      t.Pause(milliseconds{Pick(rng, 2, 15)});
      chunk.remove_prefix(cut);
    }
  }
  t.Send(chunk);
}

// ---------------------------------------------------------------------------------------------
// The form: line input at a field

struct FieldAt {
  int column;
  int row;
};
// The first fields of the artist forms, where the storm types.
constexpr std::array<FieldAt, 4> kStormedFields = {{{11, 4}, {13, 5}, {26, 6}, {26, 7}}};
constexpr int kArtistAnswers = 32;
constexpr std::size_t kMaxLine = 126;

// What a line input should hold after each key, and how far on the screen it ever reached.
struct LineModel {
  std::u32string line;
  std::u32string previous;  // the line typed before, for Ctrl-D and Ctrl-F
  std::size_t reach = 0;

  void Apply(const Key& key) {
    if (key.kind == Key::kChar) {
      if (line.size() < kMaxLine) line += key.shown;
    } else if (key.kind == Key::kControl) {
      switch (key.code) {
        case 8:   // Backspace
        case 19:  // Ctrl-S
          if (!line.empty()) line.pop_back();
          break;
        case 1:  // Ctrl-A
        case kEscCode:
          line.clear();
          break;
        case 4:  // Ctrl-D: one character of the line before
          if (line.size() < previous.size()) line += previous[line.size()];
          break;
        case 6:  // Ctrl-F: all the rest of it
          if (line.size() < previous.size()) line += previous.substr(line.size());
          break;
        default:
          break;  // other control keys do nothing
      }
    }
    reach = std::max(reach, line.size());
  }
  void Enter() {
    previous = line;
    line.clear();
    reach = 0;
  }
};

// The field's cells show the line, then spaces where it once reached (echo wraps at column 80).
testing::AssertionResult FieldShows(const Terminal& t, FieldAt field, const LineModel& model) {
  const int start = (field.row - 1) * 80 + field.column - 1;
  for (std::size_t i = 0; i < model.reach; ++i) {
    const int at = start + static_cast<int>(i);
    const char32_t expected = i < model.line.size() ? model.line[i] : U' ';
    const Cell cell = t.CellAt(at % 80 + 1, at / 80 + 1);
    if (cell.ch != expected) {
      return testing::AssertionFailure()
             << "character " << i + 1 << " of the line, column " << at % 80 + 1 << ", row "
             << at / 80 + 1 << ", shows " << CodePoint(cell.ch) << ", not " << CodePoint(expected)
             << "\n"
             << t.Capture().Dump();
    }
  }
  return testing::AssertionSuccess();
}

bool IsTypable(char32_t ch) {
  if (ch < 0x80) return kTypedChars.find(static_cast<char>(ch)) != std::string_view::npos;
  return std::any_of(kStormCharacters.begin(), kStormCharacters.end(),
                     [ch](const KeySequence& typed) { return DecodeUtf8(typed.bytes) == ch; });
}

// Every cell that differs from `before` holds a character the storm typed, or a space.
testing::AssertionResult NothingStray(const Terminal& t, const Screen& before) {
  const Screen now = t.Capture();
  for (int row = 1; row <= now.rows; ++row) {
    for (int column = 1; column <= now.columns; ++column) {
      const char32_t ch = now.At(column, row).ch;
      if (ch != before.At(column, row).ch && ch != U' ' && !IsTypable(ch)) {
        return testing::AssertionFailure()
               << "column " << column << ", row " << row << " shows \""
               << now.At(column, row).Text() << "\", which the storm never typed\n"
               << now.Dump();
      }
    }
  }
  return testing::AssertionSuccess();
}

// Storms one field: kFieldItems entries, then Enter, which must move the cursor to `next`.
testing::AssertionResult StormField(Terminal& t, std::mt19937& rng, FieldAt field, FieldAt next,
                                    LineModel& model) {
  std::discrete_distribution<int> kinds(
      kKinds.size(), 0, static_cast<double>(kKinds.size()),
      [](double at) { return kKinds[static_cast<std::size_t>(at)].form; });
  // Waits until the field shows what the keys sent so far should have made of it.
  auto settle = [&](std::string_view sent) -> testing::AssertionResult {
    if (t.WaitFor([&] { return bool(FieldShows(t, field, model)); })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << (t.Running() ? "" : "the program ended; ") << "after \"" << Escaped(sent)
           << "\": " << FieldShows(t, field, model).message();
  };
  std::string chunk;
  std::size_t target = static_cast<std::size_t>(Pick(rng, kChunkLeast, kChunkMost));
  auto flush = [&]() -> testing::AssertionResult {
    SendChunk(t, rng, chunk);
    testing::AssertionResult shown = settle(chunk);
    chunk.clear();
    target = static_cast<std::size_t>(Pick(rng, kChunkLeast, kChunkMost));
    return shown;
  };
  for (int n = 0; n < kFieldItems; ++n) {
    const auto kind = static_cast<Kind>(kinds(rng));
    if (kind == Kind::kLoneEsc) {
      // Esc stands alone only with a pause after it, and the test sees it only where it
      // erases something: so the line so far is shown first, then Esc goes by itself.
      if (auto shown = flush(); !shown) return shown;
      if (model.line.empty()) continue;
      t.Send(kEsc);
      model.Apply(Key{Key::kControl, 0, kEscCode});
      if (auto erased = settle(kEsc); !erased) return erased;
      continue;
    }
    const Item item = MakeItem(kind, rng);
    chunk += item.bytes;
    for (const Key& key : item.keys) model.Apply(key);
    if (chunk.size() >= target) {
      if (auto shown = flush(); !shown) return shown;
    }
  }
  if (auto shown = flush(); !shown) return shown;
  t.Send(kEnter);
  if (auto moved = t.WaitForCursor(next.column, next.row); !moved) return moved;
  return FieldShows(t, field, model);  // after Enter, every key surely read
}

TEST(KeyStorm, FormLineInputStaysTidyAndTheFormStillEnds) {
  SCOPED_TRACE(testing::Message() << "storm seed " << kFormSeed);
  std::mt19937 rng(kFormSeed);
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  t.Send(kEnter);  // entry 1: the ANSI artist form
  ASSERT_TRUE(t.WaitForCursor(kStormedFields[0].column, kStormedFields[0].row));
  const Screen form = t.Capture();

  LineModel model;
  std::size_t longest = 0;
  for (std::size_t k = 0; k + 1 < kStormedFields.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "field " << k + 1);
    ASSERT_TRUE(StormField(t, rng, kStormedFields[k], kStormedFields[k + 1], model));
    longest = std::max(longest, model.reach);
    model.Enter();
  }
  EXPECT_EQ(longest, kMaxLine) << "the storm ran a line up to its limit";
  EXPECT_TRUE(NothingStray(t, form));

  // The rest answered empty, and "n" to the question: back to the menu, nothing saved.
  t.Send(std::string(kArtistAnswers - (kStormedFields.size() - 1), '\r'));
  ASSERT_TRUE(t.WaitForText(26, 13, "Would you like to save this?"));
  t.Send("n");
  ASSERT_TRUE(t.ReachMenu());
  for (const auto& entry : std::filesystem::directory_iterator(t.Dir())) {
    EXPECT_NE(entry.path().extension(), ".APP") << entry.path();
  }
  t.Send(kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
  t.ExpectRestored();
}

// ---------------------------------------------------------------------------------------------
// The menu: keys in pairs

// The menu's highlight as the keys should move it: the first key of a pair is looked at for
// Enter and Esc only, the second for a plain Up or Down scan code only.
struct MenuModel {
  int selection = 1;
  bool second = false;    // the next code is the second key of a pair
  bool scanNext = false;  // the second key was 0: the next code is its scan code, ignored

  // False when the code would be the first key of a pair and choose or quit.
  bool Feed(int code) {
    if (scanNext) {
      scanNext = second = false;
    } else if (!second) {
      if (code == kEnterCode || code == kEscCode) return false;
      second = true;
    } else if (code == 0) {
      scanNext = true;
    } else {
      second = false;
      if (code == kUpScan) selection = selection == 1 ? 5 : selection - 1;
      if (code == kDownScan) selection = selection == 5 ? 1 : selection + 1;
    }
    return true;
  }
  bool Apply(const Key& key) {
    if (key.kind == Key::kExtended) return Feed(0) && Feed(key.code);
    return Feed(key.code);
  }
};

TEST(KeyStorm, MenuTakesEveryKeyAndStillQuitsOnEsc) {
  SCOPED_TRACE(testing::Message() << "storm seed " << kMenuSeed);
  std::mt19937 rng(kMenuSeed);
  Terminal t;
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.ReachMenu());
  const Screen menu = t.Capture();

  std::discrete_distribution<int> kinds(
      kKinds.size(), 0, static_cast<double>(kKinds.size()),
      [](double at) { return kKinds[static_cast<std::size_t>(at)].menu; });
  MenuModel model;
  std::string chunk;
  std::size_t target = static_cast<std::size_t>(Pick(rng, kChunkLeast, kChunkMost));
  int moves = 0;
  for (int n = 0; n < kMenuItems || !chunk.empty(); ++n) {
    if (n < kMenuItems) {
      const Item item = MakeItem(static_cast<Kind>(kinds(rng)), rng);
      MenuModel after = model;
      bool keeps = true;
      for (const Key& key : item.keys) keeps = keeps && after.Apply(key);
      if (!keeps) continue;  // Enter as the first key of a pair would choose a form
      if (after.selection != model.selection) ++moves;
      model = after;
      chunk += item.bytes;
      if (chunk.size() < target && n + 1 < kMenuItems) continue;
    }
    SendChunk(t, rng, chunk);
    ASSERT_TRUE(t.WaitFor([&] { return t.MenuHighlight() == model.selection; }))
        << "entry " << model.selection << " highlighted, not " << t.MenuHighlight() << ", after \""
        << Escaped(chunk) << "\"";
    chunk.clear();
    target = static_cast<std::size_t>(Pick(rng, kChunkLeast, kChunkMost));
  }
  EXPECT_GT(moves, 10);

  // Quiet, every key read: the screen as before but for the highlight.
  t.Pause(milliseconds{300});
  ASSERT_TRUE(t.Running());
  EXPECT_TRUE(OnlyHighlighted(t, model.selection));
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(t.RowText(row), menu.RowText(row)) << "row " << row;
  }

  if (model.second) t.Send("e");  // end the pair, so that Esc comes first
  t.Send(kEsc);
  EXPECT_EQ(t.WaitExit(), 0);
  t.ExpectRestored();
}

}  // namespace
}  // namespace e2e
