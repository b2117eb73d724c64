// Stream scanning and answering: the scanner's states, the terminal's answers to the queries it
// finds (palette, device attributes, the cursor's colour and shape), the modes the harness
// follows itself, and the slow link.
#include "stream.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "harness.h"

namespace e2e {

namespace {

// Answers the terminal gives.
constexpr std::string_view kAttributesReply = "\x1b[?62;22c";  // DA1: a VT220 with colour
constexpr std::string_view kStringEnd = "\x1b\\";              // ST, ends an OSC answer
constexpr std::string_view kCursorColourReply = "\x1b]12;";    // OSC 12: the cursor's colour
constexpr std::string_view kCursorStyleReply = "\x1bP1$r";     // DECRQSS: a valid answer
constexpr std::string_view kCursorColourQuery = "12;?";        // OSC 12's body, asking
constexpr std::string_view kCursorStyleQuery = "$q q";         // DECRQSS's body for DECSCUSR

// Scanner states: where in a sequence or character the stream is.
enum ScanState : int {
  kGround,
  kUtf8,       // inside a multi-byte character
  kEscape,     // after ESC
  kEscInter,   // ESC and intermediates, before the final byte
  kCsi,        // after ESC [
  kOsc,        // after ESC ]
  kOscEscape,  // ESC inside an OSC: the start of ST
  kString,     // DCS, SOS, PM or APC: ignored up to ST
  kStringEscape,
};

constexpr unsigned char kEscByte = 0x1B;
constexpr unsigned char kBelByte = 0x07;

bool ParseInt(std::string_view text, int& out) {
  if (text.empty() || text.size() > 6) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

void PrintTo(Replies replies, std::ostream* out) {
  *out << (replies == Replies::Palette          ? "palette and attributes"
           : replies == Replies::AttributesOnly ? "attributes only"
                                                : "no replies");
}

// ---------------------------------------------------------------------------------------------
// The scanner

void Scanner::Scan(std::string_view stream, std::size_t from, const Handler& handler) {
  std::size_t i = from;
  while (i < stream.size()) {
    const auto b = static_cast<unsigned char>(stream[i]);
    bool next = true;
    switch (state_) {
      case kGround:
        next = Ground(b, i);
        break;
      case kUtf8:
        next = Utf8(b, i);
        break;
      case kEscape:
      case kEscInter:
        next = Escape(b, i);
        break;
      case kCsi:
        next = Csi(b, i, handler);
        break;
      case kOsc:
        next = Osc(b, i, handler);
        break;
      case kOscEscape:
      case kStringEscape:
        next = StringEnd(b, i, handler);
        break;
      case kString:
        next = String(b);
        break;
      default:
        state_ = kGround;
        break;
    }
    if (next) ++i;
  }
}

void Scanner::DropToBoundary() {
  start_ = start_ >= boundary_ ? start_ - boundary_ : 0;
  boundary_ = 0;
}

bool Scanner::Ground(unsigned char b, std::size_t i) {
  if (b == kEscByte) {
    state_ = kEscape;
    start_ = i;
  } else if (b >= 0xC2 && b <= 0xF4) {
    state_ = kUtf8;
    utf8Left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  } else {
    boundary_ = i + 1;
  }
  return true;
}

bool Scanner::Utf8(unsigned char b, std::size_t i) {
  if ((b & 0xC0) != 0x80) {  // a broken character: this byte starts afresh
    state_ = kGround;
    boundary_ = i;
    return false;
  }
  if (--utf8Left_ == 0) Done(i);
  return true;
}

bool Scanner::Escape(unsigned char b, std::size_t i) {
  const bool first = state_ == kEscape;  // no intermediate byte yet
  if (b == kEscByte) {
    start_ = i;
    state_ = kEscape;
  } else if (b < 0x20) {
    // a control inside a sequence is carried out and the sequence goes on
  } else if (b <= 0x2F) {
    state_ = kEscInter;
  } else if (first && b == '[') {
    Begin(kCsi);
  } else if (first && b == ']') {
    Begin(kOsc);
  } else if (first && (b == 'P' || b == 'X' || b == '^' || b == '_')) {
    Begin(kString);
    dcs_ = b == 'P';
  } else {
    Done(i);
  }
  return true;
}

bool Scanner::Csi(unsigned char b, std::size_t i, const Handler& handler) {
  if (b == kEscByte) {
    start_ = i;
    state_ = kEscape;
  } else if (b >= 0x40 && b <= 0x7E) {
    body_ += static_cast<char>(b);
    Hand(Sequence::kCsi, handler);
    Done(i);
  } else if (b >= 0x20) {
    Keep(b);
  }
  return true;
}

bool Scanner::Osc(unsigned char b, std::size_t i, const Handler& handler) {
  if (b == kBelByte) {
    Hand(Sequence::kOsc, handler);
    Done(i);
  } else if (b == kEscByte) {
    state_ = kOscEscape;
  } else {
    Keep(b);
  }
  return true;
}

bool Scanner::StringEnd(unsigned char b, std::size_t i, const Handler& handler) {
  if (state_ == kOscEscape) Hand(Sequence::kOsc, handler);
  if (state_ == kStringEscape && dcs_) Hand(Sequence::kDcs, handler);
  if (b == '\\') {
    Done(i);
    return true;
  }
  // the ESC ended the string and begins a sequence of its own
  state_ = kEscape;
  start_ = i - 1;
  return false;
}

bool Scanner::String(unsigned char b) {
  if (b == kEscByte) {
    state_ = kStringEscape;
  } else if (dcs_) {
    Keep(b);
  }
  return true;
}

void Scanner::Begin(int state) {
  state_ = state;
  body_.clear();
}

void Scanner::Keep(unsigned char b) {
  if (body_.size() < kMaxSequence) body_ += static_cast<char>(b);
}

void Scanner::Done(std::size_t i) {
  state_ = kGround;
  boundary_ = i + 1;
}

void Scanner::Hand(Sequence::Kind kind, const Handler& handler) const {
  handler(Sequence{kind, body_, start_});
}

// ---------------------------------------------------------------------------------------------
// The slow link

void SlowLink::Start(std::size_t bytesPerSecond, Clock::time_point now) {
  rate_ = bytesPerSecond;
  credit_ = 0;
  at_ = now;
}

std::size_t SlowLink::Allowance(Clock::time_point now) {
  if (rate_ == 0) return std::numeric_limits<std::size_t>::max();
  const auto rate = static_cast<double>(rate_);
  credit_ = std::min(rate / 100, credit_ + rate * std::chrono::duration<double>(now - at_).count());
  at_ = now;
  return credit_ < 1 ? 0 : static_cast<std::size_t>(credit_);
}

// ---------------------------------------------------------------------------------------------
// The terminal's answers

// The way out blanks the alternate screen and homes the cursor just before it leaves: the
// screen as it stood before that blank is the one the program left. Anything else after the
// blank (a frame drawn on it) makes the blank part of the picture.
void Terminal::KeepScreenBeforeBlank(const Sequence& sequence) {
  const std::string_view body = sequence.body;
  if (sequence.kind == Sequence::kCsi && body == "2J") {
    FeedVterm(sequence.start);
    if (vt_.AltScreen()) beforeBlank_ = vt_.Capture();
    return;
  }
  const bool leaving =
      body.starts_with("?1049l") || body.starts_with("?47l") || body.starts_with("?1047l");
  if (sequence.kind != Sequence::kCsi || (body != "H" && !leaving)) beforeBlank_.reset();
}

void Terminal::Answer(const Sequence& sequence) {
  KeepScreenBeforeBlank(sequence);
  switch (sequence.kind) {
    case Sequence::kCsi:
      AnswerCsi(sequence);
      break;
    case Sequence::kOsc:
      AnswerOsc(sequence.body);
      break;
    case Sequence::kDcs:
      AnswerDcs(sequence.body);
      break;
  }
}

// Who it is (secondary attributes, XTVERSION): a terminal that answers the cursor's queries,
// or says who it is, names itself as xterm does.
void Terminal::AnswerIdentity(char final) {
  ++counters_.identityQueries;
  const bool identifies = options_.answersCursor || options_.answersIdentity;
  if (options_.replies == Replies::None || !identifies) return;
  if (!options_.secondaryReply.empty()) {
    if (final == 'c') Reply(options_.secondaryReply);
  } else {
    Reply(final == 'c' ? std::string(kSecondaryReply)
                       : "\x1bP>|" + std::string(kReportedVersion) + std::string(kStringEnd));
  }
}

void Terminal::AnswerCsi(const Sequence& sequence) {
  const char final = sequence.body.back();
  const std::string_view params = sequence.body.substr(0, sequence.body.size() - 1);
  if (final == 'c' && (params.empty() || params == "0")) {
    ++counters_.attributeQueries;
    if (options_.replies != Replies::None) Reply(kAttributesReply);
    return;
  }
  if ((final == 'c' || final == 'q') && params == ">") {
    AnswerIdentity(final);
    return;
  }
  if ((final == 'h' || final == 'l') && params.substr(0, 1) == "?") {
    SetModes(params.substr(1), final == 'h', sequence.start);
  }
  // Where the cursor stands, as a terminal that decodes no UTF-8 has it after what came before.
  if (final == 'n' && params == "6" && !options_.utf8) {
    FeedVterm(sequence.start);
    Reply("\x1b[" + std::to_string(vt_.CursorRow()) + ";" + std::to_string(vt_.CursorColumn()) +
          "R");
  }
}

// DEC private modes set or reset by the sequence at `start`.
void Terminal::SetModes(std::string_view modes, bool set, std::size_t start) {
  for (std::string_view p : Split(modes, ';')) {
    int mode = 0;
    if (!ParseInt(p, mode)) continue;
    if (mode == 7) autowrap_ = set;
    if (mode == 2026) synchronized_ = set;
    // Keep the alternate screen as it stood before the program leaves it.
    if (!set && (mode == 47 || mode == 1047 || mode == 1049)) {
      FeedVterm(start);
      if (vt_.AltScreen()) leftAltScreen_ = beforeBlank_ ? *beforeBlank_ : vt_.Capture();
    }
  }
}

void Terminal::AnswerDcs(std::string_view body) {
  if (body != kCursorStyleQuery) return;
  ++counters_.cursorQueries;
  if (options_.replies == Replies::None || !options_.answersCursor) return;
  Reply(std::string(kCursorStyleReply) + std::to_string(kReportedCursorStyle) + " q" +
        std::string(kStringEnd));
}

void Terminal::AnswerOsc(std::string_view body) {
  if (body == kCursorColourQuery) {
    ++counters_.cursorQueries;
    if (options_.replies == Replies::None || !options_.answersCursor) return;
    Reply(std::string(kCursorColourReply) + std::string(kReportedCursorColour) +
          std::string(kStringEnd));
    return;
  }
  const std::vector<std::string_view> parts = Split(body, ';');
  if (parts.size() < 3 || parts[0] != "4") return;
  for (std::size_t i = 1; i + 1 < parts.size(); i += 2) {
    int index = 0;
    if (!ParseInt(parts[i], index) || index > 255) continue;
    if (parts[i + 1] == "?") {
      ++counters_.paletteQueries;
      if (options_.replies == Replies::Palette) AnswerPaletteQuery(index);
      continue;
    }
    Rgb colour;
    if (!ParseColourValue(parts[i + 1], colour)) continue;
    vt_.SetPaletteColour(index, colour);
    ++counters_.paletteSets;
  }
}

void Terminal::AnswerPaletteQuery(int index) {
  const Rgb c = PaletteColour(index);
  char answer[64];
  std::snprintf(answer, sizeof answer, "\x1b]4;%d;rgb:%04x/%04x/%04x", index, c.r * 257, c.g * 257,
                c.b * 257);
  Reply(std::string(answer) + std::string(kStringEnd));
}

void Terminal::Reply(std::string_view bytes) {
  counters_.replyBytes += bytes.size();
  ToProgram(bytes);
}

}  // namespace e2e
