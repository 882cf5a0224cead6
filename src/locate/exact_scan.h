// The exact scan: one forward pass over a text that decides every
// candidate (occurrence of the pattern) with the comment test and the
// line-start rule, as tests/oracle.cc defines them, at a bounded cost per
// unit of text whatever the pattern, the markers and the text hold. It is
// what the search's cost is measured against: the block-wise walks only pass
// over lines on which it would decide nothing, and hand the others to it.
//
// How it decides (README.md in this directory has the worked reasoning):
// - A candidate at a character start is live unless a marker occurrence
//   that starts a character ends on its line at or in front of it, and,
//   under atLineStart, unless something but blanks comes in front of it on
//   its line. One automaton finds every marker's ends; the line's state is
//   carried forward.
// - The comment test reads the text in front of a candidate backwards. A
//   marker read backwards from a character boundary is the marker with its
//   characters reversed; read forwards, that is an occurrence in the text
//   with the two bytes of every character swapped, which the automaton
//   reads in place of the text in double-byte code pages.
// - A candidate at the trail byte of a two-byte character (the count of
//   characters restarted behind a rejected candidate leaves the character
//   starts only inside runs of lead bytes) reads, backwards, a lone lead byte
//   that pairs with the byte in front of it. Up to the byte in front of the
//   run of lead bytes that holds it, its reading differs from a character
//   start's; from there on they agree. The state of each run carries what
//   such candidates need.
// - The backward search is a forward search in the reversed text, from its
//   end: the answer for a count standing at end offset e depends only on
//   the answers at e - 1 and e - 2, which the forward pass carries.
#ifndef ADDLINE_LOCATE_EXACT_SCAN_H_
#define ADDLINE_LOCATE_EXACT_SCAN_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/code_page.h"
#include "locate/match_options.h"

namespace addline {

class ExactScan {
 public:
  enum class Direction {
    kFirst,  // the first live candidate, by its start
    kLast,   // the live candidate that ends last, as the backward search
             // tries them
  };

  // `text` is a searched part (no NUL unit, whole units), `pattern` a
  // string of whole units (empty: no candidates, for the lines' live parts
  // alone), `markers` the comment markers in use (non-empty, whole units, in
  // front of any NUL unit).
  ExactScan(std::string_view text, std::string_view pattern,
            const std::vector<std::string_view>& markers, const CodePage& cp,
            const MatchOptions& options, Direction direction);
  ~ExactScan();
  ExactScan(const ExactScan&) = delete;
  ExactScan& operator=(const ExactScan&) = delete;

  // Whether a scan may start at any line start: the pattern holds no LF
  // unit, so that no candidate reaches over a line start.
  bool LinesStandAlone() const { return linesStandAlone_; }

  // How far in front of a line start the markers reach over it: the bytes of
  // the longest marker that holds an LF unit (0: none does, and a scan may
  // start afresh at any line start). A scan that starts at a line start
  // reads these bytes in front of it first (Range::primeFrom).
  size_t MarkerReach() const { return markerReach_; }

  // Whether the backward search must follow the count of characters exactly
  // (a double-byte pattern of lead bytes alone, whose candidates the
  // restarted counts can meet off the character starts): then a scan
  // covers the whole text from its start. Otherwise the live candidate that
  // ends last is the last one by its end, apart from the text's last line
  // when the text ends with a lone lead byte (see LastLineFollowsCount).
  bool FollowsCount() const { return followsCount_; }

  // Whether the text's last line must be scanned as the backward search's
  // count of characters reads it: the text ends with a lone lead byte, which
  // the reversed text's count pairs with the byte in front of it.
  bool LastLineFollowsCount() const { return lastLineFollowsCount_; }

  // The answer of a scan that follows the count and meets no live
  // candidate: go on with the text in front of `from` (the scan's start),
  // from its end (kGoOnAt: the candidates that end at `from` included) or
  // from one unit before it (kGoOnBefore).
  static constexpr size_t kGoOnAt = ~size_t{0} - 1;
  static constexpr size_t kGoOnBefore = ~size_t{0} - 2;

  struct Range {
    size_t from = 0;      // 0, or a line start where the scan starts afresh
    bool oneLine = true;  // stop at the end of from's line
    // Only candidates that start in front of it count (kFirst: the scan
    // stops there).
    size_t candidatesBelow = ~size_t{0};
    // The scan stops at the first line start at or behind it (a line start
    // where the scan could start afresh).
    size_t stopAt = ~size_t{0};
    // kLast: follow the count of characters exactly (FollowsCount, or the
    // last line when LastLineFollowsCount).
    bool followCount = false;
    // Where the scan starts reading, in front of `from` (MarkerReach), or
    // kNotFound: at `from`, afresh. Only candidates from `from` on count.
    size_t primeFrom = ~size_t{0};
    // Go on from where the last scan stopped (at or in front of `from`),
    // with what it had read.
    bool resume = false;
    // Whether the line in front of `from` is commented out at its last
    // unit, where known (1 or 0; -1: not known): what a run of lead bytes
    // that starts the line reads in front of it.
    int deadInFront = -1;
    // Told every line the scan passes, in order: its start, the offset from
    // which every candidate of it at a character start is rejected (its end
    // where none is), and its end behind its line break. The scan stops
    // when it answers false.
    const std::function<bool(size_t, size_t, size_t)>* lines = nullptr;
  };
  struct Result {
    // kFirst: the start of the first live candidate, or kNotFound. kLast:
    // the end of the live candidate that ends last (followCount: the one
    // the count meets first from the range's end, or kGoOnAt/kGoOnBefore),
    // or kNotFound.
    size_t found;
    size_t next;  // where the scan stopped: the next line's start, or the
                  // text's end
    // Stopped at a line's end: whether a marker end comments out the end of
    // that line (its last unit).
    bool deadAtEnd = false;
  };
  Result Scan(const Range& range);

  // The end of the first line break that ends behind `from`, the characters
  // counted from the text's start (`from` a character start), or the text's
  // size: the walks' and drivers' view of where a line ends.
  size_t LineEnd(size_t from) const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
  bool linesStandAlone_ = true;
  size_t markerReach_ = 0;
  bool followsCount_ = false;
  bool lastLineFollowsCount_ = false;
};

}  // namespace addline

#endif  // ADDLINE_LOCATE_EXACT_SCAN_H_
