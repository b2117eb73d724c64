// The console: the PC's 80x25 colour text display, its colour table and frame clock, the PC
// keyboard, delays and text files, played inside a terminal. Everything above this folder is
// written as if that display were there, through this header alone; only this folder touches the
// terminal, the clock, signals and files. The pieces behind it (the key decoder, the presenter,
// code page 437) are in console/inside.h, for this folder, the tests, fuzzing and the benchmark.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/cp437.h"
#include "console/keycodes.h"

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
// Forgets the line typed before: Ctrl-D and Ctrl-F bring back nothing until the next line.
void ForgetLine();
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
// Sends the colour table as it now stands as a step of a fade, due in display frame `due`, the
// fade's last due in `lastDue`, unless the terminal is still taking what went before or would
// still be taking this step when the last is due: such a step is dropped, so that a terminal
// that falls behind loses steps, not time. The last step always goes. True when it went.
bool PresentStep(std::int64_t due, std::int64_t lastDue);

// ---------------------------------------------------------------------------------------------
// Start and end.

// How the program is offered: on a terminal of its user's own, or as the only program of a
// session with no shell to go back to.
struct StartOptions {
  bool suspendIsKey = false;  // Ctrl-Z is a key (26), not a suspend
};
// Takes over the terminal on these descriptors: raw mode, alternate screen, signals, and the
// start-up queries. Returns false, having changed nothing, when they are not a terminal.
bool Start(int inFd, int outFd, const StartOptions& options = {});
// Whether the terminal on this descriptor is the session's own, which the kernel sends the
// signal keys and window changes to; a session without one takes it where it is free. Where
// another session has it, Ctrl-C and a change of the window's size would never arrive.
bool TakeSessionTerminal(int fd);
// Restores the terminal and ends the program with this exit code.
[[noreturn]] void Finish(int exitCode);
// Restores the terminal, prints "Runtime error N at LOCATION." and ends with exit code N.
[[noreturn]] void Fail(int errorCode, std::string_view location);
// Sets the terminal back as it was; safe to call more than once. Every way out calls it.
void Restore();

// Whether the terminal keeps the colours itself, so that a colour-table upload repaints the
// screen by itself: the fader then sends what was drawn in the dark before the fade in.
bool TerminalKeepsColours();

// ---------------------------------------------------------------------------------------------
// Text files. Any failure restores the terminal and ends the program through Fail, which
// prints "Runtime error N at LOCATION." and ends with the system's error number N.

// Saves `bytes` as the file `name` in the current directory, replacing an earlier one of
// that name; a failure restores the terminal and ends the program through Fail.
void SaveTextFile(std::string_view name, std::string_view bytes);
// Saves `bytes` as a new file in `folder` under a name no other session can take: `name`
// with "-<UTC yyyymmddThhmmssZ>-<6 lower-case hex>" put before its extension, e.g.
// VGA.APP -> VGA-20261225T091502Z-4f2a9c.APP; created exclusively, written whole and
// flushed before it gets its name, never replacing anything. Returns the path it saved.
// A failure ends the program through Fail.
std::string SaveNewTextFile(std::string_view folder, std::string_view name, std::string_view bytes);
// Whether a spool folder can take new files, asked at start before the terminal is
// touched: 0, or the errno that says why not (a folder that does not exist, is not a
// folder, or cannot be written).
int CheckSpoolFolder(std::string_view folder);
// Holds, from start, the descriptors a save needs, so that a shortage ends the program through
// Fail at start instead of after a form is filled in. Called once before the terminal is
// touched.
void KeepSaveDescriptors();

// ---------------------------------------------------------------------------------------------
// A hosted session (the spool): its time limits, its place among the sessions at once, the
// spool's room, and the host's log. See console/session.cpp, spool.cpp and hostlog.cpp.

// The time limits of one session, counted from SetSessionLimits. A key or a change of the
// window's size is activity; a minute before either limit ends it (half the limit where that is
// shorter) a notice says so until a key dismisses it. At the end the program ends with
// `endStatus`, saving nothing.
struct SessionLimits {
  std::int64_t idleSeconds = 0;     // the most time without activity; 0: no limit
  std::int64_t overallSeconds = 0;  // the most time in all; 0: no limit
  bool quiet = false;               // no notice and nothing logged: a screen that ends by itself
  int endStatus = 0;
};
// Exit status of a session that its time limit ended.
constexpr int kTimedOutStatus = 205;
void SetSessionLimits(const SessionLimits& limits);

// Takes one of `slots` places of the sessions at once, held by a lock in the spool folder until
// the program ends (however it ends). False when every place is taken; errno-like codes other
// than that go to `error` (the spool cannot hold the locks).
bool TakeSessionPlace(std::string_view folder, int slots, int& error);

// What the operator allows the spool to hold: applications and their bytes; 0: no limit.
struct SpoolLimits {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
// The limits on what a spool holds, set once at start (none by default). They count the files
// this program saved there that are still there.
void SetSpoolLimits(const SpoolLimits& limits);
// Whether the spool can take another application: its file system has room for many, and the
// limits are not reached. 0, or why not (ENOSPC: no room; EDQUOT: a limit reached; or what
// reading the spool's ledger met).
int SpoolRoom(std::string_view folder);
// Saves an application in the spool as SaveNewTextFile does, within the limits, and never ends
// the program: 0 and the new file's name (without the folder) in `saved`, or the errno of what
// failed (EDQUOT: a limit), having left nothing behind.
int SpoolTextFile(std::string_view folder, std::string_view name, std::string_view bytes,
                  std::string& saved);

// The host's log (syslog; the journal on systemd hosts), written only once opened: each
// message names the client (the address from SSH_CONNECTION, sanitised).
enum class LogLevel : std::uint8_t { Info, Notice, Warning };
// Opens the log at this socket ("/dev/log" on a host); a log that cannot be reached loses
// messages, never the session.
void OpenLog(std::string_view socketPath);
void Log(LogLevel level, std::string_view event);

// An application file as the PC showed it, for a terminal to show and never to act on: every
// byte as its code page 437 glyph in UTF-8 (0x01-0x1F and 0x7F as the PC's symbols), CR LF as
// a line end.
std::string ReadableText(std::string_view bytes);
// Reads a whole file: 0, or the errno of what failed.
int ReadTextFile(std::string_view path, std::string& bytes);

}  // namespace console
