// The layout of the key decoder's fuzz input, shared by the fuzz target and the seed writer.
//
// The input is a run of reads from the terminal. Each read is two header bytes, then its bytes:
//   byte 0   milliseconds since the previous read (0-255)
//   byte 1   bits 0-5: the number of bytes less one (1-64);
//            bit 6: the reader takes every waiting key after this read;
//            bit 7: the reader was late, so no time-out woke it at a pending Esc's deadline
//            before this read came in.
// A read cut short by the end of the input keeps the bytes there are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

constexpr std::size_t kReadHeader = 2;
constexpr std::uint8_t kReadLengthMask = 0x3F;
constexpr std::uint8_t kReadTakesKeys = 0x40;
constexpr std::uint8_t kReadLate = 0x80;
constexpr std::size_t kMaxRead = kReadLengthMask + 1;

}  // namespace fuzz
