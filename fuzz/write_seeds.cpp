// Writes the fuzz targets' seed corpus: key sequences a terminal sends, taken from the tests' key
// table and in reads laid out as key_input.h says, and the built-in pictures with a few hand-made
// ones. Run it again after the pictures change:  write_seeds fuzz/corpus
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "key_input.h"
#include "screen/screen.h"
#include "support/key_sequences.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One read from the terminal.
struct Read {
  // Goes out unchanged as the first byte of the encoded read, so a gap can be at most 255 ms.
  std::uint8_t gapMs;  // since the read before
  // ORed into the byte that also carries the piece's length less one, so a flag must not share a
  // bit with any length up to fuzz::kMaxRead.
  std::uint8_t flags;  // kReadTakesKeys, kReadLate
  std::string bytes;
};
// The name becomes the file name under keys, so two seeds with one name would leave only the later
// one.
struct KeySeed {
  const char* name;
  std::vector<Read> reads;
};

constexpr std::uint8_t kTake = fuzz::kReadTakesKeys;
constexpr std::uint8_t kLate = fuzz::kReadLate;

// The bytes of the named entries of the key table, one after another.
std::string Keys(std::initializer_list<std::string_view> names) {
  std::string bytes;
  for (const std::string_view name : names) {
    const key_sequences::KeySequence* entry = key_sequences::Find(name);
    // A misspelt or removed key name ends the run with status 1. KeySeeds builds its whole table
    // on the first call, so this happens before main has written any seed.
    if (entry == nullptr) {
      // A string_view need not end in a zero byte, so the length is passed as the precision, which
      // printf takes as an int.
      std::fprintf(stderr, "write_seeds: no key named \"%.*s\"\n", static_cast<int>(name.size()),
                   name.data());
      std::exit(1);
    }
    bytes += entry->bytes;
  }
  return bytes;
}

// N is deduced from the group, so a key added to the group joins the seed with no change here.
template <std::size_t N>
std::string AllOf(const std::array<key_sequences::KeySequence, N>& group) {
  std::string bytes;
  for (const key_sequences::KeySequence& entry : group) bytes += entry.bytes;
  return bytes;
}

const std::vector<KeySeed>& KeySeeds() {
  // Built once, on the first call, and handed out by reference. The order of reads within a seed
  // matters, since each gap counts from the read before; the order of seeds does not.
  static const std::vector<KeySeed> kSeeds = {
      {"menu-walk",
       {{0, kTake, Keys({"down"})}, {120, kTake, Keys({"down"})}, {90, kTake, Keys({"return"})}}},
      {"arrows-both-modes", {{0, kTake, AllOf(key_sequences::kArrows)}}},
      {"editing-and-function-keys",
       {{0, 0,
         Keys({"home", "end", "home 1~", "end 4~", "insert", "delete", "page up", "page down",
               "shift tab"})},
        {5, kTake, Keys({"f1 ss3", "f4 ss3", "f1 11~", "f5", "f12", "f1 linux", "f5 linux"})}}},
      {"modified-keys",
       {{0, kTake,
         Keys({"ctrl up", "alt down", "shift right is right", "ctrl page up", "shift f1 old",
               "rxvt ctrl insert", "rxvt shift delete"})}}},
      // A lone ESC and a sequence in pieces, timed about the ESC's time-out.
      {"lone-esc", {{0, 0, "\x1b"}, {60, kTake, "a"}}},
      {"esc-split-across-reads", {{0, 0, "\x1b"}, {10, 0, "["}, {10, kTake, "A"}}},
      {"esc-at-the-deadline", {{0, 0, "\x1b"}, {40, kTake, "[A"}}},
      {"esc-read-late", {{0, 0, "\x1b"}, {100, kLate | kTake, "[A"}}},
      {"esc-twice", {{0, 0, "\x1b\x1b"}, {45, kTake, "x"}}},
      {"alt-keys",
       {{0, kTake,
         Keys({"alt a", "alt shift z", "alt 1", "alt 0", "alt minus", "alt equals", "alt backspace",
               "alt enter"})}}},
      {"typed-answer",
       {{0, 0, "Handle"},
        {30, 0, Keys({"delete byte", "backspace byte", "ctrl s", "ctrl a"})},
        {30, kTake, Keys({"ctrl d", "ctrl f", "return"})}}},
      {"utf8",
       {{0, kTake, Keys({"e acute", "box line", "pound sign"})},
        {0, kTake, Keys({"overlong nul", "surrogate", "beyond U+10FFFF", "euro cut short"})}}},
      {"palette-replies",
       {{0, 0, "\x1b]4;0;rgb:0000/0000/0000\x07\x1b]4;1;rgba:aa/00/00/ff\x1b\\"},
        {2, 0, "\x1b]4;rgb:0/a/0\x07\x1b]4;15;rgb:ffff/ffff/ffff\x1b\\"},
        {3, kTake, Keys({"primary device attributes"})}}},
      {"mouse-and-strings",
       {{0, 0, Keys({"old mouse report", "mouse press near the top", "dcs", "apc ended by bel"})},
        {1, kTake,
         Keys({"cursor keys mode report", "cursor report", "paste begins"}) + "paste" +
             Keys({"paste ends"})}}},
      {"long-sequence",
       {{0, kTake, "\x1b[" + std::string(300, '9') + ";" + std::string(20, '1') + "A"}}},
      {"queue-fill", {{0, 0, std::string(1100, 'x')}, {0, kTake, Keys({"up"})}}},
  };
  return kSeeds;
}

// Lays the reads out as the key target reads them, splitting long ones into reads at once.
Bytes EncodeReads(const std::vector<Read>& reads) {
  // Each piece becomes a gap byte, a byte of length less one with the flags, then its bytes. The
  // seed lone-esc comes out as 0, 0, 0x1b, then 60, kTake, 'a'.
  Bytes out;
  for (const Read& read : reads) {
    std::size_t at = 0;
    std::uint8_t gapMs = read.gapMs;
    // The body runs before the test, so a read must hold at least one byte: a length of zero has
    // no encoding as length less one.
    do {
      const std::size_t length = std::min(fuzz::kMaxRead, read.bytes.size() - at);
      const bool last = at + length == read.bytes.size();
      out.push_back(gapMs);
      // Only the last piece of a split read carries its flags; the pieces before it carry none.
      out.push_back(static_cast<std::uint8_t>((length - 1) | (last ? read.flags : 0)));
      out.insert(out.end(), read.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 read.bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
      at += length;
      // The gap belongs to the first piece alone; the rest of a split read follows with no wait.
      gapMs = 0;
    } while (at < read.bytes.size());
  }
  return out;
}

// The picture target's header: length, cursor column and row, current colours.
Bytes PictureSeed(const Bytes& picture) {
  // The length field has two bytes, so a picture must stay within 65535 bytes for the field to
  // match what follows.
  const auto length = static_cast<std::uint16_t>(picture.size());
  // Low byte first: the 256 bytes of every-code give 0, 1. As an attribute byte laid out as in
  // console.h, 0x1F is foreground 15 on background 1.
  Bytes out = {static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8), 6,
               8, 0x1F};
  out.insert(out.end(), picture.begin(), picture.end());
  return out;
}

struct PictureSeedName {
  screen::ImageId id;
  const char* name;
};
// main writes only the pictures listed here, so a new ImageId needs its own entry to get a seed.
constexpr PictureSeedName kPictureNames[] = {
    {screen::ImageId::Menu, "menu"},
    {screen::ImageId::AnsiForm, "ansi-form"},
    {screen::ImageId::VgaForm, "vga-form"},
    {screen::ImageId::CourierForm, "courier-form"},
    {screen::ImageId::MusicalForm, "musical-form"},
    {screen::ImageId::SiteForm, "site-form"},
};

struct HandMadePicture {
  const char* name;
  Bytes bytes;
};

Bytes EveryCode() {
  Bytes picture;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int code = 0; code < 256; ++code) picture.push_back(static_cast<std::uint8_t>(code));
  return picture;
}

Bytes Repeated(const Bytes& piece, int times) {
  Bytes picture;
  for (int i = 0; i < times; ++i) picture.insert(picture.end(), piece.begin(), piece.end());
  return picture;
}

// The first part is taken by value, so the function extends its own copy and the caller's bytes
// stay as they were.
Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

const std::vector<HandMadePicture>& HandMadePictures() {
  // In braces, {24} is one byte of value 24, not 24 zero bytes, so past-the-last-row is 30 of them
  // and 3 more, 33 in all. There 26 has two bytes after it; cut-run ends with only one.
  static const std::vector<HandMadePicture> kPictures = {
      {"every-code", EveryCode()},
      {"past-the-last-row", Joined(Repeated({24}, 30), {26, 255, '#'})},
      {"past-the-last-cell", Repeated({27, 25, 255}, 10)},
      {"cut-run", {15, 16, 'a', 26, 3}},
  };
  return kPictures;
}

bool WriteSeed(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test after it also catches a write that fails only then, as
  // on a full disk. A file that failed to open is caught by the same test.
  file.close();
  if (!file) std::fprintf(stderr, "write_seeds: cannot write %s\n", path.c_str());
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_seeds CORPUS-FOLDER\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // Folders that already exist are kept. A second run replaces seeds of the same name and leaves
  // other files, including seeds since renamed, in place.
  std::filesystem::create_directories(root / "keys");
  std::filesystem::create_directories(root / "draw");
  bool ok = true;
  for (const KeySeed& seed : KeySeeds()) {
    // With &= the write always happens, so one failure doesn't stop the later seeds and still
    // makes the exit status 1.
    ok &= WriteSeed(root / "keys" / seed.name, EncodeReads(seed.reads));
  }
  for (const PictureSeedName& entry : kPictureNames) {
    const screen::ScreenImage image = screen::GetImage(entry.id);
    const Bytes picture(image.bytes, image.bytes + image.length);
    ok &= WriteSeed(root / "draw" / entry.name, PictureSeed(picture));
  }
  for (const HandMadePicture& picture : HandMadePictures()) {
    // These share the draw folder with the built-in pictures, so their names must differ from
    // those in kPictureNames or they would overwrite them.
    ok &= WriteSeed(root / "draw" / picture.name, PictureSeed(picture.bytes));
  }
  return ok ? 0 : 1;
}
