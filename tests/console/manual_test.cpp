// The manual page against the program: the environment variables the sources read are the ones
// its ENVIRONMENT section names, and the keys its KEYS section lists mean what the decoder makes
// of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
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

std::vector<std::string> Literals(const std::string& text) {
  std::vector<std::string> found;
  static const std::regex kLiteral("\"([^\"\\\\]*)\"");
  for (std::sregex_iterator it(text.begin(), text.end(), kLiteral), end; it != end; ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// What the program reads from the environment: the names given to getenv (or secure_getenv) as
// string literals, as named constants, as the elements of a list a loop walks, or through the
// parameter of a function that is called with literals. Anything else is reported in
// `unresolved`, so that a new way of reading cannot slip past.
struct EnvironmentReads {
  std::set<std::string> names;
  std::vector<std::string> unresolved;
};

void ResolveIdentifier(const std::vector<Source>& sources, const Source& source, std::size_t callAt,
                       const std::string& id, EnvironmentReads& reads) {
  const std::string word = "\\b" + id + "\\b";
  std::smatch match;
  // A named constant: const char* kName = "NAME", constexpr char kName[] = "NAME".
  if (std::regex_search(
          source.text, match,
          std::regex("const[^;=(){}]*" + word + "\\s*(\\[\\s*\\])?\\s*=\\s*\"([^\"]*)\""))) {
    reads.names.insert(match[2]);
    return;
  }
  const std::string before = source.text.substr(0, callAt);
  // A loop over a list: for (... id : kList), with kList = { "A", "B", ... }.
  if (std::regex_search(before, match,
                        std::regex("for\\s*\\([^;:)]*" + word + "\\s*:\\s*(\\w+)"))) {
    const std::string list = match[1];
    if (std::regex_search(source.text, match,
                          std::regex("\\b" + list + "\\b[^;=]*=\\s*\\{([^;]*)\\}"))) {
      for (const std::string& name : Literals(match[1])) reads.names.insert(name);
      return;
    }
  }
  // A parameter of the function the call is in: every call of that function names one.
  static const std::regex kDefinition("(\\w+)\\s*\\(([^()]*)\\)\\s*(const\\s*)?\\{");
  static const std::set<std::string> kStatements = {"if", "for", "while", "switch", "catch"};
  std::string function;
  for (std::sregex_iterator it(before.begin(), before.end(), kDefinition), end; it != end; ++it) {
    if (kStatements.contains((*it)[1].str())) continue;
    function = std::regex_search((*it)[2].str(), std::regex(word)) ? (*it)[1].str() : "";
  }
  if (function.empty()) {
    reads.unresolved.push_back(source.name + ": getenv(" + id + ")");
    return;
  }
  const std::regex call("\\b" + function + "\\s*\\(\\s*([^,)]*)");
  for (const Source& other : sources) {
    for (std::sregex_iterator it(other.text.begin(), other.text.end(), call), end; it != end;
         ++it) {
      const std::string argument = (*it)[1];
      if (argument.starts_with('"')) {
        reads.names.insert(argument.substr(1, argument.find('"', 1) - 1));
      } else if (!std::regex_search(argument,
                                    std::regex("^\\s*(const\\s+)?\\w+\\s*\\*?\\s*\\w+\\s*$"))) {
        reads.unresolved.push_back(other.name + ": " + function);
        reads.unresolved.back().append("(").append(argument).append(")");
      }
    }
  }
}

EnvironmentReads ReadsOf(const std::vector<Source>& sources) {
  EnvironmentReads reads;
  static const std::regex kCall("\\b(secure_)?getenv\\s*\\(\\s*([^()]*?)\\s*\\)");
  static const std::regex kWholeEnvironment("\\benviron\\b");
  for (const Source& source : sources) {
    if (std::regex_search(source.text, kWholeEnvironment)) {
      reads.unresolved.push_back(source.name + ": reads the whole environment");
    }
    for (std::sregex_iterator it(source.text.begin(), source.text.end(), kCall), end; it != end;
         ++it) {
      const std::string argument = (*it)[2];
      if (argument.size() >= 2 && argument.starts_with('"') && argument.ends_with('"')) {
        reads.names.insert(argument.substr(1, argument.size() - 2));
      } else if (std::regex_match(argument, std::regex("\\w+"))) {
        ResolveIdentifier(sources, source, static_cast<std::size_t>(it->position()), argument,
                          reads);
      } else {
        reads.unresolved.push_back(source.name + ": getenv(" + argument + ")");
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
  static const std::vector<ManualKey> keys = {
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
  return keys;
}

const ManualKey* FindKey(std::string_view name) {
  for (const ManualKey& key : KnownKeys()) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

// The keys an entry's tag names: "Backspace or Ctrl-S", "Up, Down".
std::vector<std::string> KeyNames(const std::string& tag) {
  std::string text = std::regex_replace(tag, std::regex(" or |, "), "\n");
  std::vector<std::string> names;
  for (std::string name : Lines(text)) {
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) names.push_back(name);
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
