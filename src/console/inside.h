// Behind the console's door: the pure pieces of the terminal layer (code page 437, the key
// decoder and its queue, the presenter) and plain-stream attachment, for this folder's own files,
// the tests, the fuzz targets, the benchmark and the tools. The layers above include
// console/console.h only; a test keeps them to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"

namespace console {

// ---------------------------------------------------------------------------------------------
// How colours reach the terminal, chosen at start-up.
enum class ColourMode : std::uint8_t {
  TrueColour,        // 24-bit SGR, colours resolved through the colour table
  Indexed256,        // nearest of xterm's 256 colours, resolved through the colour table
  PaletteRegisters,  // indexed colours 0-15; the colour table goes out as OSC 4 updates
  ConsolePalette,    // the Linux virtual console: colours 0-15 in its own palette registers
};
struct OwnSettings;
// What each colour mode does, one row a mode (console/colour.cpp): everything that acts on the
// mode reads its row, never asks which mode it is.
struct ColourModeTraits {
  ColourMode mode;
  std::string_view name;  // as the tools print it
  // The pen's name for text colour k through the colour table: 24 bits, an xterm index or k.
  std::uint32_t (*textColour)(const ColourTable& colours, int k);
  // The SGR parameters that give the pen a colour so named.
  void (*appendSgr)(std::string& out, bool background, std::uint32_t value);
  // One of the terminal's own colours 0-15 set to 0xRRGGBB, where the terminal keeps the
  // colours itself (cells name colours 0-15 and the fades change the terminal's own, so it
  // repaints by itself); nullptr where the cells carry their colours.
  void (*appendOwnColour)(std::string& out, int k, std::uint32_t rgb);
  // The terminal's own colours set back on the way out, where the mode changed them.
  void (*appendOwnColoursBack)(const OwnSettings& own, std::string& out);
  // The margin's black in the pen's terms, which the screen is erased to around the 80x25: a
  // colour no fade changes.
  std::uint32_t margin;
  bool cursorColour;  // the cursor can take its cell's colour (OSC 12)
};
const ColourModeTraits& TraitsOf(ColourMode mode);
// Whether the terminal keeps the colours itself and repaints by itself when they change.
bool KeepsItsOwnColours(ColourMode mode);
// The mode the console chose at its start.
ColourMode CurrentColourMode();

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
// Appends a character as one byte for one cell, for a terminal that does not decode UTF-8: DEC
// special graphics (shifted out to G1) where they have it, else a plain stand-in.
void AppendNarrowGlyph(std::string& out, char32_t ch);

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
std::size_t KeySpace(const KeyQueue& queue);

// A reply from the terminal, collected whole by the decoder and handed on as it is: a control
// string (OSC, DCS, APC, PM or SOS) with its text, or a report (a control sequence with a
// private mark, such as the device attributes) with its parameters. Never a key.
constexpr int kMaxParams = 16;
constexpr std::size_t kMaxReplyText = 64;
constexpr std::uint8_t kCsiIntroducer = '[';  // ESC [: a control sequence, a key's or a report's
constexpr std::uint8_t kPositionFinal = 'R';  // CSI row;column R: the cursor's position reported
// The longest control string taken for a reply. The longest the console asks for, an OSC 4
// colour (rgba, four digits a channel), a DECRQSS answer or an XTVERSION name, is some 40
// bytes; past this bound a string is no reply (a paste that holds a string's start, say): the
// decoder gives it up and reads what follows as keys.
constexpr std::uint16_t kMaxControlString = 1024;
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
  std::uint8_t textUtf8Left = 0;  // continuation bytes the string's text still owes a character
  std::uint8_t textLead = 0;      // that character's first byte
  // Replies completed and not yet taken, oldest first; when full the oldest is dropped.
  std::array<Reply, 32> replies{};
  std::uint8_t replyHead = 0;
  std::uint8_t replyCount = 0;
  // Cursor position reports asked for and not yet come: until then CSI row;column R is a
  // report, not the key some terminals send the same way (Shift-F3).
  std::uint8_t positionReportsDue = 0;
  // The terminal sends one byte a character (it decodes no UTF-8, as start-up found): bytes
  // 0xA0-0xFF are Latin-1. Otherwise, and until start-up knows, they are UTF-8.
  bool latin1 = false;
};
// How long a lone ESC waits for the rest of a sequence before it is the Esc key.
constexpr int kEscapeTimeoutMs = 40;
// Feeds one byte received at time nowMs (milliseconds on any steady clock).
void DecodeByte(KeyDecoder& decoder, std::uint8_t byte, std::int64_t nowMs, KeyQueue& out);
// Called when no byte has come: turns a lone ESC whose time is up into the Esc key.
void DecodeIdle(KeyDecoder& decoder, std::int64_t nowMs, KeyQueue& out);
// When DecodeIdle next has something to do, or -1.
std::int64_t DecodeDeadline(const KeyDecoder& decoder);
// Takes the oldest reply completed and not yet taken; false when there is none. The replies
// wait in order, so the reader takes them after a whole read.
bool TakeReply(KeyDecoder& decoder, Reply& reply);
// Whether the reply queue is full: the reader takes them before decoding on.
bool RepliesFull(const KeyDecoder& decoder);

// What the terminal has answered, given meaning (console/replies.cpp): colours 0-15 from the
// palette query, its cursor's colour and style, and the device attributes that end the wait.
using Rgb16 = std::array<std::uint16_t, 3>;  // red, green, blue, 16 bits each, as reported
struct TerminalReplies {
  std::array<Rgb16, 16> colour{};             // 16-bit red, green, blue
  std::uint16_t colourMask = 0;               // bit k: colour k was reported
  std::optional<Rgb16> cursorColour{};        // 16-bit red, green, blue
  std::optional<std::uint8_t> cursorStyle{};  // the cursor's shape, as DECSCUSR numbers it
  bool settingsAnswered = false;              // a DECRQSS answered: DCS strings are parsed
  bool trueColourHeld = false;                // a 24-bit pen set came back whole (DECRQSS)
  bool attributesSeen = false;                // a primary device attributes reply arrived
  std::uint32_t attributesAnswered = 0;       // how many such replies arrived
  bool paletteTakes = false;                  // a colour set and asked again came back as set
  // Secondary device attributes (CSI > c): the terminal's type, version and option numbers.
  std::optional<std::array<std::uint32_t, 3>> secondary{};
  // The terminal's name and version (XTVERSION, CSI > q), as it gave them.
  std::array<char, kMaxReplyText> version{};
  std::uint8_t versionLength = 0;
  // The columns of the cursor position reports (CSI 6 n) asked for, in order.
  std::array<std::uint32_t, 2> positionColumn{};
  std::uint8_t positionCount = 0;
  std::string_view Version() const { return {version.data(), versionLength}; }
};
// Reads one reply: a colour report, the cursor's colour or style, or the device attributes;
// anything else is ignored.
void ReadReply(TerminalReplies& replies, const Reply& reply);

// The terminal window frames are drawn into. The 80x25 screen stands in its middle; every
// other cell is the monitor's black margin.
struct Window {
  int columns = kColumns;
  int rows = kRows;
  // Erased cells take the pen's background: the dialect's fact of the same name. Elsewhere
  // blanks and the margin are written as spaces.
  bool eraseKeepsColour = true;
  // The cursor takes its cell's colour (OSC 12) only where the terminal told its own, so that
  // the way out can put that back.
  bool cursorColour = false;
  // The terminal decodes UTF-8; elsewhere every cell goes out as one byte.
  bool utf8 = true;
  // A change of the terminal's own colours shows only in what is drawn after it (the Linux
  // console on a framebuffer of more than 256 colours): the cells in the colours changed are
  // drawn again.
  bool redrawForColours = false;
  bool operator==(const Window&) const = default;
};

// What the terminal shows, as the presenter last left it. Cells are kept as they look: every
// blank (a space, or a glyph in its own background colour) is a space of its background, with
// foreground 0 and no blinking.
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
  Window window{};     // the window the cells were drawn for; another one repaints everything
  ShownCell pen{};     // colours in force at the terminal's cursor
  bool penValid = false;
  int cursorColumn = 0;  // the terminal's cursor in window coordinates after the last frame,
  int cursorRow = 0;     // 0 where not known
  std::array<std::uint32_t, 16> paletteSent{};  // palette-register mode: 24-bit colours sent
  std::uint16_t paletteSentMask = 0;
  std::uint32_t cursorColour = 0;  // 24-bit colour last given to the cursor
  bool cursorColourValid = false;
};
// The ways a frame can be written; RenderFrame sends the shortest of those allowed.
constexpr unsigned kRowMajor = 1;  // cell after cell
constexpr unsigned kByPen = 2;     // colour by colour: all the cells of one pen, then the next
constexpr unsigned kRowMajorCleared = 4;  // the screen erased first, then cell after cell
constexpr unsigned kByPenCleared = 8;     // the screen erased first, then colour by colour
constexpr unsigned kEveryEncoding = 15;
// Builds one frame: only the cells that look different from `shown`, then the cursor and (where
// the window allows) its colour, inside synchronized-update marks; in the palette modes the changed
// colours first. Updates `shown` to what the terminal will show.
void RenderFrame(const CellBuffer& cells, const ColourTable& colours, int cursorColumn,
                 int cursorRow, ColourMode mode, const Window& window, Shown& shown,
                 std::string& out, unsigned encodings = kEveryEncoding);
// ---------------------------------------------------------------------------------------------
// The Linux virtual console, which keeps 16 colours of its own.

// The console's colours as its colour-map ioctl gives them: red, green and blue a byte each,
// entry n being the one its palette sequence names n.
using ConsoleColourMap = std::array<std::uint8_t, 48>;
// Sets the console's colours back: each entry as read, or the console's defaults where they
// could not be read.
void AppendConsoleColoursBack(const std::optional<ConsoleColourMap>& saved, std::string& out);

// True when the descriptor is a Linux virtual console (its keyboard-type ioctl answers).
bool IsVirtualConsole(int fd);
// The console's colour map, or nothing when it cannot be read.
std::optional<ConsoleColourMap> ReadConsoleColours(int fd);
// How start-up asks a descriptor about the console: the two functions above, unless a test
// stands in for a console. Members left empty mean those functions.
struct ConsoleProbe {
  bool (*isVirtualConsole)(int fd) = nullptr;
  std::optional<ConsoleColourMap> (*readColours)(int fd) = nullptr;
  bool (*drawsColoursLate)() = nullptr;
};
// Whether the Linux console shows a change of its colours (ESC ] P) only in what is drawn after
// it: its framebuffer console bound on a framebuffer of more than 8 bits a pixel, which looks
// each colour up as it draws a glyph; where that cannot be told, true (redrawing is right
// everywhere, only dearer). The VGA text mode has a real colour table.
bool ConsoleDrawsColoursLate();
void SetConsoleProbe(ConsoleProbe probe);

// ---------------------------------------------------------------------------------------------
// Colours as bytes (console/colour.cpp): the one place a colour is written out.

// The colour a text colour 0-15 shows through the colour table, as 0xRRGGBB.
std::uint32_t ShownColour(const ColourTable& colours, int textColour);
// The nearest of xterm's colours 16-255 (the cube and the grey ramp; 0-15 are themed).
std::uint32_t Nearest256(std::uint32_t rgb);
// A number in decimal.
void AppendNumber(std::string& out, std::uint32_t n);
void AppendNumber(std::string& out, int n);
// The SGR parameters that give the pen this colour in the mode's terms: 24 bits, one of 256,
// one of the terminal's 16, or the Linux console's intensity and colour.
void AppendSgrColour(std::string& out, bool background, std::uint32_t value, ColourMode mode);
// OSC 4: the terminal's colour `index` set to 0xRRGGBB.
void AppendSetColour(std::string& out, int index, std::uint32_t rgb);
// OSC 4: the terminal's colour `index` set back to what it reported.
void AppendSetColourAsReported(std::string& out, int index, const Rgb16& rgb);
// OSC 12: the cursor's colour, 0xRRGGBB.
void AppendSetCursorColour(std::string& out, std::uint32_t rgb);
// The cursor's colour set back as it was reported.
void AppendCursorColourBack(std::string& out, const Rgb16& rgb);
// One colour of the Linux console: ESC ] P, the entry as one hex digit, then rrggbb.
void AppendConsoleColour(std::string& out, int entry, std::uint32_t rgb);

// ---------------------------------------------------------------------------------------------
// Terminal dialects (console/dialect.cpp): one table, and one pure function from what start-up
// found to how the console talks to the terminal.

// What start-up knows of the terminal before it asks anything.
struct TerminalEnvironment {
  std::string_view term{};        // TERM
  std::string_view colorTerm{};   // COLORTERM
  bool tmux = false;              // TMUX is set
  bool screen = false;            // STY is set
  bool virtualConsole = false;    // the descriptor is a Linux virtual console
  bool drawsColoursLate = false;  // and it shows a colour changed only in what it draws next
};
// What start-up asks.
struct StartQueries {
  bool any = true;      // the cursor's colour, the device attributes, the name and version, UTF-8
  bool palette = true;  // colours 0-15, and whether a colour set takes
  bool controlStrings = true;  // the cursor's shape (DECRQSS, a DCS string)
};
// How the console talks to this terminal, decided once at start; everything that acts on the
// terminal's differences reads this.
struct Dialect {
  std::string_view name;                        // the table's row
  ColourMode colours = ColourMode::TrueColour;  // how colours reach the terminal
  bool titleStack = true;   // the program's title is pushed over the terminal's and popped
  bool cursorShape = true;  // the PC's underline in force; the terminal's own put back
  // The shape goes back by DECSCUSR 0, which leaves the terminal's own setting in charge, not
  // by the number it reported.
  bool shapeBackByDefault = false;
  bool cursorColour = false;  // the cursor takes its cell's colour (OSC 12); put back as reported
  bool eraseKeepsColour = true;  // erased cells take the pen's background: its row knows it
  bool utf8 = true;  // the terminal decodes UTF-8; elsewhere each cell goes out as one byte
  bool redrawForColours = false;  // a colour changed shows only in the cells drawn again
  bool probesOutput = true;  // a device attributes request after a frame tells when it was taken
};
StartQueries PlanQueries(const TerminalEnvironment& env);
Dialect ChooseDialect(const TerminalEnvironment& env, const TerminalReplies& answers);
// The table's rows by name, for the tools that print it.
std::size_t DialectCount();
std::string_view DialectName(std::size_t row);

// ---------------------------------------------------------------------------------------------
// Entering and leaving (console/modes.cpp), as pure functions of what start-up found.

// The terminal's own settings as start-up found them, to be put back.
struct OwnSettings {
  std::array<Rgb16, 16> colours{};            // colours 0-15, where the palette registers are used
  std::optional<std::uint8_t> cursorStyle{};  // the cursor's shape as DECSCUSR numbers it
  std::optional<Rgb16> cursorColour{};
  std::optional<ConsoleColourMap> consoleColours{};  // a virtual console's own, where read
};
// What takes the terminal over; `again` after a stop not of the program's making, when the
// title is already saved and the program's screen already entered.
std::string EnterSequence(const Dialect& dialect, bool again);
// What hands the terminal back: pen, wrap, cursor, title, screen and its own colours, in the
// reverse order of entering; `frameOpen` when a frame's write broke off midway.
std::string LeaveSequence(const Dialect& dialect, const OwnSettings& own, bool frameOpen);
// The largest window the screen is shown in; a larger one gets the notice, as a smaller one.
constexpr int kMaxWindowColumns = 1000;
constexpr int kMaxWindowRows = 1000;
// The notice shown while the window is smaller than the screen, or larger than the largest;
// `utf8` false for a terminal that takes each byte for a character.
std::string SizeNotice(int columns, int rows, bool utf8 = true);

// ---------------------------------------------------------------------------------------------
// What a link takes, told by the writer alone (console/linkmeter.cpp), for a terminal that never
// answers the device attributes request. A pseudo-terminal's writer that found no space is woken
// only once the terminal has read nearly everything it held: every byte written before that
// wake has been taken by then, which bounds the rate from below. So does writing more than the
// link can hold without ever finding it full. Times are nanoseconds on any steady clock.
struct LinkMeter {
  struct Mark {
    std::int64_t ns;      // a burst of writing began here...
    std::uint64_t bytes;  // ...after this many bytes in all
  };
  std::array<Mark, 16> marks{};  // since the link was last found empty, the oldest dropped first
  std::size_t markCount = 0;
  std::uint64_t written = 0;  // bytes in all
  std::int64_t lastWriteNs = -1;
  std::int64_t fullNs = -1;      // when the writer found no space and was not woken since, or -1
  std::int64_t lastFullNs = -1;  // when it last found no space, or -1
  double drainRate = 0;          // bytes a ns, told by the last wake after a wait; 0: none yet
  double provenRate = 0;         // bytes a ns, proven by writing that never found the link full
  std::int64_t busyUntilNs = 0;  // when the link will have taken what went out, at the rate
  double toldRate = 0;  // bytes a ns, as the terminal's answers showed it (ProbeState); 0: none
};
// `bytes` went out at `nowNs`.
void MeterWrite(LinkMeter& meter, std::size_t bytes, std::int64_t nowNs);
// The writer found no space.
void MeterFull(LinkMeter& meter, std::int64_t nowNs);
// The writer has space again after finding none.
void MeterWoken(LinkMeter& meter, std::int64_t nowNs);
// What the link takes, in bytes a ns: 0 until it has once been full and drained, for until then
// nothing says it is slower than the writer. The rate the answers told is not part of it, but
// counts in when the link will have taken what went out.
double MeterRate(const LinkMeter& meter);

// ---------------------------------------------------------------------------------------------
// The pacing of fades (console/pacing.cpp), pure procedures: whether a fade step goes out now or
// is dropped, from what the device attributes requests behind frames told of the terminal, or,
// for a terminal that never answers, from the link's rate and the frame's length. Times are ns
// on the console clock, frames the display's.

// What the requests and their answers told.
struct ProbeState {
  bool answers = false;            // the terminal has answered such a request
  bool out = false;                // one went out and its answer has not come
  std::int64_t sentFrame = 0;      // the display frame in which it went out
  int framesToTake = 0;            // frames past the next the last watched one took, beyond the
                                   // link's own round trip
  std::int64_t measuredFrame = 0;  // the display frame in which that was measured
  // The quickest answer yet (-1: none), start-up's included: the link's own round trip, which a
  // far terminal takes however little it has to read.
  std::int64_t roundTripNs = -1;
  std::int64_t askedNs = 0;  // when the last request went out
  bool timing = false;       // its answer is still to be timed
  // What the answers to watched requests tell of a slow link: where two answers in a row came
  // late, the link was busy between them, taking the bytes between their requests in the time
  // between the answers: a lower bound on its rate (bytes a ns; 0: not shown busy). One late
  // answer alone (a terminal busy for a moment) tells nothing. That prices each step.
  std::uint64_t askedWritten = 0;     // bytes written up to the request out
  std::uint64_t answeredWritten = 0;  // up to the one answered last
  std::int64_t answeredNs = -1;       // when that answer came
  bool lastLate = false;              // and whether it came late
  double rate = 0;
};
// A request went out at `nowNs`; watched: behind a frame of `length` bytes sent in display frame
// `frame`, after `written` bytes in all.
void NoteAsked(ProbeState& probe, std::int64_t nowNs);
void NoteWatched(ProbeState& probe, std::int64_t frame, std::int64_t nowNs, std::uint64_t written,
                 std::size_t length);
// Answers came, seen at `nowNs` in display frame `frameNow`.
void NoteAnswer(ProbeState& probe, std::int64_t nowNs, std::int64_t frameNow);
// The link's round trip in whole display frames: a watched frame is late only beyond it.
std::int64_t RoundTripFrames(std::int64_t roundTripNs);

// Everything a fade step's fate depends on.
struct StepQuestion {
  std::int64_t frameNow = 0;
  std::int64_t due = 0;      // the frame the step is due in
  std::int64_t lastDue = 0;  // the frame the fade's last step is due in; that step always goes
  bool paced = true;         // the terminal is the program's (raw mode in force)
  bool backlog = false;      // the line or the writer still holds what went out before
  ProbeState probe{};
  double rate = 0;  // what the link takes, bytes a ns (LinkMeter); 0: not known
  std::int64_t nowNs = 0;
  std::int64_t busyUntilNs = 0;  // when the link will have taken what went out, at that rate
  std::size_t length = 0;        // the step's frame, in bytes
};
struct StepAnswer {
  bool pending = false;  // a frame sent now would wait behind what went before
  bool watch = false;    // the next frame sent ends with a request, to tell when it is taken
  bool send = false;     // the step goes out; else it is dropped
};
StepAnswer PaceStep(const StepQuestion& question);
// Whether output is pending now, as the pacing's first look tells it (for tests): the next frame
// sent is watched where nothing is.
bool OutputPending();

// ---------------------------------------------------------------------------------------------
// The console's clock (console/clock.cpp).

// Nanoseconds on the console's steady clock since the program started.
std::int64_t ClockNs();
// For tests: a clock that stands still until the console would wait with a deadline, and then
// jumps to it, so that fades and delays run without waiting. False gives the real clock back.
void UseTestClock(bool on);

// ---------------------------------------------------------------------------------------------
// A hosted session's time limits (session.cpp): one pure procedure says what the clock asks for.

enum class SessionAction : std::uint8_t {
  Wait,        // nothing yet: wake at `wakeNs` (-1: never)
  ShowNotice,  // the session ends soon: say so
  End,         // a limit is reached
};
enum class SessionLimit : std::uint8_t { None, Idle, Overall };
struct SessionTimes {
  std::int64_t startNs = 0;
  std::int64_t activeNs = 0;       // the last key or change of the window's size
  std::int64_t noticedEndNs = -1;  // the end a notice was shown for
};
struct SessionStep {
  SessionAction action = SessionAction::Wait;
  SessionLimit limit = SessionLimit::None;  // the limit that comes first
  std::int64_t wakeNs = -1;
  std::int64_t endNs = -1;  // when that limit ends the session
};
SessionStep StepSession(const SessionLimits& limits, const SessionTimes& times, std::int64_t nowNs);
// The key wait's part: each key is offered first (false: it only dismissed the notice), the
// limits are kept before each wait with the window's size as it stands, and the wait ends in
// time for them.
bool SessionTakesKey(std::uint8_t code);
void KeepSessionLimits(int columns, int rows);
std::int64_t SessionWakeNs();

// ---------------------------------------------------------------------------------------------
// The host's log (hostlog.cpp): what goes out, made by pure functions.

// An outside value fit for a log line: printable ASCII only (every other byte as '?'), cut to
// `most` bytes.
std::string LogSafe(std::string_view value, std::size_t most);
// The client's address from an SSH_CONNECTION value ("addr port addr port"): the first word
// where it is an IPv4 or IPv6 address, else "an unknown address"; no value: "this host".
std::string ClientFrom(const char* sshConnection);
// One syslog datagram (RFC 3164 as syslog(3) sends it to the local socket).
std::string SyslogLine(LogLevel level, std::string_view stamp, int pid, std::string_view text);

// ---------------------------------------------------------------------------------------------
// The spool (files.cpp, spool.cpp).

// A save in the spool as SaveNewTextFile makes it, which never ends the program: its path, and
// where it failed the step and the errno, having left nothing behind.
struct SpoolSave {
  std::string path;
  std::string_view step;
  int error = 0;
};
SpoolSave SaveSpooled(std::string_view folder, std::string_view name, std::string_view bytes);

}  // namespace console
