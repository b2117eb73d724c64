// Fuzz target for the key decoder: terminal bytes in reads at times taken from the input, the
// way the console's reader feeds them, each reply taken and read as it completes. Checks what
// must hold for any bytes at all: the queue stays within its capacity, an extended key never
// comes out half, a lone ESC waits a bounded time and never outlives it, and a reply stays
// within its bounds. Every input is read twice: as UTF-8, and as a terminal that decodes none
// sends it, Latin-1.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/inside.h"
#include "key_input.h"
#include "support/key_sequences.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;
// A lone ESC is the Esc key once about 30-50 ms pass with nothing after it.
constexpr std::int64_t kShortestEscWaitMs = 30;
constexpr std::int64_t kLongestEscWaitMs = 50;
// Long enough after the last read for any pending ESC to have timed out.
constexpr std::int64_t kAfterEverythingMs = 1000;

void Check(bool holds) {
  if (!holds) std::abort();
}

void CheckQueue(const console::KeyQueue& queue) {
  Check(queue.count <= queue.codes.size());
  Check(queue.head < queue.codes.size());
}

// Takes every waiting key: a 0 always has its scan code behind it, and no scan code is 0.
void TakeKeys(console::KeyQueue& queue) {
  std::uint8_t code = 0;
  while (console::PopKey(queue, code)) {
    if (code == 0) {
      std::uint8_t scan = 0;
      Check(console::PopKey(queue, scan));
      Check(scan != 0);
    }
  }
  Check(queue.count == 0);
}

// After the reader has let the decoder idle at `nowMs`: a pending ESC came from the last ESC
// byte (or the introducer after it), waits a bounded time from it, and is not already overdue.
void CheckDeadline(const console::KeyDecoder& decoder, std::int64_t lastEscMs, std::int64_t nowMs) {
  const std::int64_t deadline = console::DecodeDeadline(decoder);
  if (deadline == -1) return;
  Check(lastEscMs >= 0);
  Check(deadline >= lastEscMs + kShortestEscWaitMs);
  Check(deadline <= lastEscMs + kLongestEscWaitMs);
  Check(deadline > nowMs);
}

// Takes the reply the decoder may just have completed, checks it, and reads it.
void TakeAndCheckReply(console::KeyDecoder& decoder, console::TerminalReplies& replies) {
  console::Reply reply;
  if (!console::TakeReply(decoder, reply)) return;
  Check(std::string_view("[]PX^_").find(static_cast<char>(reply.introducer)) !=
        std::string_view::npos);
  Check(reply.textLength <= reply.text.size());
  Check(reply.paramCount <= reply.params.size());
  Check(!console::TakeReply(decoder, reply));  // taken once
  console::ReadReply(replies, reply);
}

// The whole input through one decoder, reading UTF-8 or, for a terminal that decodes none,
// Latin-1.
void DecodeAll(const std::uint8_t* data, std::size_t size, bool latin1) {
  console::KeyDecoder decoder;
  decoder.latin1 = latin1;
  console::KeyQueue queue;
  console::TerminalReplies replies;
  std::int64_t nowMs = 0;
  std::int64_t lastEscMs = -1;
  std::uint8_t previous = 0;
  std::size_t at = 0;
  while (at + fuzz::kReadHeader <= size) {
    const std::int64_t gapMs = data[at];
    const std::uint8_t flags = data[at + 1];
    at += fuzz::kReadHeader;
    const std::size_t length =
        std::min<std::size_t>((flags & fuzz::kReadLengthMask) + 1u, size - at);

    // A reader waiting for input wakes at a pending ESC's deadline, unless it was held up.
    const std::int64_t deadline = console::DecodeDeadline(decoder);
    if ((flags & fuzz::kReadLate) == 0 && deadline >= 0 && deadline <= nowMs + gapMs) {
      console::DecodeIdle(decoder, deadline, queue);
      TakeAndCheckReply(decoder, replies);
      CheckQueue(queue);
    }
    nowMs += gapMs;

    for (std::size_t i = 0; i < length; ++i) {
      const std::uint8_t byte = data[at + i];
      console::DecodeByte(decoder, byte, nowMs, queue);
      TakeAndCheckReply(decoder, replies);
      // The wait runs from the ESC, or from the byte after it that may begin a sequence.
      if (byte == kEsc ||
          (previous == kEsc && key_sequences::BeginsSequence(static_cast<char>(byte)))) {
        lastEscMs = nowMs;
      }
      previous = byte;
      CheckQueue(queue);
    }
    at += length;
    console::DecodeIdle(decoder, nowMs, queue);
    TakeAndCheckReply(decoder, replies);
    CheckQueue(queue);
    CheckDeadline(decoder, lastEscMs, nowMs);
    if ((flags & fuzz::kReadTakesKeys) != 0) TakeKeys(queue);
  }
  console::DecodeIdle(decoder, nowMs + kAfterEverythingMs, queue);
  TakeAndCheckReply(decoder, replies);
  Check(console::DecodeDeadline(decoder) == -1);
  TakeKeys(queue);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecodeAll(data, size, false);
  DecodeAll(data, size, true);
  return 0;
}
