#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"

namespace {

using Codes = std::vector<std::uint8_t>;

// Bytes that arrive together at one time.
struct Chunk {
  std::string bytes;
  std::int64_t atMs;
};

Codes Drain(console::KeyQueue& queue) {
  Codes codes;
  std::uint8_t code = 0;
  while (console::PopKey(queue, code)) codes.push_back(code);
  return codes;
}

// Feeds the chunks, then lets the decoder idle at `idleAtMs` (if not -1), and returns the codes.
Codes Decode(console::KeyDecoder& decoder, const std::vector<Chunk>& chunks,
             std::int64_t idleAtMs = -1) {
  console::KeyQueue queue;
  for (const Chunk& chunk : chunks) {
    for (const char c : chunk.bytes) {
      console::DecodeByte(decoder, static_cast<std::uint8_t>(c), chunk.atMs, queue);
    }
  }
  if (idleAtMs >= 0) console::DecodeIdle(decoder, idleAtMs, queue);
  return Drain(queue);
}

Codes Decode(const std::vector<Chunk>& chunks, std::int64_t idleAtMs = -1) {
  console::KeyDecoder decoder;
  return Decode(decoder, chunks, idleAtMs);
}

struct KeyCase {
  const char* name;
  std::string bytes;  // all at time 0, then " x" typed after, which must come out as typed
  Codes codes;        // expected before the trailing " x"
};

const std::vector<KeyCase>& KeyCases() {
  static const std::vector<KeyCase> cases = {
      // Arrows in normal and application cursor mode.
      {"up", "\x1b[A", {0, 72}},
      {"down", "\x1b[B", {0, 80}},
      {"right", "\x1b[C", {0, 77}},
      {"left", "\x1b[D", {0, 75}},
      {"up ss3", "\x1bOA", {0, 72}},
      {"down ss3", "\x1bOB", {0, 80}},
      {"right ss3", "\x1bOC", {0, 77}},
      {"left ss3", "\x1bOD", {0, 75}},
      // Home and End in their several forms; the other editing keys.
      {"home", "\x1b[H", {0, 71}},
      {"home ss3", "\x1bOH", {0, 71}},
      {"home 1~", "\x1b[1~", {0, 71}},
      {"home 7~", "\x1b[7~", {0, 71}},
      {"end", "\x1b[F", {0, 79}},
      {"end ss3", "\x1bOF", {0, 79}},
      {"end 4~", "\x1b[4~", {0, 79}},
      {"end 8~", "\x1b[8~", {0, 79}},
      {"insert", "\x1b[2~", {0, 82}},
      {"delete", "\x1b[3~", {0, 83}},
      {"page up", "\x1b[5~", {0, 73}},
      {"page down", "\x1b[6~", {0, 81}},
      {"shift tab", "\x1b[Z", {0, 15}},
      // Function keys.
      {"f1 ss3", "\x1bOP", {0, 59}},
      {"f4 ss3", "\x1bOS", {0, 62}},
      {"f1 11~", "\x1b[11~", {0, 59}},
      {"f5", "\x1b[15~", {0, 63}},
      {"f6", "\x1b[17~", {0, 64}},
      {"f10", "\x1b[21~", {0, 68}},
      {"f11", "\x1b[23~", {0, 133}},
      {"f12", "\x1b[24~", {0, 134}},
      {"f1 linux", "\x1b[[A", {0, 59}},
      {"f5 linux", "\x1b[[E", {0, 63}},
      // Modifiers: xterm's parameter, Alt over Ctrl over Shift.
      {"shift f1", "\x1b[1;2P", {0, 84}},
      {"ctrl f1", "\x1b[1;5P", {0, 94}},
      {"alt f1", "\x1b[1;3P", {0, 104}},
      {"shift f1 old", "\x1bO2P", {0, 84}},
      {"shift f5", "\x1b[15;2~", {0, 88}},
      {"alt f10", "\x1b[21;3~", {0, 113}},
      {"shift f11", "\x1b[23;2~", {0, 135}},
      {"ctrl f12", "\x1b[24;5~", {0, 138}},
      {"alt f11", "\x1b[23;3~", {0, 139}},
      {"ctrl left", "\x1b[1;5D", {0, 115}},
      {"ctrl right", "\x1b[1;5C", {0, 116}},
      {"ctrl end", "\x1b[1;5F", {0, 117}},
      {"ctrl page down", "\x1b[6;5~", {0, 118}},
      {"ctrl home", "\x1b[1;5H", {0, 119}},
      {"ctrl page up", "\x1b[5;5~", {0, 132}},
      {"ctrl up", "\x1b[1;5A", {0, 141}},
      {"ctrl down", "\x1b[1;5B", {0, 145}},
      {"ctrl insert", "\x1b[2;5~", {0, 146}},
      {"ctrl delete", "\x1b[3;5~", {0, 147}},
      {"alt home", "\x1b[1;3H", {0, 151}},
      {"alt up", "\x1b[1;3A", {0, 152}},
      {"alt page up", "\x1b[5;3~", {0, 153}},
      {"alt left", "\x1b[1;3D", {0, 155}},
      {"alt right", "\x1b[1;3C", {0, 157}},
      {"alt end", "\x1b[1;3F", {0, 159}},
      {"alt down", "\x1b[1;3B", {0, 160}},
      {"alt page down", "\x1b[6;3~", {0, 161}},
      {"alt insert", "\x1b[2;3~", {0, 162}},
      {"alt delete", "\x1b[3;3~", {0, 163}},
      {"shift up is up", "\x1b[1;2A", {0, 72}},
      {"shift delete is delete", "\x1b[3;2~", {0, 83}},
      {"alt ctrl up is alt", "\x1b[1;7A", {0, 152}},
      {"ctrl shift f1 is ctrl", "\x1b[1;6P", {0, 94}},
      {"meta is ignored", "\x1b[1;9A", {0, 72}},
      // rxvt's forms.
      {"rxvt ctrl f1", "\x1b[11^", {0, 94}},
      {"rxvt shift f11", "\x1b[23$", {0, 135}},
      {"rxvt shift insert", "\x1b[2$", {0, 82}},
      {"rxvt shift up", "\x1b[a", {0, 72}},
      {"rxvt shift left", "\x1b[d", {0, 75}},
      {"rxvt ctrl up", "\x1bOa", {0, 141}},
      {"rxvt ctrl right", "\x1bOc", {0, 116}},
      // The keypad in application mode.
      {"keypad enter", "\x1bOM", {13}},
      {"keypad 7", "\x1bOw", {'7'}},
      {"keypad plus", "\x1bOk", {'+'}},
      // Alt with a key.
      {"alt a",
       "\x1b"
       "a",
       {0, 30}},
      {"alt shift a",
       "\x1b"
       "A",
       {0, 30}},
      {"alt q", "\x1bq", {0, 16}},
      {"alt m", "\x1bm", {0, 50}},
      {"alt z", "\x1bz", {0, 44}},
      {"alt 1",
       "\x1b"
       "1",
       {0, 120}},
      {"alt 9",
       "\x1b"
       "9",
       {0, 128}},
      {"alt 0",
       "\x1b"
       "0",
       {0, 129}},
      {"alt minus", "\x1b-", {0, 130}},
      {"alt equals", "\x1b=", {0, 131}},
      {"alt backspace", "\x1b\x7f", {0, 14}},
      {"alt ctrl h", "\x1b\x08", {0, 14}},
      {"alt enter", "\x1b\r", {0, 28}},
      {"alt with no code", "\x1b!", {}},
      {"alt with a character", "\x1b\xc3\xa9", {}},
      // Control keys and characters.
      {"return", "\r", {13}},
      {"line feed", "\n", {13}},
      {"delete byte", "\x7f", {8}},
      {"backspace byte", "\x08", {8}},
      {"tab", "\t", {9}},
      {"ctrl a", "\x01", {1}},
      {"ctrl s", "\x13", {19}},
      {"ctrl z", "\x1a", {26}},
      {"ctrl space", std::string(1, '\0'), {0, 3}},
      {"ctrl backslash", "\x1c", {28}},
      {"ctrl underscore", "\x1f", {31}},
      {"printable", "A~", {'A', '~'}},
      // UTF-8 through code page 437.
      {"e acute", "\xc3\xa9", {130}},
      {"box corner", "\xe2\x95\x94", {0xC9}},
      {"no-break space", "\xc2\xa0", {255}},
      {"euro has no code", "\xe2\x82\xac", {}},
      {"smiley is not typable", "\xe2\x98\xba", {}},
      {"four bytes", "\xf0\x9f\x98\x80", {}},
      {"invalid byte", "\xff", {}},
      {"stray continuation", "\xa9", {}},
      {"overlong slash", "\xc0\xaf", {}},
      {"overlong slash in three", "\xe0\x80\xaf", {}},
      {"broken off",
       "\xc3"
       "a",
       {'a'}},
      {"broken off by esc", "\xe2\x95\x1b[A", {0, 72}},
      // Unknown sequences and strings are swallowed whole.
      {"mouse press", "\x1b[<0;10;20M", {}},
      {"mouse release", "\x1b[<0;10;20m", {}},
      {"old mouse report", "\x1b[M !!", {}},
      {"focus in", "\x1b[I", {}},
      {"focus out", "\x1b[O", {}},
      {"kitty key", "\x1b[97;5u", {}},
      {"kitty sub-parameters", "\x1b[1;5:3A", {}},
      {"cursor report", "\x1b[12;40R", {}},
      {"intermediate", "\x1b[2 q", {}},
      {"unknown number", "\x1b[99~", {}},
      {"unknown ss3", "\x1bOz", {}},
      {"modifier out of range", "\x1b[1;17A", {}},
      {"title", "\x1b]0;a title\x07", {}},
      {"dcs", "\x1bP1$r0m\x1b\\", {}},
      {"apc", "\x1b_Gi=1;OK\x1b\\", {}},
      {"pm and sos", "\x1b^pm\x07\x1bXsos\x1b\\", {}},
      {"linux unknown", "\x1b[[Z", {}},
      {"too many parameters", "\x1b[1;1;5A", {}},
      {"huge number", "\x1b[999999999999999999999999999999~", {}},
      {"huge modifier", "\x1b[1;999999999999999999999999999999A", {}},
      // Sequences interrupted.
      {"cancel", "\x1b[1;5\x18", {}},
      {"substitute", "\x1b[1;5\x1a", {}},
      {"esc inside", "\x1b[1;\x1b[B", {0, 80}},
      {"esc ends a string", "\x1b]0;title\x1b[B", {0, 80}},
      {"control inside is ignored", "\x1b[1;\r5A", {0, 141}},
  };
  return cases;
}

TEST(KeyDecoder, DecodesEachFormAndLeaksNothing) {
  for (const KeyCase& c : KeyCases()) {
    Codes expected = c.codes;
    expected.push_back(' ');
    expected.push_back('x');
    EXPECT_EQ(Decode({{c.bytes + " x", 0}}), expected) << c.name;
  }
}

TEST(KeyDecoder, SplitAtEveryByteStillOneKey) {
  for (const KeyCase& c : KeyCases()) {
    for (std::size_t split = 1; split < c.bytes.size(); ++split) {
      // The rest comes much later: inside a sequence there is no time-out. A lone ESC, and an
      // ESC with the byte that begins a sequence, are the exception: a split right after them
      // comes within the time-out.
      const bool waits =
          c.bytes[split - 1] == '\x1b' ||
          (split >= 2 && c.bytes[split - 2] == '\x1b' &&
           std::string_view("[O]PX^_").find(c.bytes[split - 1]) != std::string_view::npos);
      const std::int64_t later = waits ? 39 : 5000;
      EXPECT_EQ(Decode({{c.bytes.substr(0, split), 0}, {c.bytes.substr(split), later}}), c.codes)
          << c.name << " split at " << split;
    }
  }
}

TEST(KeyDecoder, LoneEscapeTimesOut) {
  struct TimeCase {
    const char* name;
    std::vector<Chunk> chunks;
    std::int64_t idleAtMs;
    Codes codes;
  };
  const std::vector<TimeCase> cases = {
      {"sequence just inside", {{"\x1b", 100}, {"[A", 139}}, -1, {0, 72}},
      {"esc then typed at the boundary", {{"\x1b", 100}, {"[A", 140}}, -1, {27, '[', 'A'}},
      {"esc then typed after it", {{"\x1b", 100}, {"[A", 141}}, -1, {27, '[', 'A'}},
      {"alt key just inside", {{"\x1b", 100}, {"x", 139}}, -1, {0, 45}},
      {"esc then a letter", {{"\x1b", 100}, {"x", 140}}, -1, {27, 'x'}},
      {"esc then esc after it", {{"\x1b", 100}, {"\x1b", 150}}, 189, {27}},
      {"idle before the boundary", {{"\x1b", 100}}, 139, {}},
      {"idle at the boundary", {{"\x1b", 100}}, 140, {27}},
      {"esc esc", {{"\x1b\x1b", 100}}, 140, {27, 27}},
      {"esc esc then a key", {{"\x1b\x1b[A", 100}}, 140, {27, 0, 72}},
      {"esc inside a sequence waits afresh", {{"\x1b[1\x1b", 100}}, 140, {27}},
      // ESC and a byte that begins a sequence, with nothing after it in time, were typed.
      {"ss3 just inside", {{"\x1bO", 100}, {"P", 139}}, -1, {0, 59}},
      {"alt-shift-o then a key", {{"\x1bO", 100}, {"x", 140}}, -1, {0, 24, 'x'}},
      {"alt-shift-p does not swallow typing",
       {{"\x1bP", 100}, {"ab\r", 900}},
       -1,
       {0, 25, 'a', 'b', 13}},
      {"alt-shift-o alone", {{"\x1bO", 100}}, 140, {0, 24}},
      {"esc [ alone has no code", {{"\x1b[", 100}, {"ab", 900}}, -1, {'a', 'b'}},
      {"esc ] alone has no code", {{"\x1b]", 100}}, 140, {}},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(Decode(c.chunks, c.idleAtMs), c.codes) << c.name;
  }
}

TEST(KeyDecoder, DeadlineOnlyWhileALoneEscapeWaits) {
  console::KeyDecoder decoder;
  EXPECT_EQ(console::DecodeDeadline(decoder), -1);
  Decode(decoder, {{"\x1b", 1000}});
  EXPECT_EQ(console::DecodeDeadline(decoder), 1000 + console::kEscapeTimeoutMs);
  Decode(decoder, {{"[1;", 1010}});
  EXPECT_EQ(console::DecodeDeadline(decoder), -1);
  EXPECT_EQ(Decode(decoder, {{"5A", 99999}}), (Codes{0, 141}));
}

TEST(KeyDecoder, BoundedParameters) {
  // Forty parameters: the first sixteen kept, the rest swallowed to the final byte.
  std::string many = "\x1b[?";
  for (int i = 0; i < 40; ++i) many += std::to_string(i + 1) + ";";
  many += "c";
  console::KeyDecoder decoder;
  EXPECT_EQ(Decode(decoder, {{many + "x", 0}}), (Codes{'x'}));
  console::Reply reply;
  ASSERT_TRUE(console::TakeReply(decoder, reply));
  EXPECT_EQ(reply.final, 'c');
  EXPECT_EQ(decoder.params[console::kMaxParams - 1],
            static_cast<std::uint32_t>(console::kMaxParams));

  // A huge number saturates.
  console::KeyDecoder huge;
  Decode(huge, {{"\x1b[" + std::string(30, '9'), 0}});
  EXPECT_EQ(huge.params[0], 0xFFFFFFFFu);
}

TEST(KeyDecoder, OverlongSequenceIsAbandonedWithoutLeaking) {
  // Past 256 bytes without a final byte the sequence is not read, but everything up to its
  // final byte is still swallowed.
  std::string runaway = "\x1b[";
  for (int i = 0; i < 300; ++i) runaway += "1;";
  EXPECT_EQ(Decode({{runaway + "5A" + "x", 0}}), (Codes{'x'}));
  EXPECT_EQ(Decode({{runaway + "\x18" + "x", 0}}), (Codes{'x'}));
  EXPECT_EQ(Decode({{runaway + "\x1b[B", 0}}), (Codes{0, 80}));
  // Just inside the limit it is still a key.
  const std::string padded = "\x1b[" + std::string(252, '0') + "1;5A";
  EXPECT_EQ(Decode({{padded, 0}}), (Codes{0, 141}));
  EXPECT_EQ(Decode({{"\x1b[0" + padded.substr(2), 0}}), Codes{});
}

TEST(KeyDecoder, EveryCodePageCharacterTypedAsUtf8) {
  for (int code = 128; code < 256; ++code) {
    std::string utf8;
    console::AppendUtf8(utf8, console::Cp437ToUnicode(static_cast<std::uint8_t>(code)));
    EXPECT_EQ(Decode({{utf8, 0}}), (Codes{static_cast<std::uint8_t>(code)})) << code;
  }
}

TEST(KeyQueue, FullQueueDropsWholeKeys) {
  console::KeyQueue queue;
  const std::size_t capacity = queue.codes.size();
  for (std::size_t i = 0; i + 1 < capacity; ++i) console::PushKey(queue, {'a'});
  console::PushKey(queue, {0, 72});  // one place left: the whole key is dropped
  EXPECT_EQ(queue.count, capacity - 1);
  console::PushKey(queue, {'b'});
  console::PushKey(queue, {'c'});  // full
  EXPECT_EQ(queue.count, capacity);

  // Keys come out in order across the end of the ring.
  std::uint8_t code = 0;
  for (int i = 0; i < 10; ++i) console::PopKey(queue, code);
  console::PushKey(queue, {0, 80});
  Codes codes = Drain(queue);
  ASSERT_EQ(codes.size(), capacity - 8);
  EXPECT_EQ(codes[codes.size() - 4], 'a');
  EXPECT_EQ((Codes(codes.end() - 3, codes.end())), (Codes{'b', 0, 80}));
  EXPECT_FALSE(console::PopKey(queue, code));

  // The decoder into a full queue: an extended key never arrives as half.
  console::KeyDecoder decoder;
  for (std::size_t i = 0; i + 1 < capacity; ++i) console::PushKey(queue, {'a'});
  for (const char c : std::string("\x1b[A")) {
    console::DecodeByte(decoder, static_cast<std::uint8_t>(c), 0, queue);
  }
  codes = Drain(queue);
  EXPECT_EQ(codes.size(), capacity - 1);
  EXPECT_EQ(codes.back(), 'a');
}

}  // namespace
