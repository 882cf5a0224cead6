// Substring search in linear time and constant extra space, forward or
// backward: the Two-Way algorithm, with a memchr skip on the pattern's least
// common byte for the common case.
#ifndef ADDLINE_LOCATE_SUBSTRING_MATCHER_H_
#define ADDLINE_LOCATE_SUBSTRING_MATCHER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace addline {

// A non-empty pattern prepared for searching. With `ignoreCase`, ASCII
// letters match either case, except at the offsets that `exact` marks with a
// non-zero byte (the trail bytes of double-byte characters), which match
// only themselves. A backward matcher finds occurrences from the end of the
// text on.
class SubstringMatcher {
 public:
  SubstringMatcher(std::string_view pattern, bool ignoreCase, bool backward,
                   std::string_view exact = {});

  size_t size() const { return needle_.size(); }
  bool backward() const { return backward_; }

 private:
  friend class Occurrences;

  std::string needle_;   // folded, and reversed for a backward matcher
  std::string forward_;  // needle_ in the text's order (backward: reversed)
  bool ignoreCase_;
  bool backward_;
  size_t suffix_ = 0;  // start of the right half of the critical factorization
  size_t period_ = 1;
  bool periodic_ = false;
  size_t rare_ = 0;  // offset in needle_ of the byte the skip looks for
  bool skip_ = false;
  // With `pairSkip_`, the skip looks for windows whose bytes at the two
  // offsets pairAt_ are the needle's there (a folded letter in either case),
  // 16 windows at a time.
  bool pairSkip_ = false;
  size_t pairAt_[2] = {};
  bool pairFold_[2] = {};
  // Where both bytes match, up to six more offsets are compared before a
  // window is reported: partial matches of a short pattern stop the skip
  // only where most of the pattern matches.
  size_t moreCount_ = 0;
  size_t moreAt_[6] = {};
  bool moreFold_[6] = {};
  // Offsets in needle_ with the bytes they must be exactly.
  std::vector<std::pair<size_t, char>> exact_;
};

// The occurrences of a matcher's pattern in one text, one after the other:
// forward the starts in increasing order, backward the ends in decreasing
// order. Occurrences may overlap.
class Occurrences {
 public:
  Occurrences(const SubstringMatcher& matcher, std::string_view text);

  // Forward: the start of the next occurrence; backward: the end of the next
  // one. kNotFound when there are no more.
  size_t Next();

  // From now on only occurrences that start at or after `offset` (forward),
  // or end at or before it (backward).
  void SkipTo(size_t offset);

 private:
  char At(size_t i) const;
  // The first offset k >= i of the needle where window j_ differs from it,
  // or the needle's size.
  size_t FirstMismatch(size_t i) const;
  char Raw(size_t i) const;
  bool Exact(size_t j) const;
  // Moves j_ to the next window whose rare byte matches; false when none.
  bool SkipToRareByte();
  bool SkipToPair();
  // The windows j.. of the pair skip's 16 hits in `found` whose further
  // bytes match too.
  unsigned RefinePair(unsigned found, size_t j) const;

  const SubstringMatcher& m_;
  std::string_view text_;
  size_t j_ = 0;       // window start, counted from the searched end
  size_t memory_ = 0;  // bytes of the window known to match (periodic case)
  size_t floor_ = 0;   // windows in front of it are not reported
};

}  // namespace addline

#endif  // ADDLINE_LOCATE_SUBSTRING_MATCHER_H_
