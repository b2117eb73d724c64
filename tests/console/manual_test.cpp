// The manual page against the program: the environment variables the sources read are the ones
// its ENVIRONMENT section names, and the keys its KEYS section lists mean what the decoder makes
// of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/inside.h"

namespace {

namespace fs = std::filesystem;

// The source tree this test was built from: tests/console/ is two folders below it.
fs::path SourceTree() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of one section (.SH) of the manual page, without the heading.
std::vector<std::string> ManualSection(std::string_view name) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : Lines(ReadWhole(SourceTree() / "docs/vyrapp.1"))) {
    if (line.starts_with(".SH ")) {
      std::string heading = line.substr(4);
      std::erase(heading, '"');
      inside = heading == name;
    } else if (inside) {
      section.push_back(line);
    }
  }
  return section;
}

// A line of roff as the reader sees it: font changes gone, \- a hyphen, \e a backslash.
std::string Plain(const std::string& roff) {
  std::string text;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\' || i + 1 == roff.size()) {
      text += roff[i];
    } else if (roff[i + 1] == 'f' && i + 2 < roff.size()) {
      i += 2;  // \fR, \fP, \fB, \fI
    } else {
      text += roff[i + 1] == 'e' ? '\\' : roff[i + 1];
      ++i;
    }
  }
  return text;
}

// The text of the line after each .TP: the names the section's entries are about, the macro
// (.B, .BR, .I) and its quotes left out.
std::vector<std::string> EntryTags(const std::vector<std::string>& section) {
  std::vector<std::string> tags;
  for (std::size_t i = 0; i + 1 < section.size(); ++i) {
    if (section[i] != ".TP") continue;
    std::string tag = section[i + 1];
    tag = tag.substr(std::min(tag.find(' ') + 1, tag.size()));
    std::erase(tag, '"');
    tags.push_back(Plain(tag));
  }
  return tags;
}

// ---------------------------------------------------------------------------------------------
// The environment

// A source file with its comments blanked out, string and character literals kept.
std::string WithoutComments(const std::string& source) {
  std::string out = source;
  char quote = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (quote != 0) {
      if (out[i] == '\\') {
        ++i;
      } else if (out[i] == quote) {
        quote = 0;
      }
    } else if (out[i] == '"' || out[i] == '\'') {
      quote = out[i];
    } else if (out.compare(i, 2, "//") == 0) {
      for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      const std::size_t end = std::min(out.find("*/", i + 2), out.size() - 2) + 2;
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(i),
                out.begin() + static_cast<std::ptrdiff_t>(end), ' ');
      i = end - 1;
    }
  }
  return out;
}

struct Source {
  std::string name;  // relative to the source tree
  std::string text;  // comments blanked
};

std::vector<Source> ProgramSources() {
  std::vector<Source> sources;
  for (const auto& entry : fs::recursive_directory_iterator(SourceTree() / "src")) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    sources.push_back({fs::relative(entry.path(), SourceTree()).string(),
                       WithoutComments(ReadWhole(entry.path()))});
  }
  return sources;
}

// ---- Reading C++ as text: words, their arguments and the string literals in a stretch.

bool IsIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool IsIdentifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsIdentifierChar);
}

std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\n") - first + 1));
}

std::size_t SkipSpaces(const std::string& text, std::size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  return at;
}

// Where `word` stands as a whole word in text[0, limit).
std::vector<std::size_t> WordsAt(const std::string& text, std::string_view word,
                                 std::size_t limit = std::string::npos) {
  std::vector<std::size_t> found;
  limit = std::min(limit, text.size());
  for (std::size_t at = text.find(word); at != std::string::npos && at < limit;
       at = text.find(word, at + 1)) {
    const bool before = at == 0 || !IsIdentifierChar(text[at - 1]);
    const bool after = at + word.size() == text.size() || !IsIdentifierChar(text[at + word.size()]);
    if (before && after) found.push_back(at);
  }
  return found;
}

// The identifier that begins at `at`.
std::string IdentifierAt(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && IsIdentifierChar(text[end])) ++end;
  return text.substr(at, end - at);
}

// From just after an opening bracket to the byte that closes it (or that ends the first
// argument, with `firstOnly`), brackets and literals inside skipped.
std::string Bracketed(const std::string& text, std::size_t open, bool firstOnly = false) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    const bool closes = c == ')' || c == '}' || c == ']';
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '{' || c == '[') {
      ++depth;
    } else if ((closes || (c == ',' && firstOnly)) && depth == 0) {
      return text.substr(open + 1, i - open - 1);
    } else if (closes) {
      --depth;
    }
  }
  return text.substr(open + 1);
}

// Each call of `function`: its first argument, trimmed.
std::vector<std::pair<std::size_t, std::string>> FirstArguments(const std::string& text,
                                                                std::string_view function) {
  std::vector<std::pair<std::size_t, std::string>> calls;
  for (const std::size_t at : WordsAt(text, function)) {
    const std::size_t open = SkipSpaces(text, at + function.size());
    if (open < text.size() && text[open] == '(') {
      calls.emplace_back(at, Trim(Bracketed(text, open, true)));
    }
  }
  return calls;
}

std::vector<std::string> Literals(const std::string& text) {
  std::vector<std::string> found;
  for (std::size_t at = text.find('"'); at != std::string::npos;) {
    const std::size_t end = text.find('"', at + 1);
    if (end == std::string::npos) break;
    found.push_back(text.substr(at + 1, end - at - 1));
    at = text.find('"', end + 1);
  }
  return found;
}

bool IsLiteral(const std::string& argument) {
  return argument.size() >= 2 && argument.front() == '"' && argument.back() == '"' &&
         argument.find('"', 1) == argument.size() - 1;
}

// "const char* name", "std::string_view name": a parameter as a function declares it.
bool IsParameterDeclaration(const std::string& argument) {
  std::string words = argument;
  std::replace_if(
      words.begin(), words.end(), [](char c) { return c == '*' || c == '&'; }, ' ');
  std::istringstream in(words);
  int count = 0;
  for (std::string word; in >> word;) {
    std::erase(word, ':');
    if (!IsIdentifier(word)) return false;
    ++count;
  }
  return count >= 2;
}

// What the program reads from the environment: the names given to getenv (or secure_getenv) as
// string literals, as named constants, as the elements of a list a loop walks, or through the
// parameter of a function that is called with literals. Anything else is reported in
// `unresolved`, so that a new way of reading cannot slip past.
struct EnvironmentReads {
  std::set<std::string> names;
  std::vector<std::string> unresolved;
};

// A named constant: const char* kName = "NAME", constexpr char kName[] = "NAME".
bool ResolveConstant(const Source& source, const std::string& id, EnvironmentReads& reads) {
  for (const std::size_t at : WordsAt(source.text, id)) {
    std::size_t next = SkipSpaces(source.text, at + id.size());
    if (source.text.compare(next, 1, "[") == 0) next = SkipSpaces(source.text, next + 1) + 1;
    next = SkipSpaces(source.text, next);
    if (source.text.compare(next, 1, "=") != 0) continue;
    next = SkipSpaces(source.text, next + 1);
    const std::size_t statement = source.text.find_last_of(";{}", at);
    const std::size_t from = statement == std::string::npos ? 0 : statement;
    const std::string declaration = source.text.substr(from, at - from);
    const bool constant =
        !WordsAt(declaration, "const").empty() || !WordsAt(declaration, "constexpr").empty();
    if (source.text.compare(next, 1, "\"") != 0 || !constant) continue;
    reads.names.insert(source.text.substr(next + 1, source.text.find('"', next + 1) - next - 1));
    return true;
  }
  return false;
}

// A loop over a list: for (... id : kList), with kList = {"A", "B", ...}.
bool ResolveLoop(const Source& source, std::size_t callAt, const std::string& id,
                 EnvironmentReads& reads) {
  std::string list;
  for (const std::size_t at : WordsAt(source.text, "for", callAt)) {
    const std::size_t open = SkipSpaces(source.text, at + 3);
    if (source.text.compare(open, 1, "(") != 0) continue;
    const std::string head = Bracketed(source.text, open);
    for (const std::size_t name : WordsAt(head, id)) {
      const std::size_t colon = SkipSpaces(head, name + id.size());
      if (head.compare(colon, 1, ":") == 0 && head.compare(colon, 2, "::") != 0) {
        list = IdentifierAt(head, SkipSpaces(head, colon + 1));
      }
    }
  }
  if (list.empty()) return false;
  for (const std::size_t at : WordsAt(source.text, list)) {
    const std::size_t stop = source.text.find_first_of(";=", at);
    if (stop == std::string::npos || source.text[stop] != '=') continue;
    const std::size_t open = SkipSpaces(source.text, stop + 1);
    if (source.text.compare(open, 1, "{") != 0) continue;
    for (const std::string& name : Literals(Bracketed(source.text, open))) reads.names.insert(name);
    return true;
  }
  return false;
}

// The function whose body holds text[at]: the last "Name(parameters) {" before it, not a
// statement's own brackets.
std::pair<std::string, std::string> EnclosingFunction(const std::string& text, std::size_t at) {
  static const std::set<std::string> kStatements = {"if", "for", "while", "switch", "catch"};
  std::pair<std::string, std::string> function;
  for (std::size_t brace = text.find('{'); brace != std::string::npos && brace < at;
       brace = text.find('{', brace + 1)) {
    std::size_t close = text.find_last_not_of(" \t\n", brace - 1);
    if (close != std::string::npos && close >= 5 && text.compare(close - 4, 5, "const") == 0) {
      close = text.find_last_not_of(" \t\n", close - 5);
    }
    if (close == std::string::npos || text[close] != ')') continue;
    const std::size_t open = text.rfind('(', close);
    const std::size_t nameEnd = text.find_last_not_of(" \t\n", open - 1) + 1;
    std::size_t nameStart = nameEnd;
    while (nameStart > 0 && IsIdentifierChar(text[nameStart - 1])) --nameStart;
    const std::string name = text.substr(nameStart, nameEnd - nameStart);
    if (!name.empty() && !kStatements.contains(name)) {
      function = {name, text.substr(open + 1, close - open - 1)};
    }
  }
  return function;
}

// A parameter of the function the call is in: every call of that function names one.
bool ResolveParameter(const std::vector<Source>& sources, const Source& source, std::size_t callAt,
                      const std::string& id, EnvironmentReads& reads) {
  const auto [function, parameters] = EnclosingFunction(source.text, callAt);
  if (function.empty() || WordsAt(parameters, id).empty()) return false;
  for (const Source& other : sources) {
    for (const auto& [at, argument] : FirstArguments(other.text, function)) {
      if (IsLiteral(argument)) {
        reads.names.insert(argument.substr(1, argument.size() - 2));
      } else if (!IsParameterDeclaration(argument)) {
        reads.unresolved.push_back(other.name + ": " + function);
        reads.unresolved.back().append("(").append(argument).append(")");
      }
    }
  }
  return true;
}

EnvironmentReads ReadsOf(const std::vector<Source>& sources) {
  EnvironmentReads reads;
  for (const Source& source : sources) {
    if (!WordsAt(source.text, "environ").empty()) {
      reads.unresolved.push_back(source.name + ": reads the whole environment");
    }
    for (const std::string_view reader : {"getenv", "secure_getenv"}) {
      for (const auto& [at, argument] : FirstArguments(source.text, reader)) {
        if (IsLiteral(argument)) {
          reads.names.insert(argument.substr(1, argument.size() - 2));
        } else if (!IsIdentifier(argument) ||
                   (!ResolveConstant(source, argument, reads) &&
                    !ResolveLoop(source, at, argument, reads) &&
                    !ResolveParameter(sources, source, at, argument, reads))) {
          reads.unresolved.push_back(source.name + ": getenv(" + argument + ")");
        }
      }
    }
  }
  return reads;
}

TEST(Manual, NamesEveryEnvironmentVariableTheProgramReadsAndNoOther) {
  const EnvironmentReads reads = ReadsOf(ProgramSources());
  EXPECT_TRUE(reads.unresolved.empty())
      << "cannot tell which variable these read; name it in a string literal:\n  "
      << testing::PrintToString(reads.unresolved);
  ASSERT_TRUE(reads.names.contains("TERM")) << "the scan found no read of TERM";

  std::set<std::string> named;
  for (const std::string& tag : EntryTags(ManualSection("ENVIRONMENT"))) named.insert(tag);
  for (const std::string& name : reads.names) {
    EXPECT_TRUE(named.contains(name))
        << "the program reads " << name << ", which the manual's ENVIRONMENT does not name";
  }
  for (const std::string& name : named) {
    EXPECT_TRUE(reads.names.contains(name))
        << "the manual's ENVIRONMENT names " << name << ", which the program never reads";
  }
}

// The scan itself, on a made-up source: each way of naming a variable is found, and a way it
// cannot follow is reported rather than passed over.
TEST(Manual, TheEnvironmentScanFollowsConstantsListsAndParameters) {
  const std::vector<Source> sources = {{"a.cpp", WithoutComments(R"(
constexpr const char* kShell = "SHELL";
constexpr std::array kNames = {"ONE", "TWO"};
bool Has(const char* name) { return std::getenv(name) != nullptr; }  // getenv("COMMENT")
void Read() {
  std::getenv("LITERAL"); secure_getenv(kShell);
  for (const char* each : kNames) getenv(each);
  Has("THROUGH");
  const char* mystery = Pick(); getenv(mystery);
}
)")}};
  const EnvironmentReads reads = ReadsOf(sources);
  EXPECT_EQ(reads.names, (std::set<std::string>{"LITERAL", "ONE", "SHELL", "THROUGH", "TWO"}));
  EXPECT_EQ(reads.unresolved, std::vector<std::string>{"a.cpp: getenv(mystery)"});
}

// ---------------------------------------------------------------------------------------------
// The keys

// What a key the manual may name is: bytes a terminal sends for it and the PC codes the decoder
// makes of them, or one of the two signal keys the terminal itself keeps (Ctrl-C, Ctrl-Z).
struct ManualKey {
  std::string_view name;  // as the manual writes it
  std::string_view bytes;
  std::vector<std::uint8_t> codes;  // empty for a signal key
};

const std::vector<ManualKey>& KnownKeys() {
  static const std::vector<ManualKey> kKeys = {
      {"Up", "\x1b[A", {0, 72}},
      {"Down", "\x1b[B", {0, 80}},
      {"Enter", "\r", {13}},
      {"Esc", "\x1b", {27}},
      {"Backspace", "\x7f", {8}},
      {"Ctrl-S", "\x13", {19}},
      {"Ctrl-A", "\x01", {1}},
      {"Ctrl-D", "\x04", {4}},
      {"Ctrl-F", "\x06", {6}},
      {"Y", "Y", {'Y'}},
      {"y", "y", {'y'}},
      {"Printable characters", "a", {'a'}},  // one of them
      {"Any other key", "n", {'n'}},         // one of them
      {"Ctrl-\\", "\x1c", {28}},             // a key like any other, not the quit key
      {"Ctrl-C", "", {}},
      {"Ctrl-Z", "", {}},
  };
  return kKeys;
}

const ManualKey* FindKey(std::string_view name) {
  for (const ManualKey& key : KnownKeys()) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

// The keys an entry's tag names: "Backspace or Ctrl-S", "Up, Down".
std::vector<std::string> KeyNames(const std::string& tag) {
  std::string text = tag;
  for (const std::string_view separator : {" or ", ", "}) {
    for (std::size_t at = text.find(separator); at != std::string::npos;
         at = text.find(separator, at)) {
      text.replace(at, separator.size(), "\n");
    }
  }
  std::vector<std::string> names;
  for (const std::string& name : Lines(text)) {
    if (!Trim(name).empty()) names.push_back(Trim(name));
  }
  return names;
}

std::vector<std::uint8_t> Decoded(std::string_view bytes) {
  console::KeyDecoder decoder;
  console::KeyQueue queue;
  for (const char byte : bytes)
    console::DecodeByte(decoder, static_cast<std::uint8_t>(byte), 0, queue);
  console::DecodeIdle(decoder, 1000, queue);  // a lone Esc is the Esc key once its time is up
  std::vector<std::uint8_t> codes;
  for (std::uint8_t code = 0; console::PopKey(queue, code);) codes.push_back(code);
  return codes;
}

TEST(Manual, TheKeysSectionSaysWhatTheDecoderMakesOfEachKey) {
  const std::vector<std::string> keysSection = ManualSection("KEYS");
  ASSERT_FALSE(keysSection.empty());
  std::set<std::string> signalKeysListed;
  std::string subsection;
  int listed = 0;
  for (std::size_t i = 0; i < keysSection.size(); ++i) {
    if (keysSection[i].starts_with(".SS ")) subsection = keysSection[i].substr(4);
    if (keysSection[i] != ".TP" || i + 1 == keysSection.size()) continue;
    for (const std::string& name : KeyNames(EntryTags({".TP", keysSection[i + 1]})[0])) {
      SCOPED_TRACE(testing::Message() << name << ", under " << subsection);
      ++listed;
      const ManualKey* key = FindKey(name);
      ASSERT_NE(key, nullptr) << "the manual lists a key this test does not know";
      // "At any time" is for the terminal's signal keys; every other key reaches the decoder.
      EXPECT_EQ(subsection == "At any time", key->codes.empty())
          << (key->codes.empty() ? "a signal key listed among the program's own keys"
                                 : "a key the decoder hands on, listed as a signal key");
      if (key->codes.empty()) {
        signalKeysListed.insert(name);
      } else {
        EXPECT_EQ(Decoded(key->bytes), key->codes);
      }
    }
  }
  EXPECT_GE(listed, 10) << "the KEYS section's entries were not found";
  EXPECT_EQ(signalKeysListed, (std::set<std::string>{"Ctrl-C", "Ctrl-Z"}));
  // Ctrl-\, which ends most programs, is said to be a key.
  bool quitKeyNamed = false;
  for (const std::string& line : keysSection) {
    quitKeyNamed = quitKeyNamed || Plain(line).find("Ctrl-\\") != std::string::npos;
  }
  EXPECT_TRUE(quitKeyNamed) << "the KEYS section does not say what Ctrl-\\ does";
  EXPECT_EQ(Decoded("\x1c"), std::vector<std::uint8_t>{28});
}

}  // namespace
