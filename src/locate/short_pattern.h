// Occurrences of a short pattern (2 to 16 bytes) found by comparing every
// byte of it with 16 windows of text at a time (with SSE2 where the
// processor has it), the rarest-looking bytes first. Unlike a skip on one or
// two bytes it reports no window that fails in a later byte, so its cost
// does not grow with the partial matches in the text. Every window is looked
// at once, at a cost bounded by the pattern's length: linear time,
// constant memory.
#ifndef ADDLINE_LOCATE_SHORT_PATTERN_H_
#define ADDLINE_LOCATE_SHORT_PATTERN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "locate/substring_matcher.h"

namespace addline {

// A short pattern prepared for that search.
class ShortPattern {
 public:
  static constexpr size_t kMaxLength = 16;

  // Whether a pattern of `length` bytes is looked for this way.
  static bool Fits(size_t length) {
    return length >= 2 && length <= kMaxLength;
  }

  // `pattern` (Fits its size) as it stands in the text: with `ignoreCase`
  // its ASCII letters match either case, except at the offsets that `exact`
  // marks with a non-zero byte. A backward search reports the ends of the
  // occurrences from the text's end on.
  ShortPattern(std::string_view pattern, std::string_view exact,
               bool ignoreCase, bool backward);

  size_t size() const { return length_; }
  bool backward() const { return backward_; }

 private:
  friend class ShortPatternOccurrences;

  bool backward_;
  size_t length_;
  // The pattern's offsets in the order they are compared, the least common
  // bytes first, with the byte each must have once OR-ed with its fold
  // (0x20 for a folded letter).
  unsigned char order_[kMaxLength] = {};
  char key_[kMaxLength] = {};
  char fold_[kMaxLength] = {};
};

class ShortPatternOccurrences {
 public:
  ShortPatternOccurrences(const ShortPattern& pattern, std::string_view text);

  // Forward: the start of the next occurrence; backward: the end of the next
  // one. kNotFound when there are no more.
  size_t Next();

  // From now on only occurrences that start at or after `offset` (forward),
  // or end at or before it (backward).
  void SkipTo(size_t offset);

 private:
  // Bit i tells whether the window that starts at `at` + i (below `windows`,
  // at most 16 of them) holds the pattern.
  uint32_t Windows(size_t at, size_t windows) const;
  // Moves next_ over the windows, 32 at a time, whose first two bytes
  // compared do not match.
  void PassOverMisses();

  const ShortPattern& p_;
  std::string_view text_;
  size_t count_ = 0;  // the windows the text has
  // Forward the windows from next_ on, backward those below next_, are
  // still to look at; mask_ holds the windows of the block at blockAt_ not
  // reported yet.
  size_t next_ = 0;
  size_t blockAt_ = 0;
  uint32_t mask_ = 0;
};

// The occurrences of a pattern, from its ShortPattern when it has one and
// from its SubstringMatcher otherwise (both for the same pattern, options
// and direction).
class PatternOccurrences {
 public:
  PatternOccurrences(const SubstringMatcher& matcher,
                     const ShortPattern* shortPattern, std::string_view text);

  size_t Next() { return short_ ? short_->Next() : long_->Next(); }
  void SkipTo(size_t offset) {
    if (short_) {
      short_->SkipTo(offset);
    } else {
      long_->SkipTo(offset);
    }
  }

 private:
  std::optional<ShortPatternOccurrences> short_;
  std::optional<Occurrences> long_;
};

}  // namespace addline

#endif  // ADDLINE_LOCATE_SHORT_PATTERN_H_
