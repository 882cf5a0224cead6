// The lines of a single-byte or UTF-16 text decided 64 bytes at a time:
// which lines may hold a live candidate (an occurrence of the pattern that
// the comment test and the line-start rule accept). Each block gets the
// masks of the line starts, of the last units of marker occurrences and of
// the places where the pattern may start, each an AND of the masks of a few
// of their bytes at their offsets; on each line the first of a candidate
// and a marker decides (a candidate at the last unit of a marker lies in
// front of its end), which CarryThroughLines finds for every line of the
// block at once.
//
// A line is reported when its first event may be a live candidate: marker
// ends that are not checked whole (past a budget) count as none, and
// candidates that are not checked whole count as candidates, so that no
// line with a live candidate is passed over. The exact scan decides the
// reported lines.
//
// Made for texts where every byte (every even offset in UTF-16) starts a
// character. The masks are read from the text directly at every block, so
// that markers that hold a line break are found as any other; one that ends
// with an LF unit ends where a line starts, and its bit is there (a
// candidate there is behind its end).
#ifndef ADDLINE_LOCATE_BLOCK_LINE_WALK_H_
#define ADDLINE_LOCATE_BLOCK_LINE_WALK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_page.h"
#include "locate/automaton.h"
#include "locate/block_masks.h"
#include "locate/byte_scan.h"
#include "locate/match_options.h"

namespace addline {

class BlockLineWalk {
 public:
  // For `pattern` (non-empty, whole units) and `markers` (whole units) in a
  // code page without double-byte characters.
  BlockLineWalk(std::string_view text, std::string_view pattern,
                const std::vector<std::string_view>& markers,
                const CodePage& cp, const MatchOptions& options);

  // Whether the walk serves: something rejects, and the markers' probes fit.
  bool usable() const { return usable_; }

  // The start of the first line that starts in [from, to) (`from` a line
  // start) and may hold a live candidate, or kNotFound.
  size_t NextLine(size_t from, size_t to);

 private:
  struct String {
    std::string_view bytes;
    std::string exact;  // the bytes compared exactly under ignoreCase
    std::vector<ByteProbe> probes;
    bool probedWhole = false;
    bool bitAtEnd = false;  // a marker's bit is behind its last unit
  };
  // `s`'s probes, relative to the bit at offset `anchor` of it: every byte
  // where it has at most `whole` of them, otherwise its first and last
  // bytes and its least common ones, `most` in all.
  String Probed(std::string_view s, std::string_view exact, ptrdiff_t anchor,
                size_t whole, size_t most) const;
  // Whether `s` occurs at x, within the budget; a check beyond it answers
  // `beyond`.
  bool Check(const String& s, size_t x, bool beyond);
  size_t LineEndFrom(size_t at) const;
  // For markers too many for their own probes: whether one of them ends
  // with the unit at u, read backwards through the trie of the reversed
  // markers, within the budget (beyond it: none).
  bool MarkerEndsAtUnit(size_t u);
  Symbol UnitAt(size_t q) const;
  Symbol UnitOf(std::string_view unit) const;

  std::string_view text_;
  bool usable_ = false;
  bool ignoreCase_;
  bool atLineStart_;
  bool needCr_;
  size_t width_;
  uint64_t units_;                     // the bits of unit starts
  std::vector<ByteProbe> lineStarts_;  // bit at a line's first unit
  std::vector<String> markers_;        // bit at the last unit
  // Or, for many markers: the probes of their last units, and the trie of
  // the markers with their units reversed.
  std::vector<std::vector<ByteProbe>> lastUnits_;
  std::unique_ptr<Automaton> reversedMarkers_;
  // In a single-byte text the same trie as a table by state and byte: the
  // child, with kStringEnds set where a marker ends there; kNoEdge where
  // there is none.
  static constexpr uint16_t kNoEdge = 0xFFFF;
  static constexpr uint16_t kStringEnds = 0x8000;
  std::vector<uint16_t> trie_;
  bool bigEndian_ = false;
  String pattern_;  // bit at the start
  std::vector<ByteProbe> space_, tab_;
  // Checks cost a bounded share of the bytes read, over all calls.
  size_t budget_ = 0;
  ByteCounts counts_;
};

}  // namespace addline

#endif  // ADDLINE_LOCATE_BLOCK_LINE_WALK_H_
