// Every escape sequence the console sends, named once. What enters the terminal and what leaves
// it stand side by side, so that each change has its undoing beside it. For this folder's own
// files only.
#pragma once

#include <string_view>

namespace console::escapes {

// --- Entering and leaving, pair by pair.
constexpr std::string_view kEnterAltScreen = "\x1b[?1049h";  // the program's own screen
constexpr std::string_view kLeaveAltScreen = "\x1b[?1049l";  // back to the shell's screen
constexpr std::string_view kAutowrapOff = "\x1b[?7l";        // the last cell does not scroll
constexpr std::string_view kAutowrapOn = "\x1b[?7h";         // the terminal's usual wrap
constexpr std::string_view kTitleSave = "\x1b[22;0t";        // push the window's titles
constexpr std::string_view kTitleRestore = "\x1b[23;0t";     // pop them back
constexpr std::string_view kCursorUnderline = "\x1b[3 q";    // the PC's blinking underline
constexpr std::string_view kCursorShapeReset = "\x1b[0 q";   // the terminal's default shape
constexpr std::string_view kCursorVisible = "\x1b[?25h";     // shown, entering and leaving alike
constexpr std::string_view kColoursReset = "\x1b[0m";        // the terminal's own pen
// The window's title while the program runs (OSC 2).
constexpr std::string_view kTitleSet = "\x1b]2;VYR Application Generator\x07";

// --- Frames.
constexpr std::string_view kSyncBegin = "\x1b[?2026h";  // hold the terminal's repaint
constexpr std::string_view kSyncEnd = "\x1b[?2026l";    // show the frame at once
constexpr std::string_view kCancel = "\x18";  // CAN: ends a sequence a dropped frame broke off

// --- Control sequences: CSI, parameters, a final byte. Only what every terminal honours.
constexpr std::string_view kCsi = "\x1b[";             // control sequence introducer
constexpr std::string_view kEraseWindow = "\x1b[2J";   // the whole window, in the pen's background
constexpr std::string_view kEraseToEnd = "\x1b[J";     // cursor to the window's end, likewise
constexpr std::string_view kEraseToRowEnd = "\x1b[K";  // cursor to the end of its row, likewise
constexpr std::string_view kHome = "\x1b[H";           // the window's top-left cell
constexpr char kEraseCells = 'X';                      // CSI n X: n cells; the cursor stays
constexpr char kCursorForward = 'C';                   // CSI n C
constexpr char kCursorBack = 'D';                      // CSI n D
constexpr char kCursorToColumn = 'G';                  // CSI n G: column n of the same row
constexpr char kCursorTo = 'H';                        // CSI row;column H
constexpr char kSetPen = 'm';                          // CSI ... m: select graphic rendition
constexpr std::string_view kCursorShapeEnd = " q";     // CSI N SP q: cursor shape N (DECSCUSR)
constexpr std::string_view kReturn = "\r";             // column 1 of the same row
constexpr std::string_view kLineFeed = "\n";           // same column, the row below
constexpr std::string_view kNextLine = "\r\n";         // column 1 of the row below
constexpr std::string_view kBackspace = "\b";          // one column to the left

// --- Colours: operating system commands, and the Linux console's own.
constexpr std::string_view kSetColour = "\x1b]4;";         // OSC 4: one of the terminal's colours
constexpr std::string_view kSetCursorColour = "\x1b]12;";  // OSC 12: the colour of the cursor
constexpr std::string_view kStringEnd = "\x1b\\";          // string terminator (ST)
constexpr std::string_view kRgbPrefix = "rgb:";            // an X colour, rgb:R/G/B
constexpr std::string_view kConsoleColour = "\x1b]P";      // ... n rrggbb: a console colour
constexpr std::string_view kConsoleDefaults = "\x1b]R";    // the console's default colours

// --- Glyphs for a terminal that does not decode UTF-8: DEC special graphics in G1.
constexpr std::string_view kGraphicsInG1 = "\x1b)0";  // G1 holds DEC special graphics
constexpr std::string_view kAsciiInG1 = "\x1b)B";     // G1 back to ASCII, as terminals start
constexpr char kShiftOut = '\x0e';                    // SO: the next bytes from G1
constexpr char kShiftIn = '\x0f';                     // SI: back to G0, ASCII

// --- Asking the terminal.
constexpr std::string_view kAskSecondary = "\x1b[>c";  // secondary device attributes
constexpr std::string_view kAskVersion = "\x1b[>q";    // XTVERSION: its name and version
constexpr std::string_view kAskPosition = "\x1b[6n";   // the cursor's position (CPR)
constexpr std::string_view kSaveCursor =
    "\x1b"
    "7";  // DECSC, before the first query
constexpr std::string_view kRestoreCursor =
    "\x1b"
    "8";  // DECRC, after the last: what a query printed is right of it
// U+00A0, a no-break space: two bytes, one blank cell in UTF-8, two cells in an 8-bit
// character set (its bytes are no C1 controls, which an 8-bit terminal would act on).
constexpr std::string_view kUtf8Probe = "\xc2\xa0";
constexpr std::string_view kAskAttributes = "\x1b[c";            // primary device attributes
constexpr std::string_view kAskColourEnd = ";?\x07";             // OSC 4;N;?: answered in kind
constexpr std::string_view kAskCursorColour = "\x1b]12;?\x07";   // OSC 12: the cursor's colour
constexpr std::string_view kAskCursorStyle = "\x1bP$q q\x1b\\";  // DECRQSS: the cursor's shape
// A 24-bit background no terminal starts with, set to be read back (and the pen reset after).
constexpr std::string_view kTrialPen = "\x1b[48;2;1;2;3m";
constexpr std::string_view kAskPen = "\x1bP$qm\x1b\\";  // DECRQSS: the pen in force (SGR)

}  // namespace console::escapes
