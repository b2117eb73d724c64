// Terminal dialects: what the console knows of each kind of terminal, as one table, and the pure
// functions that pick a row and turn it, with what the terminal answered, into the Dialect every
// other part of the console acts on. A terminal is known by what it answers (its name and
// version, its secondary device attributes), not by its name in the environment, which says
// little and mostly does not cross a link; the environment decides only where the answers come
// from a multiplexer, and what start-up may ask. A multiplexer's own answers outrank the
// environment, which a multiplexer started inside another inherits from the outer one. Nothing here
// reads the environment or the terminal: start-up gathers both and passes them in.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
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

// What start-up may ask.
constexpr StartQueries kAsksEverything{.any = true, .palette = true, .controlStrings = true};
// It would print the queries as text.
constexpr StartQueries kAsksNothing{.any = false, .palette = false, .controlStrings = false};
// A multiplexer, which answers the palette query only for colours some program set.
constexpr StartQueries kAsksNoPalette{.any = true, .palette = false, .controlStrings = true};
// GNU screen, which passes DCS strings through raw to the terminal outside.
constexpr StartQueries kAsksNoControlStrings{
    .any = true, .palette = false, .controlStrings = false};

// When the PC's underline cursor is put in force.
enum class Shape : std::uint8_t {
  Never,         // the terminal's own cannot be put back
  WhenReported,  // only where the terminal reported its own, which is then set back
  Always,        // and elsewhere too: its default shape (DECSCUSR 0) is its own
};

constexpr std::uint32_t kAny = 0xFFFFFFFF;
using Attributes = std::array<std::uint32_t, 3>;
constexpr Attributes kNoSecondary = {kAny, kAny, kAny};

// One kind of terminal. A fact a row leaves out is what any other terminal gets: nothing the
// terminal has not shown is assumed.
struct DialectRow {
  std::string_view name;
  Match match;
  std::string_view text{};              // for the TERM and version matches
  Attributes secondary = kNoSecondary;  // for Secondary
  // A multiplexer's own secondary device attributes. Its answer outranks the environment: where
  // they name another multiplexer, that one answered, the innermost, and its row decides; where
  // they name this one, the row is its dialect whatever the environment says.
  Attributes answersAs = kNoSecondary;
  std::string_view versionAs{};  // and the start of its name and version (XTVERSION)
  StartQueries asks = kAsksEverything;
  // How colours go out where the terminal is not seen to keep them itself: a mode known to
  // show (tmux: to pass them on or convert them), or, left out, 24 bits where COLORTERM
  // announces them or a 24-bit pen is read back, and the nearest of 256 elsewhere.
  std::optional<ColourMode> colours{};
  bool titleStack = false;  // keeps a stack of window titles (CSI 22 t, CSI 23 t)
  Shape shape = Shape::WhenReported;
  // DECSCUSR 0 gives the shape back to the terminal's own setting, which it tells apart from
  // a shape set by number: the way back where it does.
  bool shapeBackByDefault = false;
  // Erased cells take the pen's background (back-colour erase): known of the terminal, never
  // assumed, for where it is not so every erased blank shows the terminal's own background.
  bool eraseKeepsColour = false;
  // A colour changed shows only in what is drawn after it, where start-up finds the console
  // draws so (a framebuffer of more than 256 colours).
  bool redrawWhereColoursLate = false;
  // A device attributes request after a frame tells when it was taken: not on the Linux
  // console, which would print it.
  bool probesOutput = true;
};

// The first row that matches is the terminal's dialect.
constexpr auto kDialects = std::to_array<DialectRow>({
    // The Linux console: its own palette registers; it prints queries as text.
    {.name = "Linux console",
     .match = Match::VirtualConsole,
     .asks = kAsksNothing,
     .colours = ColourMode::ConsolePalette,
     .shape = Shape::Never,
     .eraseKeepsColour = true,
     .redrawWhereColoursLate = true,
     .probesOutput = false},
    // tmux passes 24-bit colour on (or converts it for an outer terminal without it) and
    // answers the palette query only for colours some program set: repaints in 24 bits.
    {.name = "tmux",
     .match = Match::TmuxVariable,
     .answersAs = {84, 0, 0},
     .versionAs = "tmux ",
     .asks = kAsksNoPalette,
     .colours = ColourMode::TrueColour,
     .titleStack = true,
     .shape = Shape::Always,
     .shapeBackByDefault = true,
     .eraseKeepsColour = true},
    // tmux reached over a link, where TERM crosses and TMUX does not.
    {.name = "tmux over a link",
     .match = Match::TermStartsWith,
     .text = "tmux",
     .asks = kAsksNoPalette,
     .colours = ColourMode::TrueColour,
     .titleStack = true,
     .shape = Shape::Always,
     .shapeBackByDefault = true,
     .eraseKeepsColour = true},
    // GNU screen: 256 colours at most, no title stack, erases to its own default colours, and
    // passes DCS strings and cursor shapes raw to the terminal outside; with its alternate
    // screen off (its default) the program's screen would stay behind.
    {.name = "GNU screen",
     .match = Match::ScreenVariable,
     .answersAs = {83, kAny, kAny},
     .asks = kAsksNoControlStrings,
     .colours = ColourMode::Indexed256,
     .shape = Shape::Never},
    {.name = "GNU screen over a link",
     .match = Match::TermStartsWith,
     .text = "screen",
     .asks = kAsksNoControlStrings,
     .colours = ColourMode::Indexed256,
     .shape = Shape::Never},
    // The Linux console reached over a link: never asked, it would print the queries.
    {.name = "Linux console over a link",
     .match = Match::TermIs,
     .text = "linux",
     .asks = kAsksNothing,
     .shape = Shape::Never,
     .eraseKeepsColour = true},
    // xterm: a title stack; its DECSCUSR 0 is a blinking block, not its own shape.
    {.name = "xterm",
     .match = Match::VersionStartsWith,
     .text = "XTerm(",
     .titleStack = true,
     .eraseKeepsColour = true},
    {.name = "xterm by its attributes",
     .match = Match::Secondary,
     .secondary = {41, kAny, kAny},
     .titleStack = true,
     .eraseKeepsColour = true},
    // kitty: a title stack, 24 bits; DECSCUSR 0 is its configured cursor.
    {.name = "kitty",
     .match = Match::VersionStartsWith,
     .text = "kitty(",
     .colours = ColourMode::TrueColour,
     .titleStack = true,
     .shapeBackByDefault = true,
     .eraseKeepsColour = true},
    // The VTE terminals (GNOME Terminal, Xfce Terminal, ...): 24 bits; DECSCUSR 0 is the
    // profile's cursor.
    {.name = "VTE",
     .match = Match::Secondary,
     .secondary = {65, kAny, kAny},
     .colours = ColourMode::TrueColour,
     .titleStack = true,
     .shapeBackByDefault = true,
     .eraseKeepsColour = true},
    // Konsole: 24 bits; it answers the palette query but never shows a colour set.
    {.name = "Konsole",
     .match = Match::VersionStartsWith,
     .text = "Konsole ",
     .colours = ColourMode::TrueColour,
     .shapeBackByDefault = true,
     .eraseKeepsColour = true},
    // PuTTY's terminal: 24 bits, no title stack, no palette changes.
    {.name = "PuTTY",
     .match = Match::Secondary,
     .secondary = {0, 136, kAny},
     .colours = ColourMode::TrueColour,
     .eraseKeepsColour = true},
    // xterm.js (VS Code, JupyterLab, web terminals): 24 bits, no title stack; DECSCUSR 0 is
    // its configured cursor, which a shape set by number would pin.
    {.name = "xterm.js",
     .match = Match::Secondary,
     .secondary = {0, 276, 0},
     .colours = ColourMode::TrueColour,
     .shapeBackByDefault = true,
     .eraseKeepsColour = true},
    // alacritty: 24 bits; DECSCUSR 0 is its configured cursor.
    {.name = "alacritty",
     .match = Match::Secondary,
     .secondary = {0, kAny, 1},
     .colours = ColourMode::TrueColour,
     .titleStack = true,
     .shapeBackByDefault = true,
     .eraseKeepsColour = true},
    // zutty: 24 bits, no title stack, no palette changes, its cursor's shape not reported.
    {.name = "zutty",
     .match = Match::Secondary,
     .secondary = {64, 0, 0},
     .colours = ColourMode::TrueColour,
     .eraseKeepsColour = true},
    // mlterm: a title stack.
    {.name = "mlterm",
     .match = Match::Secondary,
     .secondary = {24, kAny, kAny},
     .titleStack = true,
     .eraseKeepsColour = true},
    // rxvt-unicode: no title stack; it does not report its cursor's shape.
    {.name = "rxvt-unicode",
     .match = Match::Secondary,
     .secondary = {85, kAny, kAny},
     .eraseKeepsColour = true},
    // mosh: 24 bits (since 1.4), as it shows them to the terminal it runs in, and erases in the
    // pen's colour; it answers neither the palette query nor DECRQSS, and COLORTERM does not
    // cross its ssh start.
    {.name = "mosh",
     .match = Match::Secondary,
     .secondary = {1, 10, 0},
     .colours = ColourMode::TrueColour,
     .eraseKeepsColour = true},
    // Any other terminal: nothing it has not shown is assumed, and nothing it cannot be shown
    // to put back is changed; its blanks are written, not erased.
    {.name = "any other terminal", .match = Match::Any},
});
static_assert(kDialects.back().match == Match::Any, "the last row takes every other terminal");

bool SecondaryMatches(const Attributes& pattern, const std::optional<Attributes>& answered) {
  if (!answered) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != kAny && pattern[i] != (*answered)[i]) return false;
  }
  return true;
}

// The multiplexer row answered as itself.
bool AnsweredAs(const DialectRow& row, const TerminalReplies* answers) {
  if (answers == nullptr) return false;
  return (row.answersAs != kNoSecondary && SecondaryMatches(row.answersAs, answers->secondary)) ||
         (!row.versionAs.empty() && answers->Version().starts_with(row.versionAs));
}

// Another multiplexer answered than this row's: it runs inside, and the environment it
// inherited names the one outside.
bool AnsweredByAnother(const DialectRow& row, const TerminalReplies* answers) {
  return std::any_of(kDialects.begin(), kDialects.end(), [&](const DialectRow& other) {
    return &other != &row && AnsweredAs(other, answers);
  });
}

// A multiplexer's row: its variable is set, unless another multiplexer answered; or it
// answered as itself.
bool MultiplexerMatches(const DialectRow& row, bool variableSet, const TerminalReplies* answers) {
  return (variableSet && !AnsweredByAnother(row, answers)) || AnsweredAs(row, answers);
}

// Rows that the environment decides match before anything is asked; the others by the answers.
bool Matches(const DialectRow& row, const TerminalEnvironment& env,
             const TerminalReplies* answers) {
  switch (row.match) {
    case Match::VirtualConsole:
      return env.virtualConsole;
    case Match::TmuxVariable:
      return MultiplexerMatches(row, env.tmux, answers);
    case Match::ScreenVariable:
      return MultiplexerMatches(row, env.screen, answers);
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
  if (row.colours) return *row.colours;
  // Announced, or shown: a 24-bit pen set at start-up came back whole.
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

StartQueries PlanQueries(const TerminalEnvironment& env) {
  // Before anything is answered, each multiplexer the environment names may be the one that
  // answers (one started inside another inherits the outer one's variable): only what every
  // one of them allows is asked.
  StartQueries asks = RowFor(env, nullptr).asks;
  for (const DialectRow& row : kDialects) {
    const bool multiplexer = row.answersAs != kNoSecondary || !row.versionAs.empty();
    if (!multiplexer || !Matches(row, env, nullptr)) continue;
    asks.any = asks.any && row.asks.any;
    asks.palette = asks.palette && row.asks.palette;
    asks.controlStrings = asks.controlStrings && row.asks.controlStrings;
  }
  return asks;
}

Dialect ChooseDialect(const TerminalEnvironment& env, const TerminalReplies& answers) {
  const DialectRow& row = RowFor(env, &answers);
  // The palette registers only where a colour set was seen to take.
  const bool palette = row.asks.palette && answers.colourMask == 0xFFFF && answers.paletteTakes;
  // One UTF-8 character moves the cursor one cell where the terminal decodes UTF-8, two where
  // it takes each byte for a character.
  const bool utf8 =
      answers.positionCount < 2 || answers.positionColumn[1] == answers.positionColumn[0] + 1;
  return Dialect{
      .name = row.name,
      .colours = palette ? ColourMode::PaletteRegisters : RepaintMode(row, env, answers),
      .titleStack = row.titleStack,
      .cursorShape = CursorShapeTaken(row, answers),
      .shapeBackByDefault = row.shapeBackByDefault,
      .cursorColour = answers.cursorColour.has_value(),
      .eraseKeepsColour = row.eraseKeepsColour,
      .utf8 = utf8,
      .redrawForColours = row.redrawWhereColoursLate && env.drawsColoursLate,
      .probesOutput = row.probesOutput,
  };
}

std::size_t DialectCount() { return kDialects.size(); }
std::string_view DialectName(std::size_t row) { return kDialects.at(row).name; }

}  // namespace console
