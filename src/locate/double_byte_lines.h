// The lines of a double-byte text decided 64 bytes at a time: which bytes
// start characters (the parity of the run of lead bytes in front of each
// byte, carried from block to block), where lines end, where comment
// markers end and where candidates of a pattern start, as bit masks. A
// candidate that starts a character is live when nothing comments it out in
// front of it on its line: no marker occurrence that starts a character ends
// between the line's start and the candidate, and under atLineStart no byte
// there is other than a blank. Candidates that do not start a character are
// not looked at: the searches that use these walks never reach them.
#ifndef ADDLINE_LOCATE_DOUBLE_BYTE_LINES_H_
#define ADDLINE_LOCATE_DOUBLE_BYTE_LINES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_page.h"
#include "locate/byte_scan.h"
#include "locate/double_byte.h"
#include "locate/line_breaks.h"
#include "locate/match_options.h"

namespace addline {

// Bit i tells whether offset i of the block starts a character, for the
// block of `length` (at most 64) bytes whose lead bytes are `leads`;
// `*trailIn` tells that the block's first byte is a trail byte, and is set
// to whether the byte behind the block is one.
inline uint64_t CharStartMask(uint64_t leads, size_t length,
                              uint64_t* trailIn) {
  constexpr uint64_t kEven = 0x5555555555555555ULL;
  constexpr uint64_t kOdd = ~kEven;
  const uint64_t valid =
      length >= 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
  leads &= valid;
  // The starts as if the byte in front of the block started a character.
  // Adding a run's start bit carries through the run: an even run's bits
  // clear.
  const uint64_t runStarts = leads & ~(leads << 1);
  const uint64_t evenRuns = leads & ~(leads + (runStarts & kEven));
  const uint64_t oddRuns = leads & ~evenRuns;
  // In a run from r, r + 1, r + 3, ... up to the byte behind the run are
  // trail bytes.
  const uint64_t starts =
      ~(((evenRuns << 1) & kOdd) | ((oddRuns << 1) & kEven));
  // A trail byte at the block's start shifts the pairs of the run of lead
  // bytes that starts there by one, which turns every byte of that run and
  // the byte behind it. Choosing between the two forms only at the end
  // keeps the chain from block to block one step long.
  const uint64_t firstRun = leads ^ (leads + 1);
  const uint64_t chosen = *trailIn != 0 ? starts ^ firstRun : starts;
  *trailIn = (leads & chosen) >> 63;
  return chosen & valid;
}

class DoubleByteLines {
 public:
  // `candidate` is what a candidate's bytes are in the text, `exact` marks
  // the bytes of it that compare exactly under ignoreCase. The walks serve
  // when usable(): a double-byte code page, something that rejects, and no
  // marker with an LF byte (which could end on the line behind it).
  DoubleByteLines(std::string_view text, std::string_view candidate,
                  std::string_view exact, std::string_view commentMarker,
                  const CodePage& cp, const MatchOptions& options);

  bool usable() const { return usable_; }

  // From `start`, the start of a line, on: the start of the first line that
  // holds a live candidate, or kNotFound.
  size_t NextLiveLine(size_t start);

  // For a pattern whose first character is a two-byte one whose trail byte
  // can lead: behind a rejected candidate at a character start, where the
  // walk along the count restarted at its trail byte met the character
  // starts again at `from`, with every candidate that starts a character in
  // [from, end) rejected too (the comment test reads the text's characters
  // there; `end` is a line start or the text's end). The walks behind those
  // candidates find only candidates at trail bytes. Up to the first such
  // candidate, and in front of the run of lead bytes that holds the byte in
  // front of it, every walk ends in front of a byte that cannot lead and so
  // finds nothing. Returns where the search goes on as if it had walked
  // them all: that run's start or `end`, and `from` where nothing is passed
  // over. Usable whenever the text's code page is a double-byte one of
  // one-byte units; linear in total over calls with increasing `from`.
  size_t PastRejectedRun(size_t from, size_t end);

  // For a rejected candidate ending at e: the largest end that a live
  // candidate in front of it can have, such that every candidate ending
  // between that and e is rejected; kNotFound when none in front is live.
  size_t LimitBefore(size_t e);

 private:
  struct ByteTest {
    ByteTest(size_t at, char value, bool folds);
    size_t offset;
    char byte;
    bool fold;
    // The byte as it is compared 16 bytes at a time: with the case bit set
    // where it folds, as it is set in the text's bytes.
    char spread[16];
  };
  struct Marker {
    std::vector<ByteTest> tests;
    size_t length;
  };
  // The state carried from one block to the next.
  struct Carry {
    uint64_t trail = 0;        // the block's first byte is a trail byte
    uint64_t cr = 0;           // a CR that starts a character ends in front
    uint64_t kill = 0;         // marker ends that fall into this block
    uint64_t nonBlank = 0;     // the byte in front is not a blank
    uint64_t lineStartIn = 1;  // the block's first byte starts a line
  };
  struct Block {
    uint64_t ends = 0;  // the LF bytes of the line breaks
    uint64_t lineStartIn = 0;
    uint64_t killers = 0;
    uint64_t candidates = 0;
  };
  struct LiveLine {
    size_t lineStart;
    size_t candidate;
  };

  // Bits i for which every test holds at at + i + offset.
  uint64_t Matches(size_t at, const ByteTest* tests, size_t count) const;
  uint64_t Leads(size_t at) const;
  // Matches for a block that ReadsWhole, whose bytes are at `p`; `count`
  // is at least 1.
  uint64_t StringMask(const char* p, size_t at, const ByteTest* tests,
                      size_t count) const;
  // Whether the block at `at` is read 16 bytes at a time, with the byte in
  // front of it and the bytes the tests reach behind it.
  bool ReadsWhole(size_t at) const;
  // The masks of the block at `at`; only offsets below `scanEnd` hold
  // candidates and marker starts.
  Block Classify(size_t at, size_t scanEnd, Carry& carry) const;
  // The masks of a block from its line ends, character starts and scanned
  // offsets, the same for both ways of classifying it: `masks` gives the
  // offsets where each marker starts, the blanks and the candidate starts,
  // before the character starts apply.
  template <typename Masks>
  Block Decide(uint64_t ends, uint64_t starts, uint64_t scanned, Carry& carry,
               const Masks& masks) const;
  // Classify for a block that does not ReadsWhole.
  Block ClassifyEdge(size_t at, uint64_t scanned, Carry& carry) const;
  // Classify for a block that ReadsWhole; `scanned` marks its offsets below
  // scanEnd.
  Block ClassifyWhole(size_t at, uint64_t scanned, Carry& carry) const;
  bool IsCandidate(size_t s, size_t candidateEnd) const;
  // From the line start `start`: the first live candidate that starts below
  // scanEnd and ends at or in front of candidateEnd, with its line's start.
  LiveLine FirstLive(size_t start, size_t scanEnd, size_t candidateEnd);
  // The first offset behind x (a live candidate on the line that starts at
  // lineStart) that comments out the rest of its line or starts the next
  // line, below scanEnd; kNotFound when there is none.
  size_t DeadFrom(size_t lineStart, size_t x, size_t scanEnd);
  // The first candidate in [from, end) at a byte that starts no character;
  // `from` starts one. kNotFound when there is none.
  size_t FirstAtTrail(size_t from, size_t end) const;
  // Whether a walk can reach the candidate at the trail byte x: whether a
  // candidate starts a character in the run of lead bytes in front of it
  // (at or behind `from`, a byte behind one that cannot lead).
  bool Reachable(size_t x, size_t from) const;
  size_t LineStartAtOrBefore(size_t x);

  std::string_view text_;
  const CodePage& cp_;
  std::string candidate_;
  std::string exact_;
  bool ignoreCase_;
  bool atLineStart_;
  LineBreaks breaks_;
  bool needCr_;
  bool usable_ = false;
  bool trailScan_ = false;  // the lead ranges and candidate tests are set
  // The last scan for a candidate at a trail byte: from trailFrom_ the first
  // one is at trailAt_, behind the lead bytes from trailRunStart_ on.
  size_t trailFrom_ = kNotFound;
  size_t trailAt_ = kNotFound;
  size_t trailRunStart_ = 0;
  ByteTest lf_{0, '\n', false};
  ByteTest cr_{0, '\r', false};
  ByteTest space_{0, ' ', false};
  ByteTest tab_{0, '\t', false};
  std::vector<Marker> markers_;
  std::vector<ByteTest> first_;  // the candidates' first one or two bytes
  // Up to two more of their bytes, tested once a block holds a partial match.
  std::vector<ByteTest> extra_;
  size_t reach_ = 0;  // the largest offset a test reads
  // Lead bytes as up to two ranges [lo, lo + span].
  unsigned char leadLo_[2] = {};
  unsigned char leadSpan_[2] = {};
  // The same as a shift and a limit, each repeated 16 times, for the
  // classes of 16 bytes at a time.
  char leadShift_[2][16] = {};
  char leadLimit_[2][16] = {};
  size_t leadRanges_ = 0;
  CharStarts starts_;
};

}  // namespace addline

#endif  // ADDLINE_LOCATE_DOUBLE_BYTE_LINES_H_
