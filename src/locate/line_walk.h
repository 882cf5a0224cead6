// The lines of a text decided 64 bytes at a time: which lines hold a live
// candidate (an occurrence of the pattern that the comment test and the
// line-start rule accept). Each block gets the masks of the line starts, of
// the last units of marker occurrences and of the candidate starts; on each
// line the first of a candidate and a marker end decides (a candidate at
// the last unit of a marker is in front of its end), which a carry through
// the bits of each line finds for every line of the block at once.
//
// Made for texts where every byte (every even offset in UTF-16) starts a
// character, and for markers without a line-break unit, which therefore
// never reach over a line's start.
#ifndef ADDLINE_LOCATE_LINE_WALK_H_
#define ADDLINE_LOCATE_LINE_WALK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_page.h"
#include "locate/byte_classes.h"
#include "locate/byte_scan.h"
#include "locate/match_options.h"

namespace addline {

class LineEventWalk {
 public:
  // For `pattern` (non-empty, whole units) and `markers` (non-empty, whole
  // units, none holding a CR or LF unit) in a code page without double-byte
  // characters.
  LineEventWalk(std::string_view pattern,
                const std::vector<std::string_view>& markers,
                const CodePage& cp, const MatchOptions& options);

  // Whether the masks could be built (the pattern, markers and classes fit).
  bool usable() const { return usable_; }

  // The start of the first line that starts at or behind `start` (a line
  // start) and holds a live candidate, or kNotFound. The answer may come
  // early on a line that is not live when checking a long pattern's
  // candidates would cost more than a bounded share of the bytes read.
  size_t FirstLiveLine(std::string_view text, size_t start) const;

  // The last line that starts in [from, to) and holds a live candidate;
  // `fromLineStart` tells whether `from` starts a line (a line that starts
  // in front of `from` is not looked at). `deadFrom` is the end of the
  // line's first marker occurrence (kNotFound when it has none), `end` the
  // end of its line break (or of the text), looked for only where the line
  // has no marker occurrence (kNotFound may stand for it otherwise). The
  // answer may be a line that is not live, as FirstLiveLine's may.
  // `firstStart` is the first line start in [from, to), kNotFound when
  // there is none.
  struct LiveLine {
    size_t start = kNotFound;
    size_t end = kNotFound;
    size_t deadFrom = kNotFound;
    size_t firstStart = kNotFound;
  };
  LiveLine LastLiveLine(std::string_view text, size_t from, bool fromLineStart,
                        size_t to) const;

 private:
  // Byte `cls` at offset `offset` from the bit's position.
  struct Probe {
    uint8_t cls;
    int8_t offset;
  };
  bool AddString(std::string_view s, std::string_view exact, int anchor,
                 std::vector<size_t> indices, std::vector<Probe>* probes);
  bool Verify(std::string_view text, size_t x) const;
  template <bool kFirst>
  LiveLine Walk(std::string_view text, size_t from, bool fromLineStart,
                size_t to) const;

  bool usable_ = false;
  bool ignoreCase_;
  bool atLineStart_;
  size_t width_;
  std::string_view pattern_;
  std::string exactPattern_;
  bool patternExact_ = false;  // the probes check every byte
  ByteClassSet classes_;
  std::vector<Probe> lineBreak_;             // bit at the end of a line break
  std::vector<std::vector<Probe>> markers_;  // bit at the last unit
  std::vector<Probe> patternProbes_;         // bit at the start
  std::vector<Probe> space_, tab_;           // bit at the blank unit
};

}  // namespace addline

#endif  // ADDLINE_LOCATE_LINE_WALK_H_
