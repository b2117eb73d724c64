#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "console/inside.h"
#include "support/key_sequences.h"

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

Codes ToCodes(const key_sequences::PcCodes& pc) {
  return Codes(pc.codes.begin(), pc.codes.begin() + pc.count);
}

// Every sequence of the shared table; each is sent at time 0, then " x" typed after it, which
// must come out as typed.
const std::vector<key_sequences::KeySequence>& KeyCases() {
  static const std::vector<key_sequences::KeySequence> kCases = [] {
    std::vector<key_sequences::KeySequence> all;
    key_sequences::ForEachGroup(
        [&all](const auto& group) { all.insert(all.end(), group.begin(), group.end()); });
    return all;
  }();
  return kCases;
}

TEST(KeyDecoder, DecodesEachFormAndLeaksNothing) {
  for (const key_sequences::KeySequence& c : KeyCases()) {
    Codes expected = ToCodes(c.codes);
    expected.push_back(' ');
    expected.push_back('x');
    EXPECT_EQ(Decode({{std::string(c.bytes) + " x", 0}}), expected) << c.name;
  }
}

TEST(KeyDecoder, SplitAtEveryByteStillOneKey) {
  for (const key_sequences::KeySequence& c : KeyCases()) {
    const std::string bytes(c.bytes);
    for (std::size_t split = 1; split < bytes.size(); ++split) {
      // The rest comes much later: inside a sequence there is no time-out. A lone ESC, and an
      // ESC with the byte that begins a sequence, are the exception: a split right after them
      // comes within the time-out.
      const bool waits = key_sequences::PauseChangesMeaning(bytes, split);
      const std::int64_t later = waits ? 39 : 5000;
      EXPECT_EQ(Decode({{bytes.substr(0, split), 0}, {bytes.substr(split), later}}),
                ToCodes(c.codes))
          << c.name << " split at " << split;
    }
  }
}

TEST(KeyDecoder, ShiftAloneOnEveryModifiableKey) {
  for (const key_sequences::ModifiableFinal& key : key_sequences::kModifiableFinals) {
    const Codes expected = {0, key.shiftScan};
    EXPECT_EQ(Decode({{std::string("\x1b[1;2") + key.final, 0}}), expected) << key.final;
    EXPECT_EQ(Decode({{std::string("\x1bO2") + key.final, 0}}), expected) << key.final;
  }
  for (const key_sequences::ModifiableNumber& key : key_sequences::kModifiableNumbers) {
    EXPECT_EQ(Decode({{"\x1b[" + std::to_string(key.number) + ";2~", 0}}),
              (Codes{0, key.shiftScan}))
        << key.number;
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

// A control string longer than any reply is given up at the bound, and what follows is keys
// again: the bytes past the bound, whole characters, and what is typed later. A terminator or a
// new sequence still ends a string at the bound; a character the bound cuts through stays with
// the string, and no byte inside it begins anything.
TEST(KeyDecoder, AControlStringPastItsBoundGivesTheKeysBack) {
  const std::size_t bound = console::kMaxControlString;
  const std::string full(bound, 'a');  // a string's text of the longest length
  struct BoundCase {
    const char* name;
    std::vector<Chunk> chunks;
    Codes codes;
    bool reply;  // a reply came of it
  };
  const std::vector<BoundCase> cases = {
      {"the longest, ended by BEL", {{"\x1b]" + full + "\x07x", 0}}, {'x'}, true},
      {"the longest, ended by ST", {{"\x1bP" + full + "\x1b\\x", 0}}, {'x'}, true},
      {"the longest, ended by the 8-bit ST", {{"\x1b_" + full + "\x9cx", 0}}, {'x'}, true},
      {"the longest, then a key", {{"\x1b]" + full + "\x1b[A", 0}}, {0, 72}, true},
      {"the longest, abandoned by CAN", {{"\x1b]" + full + "\x18x", 0}}, {'x'}, false},
      {"one byte more", {{"\x1b]" + full + "b\x07", 0}}, {'b', 7}, false},
      {"a clipboard paste, then typing",
       {{"\x1b]52;c;" + full, 0}, {"yes\r", 900}},
       {'a', 'a', 'a', 'a', 'a', 'y', 'e', 's', 13},
       false},
      {"read a piece at a time",
       {{"\x1bP" + full.substr(0, 500), 0}, {full.substr(500), 100}, {"ok", 200}},
       {'o', 'k'},
       false},
      {"8-bit DCS", {{"\x90" + full + "ok", 0}}, {'o', 'k'}, false},
      {"C1 OSC in UTF-8", {{"\xc2\x9d" + full + "ok", 0}}, {'o', 'k'}, false},
      {"SOS", {{"\x1bX" + full + "ok", 0}}, {'o', 'k'}, false},
      {"PM", {{"\x1b^" + full + "ok", 0}}, {'o', 'k'}, false},
      {"a character across the bound", {{"\x1b]" + full.substr(1) + "\xc3\xa9z", 0}}, {'z'}, false},
      // U+201B ends in 0x9B, the 8-bit CSI, which must not begin a sequence.
      {"a character ending in a C1 byte across the bound",
       {{"\x1b]" + full.substr(2) + "\xe2\x80\x9b[A", 0}},
       {'[', 'A'},
       false},
      {"a character typed past the bound", {{"\x1b]" + full + "\xc3\xa9", 0}}, {0x82}, false},
  };
  for (const BoundCase& c : cases) {
    console::KeyDecoder decoder;
    EXPECT_EQ(Decode(decoder, c.chunks), c.codes) << c.name;
    console::Reply reply;
    EXPECT_EQ(console::TakeReply(decoder, reply), c.reply) << c.name;
  }
}

// A paste that opens a clipboard string and never ends it: past the bound it is typed text like
// any other, and the keys after it are keys.
TEST(KeyDecoder, APasteOfAMegabyteInAnUnendedStringSwallowsNoKeyAfterIt) {
  const std::string payload(1 << 20, 'Q');
  console::KeyDecoder decoder;
  console::KeyQueue queue;
  std::size_t typed = 0;
  Codes last;
  const auto feed = [&](std::string_view bytes, std::int64_t atMs) {
    for (const char c : bytes) {
      console::DecodeByte(decoder, static_cast<std::uint8_t>(c), atMs, queue);
      std::uint8_t code = 0;
      while (console::PopKey(queue, code)) {
        ++typed;
        last.push_back(code);
        if (last.size() > 7) last.erase(last.begin());
      }
    }
  };
  feed("\x1b]52;c;", 0);
  feed(payload, 0);
  feed("yes\x1b[B\r", 5000);
  EXPECT_EQ(last, (Codes{'Q', 'y', 'e', 's', 0, 80, 13}));
  // Every byte beyond the bound came out as itself.
  EXPECT_EQ(typed,
            std::string_view("52;c;").size() + payload.size() - console::kMaxControlString + 6);
}

TEST(KeyDecoder, EveryCodePageCharacterTypedAsUtf8) {
  for (int code = 128; code < 256; ++code) {
    std::string utf8;
    console::AppendUtf8(utf8, console::Cp437ToUnicode(static_cast<std::uint8_t>(code)));
    EXPECT_EQ(Decode({{utf8, 0}}), (Codes{static_cast<std::uint8_t>(code)})) << code;
  }
}

// A terminal that decodes no UTF-8 sends one byte a character, Latin-1: each becomes its code
// page 437 letter where it has one, and the 8-bit controls are still controls. Until start-up
// knows, bytes are read as UTF-8.
TEST(KeyDecoder, LatinOneFromATerminalThatDecodesNoUtf8) {
  struct LatinCase {
    const char* name;
    bool latin1;
    std::string bytes;
    Codes codes;
  };
  const std::vector<LatinCase> cases = {
      {"letters",
       true,
       "caf\xe9 \xfc"
       "ber",
       {'c', 'a', 'f', 0x82, ' ', 0x81, 'b', 'e', 'r'}},
      {"as UTF-8, where they are no characters",
       false,
       "caf\xe9 \xfc"
       "ber",
       {'c', 'a', 'f', ' ', 'b', 'e', 'r'}},
      {"none in code page 437", true, "\xa9\xc0x", {'x'}},
      {"no-break space", true, "\xa0", {0xFF}},
      {"UTF-8 read byte by byte", true, "\xc3\xa9", {}},
      {"8-bit CSI",
       true,
       "\x9b"
       "A",
       {0, 72}},
      {"8-bit OSC, a reply",
       true,
       "\x9d"
       "4;1;rgb:0/0/0\x9c"
       "x",
       {'x'}},
      {"Alt and a letter code page 437 has no scan code for", true, "\x1b\xe9x", {'x'}},
      {"a sequence around it", true, "\x1b[A\xe4\x1bOB", {0, 72, 0x84, 0, 80}},
  };
  for (const LatinCase& c : cases) {
    console::KeyDecoder decoder;
    decoder.latin1 = c.latin1;
    EXPECT_EQ(Decode(decoder, {{c.bytes, 0}}), c.codes) << c.name;
  }
  for (int byte = 0xA0; byte < 0x100; ++byte) {
    console::KeyDecoder decoder;
    decoder.latin1 = true;
    const std::uint8_t code = console::UnicodeToCp437(static_cast<char32_t>(byte));
    EXPECT_EQ(Decode(decoder, {{std::string(1, static_cast<char>(byte)), 0}}),
              code == 0 ? Codes{} : Codes{code})
        << byte;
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

// Decoding no more bytes than KeySpace allows never drops a key, however full the queue is left:
// the costliest bytes (Ctrl-Space gives two codes; an ESC and an introducer left waiting give
// two more once their time is up), every read as large as the space, every ESC timed out.
TEST(KeyQueue, DecodingWithinTheSpaceDropsNothing) {
  const std::vector<std::string> pieces = {
      std::string(1, '\0'),
      "\x1bO",
      std::string(1, '\0'),
      "\x1b",
      "\x1b\x1b",
      "\x1b[1;5A",
      "\xc3\xa9",
      "\x1bP",
      "a",
      "\x1b[[A",
      "\x1b[",
      "\r",
  };
  std::string typed;
  for (int i = 0; i < 3000; ++i) typed += pieces[static_cast<std::size_t>(i) % pieces.size()];

  console::KeyDecoder decoder;
  console::KeyQueue queue;
  console::KeyDecoder referenceDecoder;
  console::KeyQueue reference;  // emptied after every byte: it never drops
  Codes got;
  Codes want;
  bool filled = false;
  std::size_t at = 0;
  for (std::int64_t now = 0; at < typed.size(); now += 100) {
    const std::size_t space = console::KeySpace(queue);
    if (space == 0) {
      filled = true;
      for (int i = 0; i < 64; ++i) {
        std::uint8_t code = 0;
        if (console::PopKey(queue, code)) got.push_back(code);
      }
      continue;
    }
    const std::size_t n = std::min(space, typed.size() - at);
    for (std::size_t i = at; i < at + n; ++i) {
      const auto byte = static_cast<std::uint8_t>(typed[i]);
      console::DecodeByte(decoder, byte, now, queue);
      console::DecodeByte(referenceDecoder, byte, now, reference);
      const Codes more = Drain(reference);
      want.insert(want.end(), more.begin(), more.end());
    }
    at += n;
    console::DecodeIdle(decoder, now + 50, queue);
    console::DecodeIdle(referenceDecoder, now + 50, reference);
    const Codes more = Drain(reference);
    want.insert(want.end(), more.begin(), more.end());
  }
  const Codes rest = Drain(queue);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_TRUE(filled) << "the queue was never full: nothing was tried";
  EXPECT_EQ(got, want);
}

}  // namespace
