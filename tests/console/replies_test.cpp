#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"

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

}  // namespace
