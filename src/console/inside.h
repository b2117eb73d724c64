// Behind the console's door: the pure pieces of the terminal layer (code page 437, the key
// decoder and its queue, the presenter) and plain-stream attachment, for this folder's own files,
// the tests, the fuzz targets, the benchmark and the tools. The layers above include
// console/console.h only; a test keeps them to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "console/console.h"

namespace console {

// ---------------------------------------------------------------------------------------------
// Start-up without a terminal.

// Attaches plain streams (pipes in tests): no terminal modes, no signals, no query.
void Attach(int inFd, int outFd);

// ---------------------------------------------------------------------------------------------
// Code page 437.

// CP437 code to its Unicode character (0x01-0x1F as the PC's symbols, 0 as a space).
char32_t Cp437ToUnicode(std::uint8_t code);
// Unicode character to a typable CP437 code 128-255 or 32-126; 0 when it has none.
std::uint8_t UnicodeToCp437(char32_t ch);
// Appends the UTF-8 form of a character.
void AppendUtf8(std::string& out, char32_t ch);

// ---------------------------------------------------------------------------------------------
// The display's colours as the VGA sets them up.

// Colour table entry shown by text colour k (the attribute controller's palette registers).
constexpr std::array<std::uint8_t, 16> kPaletteRegister = {0,  1,  2,  3,  4,  5,  20, 7,
                                                           56, 57, 58, 59, 60, 61, 62, 63};
// The standard VGA text-mode colour table: entries 0-63 the 64 EGA colours, the rest black.
ColourTable StandardColours();

// ---------------------------------------------------------------------------------------------
// The key decoder: terminal bytes to PC key codes.

// Keys decoded from terminal bytes: a bounded queue of PC key codes.
struct KeyQueue {
  std::array<std::uint8_t, 1024> codes{};
  std::size_t head = 0;
  std::size_t count = 0;
};
bool PopKey(KeyQueue& queue, std::uint8_t& code);
// Pushes codes as one key (an extended key is two codes); drops the key when it does not fit.
void PushKey(KeyQueue& queue, std::initializer_list<std::uint8_t> codes);
// How many terminal bytes can be decoded now without a key being dropped: the terminal is read
// no further, and what it holds waits there in order.
std::size_t KeyRoom(const KeyQueue& queue);

// The decoder's state between bytes: it resumes mid-sequence across reads.
constexpr int kMaxParams = 16;
struct KeyDecoder {
  std::uint8_t state = 0;    // where in a sequence the decoder is
  std::int64_t escAtMs = 0;  // when a lone ESC was received
  std::array<std::uint32_t, kMaxParams> params{};
  std::uint8_t paramCount = 0;
  std::uint8_t privateMark = 0;  // '?', '<', '=' or '>' after CSI
  std::uint8_t intermediate = 0;
  std::uint32_t utf8 = 0;       // the character being assembled
  std::uint8_t utf8Left = 0;    // continuation bytes still expected
  std::array<char, 64> text{};  // the start of an OSC string (palette replies)
  std::uint8_t textLength = 0;
  std::uint16_t sequenceLength = 0;  // bytes of the current control sequence so far
  // Replies to the palette query: colours 0-15 as 16-bit red, green, blue.
  std::array<std::array<std::uint16_t, 3>, 16> reportedColour{};
  std::uint16_t reportedMask = 0;
  bool attributesSeen = false;  // a primary device attributes reply arrived
};
// How long a lone ESC waits for the rest of a sequence before it is the Esc key.
constexpr int kEscapeTimeoutMs = 40;
// Feeds one byte received at time nowMs (milliseconds on any steady clock).
void DecodeByte(KeyDecoder& decoder, std::uint8_t byte, std::int64_t nowMs, KeyQueue& out);
// Called when no byte has come: turns a lone ESC whose time is up into the Esc key.
void DecodeIdle(KeyDecoder& decoder, std::int64_t nowMs, KeyQueue& out);
// When DecodeIdle next has something to do, or -1.
std::int64_t DecodeDeadline(const KeyDecoder& decoder);

// ---------------------------------------------------------------------------------------------
// The presenter: cells and colours to the bytes of one terminal frame.

// What the terminal shows, as the presenter last left it.
struct ShownCell {
  std::uint32_t ch = 0;  // Unicode character
  std::uint32_t fg = 0;  // 24-bit colour, 256-colour index or 16-colour index, by mode
  std::uint32_t bg = 0;
  bool blink = false;
  bool operator==(const ShownCell&) const = default;
};
struct Shown {
  std::array<ShownCell, kCellCount> cells{};
  bool valid = false;  // false: the next frame repaints everything
  ShownCell pen{};     // colours in force at the terminal's cursor
  bool penValid = false;
  int cursorColumn = 0;  // where the terminal's cursor is after the last frame, or 0
  int cursorRow = 0;
  std::array<std::uint32_t, 16> paletteSent{};  // palette-register mode: 24-bit colours sent
  std::uint16_t paletteSentMask = 0;
};
// Builds one frame: only the cells that differ from `shown`, then the cursor, inside
// synchronized-update marks; in palette-register mode the changed colours as OSC 4 first.
// Updates `shown` to what the terminal will show.
void RenderFrame(const CellBuffer& cells, const ColourTable& colours, int cursorColumn,
                 int cursorRow, ColourMode mode, Shown& shown, std::string& out);
// The colour a text colour 0-15 shows through the colour table, as 0xRRGGBB.
std::uint32_t ShownColour(const ColourTable& colours, int textColour);

}  // namespace console
