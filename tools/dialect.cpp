// vyrdialect: how the console would treat a terminal that gave these answers, from the same
// table and the same reading of the answers as the program itself. The real-terminal checks ask
// it what the program should have chosen, instead of keeping a list of terminals of their own.
//
//   vyrdialect [--term T] [--colorterm C] [--tmux] [--screen] [--colours-take | --colours-stay]
//              [--one-cell | --two-cells] [ANSWERS]
//
// ANSWERS is what the terminal wrote back (its device attributes, name and version, cursor),
// raw. --colours-take: all sixteen colours were reported and a colour set came back as set;
// --colours-stay: reported but a colour set did not take. --one-cell / --two-cells: how far a
// two-byte UTF-8 character moved the cursor. Prints one line a fact, "name value". A
// multiplexer started inside another inherits the outer one's variable: its own answers decide,
// e.g. GNU screen in a tmux pane:
//   vyrdialect --term screen --tmux --screen $'\e[>83;40900;0c'   (name GNU screen, colours 256)
#include <cstdio>
#include <string>
#include <string_view>

#include "console/inside.h"

namespace {

// Feeds the answers through the console's own decoder and reader.
void ReadAnswers(std::string_view bytes, console::TerminalReplies& answers) {
  console::KeyDecoder decoder;
  console::KeyQueue keys;
  for (const char c : bytes) {
    console::DecodeByte(decoder, static_cast<std::uint8_t>(c), 0, keys);
    console::Reply reply;
    while (console::TakeReply(decoder, reply)) console::ReadReply(answers, reply);
  }
  console::DecodeIdle(decoder, console::kEscapeTimeoutMs, keys);
  console::Reply reply;
  while (console::TakeReply(decoder, reply)) console::ReadReply(answers, reply);
}

struct Arguments {
  std::string term;
  std::string colorTerm;
  console::TerminalEnvironment env;
  console::TerminalReplies answers;
  bool ok = true;
};

// One argument; false when it is not one the tool knows.
bool TakeArgument(Arguments& a, std::string_view arg, const char* next, int& i) {
  if ((arg == "--term" || arg == "--colorterm") && next != nullptr) {
    (arg == "--term" ? a.term : a.colorTerm) = next;
    ++i;
  } else if (arg == "--tmux" || arg == "--screen") {
    (arg == "--tmux" ? a.env.tmux : a.env.screen) = true;
  } else if (arg == "--colours-take" || arg == "--colours-stay") {
    a.answers.colourMask = 0xFFFF;
    a.answers.paletteTakes = arg == "--colours-take";
  } else if (arg == "--one-cell" || arg == "--two-cells") {
    a.answers.positionColumn = {1, arg == "--one-cell" ? 2u : 3u};
    a.answers.positionCount = 2;
  } else if (!arg.starts_with("--")) {
    ReadAnswers(arg, a.answers);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    if (!TakeArgument(a, argv[i], i + 1 < argc ? argv[i + 1] : nullptr, i)) {
      std::fprintf(stderr, "vyrdialect: unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  a.env.term = a.term;
  a.env.colorTerm = a.colorTerm;
  const console::StartQueries queries = console::PlanQueries(a.env);
  if (!queries.palette) a.answers.colourMask = 0;  // never asked, never answered
  const console::Dialect d = console::ChooseDialect(a.env, a.answers);
  std::printf("name %.*s\n", static_cast<int>(d.name.size()), d.name.data());
  const std::string_view mode = console::TraitsOf(d.colours).name;
  std::printf("colours %.*s\n", static_cast<int>(mode.size()), mode.data());
  std::printf("title %d\n", d.titleStack ? 1 : 0);
  std::printf("shape %d\n", d.cursorShape ? 1 : 0);
  std::printf("cursor-colour %d\n", d.cursorColour ? 1 : 0);
  std::printf("utf8 %d\n", d.utf8 ? 1 : 0);
  std::printf("erase %d\n", d.eraseKeepsColour ? 1 : 0);
  return 0;
}
