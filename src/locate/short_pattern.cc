/*
 * Turns a short pattern into a ranked list of byte comparisons and tests a block of up to 16
 * window starts at once, one mask bit per window. Next hands out the bits left in mask_ and, once
 * there are none, lets PassOverMisses move next_ and Windows fill the mask for the following
 * block. SkipTo trims both mask_ and next_, so it may be called between any two calls of Next.
 * Overlapping occurrences are all reported, and the ShortPattern must outlive the search, which
 * keeps a reference to it.
 */
#include "locate/short_pattern.h"

#include <algorithm>
#include <bit>

#include "base/bytes.h"
#include "locate/byte_classes.h"
#include "locate/byte_scan.h"

namespace addline {

ShortPattern::ShortPattern(std::string_view pattern, std::string_view exact,
                           bool ignoreCase, bool backward)
    : backward_(backward), length_(std::min(pattern.size(), kMaxLength)) {
  size_t counts[256] = {};
  for (char c : pattern) ++counts[static_cast<unsigned char>(c)];
  const size_t m = length_;
  size_t score[kMaxLength] = {};
  unsigned char order[kMaxLength] = {};
  for (size_t i = 0; i < kMaxLength; ++i) {
    order[i] = static_cast<unsigned char>(i);
    if (i >= m) continue;
    const unsigned char c = static_cast<unsigned char>(pattern[i]);
    // Repeats within the pattern weigh in first: a byte held once starts at 16 and one held twice
    // at 32, before the commonness is added.
    score[i] = counts[c] * 16 + static_cast<size_t>(ByteCommonness(c, true));
  }
  std::stable_sort(order, order + m, [&](unsigned char x, unsigned char y) {
    return score[x] < score[y];
  });
  for (size_t k = 0; k < kMaxLength; ++k) {
    order_[k] = order[k];
    if (k >= m) continue;
    const size_t i = order[k];
    // OR-ing 0x20 is exact for letters: only 0x41 and 0x61 give 0x61. Other bytes keep fold 0,
    // since '@' and '`' would otherwise match each other.
    const bool folds = ignoreCase && IsAsciiLetter(pattern[i]) &&
                       !(i < exact.size() && exact[i] != 0);
    key_[k] = folds ? ToAsciiLower(pattern[i]) : pattern[i];
    fold_[k] = folds ? 0x20 : 0;
  }
}

ShortPatternOccurrences::ShortPatternOccurrences(const ShortPattern& pattern,
                                                 std::string_view text)
    : p_(pattern), text_(text) {
  // A text shorter than the pattern keeps count_ at 0, as the unsigned subtraction would wrap. Ten
  // bytes and a pattern of three give 8 windows, 0 to 7.
  if (text.size() >= p_.length_) count_ = text.size() - p_.length_ + 1;
  next_ = p_.backward_ ? count_ : 0;
}

uint32_t ShortPatternOccurrences::Windows(size_t at, size_t windows) const {
  const char* const base = text_.data() + at;
#ifdef ADDLINE_HAVE_SSE2
  // Only a full block may use 16-byte loads: its last window lies in the text, so every load does
  // too. Shorter blocks take the byte loop below.
  if (windows == 16) {
    auto equal = [&](size_t k) {
      const __m128i bytes =
          _mm_or_si128(Load16(base + p_.order_[k]), _mm_set1_epi8(p_.fold_[k]));
      return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(p_.key_[k]));
    };
    uint32_t mask = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(equal(0), equal(1))));
    for (size_t k = 2; k < p_.length_ && mask != 0; ++k) {
      mask &= static_cast<uint32_t>(_mm_movemask_epi8(equal(k)));
    }
    return mask;
  }
#endif
  uint32_t mask = 0;
  for (size_t w = 0; w < windows; ++w) {
    size_t k = 0;
    while (k < p_.length_ && static_cast<char>(base[w + p_.order_[k]] |
                                               p_.fold_[k]) == p_.key_[k]) {
      ++k;
    }
    if (k == p_.length_) mask |= uint32_t{1} << w;
  }
  return mask;
}

void ShortPatternOccurrences::PassOverMisses() {
#ifdef ADDLINE_HAVE_SSE2
  // 32 windows at a time on the first two bytes compared, while they do not
  // match anywhere.
  const char* const base = text_.data();
  const __m128i key0 = _mm_set1_epi8(p_.key_[0]);
  const __m128i key1 = _mm_set1_epi8(p_.key_[1]);
  const __m128i fold0 = _mm_set1_epi8(p_.fold_[0]);
  const __m128i fold1 = _mm_set1_epi8(p_.fold_[1]);
  const size_t at0 = p_.order_[0];
  const size_t at1 = p_.order_[1];
  auto both = [&](size_t w) {
    const __m128i a = _mm_or_si128(Load16(base + w + at0), fold0);
    const __m128i b = _mm_or_si128(Load16(base + w + at1), fold1);
    return _mm_and_si128(_mm_cmpeq_epi8(a, key0), _mm_cmpeq_epi8(b, key1));
  };
  size_t w = next_;
  if (!p_.backward_) {
    // Stops in front of a group with a hit, or with fewer than 32 windows left, and leaves both to
    // Windows.
    while (w + 32 <= count_ &&
           _mm_movemask_epi8(_mm_or_si128(both(w), both(w + 16))) == 0) {
      w += 32;
    }
  } else {
    while (w >= 32 &&
           _mm_movemask_epi8(_mm_or_si128(both(w - 32), both(w - 16))) == 0) {
      w -= 32;
    }
  }
  next_ = w;
#endif
}

size_t ShortPatternOccurrences::Next() {
  for (;;) {
    if (mask_ != 0) {
      if (!p_.backward_) {
        const size_t w =
            blockAt_ + static_cast<size_t>(std::countr_zero(mask_));
        mask_ &= mask_ - 1;
        return w;
      }
      const int top = std::bit_width(mask_) - 1;
      mask_ &= ~(uint32_t{1} << top);
      // Bit 5 of a block at 32 with a pattern of three bytes gives the end 40.
      return blockAt_ + static_cast<size_t>(top) + p_.length_;
    }
    PassOverMisses();
    if (!p_.backward_) {
      if (next_ >= count_) return kNotFound;
      blockAt_ = next_;
      next_ = std::min(count_, next_ + 16);
      mask_ = Windows(blockAt_, next_ - blockAt_);
    } else {
      if (next_ == 0) return kNotFound;
      blockAt_ = next_ >= 16 ? next_ - 16 : 0;
      // The block's size needs the old next_, so next_ moves only afterwards.
      mask_ = Windows(blockAt_, next_ - blockAt_);
      next_ = blockAt_;
    }
  }
}

void ShortPatternOccurrences::SkipTo(size_t offset) {
  // Forward the windows from `offset` on remain, backward those in front of
  // `first`: of the block already looked at and of those still to look at.
  if (!p_.backward_) {
    next_ = std::max(next_, std::min(offset, count_));
    if (offset <= blockAt_) return;
    // The shift stays below 16, as shifting by 32 or more is undefined. For offset 35 and a block
    // at 32, the three lowest bits go.
    mask_ = offset - blockAt_ >= 16
                ? 0
                : mask_ & (~uint32_t{0} << (offset - blockAt_));
    return;
  }
  // With offset 10 and length 3, first is 8: window 7, which ends at 10, is the last one kept.
  const size_t first = offset >= p_.length_ ? offset - p_.length_ + 1 : 0;
  next_ = std::min(next_, first);
  if (first <= blockAt_) {
    mask_ = 0;
  } else if (first - blockAt_ < 16) {
    mask_ &= (uint32_t{1} << (first - blockAt_)) - 1;
  }
}

PatternOccurrences::PatternOccurrences(const SubstringMatcher& matcher,
                                       const ShortPattern* shortPattern,
                                       std::string_view text) {
  if (shortPattern != nullptr) {
    short_.emplace(*shortPattern, text);
  } else {
    long_.emplace(matcher, text);
  }
}

}  // namespace addline
