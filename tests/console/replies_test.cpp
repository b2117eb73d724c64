#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/inside.h"

namespace {

using Codes = std::vector<std::uint8_t>;
using Rgb = std::array<std::uint16_t, 3>;

// Bytes that arrive together at one time.
struct Chunk {
  std::string bytes;
  std::int64_t atMs;
};

// What the console's reader makes of the terminal's bytes: the keys, and the replies read.
struct Heard {
  Codes keys;
  console::TerminalReplies replies;
  std::vector<console::Reply> raw;  // every reply the decoder handed on, in order
};

// Feeds the chunks as the reader does, taking the reply each byte completes, then lets the
// decoder idle at `idleAtMs` (if not -1).
Heard Feed(const std::vector<Chunk>& chunks, std::int64_t idleAtMs = -1) {
  console::KeyDecoder decoder;
  console::KeyQueue queue;
  Heard heard;
  const auto take = [&] {
    console::Reply reply;
    if (!console::TakeReply(decoder, reply)) return;
    console::ReadReply(heard.replies, reply);
    heard.raw.push_back(reply);
  };
  for (const Chunk& chunk : chunks) {
    for (const char c : chunk.bytes) {
      console::DecodeByte(decoder, static_cast<std::uint8_t>(c), chunk.atMs, queue);
      take();
    }
  }
  if (idleAtMs >= 0) {
    console::DecodeIdle(decoder, idleAtMs, queue);
    take();
  }
  std::uint8_t code = 0;
  while (console::PopKey(queue, code)) heard.keys.push_back(code);
  return heard;
}

std::string Text(const console::Reply& reply) {
  return std::string(reply.text.data(), reply.textLength);
}

TEST(Replies, ColourReportsReadLeniently) {
  const Heard heard =
      Feed({{"\x1b]4;1;rgb:aaaa/bbbb/cccc\x07"   // four digits, BEL
             "\x1b]4;2;rgb:12/ab/ff\x1b\\"       // two digits, ST
             "\x1b]4;3;rgba:f/8/0/ffff\x07"      // one digit, with alpha
             "\x1b]4;15;rgb:fff/800/000\x07"     // three digits
             "\x1b]4;rgb:0101/0202/0303\x07"     // no index: the lowest unreported
             "\x1b]4;16;rgb:ffff/ffff/ffff\x07"  // not one of the sixteen
             "\x1b]4;5;rgb:12345/0/0\x07"        // five digits
             "\x1b]4;6;rgb:1/2\x07"              // a channel missing
             "\x1b]4;7;rgb:1/2/3/4\x07"          // one too many
             "\x1b]4;9;rgb:1/2/x\x07"            // not a hex digit
             "\x1b]4;10;cmy:1/2/3\x07"           // not a form read
             "\x1b]10;rgb:1/2/3\x07"             // not a palette colour
             "\x1b]4;8;rgb:1/2/3" +
                 std::string(60, ' ') + "\x07",  // too long to keep
             0}});
  EXPECT_TRUE(heard.keys.empty());
  EXPECT_EQ(heard.replies.colourMask, (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 15));
  EXPECT_EQ(heard.replies.colour[0], (Rgb{0x0101, 0x0202, 0x0303}));
  EXPECT_EQ(heard.replies.colour[1], (Rgb{0xAAAA, 0xBBBB, 0xCCCC}));
  EXPECT_EQ(heard.replies.colour[2], (Rgb{0x1212, 0xABAB, 0xFFFF}));
  EXPECT_EQ(heard.replies.colour[3], (Rgb{0xFFFF, 0x8888, 0}));
  EXPECT_EQ(heard.replies.colour[15], (Rgb{0xFFFF, 32775, 0}));  // 0x800 * 65535 / 4095
  EXPECT_FALSE(heard.replies.attributesSeen);
  ASSERT_EQ(heard.raw.size(), 13u);
  EXPECT_TRUE(heard.raw.back().cut);
}

TEST(Replies, DeviceAttributesEndTheWait) {
  const Heard heard = Feed({{"\x1b[?62;22c", 0}});
  EXPECT_TRUE(heard.keys.empty());
  EXPECT_TRUE(heard.replies.attributesSeen);
  ASSERT_EQ(heard.raw.size(), 1u);
  const console::Reply& reply = heard.raw[0];
  EXPECT_EQ(reply.introducer, '[');
  EXPECT_EQ(reply.privateMark, '?');
  EXPECT_EQ(reply.final, 'c');
  ASSERT_EQ(reply.paramCount, 2);
  EXPECT_EQ(reply.params[0], 62u);
  EXPECT_EQ(reply.params[1], 22u);

  // Other reports are handed on and mean nothing here.
  const Heard other = Feed({{"\x1b[?1;2R\x1b[>41;354;0c\x1b[?2026;2$y", 0}});
  EXPECT_TRUE(other.keys.empty());
  EXPECT_FALSE(other.replies.attributesSeen);
  ASSERT_EQ(other.raw.size(), 3u);
  EXPECT_EQ(other.raw[2].intermediate, '$');
  EXPECT_EQ(other.raw[2].final, 'y');
}

TEST(Replies, ControlStringsHandedOnWhole) {
  const Heard heard =
      Feed({{"\x1bP1$r0m\x1b\\"       // DCS
             "\x1b_Gi=1;OK\x1b\\"     // APC
             "\x1b]0;a\ttitle\x07"    // OSC, a control byte inside left out
             "\x1b]4;1;rgb:1/2/\x18"  // cancelled: no reply
             "\x1b^pm\x1a"            // substituted: no reply
             "x",
             0}});
  EXPECT_EQ(heard.keys, (Codes{'x'}));
  ASSERT_EQ(heard.raw.size(), 3u);
  EXPECT_EQ(heard.raw[0].introducer, 'P');
  EXPECT_EQ(Text(heard.raw[0]), "1$r0m");
  EXPECT_EQ(heard.raw[1].introducer, '_');
  EXPECT_EQ(Text(heard.raw[1]), "Gi=1;OK");
  EXPECT_EQ(heard.raw[2].introducer, ']');
  EXPECT_EQ(Text(heard.raw[2]), "0;atitle");
  for (const console::Reply& reply : heard.raw) EXPECT_FALSE(reply.cut);
  EXPECT_EQ(heard.replies.colourMask, 0);
}

// The cursor's colour (OSC 12) and shape (DECRQSS for DECSCUSR), read leniently as the
// palette's colours are; a reply that is not one leaves what was read before.
TEST(Replies, CursorColourAndStyle) {
  using Colour = std::optional<Rgb>;
  using Style = std::optional<std::uint8_t>;
  struct Case {
    const char* name;
    std::string bytes;
    Colour colour;
    Style style;
  };
  const std::vector<Case> cases = {
      {"xterm's forms", "\x1b]12;rgb:0000/8080/ffff\x07\x1bP1$r2 q\x1b\\", Rgb{0, 0x8080, 0xFFFF},
       2},
      {"short digits, alpha, lone esc", "\x1b]12;rgba:f/80/111/ff\x1b\x1bP1$r6 q\x1b",
       Rgb{0xFFFF, 0x8080, 0x1111}, 6},
      {"valid said as 0", "\x1bP0$r4 q\x1b\\", std::nullopt, 4},
      {"no number: the default", "\x1bP1$r q\x1b\\", std::nullopt, 0},
      {"request refused", "\x1bP0$r\x1b\\", std::nullopt, std::nullopt},
      {"not a shape DECSCUSR names", "\x1bP1$r7 q\x1b\\", std::nullopt, std::nullopt},
      {"another setting", "\x1bP1$r0m\x1b\\\x1bP1$r2 p\x1b\\", std::nullopt, std::nullopt},
      {"not a setting report", "\x1bP1+r2 q\x1b\\\x1bP2$r2 q\x1b\\", std::nullopt, std::nullopt},
      {"not a colour", "\x1b]12;#ff0000\x07\x1b]12;rgb:1/2\x07\x1b]12;?\x07", std::nullopt,
       std::nullopt},
      {"the text's colour, not the cursor's", "\x1b]10;rgb:1/2/3\x07\x1b]112;rgb:1/2/3\x07",
       std::nullopt, std::nullopt},
      {"a later answer that is not one", "\x1b]12;rgb:1/2/3\x07\x1b]12;rgb:x/2/3\x07",
       Rgb{0x1111, 0x2222, 0x3333}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Heard heard = Feed({{c.bytes, 0}}, 1000);
    EXPECT_TRUE(heard.keys.empty()) << c.name;
    EXPECT_EQ(heard.replies.cursorColour, c.colour) << c.name;
    EXPECT_EQ(heard.replies.cursorStyle, c.style) << c.name;
    EXPECT_EQ(heard.replies.colourMask, 0) << c.name;
  }
}

// A 24-bit background set and read back through DECRQSS: held where it comes back whole, in
// any of the forms terminals write it; any DECRQSS answer at all shows that DCS strings are
// parsed.
TEST(Replies, TheTrialPenReadBack) {
  struct Case {
    const char* name;
    std::string bytes;
    bool answered;
    bool held;
  };
  const std::vector<Case> cases = {
      {"as set", "\x1bP1$r0;48;2;1;2;3m\x1b\\", true, true},
      {"colons and a colour space", "\x1bP1$r0;48:2::1:2:3m\x1b\\", true, true},
      {"colons alone, last", "\x1bP1$r1;48:2:1:2:3m\x1b\\", true, true},
      {"brought down to 256", "\x1bP1$r0;48;5;16m\x1b\\", true, false},
      {"another colour", "\x1bP1$r0;48;2;1;2;30m\x1b\\", true, false},
      {"refused", "\x1bP0$r\x1b\\", true, false},
      {"the cursor's shape", "\x1bP1$r2 q\x1b\\", true, false},
      {"no DCS at all", "\x1b]12;rgb:1/2/3\x07\x1b[?62c", false, false},
  };
  for (const Case& c : cases) {
    const Heard heard = Feed({{c.bytes, 0}}, 1000);
    EXPECT_EQ(heard.replies.settingsAnswered, c.answered) << c.name;
    EXPECT_EQ(heard.replies.trueColourHeld, c.held) << c.name;
  }
}

// A colour for each of the sixteen, each channel two equal hex digits, so that every form
// reads back as the same 16-bit value.
std::uint16_t Channel(int k, int c) {
  return static_cast<std::uint16_t>(((k + 5 * c) % 16) * 0x1111);
}

// A colour report as a terminal sends it: "full" with its index and four digits a channel,
// otherwise the short form without the index, two digits a channel and an alpha.
std::string ColourReport(int k, bool full, std::string_view end) {
  char body[64];
  if (full) {
    std::snprintf(body, sizeof body, "\x1b]4;%d;rgb:%04x/%04x/%04x", k, Channel(k, 0),
                  Channel(k, 1), Channel(k, 2));
  } else {
    std::snprintf(body, sizeof body, "\x1b]4;rgba:%02x/%02x/%02x/ff", Channel(k, 0) & 0xFF,
                  Channel(k, 1) & 0xFF, Channel(k, 2) & 0xFF);
  }
  return std::string(body) + std::string(end);
}

std::string ColourReports(std::uint16_t mask, bool full, std::string_view end) {
  std::string out;
  for (int k = 0; k < 16; ++k) {
    if ((mask & (1u << k)) != 0) out += ColourReport(k, full, end);
  }
  return out;
}

constexpr std::string_view kSt = "\x1b\\";
constexpr std::string_view kBel = "\x07";
constexpr std::string_view kLoneEsc = "\x1b";
constexpr std::string_view kAttributes = "\x1b[?1;2c";

// The ways terminals answer the palette query and the device attributes after it, whole and
// split at every byte into two reads; then a key typed well after. Nothing of a reply is a key.
TEST(Replies, EveryDialectReadAndNoneOfItAKey) {
  struct Dialect {
    const char* name;
    std::string bytes;
    std::uint16_t colours;  // the colours the bytes report
    bool attributes;
  };
  const std::vector<Dialect> dialects = {
      {"st", ColourReports(0xFFFF, true, kSt) + std::string(kAttributes), 0xFFFF, true},
      {"bel", ColourReports(0xFFFF, true, kBel) + std::string(kAttributes), 0xFFFF, true},
      {"lone esc", ColourReports(0xFFFF, true, kLoneEsc) + std::string(kAttributes), 0xFFFF, true},
      {"lone esc, nothing after", ColourReports(0xFFFF, true, kLoneEsc), 0xFFFF, false},
      {"short forms", ColourReports(0xFFFF, false, kBel) + std::string(kAttributes), 0xFFFF, true},
      {"some colours missing", ColourReports(0x5A5A, true, kSt) + std::string(kAttributes), 0x5A5A,
       true},
      {"some missing, lone esc", ColourReports(0x00FF, true, kLoneEsc) + std::string(kAttributes),
       0x00FF, true},
      {"no colour answer", std::string(kAttributes), 0, true},
  };
  for (const Dialect& d : dialects) {
    for (std::size_t split = 0; split < d.bytes.size(); ++split) {
      const Heard heard =
          Feed({{d.bytes.substr(0, split), 0}, {d.bytes.substr(split), 5}, {"x", 500}}, 1000);
      const std::string where = std::string(d.name) + " split at " + std::to_string(split);
      EXPECT_EQ(heard.keys, (Codes{'x'})) << where;
      EXPECT_EQ(heard.replies.colourMask, d.colours) << where;
      EXPECT_EQ(heard.replies.attributesSeen, d.attributes) << where;
      for (int k = 0; k < 16; ++k) {
        if ((d.colours & (1u << k)) == 0) continue;
        const Rgb expected = {Channel(k, 0), Channel(k, 1), Channel(k, 2)};
        EXPECT_EQ(heard.replies.colour[static_cast<std::size_t>(k)], expected) << where << " " << k;
      }
      if (testing::Test::HasFailure()) return;  // one split shows it; the rest would repeat it
    }
  }
}

// What follows a string's closing ESC begins anew; that ESC is never a key, not even Alt.
TEST(Replies, WhatFollowsAStringsLoneEsc) {
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    Codes keys;
  };
  const std::vector<Case> cases = {
      {"a letter is typed", {{"\x1b]0;t\x1bx", 0}}, {'x'}},
      {"in a dcs too", {{"\x1bP1$r0m\x1bx", 0}}, {'x'}},
      {"a sequence shares the esc", {{"\x1b]0;t\x1bOP", 0}}, {0, 59}},
      {"an introducer alone is typed", {{"\x1b]0;t\x1bO", 0}}, {'O'}},
      {"a second esc is the esc key", {{"\x1b]0;t\x1b\x1b", 0}}, {27}},
      {"a second esc begins alt-x", {{"\x1b]0;t\x1b\x1b", 0}, {"x", 10}}, {0, 45}},
      {"nothing", {{"\x1b]0;t\x1b", 0}}, {}},
      {"a backslash late is typed", {{"\x1b]0;t\x1b", 0}, {"\\", 100}}, {'\\'}},
  };
  for (const Case& c : cases) {
    const Heard heard = Feed(c.chunks, 1000);
    EXPECT_EQ(heard.keys, c.keys) << c.name;
    ASSERT_EQ(heard.raw.size(), 1u) << c.name;
    EXPECT_GE(heard.raw[0].textLength, 1) << c.name;
  }
}

// 8-bit controls in answers are read as their 7-bit forms, raw or in UTF-8, and no answer ever
// becomes text: CSI as 0x9B or C2 9B, OSC as 0x9D, ST as 0x9C or C2 9C. A 0x9C inside a
// string's UTF-8 text (U+201C is E2 80 9C) does not end it.
TEST(Replies, EightBitControlsReadAsTheirSevenBitForms) {
  struct Case {
    const char* name;
    std::string bytes;
    bool attributes;
    std::string_view version;
  };
  const std::vector<Case> cases = {
      {"CSI as 0x9b", "\x9b?62c", true, ""},
      {"CSI in UTF-8", "\xc2\x9b?62c", true, ""},
      {"DCS and ST as 8 bits", "\x90>|XTerm(379)\x9c\x9b?1c", true, "XTerm(379)"},
      {"DCS and ST in UTF-8", "\xc2\x90>|kitty(0.26)\xc2\x9c\xc2\x9b?1c", true, "kitty(0.26)"},
      {"a 0x9c inside UTF-8 text", "\x1bP>|a\xe2\x80\x9c\x1b\\\x1b[?1c", true, "a\xe2\x80\x9c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Heard heard = Feed({{c.bytes, 0}}, 1000);
    EXPECT_EQ(heard.keys, Codes{}) << "no answer becomes a key";
    EXPECT_EQ(heard.replies.attributesSeen, c.attributes);
    EXPECT_EQ(heard.replies.Version(), c.version);
  }
}

// The answers start-up asks for to tell the terminal: its secondary attributes, its name and
// version, and where one glyph left the cursor; a position report is a key (Shift-F3) unless
// one is due.
TEST(Replies, WhoTheTerminalIsAndWhereTheCursorWent) {
  console::KeyDecoder decoder;
  console::KeyQueue queue;
  console::TerminalReplies replies;
  decoder.positionReportsDue = 2;
  for (const char c : std::string_view("\x1b[>41;379;0c\x1bP>|XTerm(379)\x1b\\\x1b[3;7R\x1b[3;8R"
                                       "\x1b[1;2R")) {
    console::DecodeByte(decoder, static_cast<std::uint8_t>(c), 0, queue);
    console::Reply reply;
    while (console::TakeReply(decoder, reply)) console::ReadReply(replies, reply);
  }
  ASSERT_TRUE(replies.secondary.has_value());
  EXPECT_EQ((*replies.secondary)[0], 41u);
  EXPECT_EQ((*replies.secondary)[1], 379u);
  EXPECT_EQ(replies.Version(), "XTerm(379)");
  ASSERT_EQ(replies.positionCount, 2);
  EXPECT_EQ(replies.positionColumn[0], 7u);
  EXPECT_EQ(replies.positionColumn[1], 8u);
  std::uint8_t code = 0;
  ASSERT_TRUE(console::PopKey(queue, code));
  EXPECT_EQ(code, 0) << "the third, not due, is Shift-F3";
  ASSERT_TRUE(console::PopKey(queue, code));
  EXPECT_EQ(code, 86);
}

}  // namespace
