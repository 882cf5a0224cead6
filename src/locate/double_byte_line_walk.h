// The lines of a double-byte text decided 64 bytes at a time: which bytes
// start characters (the parity of the run of lead bytes in front of each
// byte, carried from block to block), where lines end, where comment
// markers end and where candidates of a pattern start, as bit masks. A
// candidate that starts a character is live when nothing comments it out in
// front of it on its line: no marker occurrence that starts a character ends
// between the line's start and the candidate, and under atLineStart no byte
// there is other than a blank. Candidates that do not start a character are
// not looked at: the searches that use this walk meet none (patterns of
// lead bytes alone are left to the exact scan).
#ifndef ADDLINE_LOCATE_DOUBLE_BYTE_LINE_WALK_H_
#define ADDLINE_LOCATE_DOUBLE_BYTE_LINE_WALK_H_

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

class DoubleByteLineWalk {
 public:
  // `candidate` is what a candidate's bytes are in the text, `exact` marks
  // the bytes of it that compare exactly under ignoreCase. The walk serves
  // when usable(): a double-byte code page, something that rejects, and at
  // most eight markers of at most 48 bytes.
  // Which lines count, besides those with a live candidate at a character
  // start.
  enum class Trail {
    kNone,
    // Lines that may hold a live candidate at a trail byte: such a candidate
    // reads the text in front of it as paired lead bytes back to the byte in
    // front of its run of lead bytes, and from there on as the text's
    // characters.
    kCandidates,
    // The backward search of a pattern of lead bytes alone, whose
    // candidates in the reversed text need not be occurrences in the text:
    // every line with a lead byte where a candidate at a character start
    // would be live, or in a run whose trail-byte candidates may be.
    kLeadBytes,
  };
  DoubleByteLineWalk(std::string_view text, std::string_view candidate,
                     std::string_view exact,
                     const std::vector<std::string_view>& markers,
                     const CodePage& cp, const MatchOptions& options,
                     Trail trail = Trail::kNone);

  bool usable() const { return usable_; }

  // The start of the first line that starts in [from, to) (`from` a line
  // start) and holds a live candidate at a character start (or, with
  // trailCandidates, may hold one at a trail byte), or kNotFound.
  // The answer may be a line that is not live where checking a long
  // pattern's candidates would cost more than a bounded share of the bytes
  // read.
  // `deadInFront` tells that the line in front of `from` is commented out
  // at its end (known from the scan that read it; false when not known);
  // *deadInFrontOfLine is the same for the line found.
  size_t NextLine(size_t from, size_t to, bool deadInFront = false,
                  bool* deadInFrontOfLine = nullptr);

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
    uint64_t starts = 0;  // the character starts
    uint64_t leads = 0;
    uint64_t trailCandidates = 0;  // candidates' first bytes off the starts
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
  Block Decide(uint64_t ends, uint64_t starts, uint64_t leads, uint64_t scanned,
               Carry& carry, const Masks& masks) const;
  // Classify for a block that does not ReadsWhole.
  Block ClassifyEdge(size_t at, uint64_t scanned, Carry& carry) const;
  // Classify for a block that ReadsWhole; `scanned` marks its offsets below
  // scanEnd.
  Block ClassifyWhole(size_t at, uint64_t scanned, Carry& carry) const;
  bool IsCandidate(size_t s, size_t candidateEnd) const;
  // The runs of lead bytes whose candidates at trail bytes may be live,
  // carried from block to block.
  struct TrailRuns {
    bool killPending = true;  // the line at the block's start has had no
                              // marker end yet
    uint64_t deadIn = 0;      // bits 0 and 1: commented out at the two
                              // offsets in front of the block
    uint64_t leadIn = 0;      // the byte in front of the block leads
    bool startIn = true;      // the byte in front starts a character
    bool open = false;        // a run runs out of the block
    bool openAccepting = false;
    uint64_t deadMask = 0;  // the block's bits at and behind a marker end
    // An offset known to be commented out (the last byte of the line in
    // front of the walk's start, read by the scan), or kNotFound.
    size_t deadAt = kNotFound;
    // The offsets s of the block whose byte in front lies in a run whose
    // trail-byte candidates may be live.
    uint64_t Accepting(const DoubleByteLineWalk& walk, size_t at,
                       const Block& block, uint64_t lineStarts);
  };
  // Checks of candidates cost a bounded share of the bytes read, over all
  // calls; beyond it a candidate counts as live.
  size_t budget_ = 0;
  // A marker holds an LF: the rest of a commented-out line is read too.
  bool reachesOver_ = false;
  Trail trail_ = Trail::kNone;

  std::string_view text_;
  const CodePage& cp_;
  std::string candidate_;
  std::string exact_;
  bool ignoreCase_;
  bool atLineStart_;
  LineBreaks breaks_;
  bool needCr_;
  bool usable_ = false;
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

#endif  // ADDLINE_LOCATE_DOUBLE_BYTE_LINE_WALK_H_
