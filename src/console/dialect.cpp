// Terminal dialects: what the console knows of each kind of terminal, as one table, and the one
// pure function that picks a row and turns it, with what the terminal answered, into the
// Dialect every other part of the console acts on. Nothing here reads the environment or the
// terminal: start-up gathers both and passes them in.
#include <array>
#include <string_view>

#include "console/inside.h"

namespace console {

namespace {

// How a row recognises its terminal.
enum class Match : std::uint8_t {
  VirtualConsole,   // the Linux console's keyboard ioctl answered on the descriptor
  TmuxVariable,     // TMUX is set: inside tmux
  ScreenVariable,   // STY is set: inside GNU screen
  KonsoleVariable,  // KONSOLE_VERSION is set
  TermIs,           // TERM is exactly `term`
  TermStartsWith,   // TERM begins with `term`
  Any,              // the last row: every other terminal
};

// How colours go out when the terminal does not keep them itself.
enum class Repaint : std::uint8_t {
  Announced,   // 24 bits where COLORTERM says so, else the nearest of 256
  TrueColour,  // 24 bits: the terminal passes them on or converts them itself
  Indexed256,  // 256 colours at most, whatever is announced
  Console,     // the Linux console's own palette registers
};

// When the PC's underline cursor is put in force.
enum class Shape : std::uint8_t {
  Always,        // the terminal's own comes back as reported, or by the default shape
  WhenReported,  // only where the terminal reported its own: its default is not its own
};

struct DialectRow {
  std::string_view name;
  Match match;
  std::string_view term;  // for TermIs and TermStartsWith
  bool asks;              // queries at start-up: the colours, the cursor, device attributes
  bool asksPalette;       // colours 0-15 among them (OSC 4)
  Repaint repaint;
  bool titleStack;  // keeps a stack of window titles (CSI 22 t, CSI 23 t)
  Shape shape;
  bool eraseKeepsColour;  // erased cells take the pen's background
};

// The first row that matches is the terminal's dialect.
constexpr std::array<DialectRow, 11> kDialects = {{
    // The Linux console: its own palette registers; it prints queries as text.
    {"Linux console", Match::VirtualConsole, "", false, false, Repaint::Console, true,
     Shape::Always, true},
    // tmux passes 24-bit colour on (or converts it for an outer terminal without it) and answers
    // the palette query only for colours some program set: repaints in 24 bits.
    {"tmux", Match::TmuxVariable, "", true, false, Repaint::TrueColour, true, Shape::Always, true},
    // tmux reached over a link, where TERM crosses and TMUX does not.
    {"tmux over a link", Match::TermStartsWith, "tmux", true, false, Repaint::TrueColour, true,
     Shape::Always, true},
    // GNU screen: 256 colours at most, no title stack, erases to its own default colours.
    {"GNU screen", Match::ScreenVariable, "", true, false, Repaint::Indexed256, false,
     Shape::Always, false},
    {"GNU screen over a link", Match::TermStartsWith, "screen", true, false, Repaint::Indexed256,
     false, Shape::Always, false},
    // The Linux console reached over a link: never asked, it would print the queries.
    {"Linux console over a link", Match::TermIs, "linux", false, false, Repaint::Announced, true,
     Shape::Always, true},
    // rxvt-unicode: no title stack, does not report its cursor's shape, and resets it to a
    // shape of its own rather than the user's.
    {"rxvt-unicode", Match::TermStartsWith, "rxvt", true, true, Repaint::Announced, false,
     Shape::WhenReported, true},
    // st: no title stack.
    {"st", Match::TermIs, "st", true, true, Repaint::Announced, false, Shape::Always, true},
    {"st with colours", Match::TermStartsWith, "st-", true, true, Repaint::Announced, false,
     Shape::Always, true},
    // Konsole answers the palette query but never shows the colours set.
    {"Konsole", Match::KonsoleVariable, "", true, false, Repaint::Announced, true, Shape::Always,
     true},
    {"any other terminal", Match::Any, "", true, true, Repaint::Announced, true, Shape::Always,
     true},
}};
static_assert(kDialects.back().match == Match::Any, "the last row takes every other terminal");

bool Matches(const DialectRow& row, const TerminalEnvironment& env) {
  switch (row.match) {
    case Match::VirtualConsole:
      return env.virtualConsole;
    case Match::TmuxVariable:
      return env.tmux;
    case Match::ScreenVariable:
      return env.screen;
    case Match::KonsoleVariable:
      return env.konsole;
    case Match::TermIs:
      return env.term == row.term;
    case Match::TermStartsWith:
      return env.term.starts_with(row.term);
    case Match::Any:
      break;
  }
  return true;
}

const DialectRow& RowFor(const TerminalEnvironment& env) {
  for (const DialectRow& row : kDialects) {
    if (Matches(row, env)) return row;
  }
  return kDialects.back();
}

ColourMode RepaintMode(const DialectRow& row, const TerminalEnvironment& env) {
  switch (row.repaint) {
    case Repaint::TrueColour:
      return ColourMode::TrueColour;
    case Repaint::Indexed256:
      return ColourMode::Indexed256;
    case Repaint::Console:
      return ColourMode::ConsolePalette;
    case Repaint::Announced:
      break;
  }
  const bool announced = env.colorTerm == "truecolor" || env.colorTerm == "24bit";
  return announced ? ColourMode::TrueColour : ColourMode::Indexed256;
}

}  // namespace

ColourMode ChooseColourMode(ColourMode announced, bool virtualConsole, bool paletteAnswered) {
  if (virtualConsole) return ColourMode::ConsolePalette;
  return paletteAnswered ? ColourMode::PaletteRegisters : announced;
}

StartQueries PlanQueries(const TerminalEnvironment& env) {
  const DialectRow& row = RowFor(env);
  return StartQueries{.any = row.asks, .palette = row.asks && row.asksPalette};
}

Dialect ChooseDialect(const TerminalEnvironment& env, const TerminalReplies& answers) {
  const DialectRow& row = RowFor(env);
  const bool paletteAnswered = row.asks && row.asksPalette && answers.colourMask == 0xFFFF;
  return Dialect{
      .name = row.name,
      .colours = ChooseColourMode(RepaintMode(row, env), env.virtualConsole, paletteAnswered),
      .titleStack = row.titleStack,
      .cursorShape = row.shape == Shape::Always || answers.cursorStyle.has_value(),
      .cursorColour = answers.cursorColour.has_value(),
      .eraseKeepsColour = row.eraseKeepsColour,
      .probesOutput = !env.virtualConsole,
  };
}

std::size_t DialectCount() { return kDialects.size(); }
std::string_view DialectName(std::size_t row) { return kDialects.at(row).name; }

}  // namespace console
