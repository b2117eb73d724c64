// The PC keyboard's codes as ReadKey gives them, named once for the decoder that makes them and
// the menu and line input that read them. Part of the console's door (console/console.h
// includes it).
#pragma once

#include <cstdint>

namespace console {

// Ordinary keys: their character codes.
constexpr std::uint8_t kKeyExtended = 0;  // an extended key's first code; its scan code follows
constexpr std::uint8_t kKeyCtrlA = 1;     // line input: erases the line, like Esc
constexpr std::uint8_t kKeyCtrlD = 4;     // line input: one character of the line before
constexpr std::uint8_t kKeyCtrlF = 6;     // line input: the rest of the line before
constexpr std::uint8_t kKeyBackspace = 8;
constexpr std::uint8_t kKeyTab = 9;
constexpr std::uint8_t kKeyEnter = 13;
constexpr std::uint8_t kKeyCtrlS = 19;  // line input: erases a character, like Backspace
constexpr std::uint8_t kKeyEsc = 27;
constexpr std::uint8_t kKeyFirstPrintable = 32;  // the space; below it the control keys

// Scan codes, the second code of an extended key, for the keys alone.
constexpr std::uint8_t kScanCtrlBreak = 3;      // Ctrl-Space (the terminal's NUL)
constexpr std::uint8_t kScanAltBackspace = 14;  // Alt-Backspace
constexpr std::uint8_t kScanShiftTab = 15;      // Shift-Tab
constexpr std::uint8_t kScanAltEnter = 28;      // Alt-Enter
constexpr std::uint8_t kScanF1 = 59;            // F1; F2-F10 follow it, 60-68
constexpr std::uint8_t kScanHome = 71;
constexpr std::uint8_t kScanUp = 72;
constexpr std::uint8_t kScanPageUp = 73;
constexpr std::uint8_t kScanLeft = 75;
constexpr std::uint8_t kScanRight = 77;
constexpr std::uint8_t kScanEnd = 79;
constexpr std::uint8_t kScanDown = 80;
constexpr std::uint8_t kScanPageDown = 81;
constexpr std::uint8_t kScanInsert = 82;
constexpr std::uint8_t kScanDelete = 83;
constexpr std::uint8_t kScanF11 = 133;
constexpr std::uint8_t kScanF12 = 134;

}  // namespace console
