// Byte sequences terminals send and the PC key codes the decoder must make of them: one table,
// grouped by kind of key, for the decoder's tests, the end-to-end key storm and the fuzz seeds.
// Each entry's name says what it is, and names it in failure messages and in the seeds.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace key_sequences {

// What a key gives the program: nothing, one or two ordinary codes, or 0 and a scan code.
struct PcCodes {
  std::array<std::uint8_t, 2> codes{};
  std::uint8_t count = 0;
};
constexpr PcCodes kNoKey{};
constexpr PcCodes Code(std::uint8_t code) { return {{code, 0}, 1}; }
constexpr PcCodes Codes(std::uint8_t first, std::uint8_t second) { return {{first, second}, 2}; }
constexpr PcCodes Scan(std::uint8_t scan) { return {{0, scan}, 2}; }

struct KeySequence {
  std::string_view name;
  std::string_view bytes;
  PcCodes codes;
};

// The bytes after ESC that may begin a sequence: CSI, SS3, OSC, DCS, SOS, PM and APC. A terminal
// sends a sequence in one piece, so ESC and one of these with a pause after it were typed.
constexpr std::string_view kSequenceIntroducers = "[O]PX^_";
constexpr bool BeginsSequence(char byte) {
  return kSequenceIntroducers.find(byte) != std::string_view::npos;
}
// Whether a pause after bytes[0, cut) changes what they mean: after an ESC, or after an ESC and
// a byte that may begin a sequence, a pause makes them keys of their own.
constexpr bool PauseChangesMeaning(std::string_view bytes, std::size_t cut) {
  if (bytes[cut - 1] == '\x1b') return true;
  return cut >= 2 && bytes[cut - 2] == '\x1b' && BeginsSequence(bytes[cut - 1]);
}

// clang-format off

// Arrows in normal and in application cursor mode.
constexpr std::array<KeySequence, 8> kArrows = {{
    {"up", "\x1b[A", Scan(72)},
    {"down", "\x1b[B", Scan(80)},
    {"right", "\x1b[C", Scan(77)},
    {"left", "\x1b[D", Scan(75)},
    {"up ss3", "\x1bOA", Scan(72)},
    {"down ss3", "\x1bOB", Scan(80)},
    {"right ss3", "\x1bOC", Scan(77)},
    {"left ss3", "\x1bOD", Scan(75)},
}};

// F1-F12 in xterm's, VT220's and the Linux console's forms.
constexpr std::array<KeySequence, 21> kFunctionKeys = {{
    {"f1 ss3", "\x1bOP", Scan(59)},
    {"f2 ss3", "\x1bOQ", Scan(60)},
    {"f3 ss3", "\x1bOR", Scan(61)},
    {"f4 ss3", "\x1bOS", Scan(62)},
    {"f1 11~", "\x1b[11~", Scan(59)},
    {"f2 12~", "\x1b[12~", Scan(60)},
    {"f3 13~", "\x1b[13~", Scan(61)},
    {"f4 14~", "\x1b[14~", Scan(62)},
    {"f1 linux", "\x1b[[A", Scan(59)},
    {"f2 linux", "\x1b[[B", Scan(60)},
    {"f3 linux", "\x1b[[C", Scan(61)},
    {"f4 linux", "\x1b[[D", Scan(62)},
    {"f5 linux", "\x1b[[E", Scan(63)},
    {"f5", "\x1b[15~", Scan(63)},
    {"f6", "\x1b[17~", Scan(64)},
    {"f7", "\x1b[18~", Scan(65)},
    {"f8", "\x1b[19~", Scan(66)},
    {"f9", "\x1b[20~", Scan(67)},
    {"f10", "\x1b[21~", Scan(68)},
    {"f11", "\x1b[23~", Scan(133)},
    {"f12", "\x1b[24~", Scan(134)},
}};

// Home and End in their several forms; the other editing keys.
constexpr std::array<KeySequence, 13> kEditingKeys = {{
    {"home", "\x1b[H", Scan(71)},
    {"home ss3", "\x1bOH", Scan(71)},
    {"home 1~", "\x1b[1~", Scan(71)},
    {"home 7~", "\x1b[7~", Scan(71)},
    {"end", "\x1b[F", Scan(79)},
    {"end ss3", "\x1bOF", Scan(79)},
    {"end 4~", "\x1b[4~", Scan(79)},
    {"end 8~", "\x1b[8~", Scan(79)},
    {"insert", "\x1b[2~", Scan(82)},
    {"delete", "\x1b[3~", Scan(83)},
    {"page up", "\x1b[5~", Scan(73)},
    {"page down", "\x1b[6~", Scan(81)},
    {"shift tab", "\x1b[Z", Scan(15)},
}};

// Modifiers as xterm sends them, in a parameter: Alt over Ctrl over Shift.
constexpr std::array<KeySequence, 36> kModifiedKeys = {{
    {"shift f1", "\x1b[1;2P", Scan(84)},
    {"ctrl f1", "\x1b[1;5P", Scan(94)},
    {"alt f1", "\x1b[1;3P", Scan(104)},
    {"shift f1 old", "\x1bO2P", Scan(84)},
    {"shift f5", "\x1b[15;2~", Scan(88)},
    {"alt f10", "\x1b[21;3~", Scan(113)},
    {"shift f11", "\x1b[23;2~", Scan(135)},
    {"ctrl f12", "\x1b[24;5~", Scan(138)},
    {"alt f11", "\x1b[23;3~", Scan(139)},
    {"ctrl left", "\x1b[1;5D", Scan(115)},
    {"ctrl right", "\x1b[1;5C", Scan(116)},
    {"ctrl end", "\x1b[1;5F", Scan(117)},
    {"ctrl page down", "\x1b[6;5~", Scan(118)},
    {"ctrl home", "\x1b[1;5H", Scan(119)},
    {"ctrl page up", "\x1b[5;5~", Scan(132)},
    {"ctrl up", "\x1b[1;5A", Scan(141)},
    {"ctrl down", "\x1b[1;5B", Scan(145)},
    {"ctrl insert", "\x1b[2;5~", Scan(146)},
    {"ctrl delete", "\x1b[3;5~", Scan(147)},
    {"alt home", "\x1b[1;3H", Scan(151)},
    {"alt up", "\x1b[1;3A", Scan(152)},
    {"alt page up", "\x1b[5;3~", Scan(153)},
    {"alt left", "\x1b[1;3D", Scan(155)},
    {"alt right", "\x1b[1;3C", Scan(157)},
    {"alt end", "\x1b[1;3F", Scan(159)},
    {"alt down", "\x1b[1;3B", Scan(160)},
    {"alt page down", "\x1b[6;3~", Scan(161)},
    {"alt insert", "\x1b[2;3~", Scan(162)},
    {"alt delete", "\x1b[3;3~", Scan(163)},
    {"shift up is up", "\x1b[1;2A", Scan(72)},
    {"shift right is right", "\x1b[1;2C", Scan(77)},
    {"shift delete is delete", "\x1b[3;2~", Scan(83)},
    {"alt ctrl up is alt", "\x1b[1;7A", Scan(152)},
    {"ctrl shift f1 is ctrl", "\x1b[1;6P", Scan(94)},
    {"meta is ignored", "\x1b[1;9A", Scan(72)},
    {"modifier out of range", "\x1b[1;17A", kNoKey},
}};

// The keys that take xterm's modifier parameter, as ESC [ 1 ; m final or ESC O m final, and the
// code each gives with Shift alone: the arrows and Home and End stay themselves, as on the PC.
struct ModifiableFinal {
  char final;
  std::uint8_t shiftScan;
};
constexpr std::array<ModifiableFinal, 10> kModifiableFinals = {{
    {'A', 72},  // Up
    {'B', 80},  // Down
    {'C', 77},  // Right
    {'D', 75},  // Left
    {'H', 71},  // Home
    {'F', 79},  // End
    {'P', 84},  // F1
    {'Q', 85},  // F2
    {'R', 86},  // F3
    {'S', 87},  // F4
}};
// ... and those sent as ESC [ n ; m ~.
struct ModifiableNumber {
  int number;
  std::uint8_t shiftScan;
};
constexpr std::array<ModifiableNumber, 12> kModifiableNumbers = {{
    {2, 82},    // Insert
    {3, 83},    // Delete
    {5, 73},    // Page Up
    {6, 81},    // Page Down
    {15, 88},   // F5
    {17, 89},   // F6
    {18, 90},   // F7
    {19, 91},   // F8
    {20, 92},   // F9
    {21, 93},   // F10
    {23, 135},  // F11
    {24, 136},  // F12
}};

// rxvt's modified keys: Shift-arrows end in a lower-case letter, Ctrl-arrows come as SS3, the
// others end in '^' (Ctrl) or '$' (Shift).
constexpr std::array<KeySequence, 16> kRxvtKeys = {{
    {"rxvt shift up", "\x1b[a", Scan(72)},
    {"rxvt shift down", "\x1b[b", Scan(80)},
    {"rxvt shift right", "\x1b[c", Scan(77)},
    {"rxvt shift left", "\x1b[d", Scan(75)},
    {"rxvt ctrl up", "\x1bOa", Scan(141)},
    {"rxvt ctrl down", "\x1bOb", Scan(145)},
    {"rxvt ctrl right", "\x1bOc", Scan(116)},
    {"rxvt ctrl left", "\x1bOd", Scan(115)},
    {"rxvt ctrl insert", "\x1b[2^", Scan(146)},
    {"rxvt ctrl page up", "\x1b[5^", Scan(132)},
    {"rxvt ctrl home", "\x1b[7^", Scan(119)},
    {"rxvt ctrl f1", "\x1b[11^", Scan(94)},
    {"rxvt shift delete", "\x1b[3$", Scan(83)},
    {"rxvt shift end", "\x1b[8$", Scan(79)},
    {"rxvt shift f11", "\x1b[23$", Scan(135)},
    {"rxvt shift insert", "\x1b[2$", Scan(82)},
}};

// The keypad in application mode.
constexpr std::array<KeySequence, 3> kKeypadKeys = {{
    {"keypad enter", "\x1bOM", Code(13)},
    {"keypad 7", "\x1bOw", Code('7')},
    {"keypad plus", "\x1bOk", Code('+')},
}};

// ESC and a key: Alt and that key. (ESC and a byte that may begin a sequence are not here.)
constexpr std::array<KeySequence, 64> kAltKeys = {{
    {"alt shift a", "\x1b" "A", Scan(30)},
    {"alt shift b", "\x1b" "B", Scan(48)},
    {"alt shift c", "\x1b" "C", Scan(46)},
    {"alt shift d", "\x1b" "D", Scan(32)},
    {"alt shift e", "\x1b" "E", Scan(18)},
    {"alt shift f", "\x1b" "F", Scan(33)},
    {"alt shift g", "\x1bG", Scan(34)},
    {"alt shift h", "\x1bH", Scan(35)},
    {"alt shift i", "\x1bI", Scan(23)},
    {"alt shift j", "\x1bJ", Scan(36)},
    {"alt shift k", "\x1bK", Scan(37)},
    {"alt shift l", "\x1bL", Scan(38)},
    {"alt shift m", "\x1bM", Scan(50)},
    {"alt shift n", "\x1bN", Scan(49)},
    {"alt shift q", "\x1bQ", Scan(16)},
    {"alt shift r", "\x1bR", Scan(19)},
    {"alt shift s", "\x1bS", Scan(31)},
    {"alt shift t", "\x1bT", Scan(20)},
    {"alt shift u", "\x1bU", Scan(22)},
    {"alt shift v", "\x1bV", Scan(47)},
    {"alt shift w", "\x1bW", Scan(17)},
    {"alt shift y", "\x1bY", Scan(21)},
    {"alt shift z", "\x1bZ", Scan(44)},
    {"alt a", "\x1b" "a", Scan(30)},
    {"alt b", "\x1b" "b", Scan(48)},
    {"alt c", "\x1b" "c", Scan(46)},
    {"alt d", "\x1b" "d", Scan(32)},
    {"alt e", "\x1b" "e", Scan(18)},
    {"alt f", "\x1b" "f", Scan(33)},
    {"alt g", "\x1bg", Scan(34)},
    {"alt h", "\x1bh", Scan(35)},
    {"alt i", "\x1bi", Scan(23)},
    {"alt j", "\x1bj", Scan(36)},
    {"alt k", "\x1bk", Scan(37)},
    {"alt l", "\x1bl", Scan(38)},
    {"alt m", "\x1bm", Scan(50)},
    {"alt n", "\x1bn", Scan(49)},
    {"alt o", "\x1bo", Scan(24)},
    {"alt p", "\x1bp", Scan(25)},
    {"alt q", "\x1bq", Scan(16)},
    {"alt r", "\x1br", Scan(19)},
    {"alt s", "\x1bs", Scan(31)},
    {"alt t", "\x1bt", Scan(20)},
    {"alt u", "\x1bu", Scan(22)},
    {"alt v", "\x1bv", Scan(47)},
    {"alt w", "\x1bw", Scan(17)},
    {"alt x", "\x1bx", Scan(45)},
    {"alt y", "\x1by", Scan(21)},
    {"alt z", "\x1bz", Scan(44)},
    {"alt 0", "\x1b" "0", Scan(129)},
    {"alt 1", "\x1b" "1", Scan(120)},
    {"alt 2", "\x1b" "2", Scan(121)},
    {"alt 3", "\x1b" "3", Scan(122)},
    {"alt 4", "\x1b" "4", Scan(123)},
    {"alt 5", "\x1b" "5", Scan(124)},
    {"alt 6", "\x1b" "6", Scan(125)},
    {"alt 7", "\x1b" "7", Scan(126)},
    {"alt 8", "\x1b" "8", Scan(127)},
    {"alt 9", "\x1b" "9", Scan(128)},
    {"alt minus", "\x1b-", Scan(130)},
    {"alt equals", "\x1b=", Scan(131)},
    {"alt backspace", "\x1b\x7f", Scan(14)},
    {"alt ctrl h", "\x1b\x08", Scan(14)},
    {"alt enter", "\x1b\r", Scan(28)},
}};
// ... and Alt with a key the PC has no Alt code for.
constexpr std::array<KeySequence, 27> kAltWithoutCode = {{
    {"alt !", "\x1b!", kNoKey},
    {"alt \"", "\x1b\"", kNoKey},
    {"alt #", "\x1b#", kNoKey},
    {"alt $", "\x1b$", kNoKey},
    {"alt %", "\x1b%", kNoKey},
    {"alt &", "\x1b&", kNoKey},
    {"alt '", "\x1b'", kNoKey},
    {"alt (", "\x1b(", kNoKey},
    {"alt )", "\x1b)", kNoKey},
    {"alt *", "\x1b*", kNoKey},
    {"alt +", "\x1b+", kNoKey},
    {"alt ,", "\x1b,", kNoKey},
    {"alt .", "\x1b.", kNoKey},
    {"alt /", "\x1b/", kNoKey},
    {"alt :", "\x1b:", kNoKey},
    {"alt ;", "\x1b;", kNoKey},
    {"alt <", "\x1b<", kNoKey},
    {"alt >", "\x1b>", kNoKey},
    {"alt ?", "\x1b?", kNoKey},
    {"alt @", "\x1b@", kNoKey},
    {"alt \\", "\x1b\\", kNoKey},
    {"alt `", "\x1b`", kNoKey},
    {"alt {", "\x1b{", kNoKey},
    {"alt |", "\x1b|", kNoKey},
    {"alt }", "\x1b}", kNoKey},
    {"alt ~", "\x1b~", kNoKey},
    {"alt with a character", "\x1b\xc3\xa9", kNoKey},
}};

// Control keys, Backspace as DEL, and Enter as CR or LF. ESC is not here: it begins the rest.
constexpr std::array<KeySequence, 32> kControlKeys = {{
    {"ctrl space", std::string_view("\0", 1), Scan(3)},
    {"ctrl a", "\x01", Code(1)},
    {"ctrl b", "\x02", Code(2)},
    {"ctrl c", "\x03", Code(3)},
    {"ctrl d", "\x04", Code(4)},
    {"ctrl e", "\x05", Code(5)},
    {"ctrl f", "\x06", Code(6)},
    {"ctrl g", "\x07", Code(7)},
    {"backspace byte", "\x08", Code(8)},
    {"tab", "\t", Code(9)},
    {"line feed", "\n", Code(13)},
    {"ctrl k", "\x0b", Code(11)},
    {"ctrl l", "\x0c", Code(12)},
    {"return", "\r", Code(13)},
    {"ctrl n", "\x0e", Code(14)},
    {"ctrl o", "\x0f", Code(15)},
    {"ctrl p", "\x10", Code(16)},
    {"ctrl q", "\x11", Code(17)},
    {"ctrl r", "\x12", Code(18)},
    {"ctrl s", "\x13", Code(19)},
    {"ctrl t", "\x14", Code(20)},
    {"ctrl u", "\x15", Code(21)},
    {"ctrl v", "\x16", Code(22)},
    {"ctrl w", "\x17", Code(23)},
    {"ctrl x", "\x18", Code(24)},
    {"ctrl y", "\x19", Code(25)},
    {"ctrl z", "\x1a", Code(26)},
    {"ctrl backslash", "\x1c", Code(28)},
    {"ctrl close bracket", "\x1d", Code(29)},
    {"ctrl caret", "\x1e", Code(30)},
    {"ctrl underscore", "\x1f", Code(31)},
    {"delete byte", "\x7f", Code(8)},
}};

// Characters: ASCII as itself, the rest UTF-8 through code page 437.
constexpr std::array<KeySequence, 19> kCharacters = {{
    {"printable", "A~", Codes('A', '~')},
    {"e acute", "\xc3\xa9", Code(130)},
    {"u diaeresis", "\xc3\xbc", Code(129)},
    {"n tilde", "\xc3\xb1", Code(164)},
    {"a diaeresis", "\xc3\xa4", Code(132)},
    {"o diaeresis", "\xc3\xb6", Code(148)},
    {"a ring", "\xc3\xa5", Code(134)},
    {"c cedilla", "\xc3\xa7", Code(135)},
    {"ae", "\xc3\xa6", Code(145)},
    {"AE", "\xc3\x86", Code(146)},
    {"sharp s", "\xc3\x9f", Code(225)},
    {"pound sign", "\xc2\xa3", Code(156)},
    {"y diaeresis", "\xc3\xbf", Code(152)},
    {"E acute", "\xc3\x89", Code(144)},
    {"N tilde", "\xc3\x91", Code(165)},
    {"U diaeresis", "\xc3\x9c", Code(154)},
    {"box corner", "\xe2\x95\x94", Code(0xC9)},
    {"box line", "\xe2\x94\x80", Code(0xC4)},
    {"no-break space", "\xc2\xa0", Code(255)},
}};

// Characters code page 437 lacks, and UTF-8 that is no character at all: all dropped.
constexpr std::array<KeySequence, 18> kUncodableChars = {{
    {"euro has no code", "\xe2\x82\xac", kNoKey},
    {"four bytes", "\xf0\x9f\x98\x80", kNoKey},
    {"o double acute", "\xc5\x91", kNoKey},
    {"em dash", "\xe2\x80\x94", kNoKey},
    {"l stroke", "\xc5\x82", kNoKey},
    {"overlong A in two", "\xc1\x81", kNoKey},
    {"overlong A in three", "\xe0\x81\x81", kNoKey},
    {"surrogate", "\xed\xa0\x80", kNoKey},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", kNoKey},
    {"five-byte form", "\xf8\x88\x80\x80\x80", kNoKey},
    {"invalid byte", "\xff", kNoKey},
    {"euro cut short", "\xe2\x82", kNoKey},
    {"e acute cut short", "\xc3", kNoKey},
    {"smiley is not typable", "\xe2\x98\xba", kNoKey},
    {"stray continuation", "\xa9", kNoKey},
    {"overlong slash", "\xc0\xaf", kNoKey},
    {"overlong slash in three", "\xe0\x80\xaf", kNoKey},
    {"overlong nul", "\xc0\x80", kNoKey},
}};

// What terminals send back unasked or in answer to queries: no key among them.
constexpr std::array<KeySequence, 12> kReplies = {{
    {"mode report", "\x1b[?2026;2$y", kNoKey},
    {"ansi mode report", "\x1b[12;1$y", kNoKey},
    {"secondary device attributes", "\x1b[>0;276;0c", kNoKey},
    {"primary device attributes", "\x1b[?62;22c", kNoKey},
    {"cursor report", "\x1b[12;40R", kNoKey},
    {"keyboard flags", "\x1b[?1u", kNoKey},
    {"window size", "\x1b[8;25;80t", kNoKey},
    {"status fine", "\x1b[0n", kNoKey},
    {"paste begins", "\x1b[200~", kNoKey},
    {"paste ends", "\x1b[201~", kNoKey},
    {"focus in", "\x1b[I", kNoKey},
    {"cursor keys mode report", "\x1b[?1;2$y", kNoKey},
}};

// Sequences and strings no key sends, swallowed whole.
constexpr std::array<KeySequence, 19> kNotKeys = {{
    {"mouse press", "\x1b[<0;10;20M", kNoKey},
    {"mouse release", "\x1b[<0;10;20m", kNoKey},
    {"mouse press near the top", "\x1b[<0;10;5M", kNoKey},
    {"old mouse report", "\x1b[M !!", kNoKey},
    {"focus out", "\x1b[O", kNoKey},
    {"kitty key", "\x1b[97;5u", kNoKey},
    {"kitty sub-parameters", "\x1b[1;5:3A", kNoKey},
    {"intermediate", "\x1b[2 q", kNoKey},
    {"unknown number", "\x1b[99~", kNoKey},
    {"unknown ss3", "\x1bOz", kNoKey},
    {"title", "\x1b]0;a title\x07", kNoKey},
    {"dcs", "\x1bP1$r0m\x1b\\", kNoKey},
    {"apc", "\x1b_Gi=1;OK\x1b\\", kNoKey},
    {"apc ended by bel", "\x1b_hidden\x07", kNoKey},
    {"pm and sos", "\x1b^pm\x07\x1bXsos\x1b\\", kNoKey},
    {"linux unknown", "\x1b[[Z", kNoKey},
    {"too many parameters", "\x1b[1;1;5A", kNoKey},
    {"huge number", "\x1b[999999999999999999999999999999~", kNoKey},
    {"huge modifier", "\x1b[1;999999999999999999999999999999A", kNoKey},
}};

// Sequences and characters broken off by another byte: what the byte means still counts.
constexpr std::array<KeySequence, 7> kInterrupted = {{
    {"cancel", "\x1b[1;5\x18", kNoKey},
    {"substitute", "\x1b[1;5\x1a", kNoKey},
    {"esc inside", "\x1b[1;\x1b[B", Scan(80)},
    {"esc ends a string", "\x1b]0;title\x1b[B", Scan(80)},
    {"control inside is ignored", "\x1b[1;\r5A", Scan(141)},
    {"broken off", "\xc3" "a", Code('a')},
    {"broken off by esc", "\xe2\x95\x1b[A", Scan(72)},
}};

// clang-format on

// Calls `visit` with each group above in turn.
template <typename Visit>
constexpr void ForEachGroup(Visit&& visit) {
  visit(kArrows);
  visit(kFunctionKeys);
  visit(kEditingKeys);
  visit(kModifiedKeys);
  visit(kRxvtKeys);
  visit(kKeypadKeys);
  visit(kAltKeys);
  visit(kAltWithoutCode);
  visit(kControlKeys);
  visit(kCharacters);
  visit(kUncodableChars);
  visit(kReplies);
  visit(kNotKeys);
  visit(kInterrupted);
}

// The entry of that name, or null.
constexpr const KeySequence* Find(std::string_view name) {
  const KeySequence* found = nullptr;
  ForEachGroup([&](const auto& group) {
    for (const KeySequence& entry : group) {
      if (entry.name == name) found = &entry;
    }
  });
  return found;
}

// Names are unique, so that a name finds one entry.
constexpr std::size_t kEntryCount = [] {
  std::size_t count = 0;
  ForEachGroup([&](const auto& group) { count += group.size(); });
  return count;
}();
static_assert([] {
  std::array<std::string_view, kEntryCount> names{};
  std::size_t at = 0;
  ForEachGroup([&](const auto& group) {
    for (const KeySequence& entry : group) names[at++] = entry.name;
  });
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) == names.end();
}());

static_assert(std::none_of(kAltKeys.begin(), kAltKeys.end(),
                           [](const KeySequence& s) { return BeginsSequence(s.bytes[1]); }));
static_assert(std::none_of(kAltWithoutCode.begin(), kAltWithoutCode.end(),
                           [](const KeySequence& s) { return BeginsSequence(s.bytes[1]); }));

}  // namespace key_sequences
