// The terminal's replies given meaning: colour reports answering the palette query, the
// cursor's colour and style, and the primary device attributes that follow them as the
// sentinel. The key decoder collects each
// reply whole; what it says is read here, leniently, since terminals differ in the details.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "console/escapes.h"
#include "console/inside.h"

namespace console {

namespace {

constexpr std::uint8_t kOscIntroducer = ']';   // operating system command: colour reports
constexpr std::uint8_t kDcsIntroducer = 'P';   // device control string: a setting reported
constexpr std::uint8_t kAttributesMark = '?';  // CSI ? ... c: primary device attributes
constexpr std::uint8_t kSecondaryMark = '>';   // CSI > ... c: secondary device attributes
constexpr std::uint8_t kAttributesFinal = 'c';
constexpr std::string_view kVersionReport = ">|";  // DCS > | name(version) ST: XTVERSION

constexpr std::string_view kColourReport = "4;";         // OSC 4: a colour of the palette
constexpr std::string_view kCursorColourReport = "12;";  // OSC 12: the cursor's colour
// DECRQSS answered: "Ps$r" (1 valid; some terminals say 0) then the setting as it would be
// sent, here DECSCUSR's "N q".
constexpr std::string_view kSettingReport = "$r";
constexpr std::string_view kCursorStyleEnd = " q";
constexpr char kPenEnd = 'm';  // "...m": the pen in force, as SGR would set it
// The trial pen's background as terminals write it back: as set, or with colons (with or without
// the colour space, left empty).
constexpr std::array<std::string_view, 3> kTrialPenForms = {
    "48;2;1;2;3",   // as set
    "48:2::1:2:3",  // ITU form, colour space empty
    "48:2:1:2:3",   // colons without the colour space
};
static_assert(escapes::kTrialPen.substr(2, 10) == kTrialPenForms[0], "the pen start-up sets");
constexpr int kMaxCursorStyle = 6;  // steady bar, the last shape DECSCUSR names
constexpr std::string_view kRgb = "rgb:";
constexpr std::string_view kRgba = "rgba:";  // the alpha channel is read and ignored
constexpr std::size_t kReportedColours = std::tuple_size_v<decltype(TerminalReplies::colour)>;
static_assert(kReportedColours <= 16, "colourMask has a bit for each colour");
constexpr int kMaxChannelDigits = 4;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool SkipPrefix(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// The value of a hex digit, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one to four hex digits of a colour channel and scales it to 16 bits.
bool ReadChannel(std::string_view& s, std::uint16_t& channel) {
  std::uint32_t value = 0;
  int digits = 0;
  while (!s.empty() && HexDigit(s.front()) >= 0) {
    if (++digits > kMaxChannelDigits) return false;
    value = value * 16 + static_cast<std::uint32_t>(HexDigit(s.front()));
    s.remove_prefix(1);
  }
  if (digits == 0) return false;
  const std::uint32_t full = (1u << (4 * digits)) - 1;
  channel = static_cast<std::uint16_t>(value * 0xFFFFu / full);
  return true;
}

// The colour index of a report, "N;"; without one, the lowest colour not reported yet.
bool ReadIndex(std::string_view& s, const TerminalReplies& replies, std::size_t& index) {
  index = 0;
  if (s.empty() || !IsDigit(s.front())) {
    while (index < kReportedColours && (replies.colourMask & (1u << index)) != 0) ++index;
    return true;
  }
  for (; !s.empty() && IsDigit(s.front()); s.remove_prefix(1)) {
    // Saturates: any number past the sixteen is as good as another.
    if (index <= kReportedColours) index = index * 10 + static_cast<std::size_t>(s.front() - '0');
  }
  return SkipPrefix(s, ";");
}

// The rest of a colour reply, "rgb:R/G/B" or "rgba:R/G/B/A", to its end.
std::optional<std::array<std::uint16_t, 3>> ReadRgb(std::string_view s) {
  const int channels = SkipPrefix(s, kRgba) ? 4 : SkipPrefix(s, kRgb) ? 3 : 0;
  if (channels == 0) return std::nullopt;
  std::array<std::uint16_t, 4> rgba{};
  for (int c = 0; c < channels; ++c) {
    if (c > 0 && !SkipPrefix(s, "/")) return std::nullopt;
    if (!ReadChannel(s, rgba[static_cast<std::size_t>(c)])) return std::nullopt;
  }
  if (!s.empty()) return std::nullopt;
  return std::array<std::uint16_t, 3>{rgba[0], rgba[1], rgba[2]};
}

// An OSC 4 reply: "4;N;rgb:R/G/B", "4;N;rgba:R/G/B/A", or either without "N;"; or an OSC 12
// reply, "12;rgb:R/G/B" or "12;rgba:R/G/B/A". Anything else is ignored.
void ReadColourReport(TerminalReplies& replies, std::string_view s) {
  if (SkipPrefix(s, kCursorColourReport)) {
    if (const auto rgb = ReadRgb(s)) replies.cursorColour = rgb;
    return;
  }
  std::size_t index = 0;
  if (!SkipPrefix(s, kColourReport) || !ReadIndex(s, replies, index)) return;
  if (index >= kReportedColours) return;
  const auto rgb = ReadRgb(s);
  if (!rgb) return;
  replies.colour[index] = *rgb;
  replies.colourMask = static_cast<std::uint16_t>(replies.colourMask | (1u << index));
}

// Whether an SGR setting holds the trial pen's background whole, as one of its parameters.
bool HoldsTrialPen(std::string_view sgr) {
  for (const std::string_view form : kTrialPenForms) {
    for (std::size_t at = sgr.find(form); at != std::string_view::npos;
         at = sgr.find(form, at + 1)) {
      const std::size_t end = at + form.size();
      if ((at == 0 || sgr[at - 1] == ';') && (end == sgr.size() || sgr[end] == ';')) return true;
    }
  }
  return false;
}

// A DECRQSS reply, which shows that DCS strings are parsed: for the pen, "1$r...m", read for
// the trial pen's background; for the cursor's style, "1$rN q", N from 0 to 6 (none: 0, as
// DECSCUSR reads it). A request refused ("0$r" with nothing after it) or any other setting is
// ignored.
void ReadSettingReport(TerminalReplies& replies, std::string_view s) {
  if (s.empty() || (s.front() != '0' && s.front() != '1')) return;
  s.remove_prefix(1);
  if (!SkipPrefix(s, kSettingReport)) return;
  replies.settingsAnswered = true;
  if (s.ends_with(kPenEnd)) {
    replies.trueColourHeld = replies.trueColourHeld || HoldsTrialPen(s.substr(0, s.size() - 1));
    return;
  }
  if (s.size() < kCursorStyleEnd.size() || !s.ends_with(kCursorStyleEnd)) return;
  s.remove_suffix(kCursorStyleEnd.size());
  int style = 0;
  for (const char c : s) {
    if (!IsDigit(c)) return;
    style = style * 10 + (c - '0');
    if (style > kMaxCursorStyle) return;
  }
  replies.cursorStyle = static_cast<std::uint8_t>(style);
}

// A report: the device attributes, primary and secondary, or the cursor's position.
void ReadReport(TerminalReplies& replies, const Reply& reply) {
  if (reply.final == kAttributesFinal && reply.privateMark == kAttributesMark) {
    replies.attributesSeen = true;
    ++replies.attributesAnswered;
  } else if (reply.final == kAttributesFinal && reply.privateMark == kSecondaryMark) {
    replies.secondary =
        std::array<std::uint32_t, 3>{reply.params[0], reply.params[1], reply.params[2]};
  } else if (reply.final == kPositionFinal && reply.privateMark == 0 && reply.paramCount == 2 &&
             replies.positionCount < replies.positionColumn.size()) {
    replies.positionColumn[replies.positionCount++] = reply.params[1];
  }
}

// A device control string: the cursor's shape, or the terminal's name and version.
void ReadControlString(TerminalReplies& replies, std::string_view s) {
  if (SkipPrefix(s, kVersionReport)) {
    replies.versionLength = static_cast<std::uint8_t>(s.size());
    std::copy(s.begin(), s.end(), replies.version.begin());
    return;
  }
  ReadSettingReport(replies, s);
}

}  // namespace

void ReadReply(TerminalReplies& replies, const Reply& reply) {
  const std::string_view text(reply.text.data(), reply.textLength);
  if (reply.introducer == kCsiIntroducer) {
    ReadReport(replies, reply);
  } else if (reply.introducer == kOscIntroducer && !reply.cut) {
    ReadColourReport(replies, text);
  } else if (reply.introducer == kDcsIntroducer && !reply.cut) {
    ReadControlString(replies, text);
  }
}

}  // namespace console
