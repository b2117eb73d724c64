// The console: the PC's 80x25 colour text display, its colour table and frame clock, the PC
// keyboard, delays and text files, played inside a terminal. Everything above this folder is
// written as if that display were there; only this folder touches the terminal, the clock,
// signals and files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace console {

// ---------------------------------------------------------------------------------------------
// The display's state: cells, cursor, current colours, colour table. Pure memory, no terminal.

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kCellCount = kColumns * kRows;

// One text cell: a code page 437 character and an attribute byte
// (bits 0-3 foreground, bits 4-6 background, bit 7 blink).
struct Cell {
  std::uint8_t ch;
  std::uint8_t attr;
  bool operator==(const Cell&) const = default;
};
using CellBuffer = std::array<Cell, kCellCount>;

// The VGA colour table (DAC): 256 entries of red, green, blue, each 6 bits (0-63).
using ColourTable = std::array<std::uint8_t, 768>;

// Colour table entry shown by text colour k (the attribute controller's palette registers).
constexpr std::array<std::uint8_t, 16> kPaletteRegister = {0,  1,  2,  3,  4,  5,  20, 7,
                                                           56, 57, 58, 59, 60, 61, 62, 63};

// The standard VGA text-mode colour table: entries 0-63 the 64 EGA colours, the rest black.
ColourTable StandardColours();

// The cell buffer, written directly by the picture decoder; what it holds is what is shown.
CellBuffer& Cells();
// The colour table the display shows through; the fader reads and writes it.
ColourTable& Colours();

int CursorColumn();       // 1-80
int CursorRow();          // 1-25
std::uint8_t TextAttr();  // the current colours as an attribute byte

// Fills every cell with a space in the current colours; cursor to 1,1.
void ClearScreen();
// 1-based; a position outside 1-80 x 1-25 leaves the cursor where it is.
void MoveCursor(int column, int row);
// Foreground 0-15, clears blink, keeps the background.
void SetForeground(int colour);
// Background 0-7, keeps foreground and blink.
void SetBackground(int colour);
// Writes at the cursor in the current colours; wraps past column 80, scrolls past row 25.
void WriteText(std::string_view text);
// WriteText, then column 1 of the next row (scrolling on row 25).
void WriteLine(std::string_view text);

// Back to the state at start: blank cells in light grey on black, cursor 1,1, colours light
// grey on black, the standard colour table. Used at start-up and by tests.
void ResetDisplay();

// ---------------------------------------------------------------------------------------------
// Keyboard, line input, delays and the frame clock, through the attached streams.

// Waits for one key: an ordinary key is its character code; an extended key gives 0 and then,
// at the next call, its scan code. Keys typed ahead wait in order.
int ReadKey();
// Line input at the cursor with echo in the current colours; see console/readline.cpp.
std::string ReadLine();
// Sends what is drawn, then waits the given milliseconds.
void Delay(int milliseconds);

// The display refreshes 70.086 times a second (the 720x400 text mode).
constexpr double kFrameRate = 70.086;
// Frames since the clock started, counted on a steady clock.
std::int64_t FrameNow();
// Sleeps until frame boundary `frame` begins (at once if it has passed).
void WaitForFrame(std::int64_t frame);
// Sends what is drawn and the colour table as it now stands.
void Present();

// ---------------------------------------------------------------------------------------------
// Start and end.

// Takes over the terminal on these descriptors: raw mode, alternate screen, signals, and the
// palette query. Returns false, having changed nothing, when they are not a terminal.
bool Start(int inFd, int outFd);
// Attaches plain streams (pipes in tests): no terminal modes, no signals, no query.
void Attach(int inFd, int outFd);
// Restores the terminal and ends the program with this exit code.
[[noreturn]] void Finish(int exitCode);
// Restores the terminal, prints "Runtime error N at LOCATION." and ends with exit code N.
[[noreturn]] void Fail(int errorCode, std::string_view location);
// Sets the terminal back as it was; safe to call more than once. Every way out calls it.
void Restore();

// How colours reach the terminal, chosen at start-up.
enum class ColourMode : std::uint8_t {
  TrueColour,        // 24-bit SGR, colours resolved through the colour table
  Indexed256,        // nearest of xterm's 256 colours, resolved through the colour table
  PaletteRegisters,  // indexed colours 0-15; the colour table goes out as OSC 4 updates
};
ColourMode CurrentColourMode();

// ---------------------------------------------------------------------------------------------
// Pure pieces of the terminal layer, exposed for tests and the benchmark.

// CP437 code to its Unicode character (0x01-0x1F as the PC's symbols, 0 as a space).
char32_t Cp437ToUnicode(std::uint8_t code);
// Unicode character to a typable CP437 code 128-255 or 32-126; 0 when it has none.
std::uint8_t UnicodeToCp437(char32_t ch);
// Appends the UTF-8 form of a character.
void AppendUtf8(std::string& out, char32_t ch);

// Keys decoded from terminal bytes: a bounded queue of PC key codes.
struct KeyQueue {
  std::array<std::uint8_t, 1024> codes{};
  std::size_t head = 0;
  std::size_t count = 0;
};
bool PopKey(KeyQueue& queue, std::uint8_t& code);
// Pushes codes as one key (an extended key is two codes); drops the key when it does not fit.
void PushKey(KeyQueue& queue, std::initializer_list<std::uint8_t> codes);

// A reply from the terminal, collected whole by the decoder and handed on as it is: a control
// string (OSC, DCS, APC, PM or SOS) with its text, or a report (a control sequence with a
// private mark, such as the device attributes) with its parameters. Never a key.
constexpr int kMaxParams = 16;
constexpr std::size_t kMaxReplyText = 64;
struct Reply {
  std::uint8_t introducer = 0;    // the byte after ESC: ']' 'P' '_' '^' 'X' a string, '[' a report
  std::uint8_t privateMark = 0;   // a report's '?', '<', '=' or '>'
  std::uint8_t intermediate = 0;  // a report's intermediate byte (0x20-0x2F), or 0
  std::uint8_t final = 0;         // a report's final byte
  std::array<std::uint32_t, kMaxParams> params{};
  std::uint8_t paramCount = 0;             // the parameters kept, at most kMaxParams
  std::array<char, kMaxReplyText> text{};  // a string's text, its control bytes left out
  std::uint8_t textLength = 0;
  bool cut = false;  // the string was longer than `text` holds
};

// The decoder's state between bytes: it resumes mid-sequence across reads.
struct KeyDecoder {
  std::uint8_t state = 0;    // where in a sequence the decoder is
  std::int64_t escAtMs = 0;  // when the ESC (or the byte after it) now waiting was received
  std::array<std::uint32_t, kMaxParams> params{};
  std::uint8_t paramCount = 0;
  std::uint8_t privateMark = 0;      // '?', '<', '=' or '>' after CSI
  std::uint8_t intermediate = 0;     // a control sequence's intermediate byte (0x20-0x2F)
  std::uint8_t introducer = 0;       // the byte after ESC that begins a sequence: [ O ] P X ^ _
  std::uint32_t utf8 = 0;            // the character being assembled
  std::uint8_t utf8Left = 0;         // continuation bytes still expected
  std::uint16_t sequenceLength = 0;  // bytes of the current control sequence so far
  std::array<char, kMaxReplyText> text{};  // the control string being collected
  std::uint8_t textLength = 0;
  bool textCut = false;
  Reply reply{};  // the reply last completed, until taken (introducer 0: none)
};
// How long a lone ESC waits for the rest of a sequence before it is the Esc key.
constexpr int kEscapeTimeoutMs = 40;
// Feeds one byte received at time nowMs (milliseconds on any steady clock).
void DecodeByte(KeyDecoder& decoder, std::uint8_t byte, std::int64_t nowMs, KeyQueue& out);
// Called when no byte has come: turns a lone ESC whose time is up into the Esc key.
void DecodeIdle(KeyDecoder& decoder, std::int64_t nowMs, KeyQueue& out);
// When DecodeIdle next has something to do, or -1.
std::int64_t DecodeDeadline(const KeyDecoder& decoder);
// Takes the reply the last DecodeByte or DecodeIdle completed; false when there is none. A call
// completes at most one reply, and one not taken is replaced by the next.
bool TakeReply(KeyDecoder& decoder, Reply& reply);

// What the terminal has answered, given meaning (console/replies.cpp): colours 0-15 from the
// palette query and the device attributes that end the wait for them.
struct TerminalReplies {
  std::array<std::array<std::uint16_t, 3>, 16> colour{};  // 16-bit red, green, blue
  std::uint16_t colourMask = 0;                           // bit k: colour k was reported
  bool attributesSeen = false;  // a primary device attributes reply arrived
};
// Reads one reply: a colour report or the device attributes; anything else is ignored.
void ReadReply(TerminalReplies& replies, const Reply& reply);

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

// ---------------------------------------------------------------------------------------------
// Text files, saved whole or not at all: a temporary file beside the target, renamed over it.
// Any failure restores the terminal and ends the program through Fail.

struct TextFile {
  int fd = -1;
  std::string name;      // the target
  std::string tempName;  // the temporary file being written
  std::string pending;   // bytes not yet written
};
void CreateTextFile(TextFile& file, std::string_view name);
void WriteTextTo(TextFile& file, std::string_view text);
void WriteLineEnd(TextFile& file);  // CR LF
void CloseTextFile(TextFile& file);

}  // namespace console
