// Terminal bytes to PC key codes. The decoder takes one byte at a time and keeps where it is in
// a sequence between calls, so a key split across reads still comes out as one key. It reads
// neither terminal nor clock: the caller passes the time with every byte. The terminal's
// replies are collected whole and handed on, never read here (console/replies.cpp reads them).
#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <tuple>

#include "console/inside.h"

namespace console {

namespace {

// Where the decoder stands between bytes.
enum State : std::uint8_t {
  kGround = 0,        // between keys
  kEscape,            // an ESC with nothing after it yet
  kIntroducer,        // ESC and a byte that may begin a sequence (O [ ] P X ^ _), nothing after
  kCsi,               // ESC [ and its parameters so far
  kCsiBracket,        // ESC [ [: the Linux console's F1-F5
  kCsiDiscard,        // a control sequence grown too long, swallowed up to its final byte
  kSs3,               // ESC O and its parameters so far
  kMouse,             // the three raw bytes of an old-style mouse report
  kString,            // a control string (OSC, DCS, APC, PM, SOS), collected until ST, BEL or ESC
  kStringEscape,      // ESC inside a string: ST when a backslash follows, else the string's end
  kStringIntroducer,  // the ESC that ended a string and a byte that may begin a sequence
};

constexpr std::uint8_t kNul = 0x00;        // Ctrl-Space
constexpr std::uint8_t kBell = 0x07;       // ends a control string
constexpr std::uint8_t kBackspace = 0x08;  // Backspace on some terminals
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kReturn = 0x0D;
constexpr std::uint8_t kCancel = 0x18;      // CAN: abandons a sequence
constexpr std::uint8_t kSubstitute = 0x1A;  // SUB: abandons a sequence
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDelete = 0x7F;  // Backspace on most terminals

// The introducers of the two sequences keys are sent in (CSI's, kCsiIntroducer, is shared with
// the replies' reader); the others begin control strings.
constexpr std::uint8_t kSs3Introducer = 'O';
// The 8-bit controls (C1), and those that begin what their ESC forms begin.
constexpr char32_t kFirstC1 = 0x80;
constexpr char32_t kLastC1 = 0x9F;
constexpr std::uint8_t kC1Ss3 = 0x8F;
constexpr std::uint8_t kC1Dcs = 0x90;
constexpr std::uint8_t kC1Sos = 0x98;
constexpr std::uint8_t kC1Csi = 0x9B;
constexpr std::uint8_t kC1St = 0x9C;
constexpr std::uint8_t kC1Osc = 0x9D;
constexpr std::uint8_t kC1Pm = 0x9E;
constexpr std::uint8_t kC1Apc = 0x9F;
// privateMark of a sequence that is neither a key nor a report.
constexpr std::uint8_t kForeign = 0xFF;
// A control sequence longer than this without its final byte is abandoned.
constexpr std::uint16_t kMaxSequenceLength = 256;
static_assert(kMaxReplyText <= 255, "textLength is one byte");
static_assert(std::tuple_size_v<decltype(KeyDecoder::replies)> <= 255, "replyCount is one byte");
static_assert(kMaxParams <= 255, "paramCount is one byte");
// The raw bytes after ESC [ M in an old-style mouse report.
constexpr std::uint16_t kMouseBytes = 3;

// The keys that have a code of their own for each modifier.
enum Key : std::uint8_t {
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kInsert,
  kDeleteKey,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kKeyCount,
};

// A key's BIOS scan codes: alone, with Shift, with Ctrl, with Alt.
struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};
constexpr std::array<ScanCodes, kKeyCount> kScanCodes = {{
    {kScanUp, kScanUp, 141, 152},              // Up
    {kScanDown, kScanDown, 145, 160},          // Down
    {kScanLeft, kScanLeft, 115, 155},          // Left
    {kScanRight, kScanRight, 116, 157},        // Right
    {kScanHome, kScanHome, 119, 151},          // Home
    {kScanEnd, kScanEnd, 117, 159},            // End
    {kScanPageUp, kScanPageUp, 132, 153},      // PgUp
    {kScanPageDown, kScanPageDown, 118, 161},  // PgDn
    {kScanInsert, kScanInsert, 146, 162},      // Ins
    {kScanDelete, kScanDelete, 147, 163},      // Del
    {kScanF1, 84, 94, 104},                    // F1
    {60, 85, 95, 105},                         // F2
    {61, 86, 96, 106},                         // F3
    {62, 87, 97, 107},                         // F4
    {63, 88, 98, 108},                         // F5
    {64, 89, 99, 109},                         // F6
    {65, 90, 100, 110},                        // F7
    {66, 91, 101, 111},                        // F8
    {67, 92, 102, 112},                        // F9
    {68, 93, 103, 113},                        // F10
    {kScanF11, 135, 137, 139},                 // F11
    {kScanF12, 136, 138, 140},                 // F12
}};
static_assert(kScanCodes[kF10].plain == kScanF1 + 9, "F1-F10 have consecutive scan codes");

// Modifier bits as xterm counts them in its modifier parameter (1 + the sum).
constexpr std::uint8_t kShift = 1;
constexpr std::uint8_t kAlt = 2;
constexpr std::uint8_t kCtrl = 4;
// Parameters up to 16 carry shift, alt, ctrl and meta; meta is ignored.
constexpr std::uint32_t kMaxModifierParam = 16;

// The keys sent as ESC [ n ~ (and rxvt's ESC [ n ^ and ESC [ n $).
struct NumberedKey {
  std::uint8_t number;
  Key key;
};
constexpr std::array<NumberedKey, 20> kNumberedKeys = {{
    {1, kHome},       // Home
    {2, kInsert},     // Insert
    {3, kDeleteKey},  // Delete
    {4, kEnd},        // End
    {5, kPageUp},     // Page Up
    {6, kPageDown},   // Page Down
    {7, kHome},       // Home (rxvt)
    {8, kEnd},        // End (rxvt)
    {11, kF1},        // F1
    {12, kF2},        // F2
    {13, kF3},        // F3
    {14, kF4},        // F4
    {15, kF5},        // F5
    {17, kF6},        // F6
    {18, kF7},        // F7
    {19, kF8},        // F8
    {20, kF9},        // F9
    {21, kF10},       // F10
    {23, kF11},       // F11
    {24, kF12},       // F12
}};

// Scan codes of the letter keys a-z, for Alt-letter.
constexpr std::array<std::uint8_t, 26> kLetterScan = {
    30,  // A
    48,  // B
    46,  // C
    32,  // D
    18,  // E
    33,  // F
    34,  // G
    35,  // H
    23,  // I
    36,  // J
    37,  // K
    38,  // L
    50,  // M
    49,  // N
    24,  // O
    25,  // P
    16,  // Q
    19,  // R
    31,  // S
    20,  // T
    22,  // U
    47,  // V
    17,  // W
    45,  // X
    21,  // Y
    44,  // Z
};
constexpr std::uint8_t kAltDigitScan = 120;  // Alt-1 .. Alt-9, then Alt-0
constexpr std::uint8_t kAltMinusScan = 130;
constexpr std::uint8_t kAltEqualsScan = 131;

// UTF-8 assembly: the length of the character travels in the top byte of `utf8`, so that an
// overlong form (a disguised ASCII character) can be refused when the character is complete.
constexpr int kUtf8LengthShift = 24;
constexpr std::uint32_t kUtf8ValueMask = (1u << kUtf8LengthShift) - 1;
// The least character each length may carry.
constexpr std::array<char32_t, 5> kUtf8Least = {0, 0, 0x80, 0x800, 0x10000};

// Adds a decimal digit, saturating instead of overflowing.
std::uint32_t AddDigit(std::uint32_t value, std::uint32_t digit) {
  constexpr std::uint32_t kMax = 0xFFFFFFFFu;
  return value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
}

void PushExtended(KeyQueue& out, Key key, std::uint8_t mods) {
  const ScanCodes& codes = kScanCodes[key];
  const std::uint8_t scan = (mods & kAlt)     ? codes.alt
                            : (mods & kCtrl)  ? codes.ctrl
                            : (mods & kShift) ? codes.shift
                                              : codes.plain;
  PushKey(out, {0, scan});
}

// The modifier bits of an xterm modifier parameter; false for a value no keyboard sends.
bool Modifiers(std::uint32_t param, std::uint8_t& mods) {
  if (param > kMaxModifierParam) return false;
  mods = param <= 1 ? 0 : static_cast<std::uint8_t>((param - 1) & (kShift | kAlt | kCtrl));
  return true;
}

bool NumberedKeyFor(std::uint32_t number, Key& key) {
  for (const NumberedKey& entry : kNumberedKeys) {
    if (entry.number == number) {
      key = entry.key;
      return true;
    }
  }
  return false;
}

// A key sent as a final letter alone, CSI or SS3 and the letter.
struct FinalKey {
  std::uint8_t final;
  Key key;
};
// The final letters shared by CSI and SS3: arrows, Home, End, F1-F4.
constexpr std::array<FinalKey, 10> kLetterKeys = {{
    {'A', kUp},     // Up
    {'B', kDown},   // Down
    {'C', kRight},  // Right
    {'D', kLeft},   // Left
    {'H', kHome},   // Home
    {'F', kEnd},    // End
    {'P', kF1},     // F1
    {'Q', kF2},     // F2
    {'R', kF3},     // F3 (CSI R also ends a cursor position report, when one is due)
    {'S', kF4},     // F4
}};
// rxvt's arrows with a lower-case final, Shift (CSI) or Ctrl (SS3) held.
constexpr std::array<FinalKey, 4> kRxvtArrows = {{
    {'a', kUp},     // Up
    {'b', kDown},   // Down
    {'c', kRight},  // Right
    {'d', kLeft},   // Left
}};

template <std::size_t N>
bool FinalKeyFor(const std::array<FinalKey, N>& table, std::uint8_t final, Key& key) {
  for (const FinalKey& entry : table) {
    if (entry.final == final) {
      key = entry.key;
      return true;
    }
  }
  return false;
}

bool LetterKeyFor(std::uint8_t final, Key& key) { return FinalKeyFor(kLetterKeys, final, key); }
bool RxvtArrowFor(std::uint8_t final, Key& key) { return FinalKeyFor(kRxvtArrows, final, key); }

void StartEscape(KeyDecoder& d, std::int64_t nowMs) {
  d.state = kEscape;
  d.escAtMs = nowMs;
}

void StartSequence(KeyDecoder& d, State state) {
  d.state = state;
  d.params = {};
  d.paramCount = 0;
  d.privateMark = 0;
  d.intermediate = 0;
  d.sequenceLength = 0;
}

void StartString(KeyDecoder& d) {
  d.state = kString;
  d.sequenceLength = 0;
  d.textLength = 0;
  d.textCut = false;
  d.textUtf8Left = 0;
}

// A reply completed: it waits behind the ones not yet taken, the oldest dropped when full.
Reply& NewReply(KeyDecoder& d) {
  const std::size_t capacity = d.replies.size();
  if (d.replyCount == capacity) {
    d.replyHead = static_cast<std::uint8_t>((d.replyHead + 1) % capacity);
    --d.replyCount;
  }
  Reply& reply = d.replies[(d.replyHead + d.replyCount) % capacity];
  ++d.replyCount;
  reply = Reply{};
  return reply;
}

// A control string has ended whole: it goes to the caller as it is.
void EndString(KeyDecoder& d) {
  d.state = kGround;
  Reply& reply = NewReply(d);
  reply.introducer = d.introducer;
  reply.text = d.text;
  reply.textLength = d.textLength;
  reply.cut = d.textCut;
}

// A control sequence with a private mark is the terminal's report, never a key.
bool IsReport(const KeyDecoder& d) { return d.privateMark != 0 && d.privateMark != kForeign; }

void EndReport(KeyDecoder& d, std::uint8_t final) {
  Reply& reply = NewReply(d);
  reply.introducer = kCsiIntroducer;
  reply.privateMark = d.privateMark;
  reply.intermediate = d.intermediate;
  reply.final = final;
  reply.params = d.params;
  reply.paramCount = std::min<std::uint8_t>(d.paramCount, kMaxParams);
}

bool NothingCollected(const KeyDecoder& d) {
  return d.paramCount == 0 && d.privateMark == 0 && d.intermediate == 0;
}

// A plain sequence of at most two parameters: the only kind a key sends.
bool IsKeySequence(const KeyDecoder& d) {
  return d.privateMark == 0 && d.intermediate == 0 && d.paramCount <= 2;
}

// The bytes every control sequence treats alike. False when `byte` is the caller's: a final
// byte (0x40-0x7E).
bool SequenceByte(KeyDecoder& d, std::uint8_t byte, std::int64_t nowMs) {
  if (byte == kEsc) {
    StartEscape(d, nowMs);  // the sequence broke off; a new one begins
  } else if (byte == kCancel || byte == kSubstitute) {
    d.state = kGround;
  } else if (byte < 0x20 || byte >= 0x7F) {
    // Stray controls and 8-bit bytes inside a sequence are ignored.
  } else if (byte >= '0' && byte <= '9') {
    if (d.paramCount == 0) d.paramCount = 1;
    const std::size_t index = d.paramCount - 1u;
    if (index < d.params.size()) d.params[index] = AddDigit(d.params[index], byte - '0');
  } else if (byte == ';') {
    if (d.paramCount == 0) d.paramCount = 1;
    if (d.paramCount < 0xFF) ++d.paramCount;
  } else if (byte == ':') {
    d.privateMark = kForeign;  // sub-parameters: only keyboards in modes never asked for
  } else if (byte >= 0x3C && byte <= 0x3F) {
    d.privateMark = NothingCollected(d) ? byte : kForeign;
  } else if (byte < 0x30) {
    d.intermediate = byte;
  } else {
    return false;
  }
  return true;
}

void DispatchCsi(KeyDecoder& d, std::uint8_t final, KeyQueue& out) {
  if (!IsKeySequence(d)) return;
  const std::uint32_t first = d.params[0];
  const std::uint32_t second = d.paramCount >= 2 ? d.params[1] : 0;
  std::uint8_t mods = 0;
  Key key{};
  if (final == '~' || final == '^' || final == '$') {
    if (!NumberedKeyFor(first, key)) return;
    if (final == '~') {
      if (!Modifiers(second, mods)) return;
    } else {
      if (d.paramCount > 1) return;
      mods = final == '^' ? kCtrl : kShift;  // rxvt
    }
    PushExtended(out, key, mods);
  } else if (LetterKeyFor(final, key)) {
    if (first > 1 || !Modifiers(second, mods)) return;
    PushExtended(out, key, mods);
  } else if (final == 'Z') {
    PushKey(out, {0, kScanShiftTab});
  } else if (RxvtArrowFor(final, key) && d.paramCount == 0) {
    PushExtended(out, key, kShift);
  }
}

void DispatchSs3(KeyDecoder& d, std::uint8_t final, KeyQueue& out) {
  if (!IsKeySequence(d)) return;
  // Older terminals put the modifier first (ESC O 2 P), newer ones second (ESC O 1 ; 2 P).
  const std::uint32_t modifier = d.paramCount == 1 ? d.params[0] : d.params[1];
  std::uint8_t mods = 0;
  Key key{};
  if (LetterKeyFor(final, key)) {
    if (Modifiers(modifier, mods)) PushExtended(out, key, mods);
  } else if (RxvtArrowFor(final, key)) {
    PushExtended(out, key, kCtrl);
  } else if (final == 'I' || final == 'M' || (final >= 'j' && final <= 'y')) {
    // The keypad in application mode: Tab, Enter and "*+,-./0123456789", each its final - 64.
    PushKey(out, {static_cast<std::uint8_t>(final - 0x40)});
  }
}

bool BeginsSequence(std::uint8_t byte) {
  return byte == '[' || byte == 'O' || byte == ']' || byte == 'P' || byte == 'X' || byte == '^' ||
         byte == '_';
}

// ESC and an introducer, with the rest of the sequence following at once.
void BeginSequence(KeyDecoder& d) {
  if (d.introducer == kCsiIntroducer) {
    StartSequence(d, kCsi);
  } else if (d.introducer == kSs3Introducer) {
    StartSequence(d, kSs3);
  } else {
    StartString(d);
  }
}

void AltKey(KeyDecoder& d, std::uint8_t byte, std::int64_t nowMs, KeyQueue& out);

// An ESC and a byte that may begin a sequence: what they are waits for the next byte, in time.
void AwaitIntroducer(KeyDecoder& d, State state, std::uint8_t byte, std::int64_t nowMs) {
  d.state = state;
  d.introducer = byte;
  d.escAtMs = nowMs;
}

// After ESC: a sequence may begin, or ESC and a key were Alt and that key. A terminal sends a
// sequence in one piece, so an introducer with nothing after it within the time-out was typed:
// Alt-Shift-O or Alt-Shift-P, say, which must not swallow the keys that follow.
void AfterEscape(KeyDecoder& d, std::uint8_t byte, std::int64_t nowMs, KeyQueue& out) {
  if (BeginsSequence(byte)) {
    AwaitIntroducer(d, kIntroducer, byte, nowMs);
    return;
  }
  AltKey(d, byte, nowMs, out);
}

void AltKey(KeyDecoder& d, std::uint8_t byte, std::int64_t nowMs, KeyQueue& out) {
  d.state = kGround;
  if (byte == kEsc) {
    PushKey(out, {kKeyEsc});  // Esc pressed twice: the second waits for what follows
    StartEscape(d, nowMs);
  } else if (byte == kDelete || byte == kBackspace) {
    PushKey(out, {0, kScanAltBackspace});
  } else if (byte == kReturn || byte == kLineFeed) {
    PushKey(out, {0, kScanAltEnter});
  } else if (byte >= 'a' && byte <= 'z') {
    PushKey(out, {0, kLetterScan[byte - 'a']});
  } else if (byte >= 'A' && byte <= 'Z') {
    PushKey(out, {0, kLetterScan[byte - 'A']});
  } else if (byte >= '1' && byte <= '9') {
    PushKey(out, {0, static_cast<std::uint8_t>(kAltDigitScan + (byte - '1'))});
  } else if (byte == '0') {
    PushKey(out, {0, static_cast<std::uint8_t>(kAltDigitScan + 9)});
  } else if (byte == '-') {
    PushKey(out, {0, kAltMinusScan});
  } else if (byte == '=') {
    PushKey(out, {0, kAltEqualsScan});
  }
  // Anything else with Alt has no PC code and is swallowed; the lead byte of a UTF-8
  // character goes too, and its continuation bytes are then dropped as strays.
}

void Csi(KeyDecoder& d, std::uint8_t byte, std::int64_t nowMs, KeyQueue& out) {
  if (d.sequenceLength >= kMaxSequenceLength) {
    d.state = kCsiDiscard;
    if (!SequenceByte(d, byte, nowMs)) d.state = kGround;  // the final ends it, unread
    return;
  }
  ++d.sequenceLength;
  if (byte == '[' && d.sequenceLength == 1) {
    d.state = kCsiBracket;
    return;
  }
  if (byte == '$' && IsKeySequence(d) && d.paramCount == 1) {
    // rxvt's Shift keys end on '$', which would otherwise begin a longer sequence.
    d.state = kGround;
    DispatchCsi(d, byte, out);
    return;
  }
  if (SequenceByte(d, byte, nowMs)) return;
  d.state = kGround;
  if (byte == 'M' && NothingCollected(d)) {
    d.state = kMouse;
    d.sequenceLength = kMouseBytes;
    return;
  }
  if (IsReport(d)) {
    EndReport(d, byte);
    return;
  }
  if (byte == kPositionFinal && d.positionReportsDue > 0 && d.paramCount == 2 && IsKeySequence(d)) {
    --d.positionReportsDue;
    EndReport(d, byte);
    return;
  }
  DispatchCsi(d, byte, out);
}

void Ss3(KeyDecoder& d, std::uint8_t byte, std::int64_t nowMs, KeyQueue& out) {
  if (d.sequenceLength >= kMaxSequenceLength) {
    d.state = kCsiDiscard;
    if (!SequenceByte(d, byte, nowMs)) d.state = kGround;
    return;
  }
  ++d.sequenceLength;
  if (SequenceByte(d, byte, nowMs)) return;
  d.state = kGround;
  DispatchSs3(d, byte, out);
}

bool IsC1(char32_t ch) { return ch >= kFirstC1 && ch <= kLastC1; }

// An 8-bit control, or its UTF-8 form: the sequences it begins, as their 7-bit ESC forms do. No
// other C1 control means anything here.
void C1Control(KeyDecoder& d, std::uint8_t code) {
  switch (code) {
    case kC1Csi:
      d.introducer = kCsiIntroducer;
      StartSequence(d, kCsi);
      break;
    case kC1Ss3:
      d.introducer = kSs3Introducer;
      StartSequence(d, kSs3);
      break;
    case kC1Osc:
    case kC1Dcs:
    case kC1Sos:
    case kC1Pm:
    case kC1Apc:
      d.introducer = static_cast<std::uint8_t>(code - 0x40);  // ']' 'P' 'X' '^' '_'
      StartString(d);
      break;
    default:
      break;
  }
}

// A byte that continues the UTF-8 character being assembled, whole or not yet; false when the
// byte is no continuation.
bool ContinueUtf8(KeyDecoder& d, std::uint8_t byte, KeyQueue& out) {
  if ((byte & 0xC0) != 0x80) return false;
  d.utf8 = (d.utf8 & ~kUtf8ValueMask) | (((d.utf8 & kUtf8ValueMask) << 6) | (byte & 0x3Fu));
  if (--d.utf8Left != 0) return true;
  const char32_t ch = d.utf8 & kUtf8ValueMask;
  const std::uint32_t length = d.utf8 >> kUtf8LengthShift;
  d.utf8 = 0;
  const bool valid = ch >= kUtf8Least[length] && ch <= 0x10FFFF && (ch < 0xD800 || ch > 0xDFFF);
  if (valid && IsC1(ch)) {
    C1Control(d, static_cast<std::uint8_t>(ch));  // a control in its UTF-8 form, C2 9B say
    return true;
  }
  const std::uint8_t code = valid ? UnicodeToCp437(ch) : 0;
  if (code != 0) PushKey(out, {code});
  return true;
}

// A byte of 0xA0 or more begins a UTF-8 character, or is a stray that never does.
void BeginUtf8(KeyDecoder& d, std::uint8_t byte) {
  std::uint32_t length = 0;
  std::uint32_t bits = 0;
  if (byte >= 0xC2 && byte <= 0xDF) {
    length = 2;
    bits = byte & 0x1Fu;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    length = 3;
    bits = byte & 0x0Fu;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    length = 4;
    bits = byte & 0x07u;
  } else {
    return;  // a stray continuation byte or one that never begins a character
  }
  d.utf8 = (length << kUtf8LengthShift) | bits;
  d.utf8Left = static_cast<std::uint8_t>(length - 1);
}

// A character of 0xA0 or more from a terminal that sends one byte a character: Latin-1, whose
// code is the character's own.
void PushLatinOne(std::uint8_t byte, KeyQueue& out) {
  const std::uint8_t code = UnicodeToCp437(byte);
  if (code != 0) PushKey(out, {code});
}

// Between keys: a character, a control key, or the start of UTF-8 or a sequence.
void Ground(KeyDecoder& d, std::uint8_t byte, std::int64_t nowMs, KeyQueue& out) {
  if (d.utf8Left != 0) {
    if (ContinueUtf8(d, byte, out)) return;
    d.utf8Left = 0;  // the character broke off: it is dropped, and this byte stands alone
    d.utf8 = 0;
  }
  if (IsC1(byte)) {
    C1Control(d, byte);  // an 8-bit control: 0x9B is CSI, 0x9D OSC, 0x90 DCS
    return;
  }
  if (byte >= 0x80) {
    if (d.latin1) {
      PushLatinOne(byte, out);
    } else {
      BeginUtf8(d, byte);
    }
    return;
  }
  switch (byte) {
    case kEsc:
      StartEscape(d, nowMs);
      break;
    case kNul:
      PushKey(out, {0, kScanCtrlBreak});
      break;
    case kReturn:
    case kLineFeed:
      PushKey(out, {kKeyEnter});
      break;
    case kDelete:
    case kBackspace:
      PushKey(out, {kKeyBackspace});
      break;
    default:
      PushKey(out, {byte});
      break;  // Tab, Ctrl-letters, 28-31 and printable ASCII
  }
}

void Collect(KeyDecoder& d, std::uint8_t byte) {
  if (d.textLength < d.text.size()) {
    d.text[d.textLength++] = static_cast<char>(byte);
  } else {
    d.textCut = true;
  }
}

// A byte of 0x80 or more in a string: part of a UTF-8 character of its text, or the 8-bit ST
// (0x9C, as rxvt-unicode ends some replies), or ST in its UTF-8 form (C2 9C).
void StringHighByte(KeyDecoder& d, std::uint8_t byte) {
  if ((byte & 0xC0) == 0x80 && d.textUtf8Left > 0) {
    --d.textUtf8Left;
    if (d.textLead == 0xC2 && byte == kC1St) {
      if (d.textLength > 0 && !d.textCut) --d.textLength;  // the C2 collected before it
      EndString(d);
      return;
    }
  } else if (byte == kC1St) {
    EndString(d);
    return;
  } else {
    d.textUtf8Left = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC2 ? 1 : 0;
    d.textLead = byte;
  }
  Collect(d, byte);
}

// Whether the string is given up at `byte`, a byte of its text past kMaxControlString: at the
// next character's start, so that a character cut by the bound stays with the string and no
// byte inside it begins anything.
bool GivesUpAt(KeyDecoder& d, std::uint8_t byte) {
  if (d.sequenceLength < kMaxControlString) {
    ++d.sequenceLength;
    return false;
  }
  return (byte & 0xC0) != 0x80 || d.textUtf8Left == 0;
}

// Control strings: collected to BEL, ST (ESC \\) or an ESC followed by anything else, which
// rxvt-unicode sends in place of ST. CAN or SUB abandons the string, and so does its bound:
// what follows it is read as keys.
void StringByte(KeyDecoder& d, std::uint8_t byte, std::int64_t nowMs, KeyQueue& out) {
  if (byte == kBell) {
    EndString(d);
  } else if (byte == kEsc) {
    d.state = kStringEscape;
    d.escAtMs = nowMs;
  } else if (byte == kCancel || byte == kSubstitute) {
    d.state = kGround;
  } else if (byte != kC1St && GivesUpAt(d, byte)) {
    d.state = kGround;
    Ground(d, byte, nowMs, out);
  } else if (byte >= 0x80) {
    StringHighByte(d, byte);
  } else if (byte >= 0x20) {
    Collect(d, byte);
  }
}

// The byte after a string's ESC, in time: the string has ended either way. A byte other than
// the backslash of ST begins what follows: alone, or with that ESC when it may begin a
// sequence. The ESC is never a key of its own.
void AfterStringEscape(KeyDecoder& d, std::uint8_t byte, std::int64_t nowMs, KeyQueue& out) {
  EndString(d);
  if (byte == '\\') return;
  if (BeginsSequence(byte)) {
    AwaitIntroducer(d, kStringIntroducer, byte, nowMs);
    return;
  }
  Ground(d, byte, nowMs, out);
}

// An ESC and a byte that may begin a sequence, with nothing after them in time, were typed:
// Alt and that key, or, when the ESC ended a string, the byte alone.
void IntroducerAlone(KeyDecoder& d, std::int64_t nowMs, KeyQueue& out) {
  if (d.state == kStringIntroducer) {
    d.state = kGround;
    Ground(d, d.introducer, nowMs, out);
  } else {
    AltKey(d, d.introducer, nowMs, out);
  }
}

}  // namespace

bool PopKey(KeyQueue& queue, std::uint8_t& code) {
  if (queue.count == 0) return false;
  code = queue.codes[queue.head];
  queue.head = (queue.head + 1) % queue.codes.size();
  --queue.count;
  return true;
}

void PushKey(KeyQueue& queue, std::initializer_list<std::uint8_t> codes) {
  if (codes.size() > queue.codes.size() - queue.count) return;  // never half a key
  for (const std::uint8_t code : codes) {
    queue.codes[(queue.head + queue.count) % queue.codes.size()] = code;
    ++queue.count;
  }
}

std::size_t KeySpace(const KeyQueue& queue) {
  // A byte gives at most two codes (Ctrl-Space is 0 and a scan code), and an ESC and introducer
  // still waiting owe at most two more (Alt-Shift-O, once its time is up).
  constexpr std::size_t kCodesPerByte = 2;
  constexpr std::size_t kCodesOwed = 2;
  const std::size_t free = queue.codes.size() - queue.count;
  return free > kCodesOwed ? (free - kCodesOwed) / kCodesPerByte : 0;
}

void DecodeByte(KeyDecoder& decoder, std::uint8_t byte, std::int64_t nowMs, KeyQueue& out) {
  // An ESC and introducer in time begin their sequence, which then takes this byte.
  if ((decoder.state == kIntroducer || decoder.state == kStringIntroducer) &&
      nowMs < decoder.escAtMs + kEscapeTimeoutMs) {
    BeginSequence(decoder);
  }
  switch (decoder.state) {
    case kEscape:
      if (nowMs < decoder.escAtMs + kEscapeTimeoutMs) {
        AfterEscape(decoder, byte, nowMs, out);
        return;
      }
      // The ESC waited too long to begin a sequence: it was the Esc key.
      PushKey(out, {kKeyEsc});
      decoder.state = kGround;
      break;
    case kIntroducer:
    case kStringIntroducer:
      IntroducerAlone(decoder, nowMs, out);  // too late to begin a sequence
      break;
    case kCsi:
      Csi(decoder, byte, nowMs, out);
      return;
    case kSs3:
      Ss3(decoder, byte, nowMs, out);
      return;
    case kCsiBracket:
      decoder.state = kGround;
      if (byte >= 'A' && byte <= 'E') {
        PushExtended(out, static_cast<Key>(kF1 + (byte - 'A')), 0);
        return;
      }
      if (byte >= 0x40 && byte <= 0x7E) return;  // a form not known: swallowed
      break;                                     // not part of the sequence: decoded on its own
    case kCsiDiscard:
      if (!SequenceByte(decoder, byte, nowMs)) decoder.state = kGround;
      return;
    case kMouse:
      if (byte == kEsc) break;  // never part of a report: a new sequence
      if (--decoder.sequenceLength == 0) decoder.state = kGround;
      return;
    case kString:
      StringByte(decoder, byte, nowMs, out);
      return;
    case kStringEscape:
      if (nowMs < decoder.escAtMs + kEscapeTimeoutMs) {
        AfterStringEscape(decoder, byte, nowMs, out);
        return;
      }
      EndString(decoder);  // the ESC alone ended the string before this byte came
      break;
    default:
      break;
  }
  decoder.state = kGround;
  Ground(decoder, byte, nowMs, out);
}

void DecodeIdle(KeyDecoder& decoder, std::int64_t nowMs, KeyQueue& out) {
  if (nowMs < decoder.escAtMs + kEscapeTimeoutMs) return;
  switch (decoder.state) {
    case kEscape:
      PushKey(out, {kKeyEsc});
      decoder.state = kGround;
      break;
    case kIntroducer:
    case kStringIntroducer:
      IntroducerAlone(decoder, nowMs, out);
      break;
    case kStringEscape:
      EndString(decoder);  // a lone ESC after a string ends it, and is no key
      break;
    default:
      break;
  }
}

std::int64_t DecodeDeadline(const KeyDecoder& decoder) {
  const bool waiting = decoder.state == kEscape || decoder.state == kIntroducer ||
                       decoder.state == kStringEscape || decoder.state == kStringIntroducer;
  return waiting ? decoder.escAtMs + kEscapeTimeoutMs : -1;
}

bool TakeReply(KeyDecoder& decoder, Reply& reply) {
  if (decoder.replyCount == 0) return false;
  reply = decoder.replies[decoder.replyHead];
  decoder.replyHead = static_cast<std::uint8_t>((decoder.replyHead + 1) % decoder.replies.size());
  --decoder.replyCount;
  return true;
}

bool RepliesFull(const KeyDecoder& decoder) { return decoder.replyCount == decoder.replies.size(); }

}  // namespace console
