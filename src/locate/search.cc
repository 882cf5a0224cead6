#include "locate/search.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>

#include "locate/byte_classes.h"
#include "locate/byte_scan.h"
#include "locate/comment_test.h"
#include "locate/double_byte.h"
#include "locate/double_byte_lines.h"
#include "locate/line_breaks.h"
#include "locate/line_walk.h"
#include "locate/short_pattern.h"
#include "locate/substring_matcher.h"

namespace addline {
namespace {

// Whether `pattern` occurs at offset x of `text`, ASCII letters folded under
// ignoreCase except where `trail` marks a trail byte.
bool OccursAt(std::string_view text, size_t x, std::string_view pattern,
              std::string_view trail, bool ignoreCase) {
  if (x + pattern.size() > text.size()) return false;
  return SameBytes([&](size_t i) { return text[x + i]; }, pattern, trail,
                   ignoreCase);
}

// The end of the first line break that ends behind x and starts a
// character, or kNotFound.
size_t LineEndAfter(std::string_view text, size_t x, const LineBreaks& breaks,
                    CharStarts& starts) {
  return breaks.EndAfter(text, x, starts);
}

// The comment markers that lines can be searched for unit by unit: markers
// of whole one-byte characters or UTF-16 units without a line break,
// compared exactly (none under ignoreCase). Outside double-byte code pages
// every marker without a line break, under any options, also serves the
// block-wise walk of LineEventWalk.
class CommentedOutLines {
 public:
  CommentedOutLines(std::string_view commentMarker, const CodePage& cp,
                    const MatchOptions& options)
      : width_(static_cast<size_t>(cp.UnitWidth())),
        low_(cp.UnitWidth() == 2 && cp.IsBigEndian() ? 1 : 0),
        cp_(cp),
        walkOptions_(options) {
    walkOptions_.moreCommentMarkers.clear();
    bool walkable = !cp.IsDoubleByte();
    const LineBreaks units(cp, Eol::kLf);
    auto add = [&](std::string_view marker) {
      marker = BeforeNulUnit(marker, cp);
      if (marker.empty() || !IsWholeUnits(marker, cp)) return;
      for (size_t i = 0; i < marker.size(); i += width_) {
        if (units.UnitIs(marker, i, '\r') || units.UnitIs(marker, i, '\n') ||
            (width_ == 1 && IsLead(cp, marker[i]))) {
          walkable = false;
          return;
        }
      }
      walkMarkers_.push_back(marker);
      if (options.ignoreCase) return;
      markers_.push_back(marker);
      oneUnit_ = oneUnit_ && marker.size() == width_;
      first_[static_cast<unsigned char>(marker[low_])] = true;
    };
    add(commentMarker);
    for (std::string_view marker : options.moreCommentMarkers) add(marker);
    // Several one-unit UTF-16 markers take the general way.
    if (width_ == 2 && markers_.size() > 1) oneUnit_ = false;
    if (!walkable) walkMarkers_.clear();
  }

  // The block-wise walk for `pattern`, or nullptr where it does not apply.
  // Built on first use and kept for the pattern of the search.
  const LineEventWalk* WalkFor(std::string_view pattern) const {
    if (walkMarkers_.empty()) return nullptr;
    if (!walk_ || walkPattern_.data() != pattern.data() ||
        walkPattern_.size() != pattern.size()) {
      walk_.emplace(pattern, walkMarkers_, cp_, walkOptions_);
      walkPattern_ = pattern;
    }
    return walk_->usable() ? &*walk_ : nullptr;
  }

  // Whether the lines are searched for a single one-unit marker that
  // `pattern` does not start with, unit by unit.
  bool OneUnitMarker(std::string_view pattern, const LineBreaks& breaks) const {
    const size_t w = width_;
    return markers_.size() == 1 && markers_[0].size() == w &&
           pattern.substr(0, w) != markers_[0] &&
           !breaks.UnitIs(pattern, 0, '\n');
  }

  // The block-wise walk where it takes the place of the unit-by-unit ways,
  // which are faster on a single one-unit marker but ignore the line-start
  // rule; nullptr otherwise.
  // After many rejected candidates the unit-by-unit ways, which stop on
  // every line where a candidate's first unit comes before the marker, are
  // left for the walk, which decides the lines on whole candidates.
  const LineEventWalk* WalkInsteadOfUnits(std::string_view pattern,
                                          const LineBreaks& breaks) const {
    if (OneUnitMarker(pattern, breaks) && !walkOptions_.atLineStart &&
        rejections_ < kRejectionsBeforeWalk) {
      return nullptr;
    }
    return WalkFor(pattern);
  }

  // Counts a rejected candidate, after which the lines are skipped.
  void CountRejection() const {
    if (rejections_ < kRejectionsBeforeWalk) ++rejections_;
  }

  bool empty() const { return markers_.empty() && walkMarkers_.empty(); }

  // From the line that starts at `start` on, skips every line that holds
  // no candidate or whose first marker comes before any unit that could
  // start `pattern`: the start of the first other line, or kNotFound when there
  // is none. Works on a single one-unit marker that `pattern` does not
  // start with, where it looks at the text 64 bytes at a time; otherwise it
  // skips nothing.
  size_t SkipDeadLines(std::string_view text, size_t start,
                       std::string_view pattern, const LineBreaks& breaks,
                       CharStarts& starts) const {
    const size_t w = width_;
    const bool oneMarker = OneUnitMarker(pattern, breaks);
    if (const LineEventWalk* walk = WalkInsteadOfUnits(pattern, breaks)) {
      if (start % w == 0) return walk->FirstLiveLine(text, start);
    }
    if (!oneMarker) return start;
    const std::string_view marker = markers_[0];
    if (w == 1 && !starts.IsDoubleByte()) {
      return SkipDeadSingleByteLines(text, start, marker[0], pattern[0],
                                     breaks.NeedsCr());
    }
    if (w == 2 && marker[1 - low_] == '\0' && pattern[1 - low_] == '\0') {
      return SkipDeadAsciiUnitLines(text, start, marker[low_], pattern[low_],
                                    breaks.NeedsCr(), low_);
    }
    const char* const base = text.data();
    const size_t n = text.size();
    // A byte found is the low byte of a unit that must also have the right
    // high byte; one-byte characters are their own low byte.
    auto isUnit = [&](size_t q, std::string_view unit) {
      if (w == 1) return true;
      const size_t u = q - low_;
      return q >= low_ && u % 2 == 0 && u + 2 <= n &&
             base[u + 1 - low_] == unit[1 - low_];
    };
    size_t lineStart = start;
    bool dead = false;  // a marker came first on the current line
    for (size_t at = start + low_; at < n; at += kClassBlock) {
      const size_t length = std::min(kClassBlock, n - at);
      const ClassMasks masks =
          ClassifyBlock(base + at, length, '\n', marker[low_], pattern[low_]);
      uint64_t unseen = ~uint64_t{0};
      for (;;) {
        const uint64_t events =
            (dead ? masks.a : (masks.a | masks.b | masks.c)) & unseen;
        if (events == 0) break;
        const int i = std::countr_zero(events);
        unseen = i == 63 ? 0 : unseen & (~uint64_t{0} << (i + 1));
        const uint64_t bit = uint64_t{1} << i;
        const size_t q = at + static_cast<size_t>(i);
        if (!dead && (masks.c & bit) != 0 && isUnit(q, pattern)) {
          return lineStart;
        }
        if ((masks.a & bit) != 0) {
          const size_t unit = breaks.LfUnitAt(text, q);
          if (unit != kNotFound && breaks.EndsLine(text, unit, starts)) {
            // A line without a marker or a candidate ends, or a commented-out
            // one does.
            lineStart = unit + w;
            dead = false;
          }
          continue;
        }
        if (!dead && (masks.b & bit) != 0 && isUnit(q, marker)) {
          // A marker that may be a trail byte leaves the line to the
          // candidates' own tests.
          if (!starts.StartsChar(q - low_)) return lineStart;
          dead = true;
        }
      }
    }
    return kNotFound;
  }

  // Whether every candidate on the line that starts at `start` is commented
  // out: a marker occurrence ends on it, and no occurrence of `pattern`
  // starts in front of that end. Any doubt (a line break or a byte that is
  // not a character start first) answers false, which only costs the line
  // its candidates' own tests. When it answers true and `lineEnd` is given,
  // *lineEnd is the end of the line's line break, kNotFound when it has none.
  // When it answers false for a candidate in front of the marker's end and
  // `deadFrom` is given, *deadFrom is that end: every candidate of the line
  // from there on is commented out; otherwise kNotFound.
  bool LineIsDead(std::string_view text, size_t start, std::string_view pattern,
                  const LineBreaks& breaks, CharStarts& starts, size_t* lineEnd,
                  size_t* deadFrom = nullptr) const {
    if (deadFrom != nullptr) *deadFrom = kNotFound;
    if (markers_.empty()) return false;
    const size_t w = width_;
    size_t first = kNotFound;
    // Known already when the marker was looked for within the line.
    std::optional<size_t> knownLineEnd;
    const char* const base = text.data();
    const char* const end = base + text.size();
    if (oneUnit_ && w == 1) {
      // Configuration lines are short: scan them a word at a time.
      const char* p = base + start;
      if (markers_.size() == 1) {
        p = FindFirstOfTwo(p, end, '\n', markers_[0][0]);
      } else {
        while (p < end && *p != '\n' &&
               !first_[static_cast<unsigned char>(*p)]) {
          ++p;
        }
      }
      if (p == end || *p == '\n') return false;
      first = static_cast<size_t>(p - base);
      if (!starts.StartsChar(first)) return false;
      ++first;
    } else if (oneUnit_) {
      // The first LF or marker unit; a byte of either inside another unit
      // is passed over.
      const std::string_view marker = markers_[0];
      if (start + low_ >= text.size()) return false;
      for (const char* p = base + start + low_;; ++p) {
        p = FindFirstOfTwo(p, end, '\n', marker[low_]);
        if (p >= end) return false;
        const size_t q = static_cast<size_t>(p - base);
        const size_t u = q - low_;
        if (u % 2 != 0 || u + 2 > text.size()) continue;
        if (breaks.UnitIs(text, u, '\n')) return false;
        if (text.substr(u, 2) == marker) {
          first = u + 2;
          break;
        }
      }
    } else {
      const size_t markedLineEnd = LineEndAfter(text, start, breaks, starts);
      const std::string_view line = text.substr(
          0, markedLineEnd == kNotFound ? text.size() : markedLineEnd);
      for (std::string_view marker : markers_) {
        size_t at = line.find(marker, start);
        while (at != std::string_view::npos && at % w != 0) {
          at = line.find(marker, at + 1);
        }
        if (at == std::string_view::npos) continue;
        if (!starts.StartsChar(at)) return false;
        first = std::min(first, at + marker.size());
      }
      if (first == kNotFound) return false;
      knownLineEnd = markedLineEnd;
    }
    // No occurrence of the pattern may start in front of the marker's end.
    const size_t m = pattern.size();
    const size_t windowEnd = std::min(text.size(), first - w + m);
    for (size_t x = start; x + m <= windowEnd; x += w) {
      if (base[x] == pattern[0] &&
          std::memcmp(base + x, pattern.data(), m) == 0) {
        if (deadFrom != nullptr) *deadFrom = first;
        return false;
      }
    }
    if (lineEnd == nullptr) return true;
    // The line ends behind the marker, at the first line break there.
    *lineEnd = knownLineEnd ? *knownLineEnd
                            : LineEndAfter(text, first - 1, breaks, starts);
    return true;
  }

 private:
  // SkipDeadLines in a single-byte text, where every byte starts a
  // character: each block of 64 bytes is decided at once. A line returns
  // when the first of its marker and candidate bytes is a candidate byte.
  // Adding a bit at each line start to the bits of the bytes that are
  // neither carries through the line up to its first such byte, which the
  // carry sets.
  static size_t SkipDeadSingleByteLines(std::string_view text, size_t start,
                                        char marker, char first, bool needCr) {
    const char* const base = text.data();
    const size_t n = text.size();
    size_t lineStart = start;
    // Whether the line at the block's start has had its first marker or
    // candidate byte, and whether the byte in front of the block is a CR.
    bool decided = false;
    uint64_t crInFront = start > 0 && base[start - 1] == '\r' ? 1 : 0;
    for (size_t at = start; at < n; at += kClassBlock) {
      const size_t length = std::min(kClassBlock, n - at);
      const ClassMasks masks =
          ClassifyBlock(base + at, length, '\n', marker, first, '\r');
      const uint64_t ends =
          needCr ? masks.a & ((masks.d << 1) | crInFront) : masks.a;
      crInFront = masks.d >> 63;
      const uint64_t events = masks.b | masks.c;
      const uint64_t lineStarts = ends << 1;
      uint64_t sum;
      const uint64_t none = ~events;
      sum = none + (lineStarts & none);
      sum += decided ? 0 : 1;
      const uint64_t firstEvents = (sum & events) | (lineStarts & events);
      const uint64_t live = firstEvents & masks.c;
      if (live != 0) {
        const int h = std::countr_zero(live);
        const uint64_t endsBelow = ends & ((uint64_t{1} << h) - 1);
        return endsBelow == 0
                   ? lineStart
                   : at + static_cast<size_t>(64 - std::countl_zero(endsBelow));
      }
      if (ends != 0) {
        const int last = 63 - std::countl_zero(ends);
        lineStart = at + static_cast<size_t>(last) + 1;
        decided = last < 63 && (events >> (last + 1)) != 0;
      } else {
        decided = decided || events != 0;
      }
    }
    return kNotFound;
  }

  // The same in UTF-16 for a marker and a first pattern unit below 0x100:
  // the bits are those of the units' first bytes (even offsets), a unit
  // being the ASCII byte looked for beside a NUL byte.
  static size_t SkipDeadAsciiUnitLines(std::string_view text, size_t start,
                                       char marker, char first, bool needCr,
                                       size_t low) {
    constexpr uint64_t kEven = 0x5555555555555555ULL;
    const char* const base = text.data();
    const size_t n = text.size();
    size_t lineStart = start;
    bool decided = false;
    uint64_t crInFront = 0;
    if (start >= 2) {
      const size_t cr = start - 2;
      crInFront = base[cr + low] == '\r' && base[cr + 1 - low] == '\0';
    }
    for (size_t at = start; at < n; at += kClassBlock) {
      const size_t length = std::min(kClassBlock, n - at);
      const char* const block = base + at;
      const ClassMasks bytes =
          ClassifyBlock(block, length, '\n', marker, first, '\r');
      const uint64_t zero = ClassifyBlock(block, length, '\0', '\0', '\0').a;
      // Bit u (even) for a unit at u whose low byte is the one looked for.
      auto units = [&](uint64_t lowBytes) {
        return low == 0 ? lowBytes & (zero >> 1) & kEven
                        : (lowBytes >> 1) & zero & kEven;
      };
      const uint64_t lf = units(bytes.a);
      const uint64_t cr = units(bytes.d);
      const uint64_t markers = units(bytes.b);
      const uint64_t firsts = units(bytes.c);
      const uint64_t ends = needCr ? lf & ((cr << 2) | crInFront) : lf;
      crInFront = cr >> 62;
      const uint64_t events = markers | firsts;
      const uint64_t lineStarts = ends << 2;
      const uint64_t none = ~events;
      uint64_t sum = none + (lineStarts & none);
      sum += decided ? 0 : 1;
      const uint64_t firstEvents = (sum & events) | (lineStarts & events);
      const uint64_t live = firstEvents & firsts;
      if (live != 0) {
        const int h = std::countr_zero(live);
        const uint64_t endsBelow = ends & ((uint64_t{1} << h) - 1);
        return endsBelow == 0
                   ? lineStart
                   : at +
                         static_cast<size_t>(64 - std::countl_zero(endsBelow)) +
                         1;
      }
      if (ends != 0) {
        const int last = 63 - std::countl_zero(ends);
        lineStart = at + static_cast<size_t>(last) + 2;
        decided = last < 62 && (events >> (last + 2)) != 0;
      } else {
        decided = decided || events != 0;
      }
    }
    return kNotFound;
  }

  size_t width_;
  size_t low_;
  const CodePage& cp_;
  MatchOptions walkOptions_;
  std::vector<std::string_view> walkMarkers_;
  mutable std::optional<LineEventWalk> walk_;
  mutable std::string_view walkPattern_;
  static constexpr size_t kRejectionsBeforeWalk = 8;
  mutable size_t rejections_ = 0;
  std::vector<std::string_view> markers_;
  bool oneUnit_ = true;
  bool first_[256] = {};
};

// The end of the first occurrence of a marker that every line break ends
// with ("\n", and "\r\n" for CR LF lines): every candidate from there on
// is commented out. kNotFound when there is no such marker or occurrence.
size_t EveryLineMarkerBound(std::string_view text,
                            std::string_view commentMarker, const CodePage& cp,
                            const MatchOptions& options) {
  const LineBreaks breaks(cp, options.eol);
  const LineBreaks lf(cp, Eol::kLf);
  CharStarts starts(text, cp);
  size_t bound = kNotFound;
  auto add = [&](std::string_view marker) {
    marker = BeforeNulUnit(marker, cp);
    if (marker == LineBreakOf(Eol::kLf, cp)) {
      bound = std::min(bound, lf.EndAfter(text, 0, starts));
    } else if (breaks.NeedsCr() && marker == LineBreakOf(Eol::kCrLf, cp)) {
      bound = std::min(bound, breaks.EndAfter(text, 0, starts));
    }
  };
  add(commentMarker);
  for (std::string_view marker : options.moreCommentMarkers) add(marker);
  return bound;
}

// Whether the comment test or the line-start rule has anything to reject.
bool CanReject(const CommentTest& test, const MatchOptions& options) {
  return test.active() || options.atLineStart;
}

// For the rejected candidate at s, whose line's later candidates are all
// rejected as well: the start of the first line behind it that is not
// commented out whole, or kNotFound.
size_t NextLineThatMayBeLive(std::string_view text, size_t s,
                             std::string_view pattern, const LineBreaks& breaks,
                             CharStarts& lineStarts,
                             const CommentedOutLines& commentedOut) {
  if (!commentedOut.empty()) commentedOut.CountRejection();
  size_t next = LineEndAfter(text, s, breaks, lineStarts);
  if (next == kNotFound || commentedOut.empty()) return next;
  next = commentedOut.SkipDeadLines(text, next, pattern, breaks, lineStarts);
  while (
      next != kNotFound &&
      commentedOut.LineIsDead(text, next, pattern, breaks, lineStarts, &next)) {
  }
  return next;
}

// Where the forward search stands after a walk along a restarted count of
// characters: a live occurrence met on the way, or the character start
// where the search goes on (the text's size at its end).
struct ForwardWalkEnd {
  size_t live = kNotFound;
  size_t resume = kNotFound;
};

// The walk along the count of characters restarted at `from`, the trail
// byte of a rejected two-byte candidate, until the count meets the
// character starts counted from the text's start (from there on both agree):
// the pattern is compared at each character of the restarted count.
ForwardWalkEnd WalkRestartedCount(std::string_view text, size_t from,
                                  std::string_view pattern,
                                  std::string_view trail, const CodePage& cp,
                                  const MatchOptions& options,
                                  CommentTest& test) {
  size_t x = from;
  for (bool onStarts = false; !onStarts && x < text.size();) {
    if (OccursAt(text, x, pattern, trail, options.ignoreCase)) {
      if (test.Accepts(x)) return {x, kNotFound};
      // Behind a rejected trail byte the count is back on the starts.
      return {kNotFound, x + 1};
    }
    x = StepOffStarts(text, cp, x, &onStarts);
  }
  return {kNotFound, std::min(x, text.size())};
}

// Whether the count of characters restarted behind a rejected occurrence of
// `pattern` (or of a reversed pattern in a reversed text) at a character start
// can run off the character starts. Behind a two-byte first character whose
// trail byte cannot lead, the restarted count takes that byte alone and meets
// the starts right behind it.
bool LeavesStarts(std::string_view pattern, const CodePage& cp) {
  return cp.IsDoubleByte() && IsLead(cp, pattern[0]) &&
         (pattern.size() < 2 || IsLead(cp, pattern[1]));
}

// The first live occurrence of the non-empty `pattern` in `text` (no NUL
// byte), the characters counted afresh behind each rejected one.
size_t FirstLive(std::string_view text, std::string_view pattern,
                 std::string_view commentMarker, const CodePage& cp,
                 const MatchOptions& options) {
  CommentTest test(text, commentMarker, cp, options);
  const bool canReject = CanReject(test, options);
  const std::string trail = ExactBytes(pattern, cp);
  const SubstringMatcher matcher(pattern, options.ignoreCase, false, trail);
  // In a double-byte text, where pattern bytes from 0x80 on are common, a
  // short pattern is looked for byte by byte.
  std::optional<ShortPattern> shortPattern;
  if (cp.IsDoubleByte() && ShortPattern::Fits(pattern.size())) {
    shortPattern.emplace(pattern, trail, options.ignoreCase, false);
  }
  PatternOccurrences occurrences(matcher,
                                 shortPattern ? &*shortPattern : nullptr, text);
  CharStarts starts(text, cp);
  CharStarts lineStarts(text, cp);
  const LineBreaks breaks(cp, options.eol);
  // A rejected two-byte candidate leaves the count of characters on its
  // trail byte, off the character starts, while that byte is a lead byte.
  const bool leavesStarts = LeavesStarts(pattern, cp);
  const CommentedOutLines commentedOut =
      leavesStarts ? CommentedOutLines("", cp, MatchOptions())
                   : CommentedOutLines(commentMarker, cp, options);
  const size_t bound =
      leavesStarts ? kNotFound
                   : EveryLineMarkerBound(text, commentMarker, cp, options);
  // In a double-byte text the lines are decided on the character starts.
  std::optional<DoubleByteLines> doubleByteLines;
  if (cp.IsDoubleByte() && canReject) {
    doubleByteLines.emplace(text, pattern, trail, commentMarker, cp, options);
  }
  // The last rejected candidate that left the character starts, where the
  // search went on behind it, and the start of the line behind its line
  // (kNotFound while not known).
  size_t rejected = kNotFound;
  size_t rejectedResume = kNotFound;
  size_t lineEnd = kNotFound;
  // The first line from liveFrom on that holds a live candidate at a
  // character start is the one at liveAt (the text's size: none).
  size_t liveFrom = kNotFound;
  size_t liveAt = kNotFound;
  for (;;) {
    const size_t s = occurrences.Next();
    if (s == kNotFound || (bound != kNotFound && s >= bound)) return kNotFound;
    if (!starts.StartsChar(s)) continue;
    if (!canReject) return s;
    if (rejected != kNotFound && doubleByteLines &&
        std::memchr(text.data() + rejected, '\n', s - rejected) == nullptr) {
      // A second candidate on the rejected one's line: the rest of the line
      // holds no live candidate at a character start, and up to its first
      // candidate at a trail byte no walk finds one.
      if (lineEnd == kNotFound || lineEnd <= rejected) {
        lineEnd = LineEndAfter(text, rejected, breaks, lineStarts);
        if (lineEnd == kNotFound) lineEnd = text.size();
      }
      const size_t past =
          doubleByteLines->PastRejectedRun(rejectedResume, lineEnd);
      rejected = kNotFound;
      if (past > s) {
        if (past >= text.size()) return kNotFound;
        occurrences.SkipTo(past);
        continue;
      }
    }
    if (test.Accepts(s)) return s;
    if (leavesStarts && IsLead(cp, text[s]) && s + 1 < text.size()) {
      const ForwardWalkEnd walked =
          WalkRestartedCount(text, s + 1, pattern, trail, cp, options, test);
      if (walked.live != kNotFound) return walked.live;
      if (walked.resume >= text.size()) return kNotFound;
      rejected = s;
      rejectedResume = walked.resume;
      if (doubleByteLines && doubleByteLines->usable()) {
        // Every candidate at a character start is rejected up to the next
        // line that the line walk finds live, and up to the first
        // candidate at a trail byte no walk finds one.
        if (lineEnd == kNotFound || lineEnd <= s) {
          lineEnd = LineEndAfter(text, s, breaks, lineStarts);
          if (lineEnd == kNotFound) lineEnd = text.size();
        }
        if (liveFrom == kNotFound || lineEnd < liveFrom || lineEnd > liveAt) {
          liveFrom = lineEnd;
          liveAt = doubleByteLines->NextLiveLine(lineEnd);
          if (liveAt == kNotFound) liveAt = text.size();
        }
        const size_t past =
            doubleByteLines->PastRejectedRun(rejectedResume, liveAt);
        rejected = kNotFound;
        if (past >= text.size()) return kNotFound;
        occurrences.SkipTo(past);
        continue;
      }
      occurrences.SkipTo(walked.resume);
      continue;
    }
    size_t next;
    if (doubleByteLines && doubleByteLines->usable() && !leavesStarts) {
      next = LineEndAfter(text, s, breaks, lineStarts);
      if (next != kNotFound) next = doubleByteLines->NextLiveLine(next);
    } else {
      next = NextLineThatMayBeLive(text, s, pattern, breaks, lineStarts,
                                   commentedOut);
    }
    if (next == kNotFound) return kNotFound;
    occurrences.SkipTo(next);
  }
}

// The byte at offset x of the reversed text (characters in reverse order).
char ReversedByte(std::string_view text, size_t x, const CodePage& cp,
                  CharStarts& starts) {
  const size_t t = text.size() - 1 - x;
  if (!starts.StartsChar(t)) return text[t - 1];
  return t + 1 < text.size() && IsLead(cp, text[t]) ? text[t + 1] : text[t];
}

// Where the backward search stands after a walk along a restarted count of
// the reversed text's characters: a live occurrence met on the way (its end
// offset in the text), the offset of the reversed text where the count
// restarts again behind a rejected one, or the offset on the character
// starts where the search goes on (the text's size at its end).
struct BackwardWalkEnd {
  size_t live = kNotFound;
  size_t restart = kNotFound;
  size_t resume = kNotFound;
};

// The walk along the count of the reversed text's characters restarted at
// its offset `from`, until the count meets the reversed text's own
// characters: the reversed pattern is compared at each character of the
// restarted count. `loneLead` tells that the text ends in a lone lead byte,
// which starts the reversed text off its characters.
BackwardWalkEnd WalkReversedRestartedCount(
    std::string_view text, size_t from, bool loneLead,
    std::string_view reversed, std::string_view reversedTrail,
    const CodePage& cp, const MatchOptions& options, bool canReject,
    CharStarts& walkStarts, CommentTest& test) {
  const size_t n = text.size();
  const size_t m = reversed.size();
  auto onStarts = [&](size_t at) {
    return at == 0 ? !loneLead : walkStarts.StartsChar(n - at);
  };
  size_t x = from;
  while (x < n && !onStarts(x)) {
    if (x + m <= n &&
        SameBytes(
            [&](size_t i) { return ReversedByte(text, x + i, cp, walkStarts); },
            reversed, reversedTrail, options.ignoreCase)) {
      const size_t end = n - x;
      if (!canReject || test.Accepts(end - m))
        return {end, kNotFound, kNotFound};
      return {kNotFound, x + 1, kNotFound};
    }
    const char r = ReversedByte(text, x, cp, walkStarts);
    x += IsLead(cp, r) && x + 1 < n ? 2 : 1;
  }
  return {kNotFound, kNotFound, x};
}

// After this many commented-out lines in a row, the backward search looks at
// the rest of the text forwards.
constexpr size_t kLinesBeforeForwardScan = 64;

// The backward search's way over commented-out text in front of a rejected
// candidate: the rest of the candidate's line, the lines in front of it that
// are commented out whole and, after a long run of them, the text in front
// taken forwards for its last line that may hold a live candidate.
class BackwardLineSkip {
 public:
  BackwardLineSkip(std::string_view text, std::string_view pattern,
                   const LineBreaks& breaks, CharStarts& lineStarts,
                   const CommentedOutLines& commentedOut, CommentTest& test)
      : text_(text),
        pattern_(pattern),
        m_(pattern.size()),
        breaks_(breaks),
        lineStarts_(lineStarts),
        commentedOut_(commentedOut),
        test_(test) {}

  // For a candidate ending at e that was rejected with every candidate of
  // its line from `dead` on: the largest end that a live candidate in front
  // can have, or kNotFound when none can be live.
  size_t LimitFor(size_t e, size_t dead) {
    size_t limit = std::min(dead - 1 + m_, e - 1);
    bool found;
    size_t lineStart = test_.LineStartAt(e - m_, &found);
    // A line found to hold a live candidate is not looked at again for the
    // next candidate on it: one long line would otherwise be read once per
    // candidate.
    if (lineStart == liveLineStart_) {
      if (liveLineDeadFrom_ != kNotFound) {
        limit = std::min(limit, liveLineDeadFrom_ - 1 + m_);
      }
      return limit;
    }
    commentedOut_.CountRejection();
    if (const LineEventWalk* walk =
            commentedOut_.WalkInsteadOfUnits(pattern_, breaks_)) {
      return WalkedLimit(*walk, lineStart, found, limit);
    }
    for (size_t deadLines = 0;; ++deadLines) {
      if (commentedOut_.empty() ||
          !commentedOut_.LineIsDead(text_, lineStart, pattern_, breaks_,
                                    lineStarts_, nullptr, &liveLineDeadFrom_)) {
        // Only the candidates in front of the line's first marker can be
        // live.
        liveLineStart_ = lineStart;
        if (commentedOut_.empty()) liveLineDeadFrom_ = kNotFound;
        if (liveLineDeadFrom_ != kNotFound) {
          limit = std::min(limit, liveLineDeadFrom_ - 1 + m_);
        }
        break;
      }
      if (!found) return kNotFound;
      limit = std::min(limit, lineStart - 1 + m_);
      if (deadLines == kLinesBeforeForwardScan) {
        // A long run of commented-out lines: the text in front is taken
        // forwards, a word at a time, for its last line that may hold a
        // live candidate.
        const std::string_view head = text_.substr(0, lineStart);
        size_t last = kNotFound;
        for (size_t at = commentedOut_.SkipDeadLines(head, 0, pattern_, breaks_,
                                                     lineStarts_);
             at != kNotFound;) {
          last = at;
          const size_t next = LineEndAfter(head, at, breaks_, lineStarts_);
          at = next == kNotFound
                   ? kNotFound
                   : commentedOut_.SkipDeadLines(head, next, pattern_, breaks_,
                                                 lineStarts_);
        }
        if (last == kNotFound) return kNotFound;
        const size_t lastEnd = LineEndAfter(head, last, breaks_, lineStarts_);
        limit = std::min(limit,
                         (lastEnd == kNotFound ? lineStart : lastEnd) - 1 + m_);
        break;
      }
      lineStart = test_.LineStartAt(lineStart - 1, &found);
    }
    return limit;
  }

 private:
  // LimitFor by the block-wise walk: the candidate's line, then windows in
  // front of it of twice the size each time, until one holds a line that
  // is live or the window reaches the text's start. Each window ends at the
  // first line start of the window behind it, so a text of short lines is
  // read once; a window without a line start is read again by the next,
  // which at most doubles the cost.
  size_t WalkedLimit(const LineEventWalk& walk, size_t lineStart, bool found,
                     size_t limit) {
    const size_t w = breaks_.width();
    LineEventWalk::LiveLine line =
        walk.LastLiveLine(text_, lineStart, true, lineStart + 1);
    if (line.start == kNotFound) {
      if (!found) return kNotFound;
      limit = std::min(limit, lineStart - 1 + m_);
      size_t to = lineStart;
      for (size_t size = 4 * kClassBlock;; size *= 2) {
        const size_t from = to > size ? (to - size) / w * w : 0;
        line = walk.LastLiveLine(text_, from, from == 0, to);
        if (line.start != kNotFound) break;
        if (from == 0) return kNotFound;
        if (line.firstStart != kNotFound) to = line.firstStart;
      }
    }
    liveLineStart_ = line.start;
    liveLineDeadFrom_ = line.deadFrom;
    const size_t bound =
        line.deadFrom != kNotFound ? line.deadFrom : std::max(line.end, w);
    return std::min(limit, bound - 1 + m_);
  }

  std::string_view text_;
  std::string_view pattern_;
  size_t m_;
  const LineBreaks& breaks_;
  CharStarts& lineStarts_;
  const CommentedOutLines& commentedOut_;
  CommentTest& test_;
  // The start of the last line that LineIsDead found to hold a candidate,
  // and where the candidates on it are all commented out from.
  size_t liveLineStart_ = kNotFound;
  size_t liveLineDeadFrom_ = kNotFound;
};

// The end offset of the last live occurrence of the non-empty `pattern` in
// `text` (no NUL byte): the occurrences of the reversed pattern in the
// reversed text, its characters counted afresh behind each rejected one.
size_t LastLive(std::string_view text, std::string_view pattern,
                std::string_view commentMarker, const CodePage& cp,
                const MatchOptions& options) {
  const size_t n = text.size();
  const size_t m = pattern.size();
  CommentTest test(text, commentMarker, cp, options);
  const bool canReject = CanReject(test, options);
  const std::string reversed = ReverseCharacters(pattern, cp);
  const std::string reversedTrail = TrailBytes(reversed, cp);
  const PatternInText form = FormOfReversed(reversed, cp);
  std::optional<SubstringMatcher> matcher;
  if (!form.bytes.empty()) {
    matcher.emplace(form.bytes, options.ignoreCase, true, form.exact);
  }
  CharStarts starts(text, cp);
  CharStarts walkStarts(text, cp);
  CharStarts lineStarts(text, cp);
  const LineBreaks breaks(cp, options.eol);
  std::optional<ShortPattern> shortForm;
  if (cp.IsDoubleByte() && ShortPattern::Fits(form.bytes.size())) {
    shortForm.emplace(form.bytes, form.exact, options.ignoreCase, true);
  }
  FormEnds ends(form, matcher ? &*matcher : nullptr, text, starts,
                shortForm ? &*shortForm : nullptr);
  const bool leavesStarts = LeavesStarts(reversed, cp);
  // A lone lead byte at the end is a character of the reversed text that
  // pairs with the byte behind it, off the characters of the text.
  const bool loneLead = cp.IsDoubleByte() && n > 0 && IsLead(cp, text[n - 1]) &&
                        walkStarts.StartsChar(n - 1);
  // Where rejections never leave the characters of the text, lines and
  // stretches known to be commented out are skipped unsearched.
  const bool skips = !leavesStarts && !form.pairLead && !loneLead;
  const CommentedOutLines commentedOut =
      skips ? CommentedOutLines(commentMarker, cp, options)
            : CommentedOutLines("", cp, MatchOptions());
  if (skips) {
    const size_t bound = EveryLineMarkerBound(text, commentMarker, cp, options);
    if (bound != kNotFound) ends.SkipTo(bound - 1 + m);
  }
  // The count of the reversed text's characters restarts at offStarts.
  size_t offStarts = loneLead ? 0 : kNotFound;
  BackwardLineSkip skipBack(text, pattern, breaks, lineStarts, commentedOut,
                            test);
  // In a double-byte text the lines are decided on the character starts.
  std::optional<DoubleByteLines> doubleByteLines;
  if (cp.IsDoubleByte() && skips && canReject) {
    doubleByteLines.emplace(text, form.bytes, form.exact, commentMarker, cp,
                            options);
  }
  for (;;) {
    if (offStarts != kNotFound) {
      const BackwardWalkEnd walked = WalkReversedRestartedCount(
          text, offStarts, loneLead, reversed, reversedTrail, cp, options,
          canReject, walkStarts, test);
      offStarts = walked.restart;
      if (walked.live != kNotFound) return walked.live;
      if (offStarts != kNotFound) continue;
      if (walked.resume >= n) return kNotFound;
      ends.SkipTo(n - walked.resume);
    }
    const size_t e = ends.Next();
    if (e == kNotFound) return kNotFound;
    if (!canReject) return e;
    size_t dead;
    if (test.Accepts(e - m, &dead)) return e;
    const size_t x = n - e;
    if (leavesStarts && x + 1 < n) {
      offStarts = x + 1;
      continue;
    }
    if (dead == kNotFound || !skips) {
      ends.SkipTo(e - 1);
      continue;
    }
    // Every candidate on the line from `dead` on is rejected as well; so is
    // every candidate of this line and the lines in front of it when they
    // are commented out whole.
    const size_t limit = doubleByteLines && doubleByteLines->usable()
                             ? doubleByteLines->LimitBefore(e)
                             : skipBack.LimitFor(e, dead);
    if (limit == kNotFound) return kNotFound;
    ends.SkipTo(limit);
  }
}

// The distance from `from` to the first line break that starts at or behind
// it, the characters counted from `from`, or kNotFound. Under Eol::kLfOrCrLf
// the break looked for is the LF; a CR in front of it is left to the caller.
size_t LineBreakFrom(std::string_view text, size_t from,
                     const LineBreaks& breaks, const CodePage& cp) {
  CharStarts starts(text, cp);
  size_t x = from;
  if (!starts.StartsChar(x)) {
    // Only double-byte code pages get here: the searched break is bytes.
    const std::string_view lineBreak = breaks.NeedsCr() ? "\r\n" : "\n";
    for (bool onStarts = false; !onStarts && x < text.size();) {
      if (text.substr(x, lineBreak.size()) == lineBreak) return x - from;
      x = StepOffStarts(text, cp, x, &onStarts);
    }
  }
  if (x >= text.size()) return kNotFound;
  // The first line break that starts at or behind x.
  const size_t size = breaks.SearchedSize();
  const size_t end = LineEndAfter(text, x + size - 1, breaks, starts);
  if (end == kNotFound) return kNotFound;
  return end - size - from;
}

// Whether a CR unit ends at `lf` (an LF unit's offset) in `text`, the
// characters counted from the text's start: under Eol::kLfOrCrLf such a CR
// belongs to the line break.
bool CrInFront(std::string_view text, size_t lf, const CodePage& cp,
               const LineBreaks& breaks) {
  const size_t width = breaks.width();
  if (breaks.eol() != Eol::kLfOrCrLf || lf < width) return false;
  if (!breaks.UnitIs(text, lf - width, '\r')) return false;
  CharStarts starts(text, cp);
  return starts.StartsChar(lf - width);
}

// FindUncommented (first) or FindLastUncommented on a text whose searched
// part, SearchedPart(text), is `visible` already.
int32_t UncommentedIn(std::string_view text, std::string_view visible,
                      std::string_view pattern, std::string_view commentMarker,
                      bool first, const CodePage& cp,
                      const MatchOptions& options) {
  if (text.empty()) return -1;
  pattern = BeforeNulUnit(pattern, cp);
  if (pattern.empty()) return 0;
  if (!IsWholeUnits(pattern, cp)) return -1;
  // End offsets are counted in the text in front of any NUL unit.
  return ToResult(first
                      ? FirstLive(visible, pattern, commentMarker, cp, options)
                      : LastLive(visible, pattern, commentMarker, cp, options));
}

}  // namespace

int32_t FindUncommented(std::string_view text, std::string_view pattern,
                        std::string_view commentMarker, const CodePage& cp,
                        const MatchOptions& options) {
  return UncommentedIn(text, SearchedPart(text, cp), pattern, commentMarker,
                       true, cp, options);
}

int32_t FindLastUncommented(std::string_view text, std::string_view pattern,
                            std::string_view commentMarker, const CodePage& cp,
                            const MatchOptions& options) {
  return UncommentedIn(text, SearchedPart(text, cp), pattern, commentMarker,
                       false, cp, options);
}

namespace {

// The searches of a section's bounds on a text whose searched part,
// SearchedPart(text), is `visible` already: the cut at the first NUL unit is
// found once per section, not once per search.
int32_t SectionBeginIn(std::string_view text, std::string_view visible,
                       std::string_view sectionBegin,
                       std::string_view commentMarker, const CodePage& cp,
                       const MatchOptions& options) {
  sectionBegin = BeforeNulUnit(sectionBegin, cp);
  if (sectionBegin.empty()) return 0;
  if (text.empty() || !IsWholeUnits(sectionBegin, cp)) return -1;
  const size_t k = FirstLive(visible, sectionBegin, commentMarker, cp, options);
  if (k == kNotFound) return -1;
  const LineBreaks breaks(cp, options.eol);
  const size_t j = LineBreakFrom(visible, k, breaks, cp);
  if (j == kNotFound) return static_cast<int32_t>(text.size());
  return static_cast<int32_t>(k + j + breaks.SearchedSize());
}

int32_t SectionLengthIn(std::string_view rest, std::string_view visible,
                        std::string_view sectionEnd,
                        std::string_view commentMarker, const CodePage& cp,
                        const MatchOptions& options) {
  sectionEnd = BeforeNulUnit(sectionEnd, cp);
  if (sectionEnd.empty()) return static_cast<int32_t>(rest.size());
  const size_t k =
      rest.empty() || !IsWholeUnits(sectionEnd, cp)
          ? kNotFound
          : FirstLive(visible, sectionEnd, commentMarker, cp, options);
  if (k == kNotFound) {
    return options.sectionEndOptional ? static_cast<int32_t>(rest.size()) : -1;
  }
  CommentTest lines(visible, "", cp, options);
  const size_t j = lines.LineBreakDistance(k);
  if (j == kNotFound) return 0;
  const LineBreaks breaks(cp, options.eol);
  size_t start = k - j - breaks.SearchedSize();
  if (CrInFront(visible, start, cp, breaks)) start -= breaks.width();
  return static_cast<int32_t>(start);
}

}  // namespace

int32_t FindSectionBegin(std::string_view text, std::string_view sectionBegin,
                         std::string_view commentMarker, const CodePage& cp,
                         const MatchOptions& options) {
  return SectionBeginIn(text, SearchedPart(text, cp), sectionBegin,
                        commentMarker, cp, options);
}

int32_t FindSectionLength(std::string_view rest, std::string_view sectionEnd,
                          std::string_view commentMarker, const CodePage& cp,
                          const MatchOptions& options) {
  return SectionLengthIn(rest, SearchedPart(rest, cp), sectionEnd,
                         commentMarker, cp, options);
}

SectionBounds FindSection(std::string_view text, std::string_view sectionBegin,
                          std::string_view sectionEnd,
                          std::string_view commentMarker, const CodePage& cp,
                          const MatchOptions& options) {
  // Without markers the section is the whole text, and the text's NUL unit
  // need not be looked for.
  if (BeforeNulUnit(sectionBegin, cp).empty() &&
      BeforeNulUnit(sectionEnd, cp).empty()) {
    return {0, static_cast<int32_t>(text.size())};
  }
  const std::string_view visible = SearchedPart(text, cp);
  const int32_t start =
      SectionBeginIn(text, visible, sectionBegin, commentMarker, cp, options);
  if (start < 0) return {-1, -1};
  const size_t at = static_cast<size_t>(start);
  const std::string_view rest = text.substr(at);
  // Behind a unit start inside the searched part, the rest's searched part
  // is the rest of that part: its first NUL unit is the text's.
  const std::string_view restVisible =
      at <= visible.size() && at % static_cast<size_t>(cp.UnitWidth()) == 0
          ? visible.substr(at)
          : SearchedPart(rest, cp);
  return {start, SectionLengthIn(rest, restVisible, sectionEnd, commentMarker,
                                 cp, options)};
}

int32_t FindInsertOffset(std::string_view section, std::string_view anchor,
                         std::string_view commentMarker, bool insertAfter,
                         const CodePage& cp, const MatchOptions& options) {
  const int32_t size = static_cast<int32_t>(section.size());
  if (size <= 0) return 0;
  if (BeforeNulUnit(anchor, cp).empty()) return insertAfter ? size : 0;
  const std::string_view visible = SearchedPart(section, cp);
  const int32_t c = UncommentedIn(section, visible, anchor, commentMarker,
                                  !insertAfter, cp, options);
  if (c < 0) return insertAfter ? size : 0;
  if (insertAfter) {
    const LineBreaks breaks(cp, options.eol);
    const size_t from = static_cast<size_t>(c);
    size_t j = LineBreakFrom(visible, from, breaks, cp);
    if (j == kNotFound) return size;
    // The characters are counted from the anchor's end here.
    if (CrInFront(visible.substr(from), j, cp, breaks)) j -= breaks.width();
    return c + static_cast<int32_t>(j);
  }
  CommentTest lines(visible, "", cp, options);
  const size_t j = lines.LineBreakDistance(static_cast<size_t>(c));
  return j == kNotFound ? 0 : c - static_cast<int32_t>(j);
}

}  // namespace addline
