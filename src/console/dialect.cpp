// Terminal dialects: what the console knows of each kind of terminal, as one table, and the pure
// functions that pick a row and turn it, with what the terminal answered, into the Dialect every
// other part of the console acts on. A terminal is known by what it answers (its name and
// version, its secondary device attributes), not by its name in the environment, which says
// little and mostly does not cross a link; the environment decides only where the answers come
// from a multiplexer, and what start-up may ask. Nothing here reads the environment or the
// terminal: start-up gathers both and passes them in.
#include <array>
#include <cstdint>
#include <string_view>

#include "console/inside.h"

namespace console {

namespace {

// How a row recognises its terminal.
enum class Match : std::uint8_t {
  VirtualConsole,     // the Linux console's keyboard ioctl answered on the descriptor
  TmuxVariable,       // TMUX is set: inside tmux, which answers for the terminal
  ScreenVariable,     // STY is set: inside GNU screen, likewise
  TermIs,             // TERM is exactly `text`
  TermStartsWith,     // TERM begins with `text`
  VersionStartsWith,  // its name and version (XTVERSION) begin with `text`
  Secondary,          // its secondary device attributes match `secondary` (kAny: any value)
  Any,                // the last row: every other terminal
};

// How colours go out when the terminal does not keep them itself.
enum class Repaint : std::uint8_t {
  Announced,   // 24 bits where COLORTERM says so or a 24-bit pen was read back, else 256
  TrueColour,  // 24 bits: known to show them (or, in tmux, to pass them on or convert them)
  Indexed256,  // 256 colours at most, whatever is announced
  Console,     // the Linux console's own palette registers
};

// What start-up may ask.
enum class Asks : std::uint8_t {
  Nothing,           // it would print the queries as text
  NoPalette,         // a multiplexer, which answers for colours only some program set
  NoControlStrings,  // GNU screen, which passes DCS strings through raw to the terminal outside
  Everything,
};

// When the PC's underline cursor is put in force.
enum class Shape : std::uint8_t {
  Never,         // the terminal's own cannot be put back
  WhenReported,  // only where the terminal reported its own, which is then set back
  Always,        // and elsewhere too: its default shape (DECSCUSR 0) is its own
};

constexpr std::uint32_t kAny = 0xFFFFFFFF;

struct DialectRow {
  std::string_view name;
  Match match;
  std::string_view text;                   // for the TERM and version matches
  std::array<std::uint32_t, 3> secondary;  // for Secondary
  Asks asks;
  Repaint repaint;
  bool titleStack;  // keeps a stack of window titles (CSI 22 t, CSI 23 t)
  Shape shape;
  // DECSCUSR 0 gives the shape back to the terminal's own setting, which it tells apart from
  // a shape set by number: the way back where it does.
  bool shapeBackByDefault;
  bool eraseKeepsColour;    // erased cells take the pen's background
  bool eraseBeforeLeaving;  // its screen may have no alternate: the window blanked on the way out
};

constexpr std::array<std::uint32_t, 3> kNoSecondary = {kAny, kAny, kAny};

// The first row that matches is the terminal's dialect.
constexpr std::array<DialectRow, 19> kDialects = {{
    // The Linux console: its own palette registers; it prints queries as text.
    {"Linux console", Match::VirtualConsole, "", kNoSecondary, Asks::Nothing, Repaint::Console,
     false, Shape::Never, false, true, false},
    // tmux passes 24-bit colour on (or converts it for an outer terminal without it) and
    // answers the palette query only for colours some program set: repaints in 24 bits.
    {"tmux", Match::TmuxVariable, "", kNoSecondary, Asks::NoPalette, Repaint::TrueColour, true,
     Shape::Always, true, true, false},
    // tmux reached over a link, where TERM crosses and TMUX does not.
    {"tmux over a link", Match::TermStartsWith, "tmux", kNoSecondary, Asks::NoPalette,
     Repaint::TrueColour, true, Shape::Always, true, true, false},
    // GNU screen: 256 colours at most, no title stack, erases to its own default colours, and
    // passes DCS strings and cursor shapes raw to the terminal outside; with its alternate
    // screen off (its default) the program's screen would stay behind.
    {"GNU screen", Match::ScreenVariable, "", kNoSecondary, Asks::NoControlStrings,
     Repaint::Indexed256, false, Shape::Never, false, false, true},
    {"GNU screen over a link", Match::TermStartsWith, "screen", kNoSecondary,
     Asks::NoControlStrings, Repaint::Indexed256, false, Shape::Never, false, false, true},
    // The Linux console reached over a link: never asked, it would print the queries.
    {"Linux console over a link", Match::TermIs, "linux", kNoSecondary, Asks::Nothing,
     Repaint::Announced, false, Shape::Never, false, true, false},
    // xterm: a title stack; its DECSCUSR 0 is a blinking block, not its own shape.
    {"xterm", Match::VersionStartsWith, "XTerm(", kNoSecondary, Asks::Everything,
     Repaint::Announced, true, Shape::WhenReported, false, true, false},
    {"xterm by its attributes",
     Match::Secondary,
     "",
     {41, kAny, kAny},
     Asks::Everything,
     Repaint::Announced,
     true,
     Shape::WhenReported,
     false,
     true,
     false},
    // kitty: a title stack, 24 bits; DECSCUSR 0 is its configured cursor.
    {"kitty", Match::VersionStartsWith, "kitty(", kNoSecondary, Asks::Everything,
     Repaint::TrueColour, true, Shape::WhenReported, true, true, false},
    // The VTE terminals (GNOME Terminal, Xfce Terminal, ...): 24 bits; DECSCUSR 0 is the
    // profile's cursor.
    {"VTE",
     Match::Secondary,
     "",
     {65, kAny, kAny},
     Asks::Everything,
     Repaint::TrueColour,
     true,
     Shape::WhenReported,
     true,
     true,
     false},
    // Konsole: 24 bits; it answers the palette query but never shows a colour set.
    {"Konsole", Match::VersionStartsWith, "Konsole ", kNoSecondary, Asks::Everything,
     Repaint::TrueColour, false, Shape::WhenReported, true, true, false},
    // PuTTY's terminal: 24 bits, no title stack, no palette changes.
    {"PuTTY",
     Match::Secondary,
     "",
     {0, 136, kAny},
     Asks::Everything,
     Repaint::TrueColour,
     false,
     Shape::WhenReported,
     false,
     true,
     false},
    // xterm.js (VS Code, JupyterLab, web terminals): 24 bits, no title stack; DECSCUSR 0 is
    // its configured cursor, which a shape set by number would pin.
    {"xterm.js",
     Match::Secondary,
     "",
     {0, 276, 0},
     Asks::Everything,
     Repaint::TrueColour,
     false,
     Shape::WhenReported,
     true,
     true,
     false},
    // alacritty: 24 bits; DECSCUSR 0 is its configured cursor.
    {"alacritty",
     Match::Secondary,
     "",
     {0, kAny, 1},
     Asks::Everything,
     Repaint::TrueColour,
     true,
     Shape::WhenReported,
     true,
     true,
     false},
    // zutty: 24 bits, no title stack, no palette changes, its cursor's shape not reported.
    {"zutty",
     Match::Secondary,
     "",
     {64, 0, 0},
     Asks::Everything,
     Repaint::TrueColour,
     false,
     Shape::WhenReported,
     false,
     true,
     false},
    // mlterm: a title stack.
    {"mlterm",
     Match::Secondary,
     "",
     {24, kAny, kAny},
     Asks::Everything,
     Repaint::Announced,
     true,
     Shape::WhenReported,
     false,
     true,
     false},
    // rxvt-unicode: no title stack; it does not report its cursor's shape.
    {"rxvt-unicode",
     Match::Secondary,
     "",
     {85, kAny, kAny},
     Asks::Everything,
     Repaint::Announced,
     false,
     Shape::WhenReported,
     false,
     true,
     false},
    // mosh: 24 bits (since 1.4), as it shows them to the terminal it runs in; it answers
    // neither the palette query nor DECRQSS, and COLORTERM does not cross its ssh start.
    {"mosh",
     Match::Secondary,
     "",
     {1, 10, 0},
     Asks::Everything,
     Repaint::TrueColour,
     false,
     Shape::WhenReported,
     false,
     true,
     false},
    // Any other terminal: nothing it cannot be shown to put back is changed.
    {"any other terminal", Match::Any, "", kNoSecondary, Asks::Everything, Repaint::Announced,
     false, Shape::WhenReported, false, true, false},
}};
static_assert(kDialects.back().match == Match::Any, "the last row takes every other terminal");

bool SecondaryMatches(const std::array<std::uint32_t, 3>& pattern,
                      const std::optional<std::array<std::uint32_t, 3>>& answered) {
  if (!answered) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != kAny && pattern[i] != (*answered)[i]) return false;
  }
  return true;
}

// Rows that the environment decides match before anything is asked; the others by the answers.
bool Matches(const DialectRow& row, const TerminalEnvironment& env,
             const TerminalReplies* answers) {
  switch (row.match) {
    case Match::VirtualConsole:
      return env.virtualConsole;
    case Match::TmuxVariable:
      return env.tmux;
    case Match::ScreenVariable:
      return env.screen;
    case Match::TermIs:
      return env.term == row.text;
    case Match::TermStartsWith:
      return env.term.starts_with(row.text);
    case Match::VersionStartsWith:
      return answers != nullptr && answers->Version().starts_with(row.text);
    case Match::Secondary:
      return answers != nullptr && SecondaryMatches(row.secondary, answers->secondary);
    case Match::Any:
      break;
  }
  return true;
}

const DialectRow& RowFor(const TerminalEnvironment& env, const TerminalReplies* answers) {
  for (const DialectRow& row : kDialects) {
    if (Matches(row, env, answers)) return row;
  }
  return kDialects.back();
}

ColourMode RepaintMode(const DialectRow& row, const TerminalEnvironment& env,
                       const TerminalReplies& answers) {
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
  const bool announced =
      env.colorTerm == "truecolor" || env.colorTerm == "24bit" || answers.trueColourHeld;
  return announced ? ColourMode::TrueColour : ColourMode::Indexed256;
}

bool CursorShapeTaken(const DialectRow& row, const TerminalReplies& answers) {
  switch (row.shape) {
    case Shape::Never:
      return false;
    case Shape::WhenReported:
      return answers.cursorStyle.has_value();
    case Shape::Always:
      break;
  }
  return true;
}

}  // namespace

ColourMode ChooseColourMode(ColourMode announced, bool virtualConsole, bool paletteAnswered) {
  if (virtualConsole) return ColourMode::ConsolePalette;
  return paletteAnswered ? ColourMode::PaletteRegisters : announced;
}

StartQueries PlanQueries(const TerminalEnvironment& env) {
  const DialectRow& row = RowFor(env, nullptr);
  return StartQueries{
      .any = row.asks != Asks::Nothing,
      .palette = row.asks == Asks::Everything,
      .controlStrings = row.asks == Asks::NoPalette || row.asks == Asks::Everything};
}

Dialect ChooseDialect(const TerminalEnvironment& env, const TerminalReplies& answers) {
  const DialectRow& row = RowFor(env, &answers);
  // The palette registers only where a colour set was seen to take.
  const bool palette =
      row.asks == Asks::Everything && answers.colourMask == 0xFFFF && answers.paletteTakes;
  // One UTF-8 character moves the cursor one cell where the terminal decodes UTF-8, two where
  // it takes each byte for a character.
  const bool utf8 =
      answers.positionCount < 2 || answers.positionColumn[1] == answers.positionColumn[0] + 1;
  return Dialect{
      .name = row.name,
      .colours = ChooseColourMode(RepaintMode(row, env, answers), env.virtualConsole, palette),
      .titleStack = row.titleStack,
      .cursorShape = CursorShapeTaken(row, answers),
      .shapeBackByDefault = row.shapeBackByDefault,
      .cursorColour = answers.cursorColour.has_value(),
      .eraseKeepsColour = row.eraseKeepsColour,
      .eraseBeforeLeaving = row.eraseBeforeLeaving,
      .utf8 = utf8,
      .redrawForColours = env.virtualConsole && env.drawsColoursLate,
      .probesOutput = !env.virtualConsole,
  };
}

std::size_t DialectCount() { return kDialects.size(); }
std::string_view DialectName(std::size_t row) { return kDialects.at(row).name; }

}  // namespace console
