// The program's output as a stream: the scanner that follows its sequences and characters, so
// that the emulator is fed whole ones and the terminal can answer the queries among them, and
// the slow link that lets the output through at a set rate. Part of the end-to-end terminal
// (harness.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace e2e {

using Clock = std::chrono::steady_clock;

// How the terminal answers the program's queries.
enum class Replies {
  Palette,         // OSC 4 colour queries and primary device attributes, like xterm
  AttributesOnly,  // device attributes only, like a terminal that ignores OSC 4 queries
  None,            // nothing at all
};

void PrintTo(Replies replies, std::ostream* out);

// What a terminal that answers the cursor's queries (Options::answersCursor) reports: its
// cursor's colour (OSC 12) and shape (DECSCUSR's number, asked with DECRQSS), and who it is, as
// xterm says it (secondary device attributes, XTVERSION).
constexpr std::string_view kReportedCursorColour = "rgb:c0c0/8080/4040";
constexpr int kReportedCursorStyle = 2;  // a steady block
constexpr std::string_view kSecondaryReply = "\x1b[>41;379;0c";
constexpr std::string_view kReportedVersion = "XTerm(379)";

// One read from the program, as it came.
struct Chunk {
  Clock::time_point at;
  std::string bytes;
};

struct Counters {
  std::size_t bytes = 0;             // bytes received from the program
  std::size_t paletteSets = 0;       // OSC 4 colour settings applied
  std::size_t paletteQueries = 0;    // OSC 4 "?" queries seen (answered or not)
  std::size_t attributeQueries = 0;  // primary device attributes requests seen
  std::size_t cursorQueries = 0;     // cursor colour (OSC 12 "?") and shape (DECRQSS) queries
  std::size_t identityQueries = 0;   // secondary device attributes and XTVERSION requests
  std::size_t replyBytes = 0;        // bytes the terminal sent back in answers
};

// A control sequence or string the scanner has read to its end.
struct Sequence {
  enum Kind : int {
    kCsi,  // `body` its parameters and final byte
    kOsc,  // `body` what stands between ESC ] and its end
    kDcs,  // `body` what stands between ESC P and ST
  } kind;
  std::string_view body;  // at most kMaxSequence bytes of it are kept
  std::size_t start;      // where its ESC stands in the stream
};

// Follows a stream of bytes across reads: where the last whole sequence or character ends (the
// boundary), and each CSI, OSC and DCS as it completes. SOS, PM and APC are passed over.
class Scanner {
 public:
  using Handler = std::function<void(const Sequence&)>;
  static constexpr std::size_t kMaxSequence = 1024;  // longer bodies are not examined

  // Reads stream[from..]: the bytes before `from` were read already.
  void Scan(std::string_view stream, std::size_t from, const Handler& handler);
  // Where the last whole sequence or character seen ends.
  std::size_t Boundary() const { return boundary_; }
  // The stream's first Boundary() bytes are dropped: offsets move down by as much.
  void DropToBoundary();

 private:
  // One step each: false when the byte must be read again in the state it left.
  bool Ground(unsigned char b, std::size_t i);
  bool Utf8(unsigned char b, std::size_t i);
  bool Escape(unsigned char b, std::size_t i);
  bool Csi(unsigned char b, std::size_t i, const Handler& handler);
  bool Osc(unsigned char b, std::size_t i, const Handler& handler);
  bool StringEnd(unsigned char b, std::size_t i, const Handler& handler);
  bool String(unsigned char b);
  void Begin(int state);  // a sequence with a body begins
  void Keep(unsigned char b);
  void Done(std::size_t i);  // the byte at i ends what was being read
  void Hand(Sequence::Kind kind, const Handler& handler) const;

  int state_ = 0;
  int utf8Left_ = 0;
  std::size_t start_ = 0;     // where the sequence being read begins
  std::size_t boundary_ = 0;  // where the last whole sequence or character ends
  std::string body_;          // the CSI's parameters or the string's body so far
  bool dcs_ = false;          // the string being read is a DCS
};

// A link that lets the output through at `bytesPerSecond` (0: as fast as it comes): credit at
// that rate, at most 10 ms of it at once.
class SlowLink {
 public:
  void Start(std::size_t bytesPerSecond, Clock::time_point now);
  // How many bytes may be read now.
  std::size_t Allowance(Clock::time_point now);
  void Took(std::size_t bytes) { credit_ -= static_cast<double>(bytes); }

 private:
  std::size_t rate_ = 0;
  double credit_ = 0;
  Clock::time_point at_{};
};

}  // namespace e2e
