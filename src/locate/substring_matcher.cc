#include "locate/substring_matcher.h"

#include <algorithm>
#include <bit>

#include "locate/block_masks.h"
#include "locate/byte_scan.h"
#include "locate/examined.h"

namespace addline {
namespace {

// The start of the maximal suffix of `needle` (kNotFound + 1 = 0 for the whole
// needle, hence the wrap-around) for the byte order, or with `reversed` the
// reversed order, and its period in *period.
size_t MaximalSuffix(std::string_view needle, bool reversed, size_t* period) {
  const size_t n = needle.size();
  auto at = [&](size_t i) { return static_cast<unsigned char>(needle[i]); };
  size_t maxSuffix = kNotFound, j = 0, k = 1, p = 1;
  while (j + k < n) {
    const unsigned char a = at(j + k), b = at(maxSuffix + k);
    if (reversed ? b < a : a < b) {
      j += k;
      k = 1;
      p = j - maxSuffix;
    } else if (a == b) {
      if (k != p) {
        ++k;
      } else {
        j += p;
        k = 1;
      }
    } else {
      maxSuffix = j++;
      k = p = 1;
    }
  }
  *period = p;
  return maxSuffix;
}

// The critical factorization of `needle` (Crochemore and Perrin): the start
// of its right half, with the local period there in *period.
size_t CriticalFactorization(std::string_view needle, size_t* period) {
  const size_t n = needle.size();
  if (n < 3) {
    *period = 1;
    return n - 1;
  }
  size_t forwardPeriod, reversedPeriod;
  const size_t forward = MaximalSuffix(needle, false, &forwardPeriod);
  const size_t reversed = MaximalSuffix(needle, true, &reversedPeriod);
  if (reversed + 1 < forward + 1) {
    *period = forwardPeriod;
    return forward + 1;
  }
  *period = reversedPeriod;
  return reversed + 1;
}

}  // namespace

SubstringMatcher::SubstringMatcher(std::string_view pattern, bool ignoreCase,
                                   bool backward, std::string_view exact)
    : needle_(pattern), ignoreCase_(ignoreCase), backward_(backward) {
  const size_t m = needle_.size();
  for (size_t i = 0; i < m; ++i) {
    if (!ignoreCase_) break;
    if (i < exact.size() && exact[i] != 0 && IsAsciiLetter(pattern[i])) {
      exact_.emplace_back(backward ? m - 1 - i : i, pattern[i]);
    }
    needle_[i] = ToAsciiLower(needle_[i]);
  }
  forward_ = needle_;
  if (backward_) std::reverse(needle_.begin(), needle_.end());
  suffix_ = CriticalFactorization(needle_, &period_);
  periodic_ = std::equal(needle_.begin(), needle_.begin() + suffix_,
                         needle_.begin() + period_);
  if (!periodic_) period_ = std::max(suffix_, m - suffix_) + 1;
  // The byte that the pattern itself holds least often, and of those the
  // least common in text: a run of one byte with another behind it is
  // looked for by the other.
  size_t counts[256] = {};
  for (char c : needle_) ++counts[static_cast<unsigned char>(c)];
  size_t best = kNotFound;
  for (size_t i = 0; i < m; ++i) {
    // A folded letter stands for two bytes, which one memchr cannot find.
    if (ignoreCase_ && IsAsciiLetter(needle_[i])) continue;
    const unsigned char c = static_cast<unsigned char>(needle_[i]);
    // A searched text holds NUL bytes only as the high bytes of UTF-16
    // units, where every other byte is one: a skip to them skips nothing.
    if (c == 0) continue;
    const size_t score =
        counts[c] * 16 + static_cast<size_t>(ByteCommonness(c, false));
    if (score < best) {
      best = score;
      rare_ = i;
      skip_ = true;
    }
  }
  // Two bytes filter far better than one where the pattern's bytes are
  // common in text or folded letters: the two rarest offsets, NUL bytes
  // only when there is no other.
  if (m < 2) return;
  size_t scores[2] = {kNotFound, kNotFound};
  for (size_t i = 0; i < m; ++i) {
    const unsigned char c = static_cast<unsigned char>(needle_[i]);
    const size_t score =
        c == 0 ? 1000
               : counts[c] * 16 + static_cast<size_t>(ByteCommonness(c, false));
    if (score < scores[0]) {
      scores[1] = scores[0];
      pairAt_[1] = pairAt_[0];
      scores[0] = score;
      pairAt_[0] = i;
    } else if (score < scores[1]) {
      scores[1] = score;
      pairAt_[1] = i;
    }
  }
  for (int k = 0; k < 2; ++k) {
    pairFold_[k] = ignoreCase_ && IsAsciiLetter(needle_[pairAt_[k]]);
  }
  // The further offsets from the needle's ends inwards, where partial
  // matches differ first; NUL bytes last, since in UTF-16 text they only
  // tell the windows of the other byte order apart, as the pair does.
  for (const bool nul : {false, true}) {
    for (size_t k = 0; k < m && moreCount_ < 6; ++k) {
      const size_t i = k % 2 == 0 ? k / 2 : m - 1 - k / 2;
      if ((needle_[i] == '\0') != nul) continue;
      if (i == pairAt_[0] || i == pairAt_[1]) continue;
      if (std::find(moreAt_, moreAt_ + moreCount_, i) != moreAt_ + moreCount_) {
        continue;
      }
      moreAt_[moreCount_] = i;
      moreFold_[moreCount_] = ignoreCase_ && IsAsciiLetter(needle_[i]);
      ++moreCount_;
    }
  }
  pairSkip_ = scores[0] < 1000;
  if (pairSkip_) skip_ = true;
}

Occurrences::Occurrences(const SubstringMatcher& matcher, std::string_view text)
    : m_(matcher), text_(text) {}

char Occurrences::Raw(size_t i) const {
  return m_.backward_ ? text_[text_.size() - 1 - i] : text_[i];
}

char Occurrences::At(size_t i) const {
  Examined(1);
  const char c = Raw(i);
  return m_.ignoreCase_ ? ToAsciiLower(c) : c;
}

bool Occurrences::Exact(size_t j) const {
  for (const auto& [i, byte] : m_.exact_) {
    if (Raw(j + i) != byte) return false;
  }
  return true;
}

size_t Occurrences::FirstMismatch(size_t i) const {
  const size_t m = m_.needle_.size();
#ifdef ADDLINE_HAVE_SSE2
  // Sixteen offsets at a time, the text's letters folded as the needle's.
  const char* const base = text_.data();
  const size_t n = text_.size();
  const __m128i upperLo = _mm_set1_epi8('A' - 1);
  const __m128i upperHi = _mm_set1_epi8('Z' + 1);
  const __m128i caseBit = _mm_set1_epi8(0x20);
  auto fold = [&](__m128i x) {
    if (!m_.ignoreCase_) return x;
    const __m128i upper =
        _mm_and_si128(_mm_cmpgt_epi8(x, upperLo), _mm_cmplt_epi8(x, upperHi));
    return _mm_or_si128(x, _mm_and_si128(upper, caseBit));
  };
  while (i + 16 <= m) {
    Examined(16);
    unsigned same;
    if (!m_.backward_) {
      const __m128i x = fold(Load16(base + j_ + i));
      const __m128i y = Load16(m_.forward_.data() + i);
      same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
      if (same != 0xFFFF) {
        return i + static_cast<size_t>(std::countr_one(same));
      }
    } else {
      // Needle offsets i..i+15 are text offsets t..t-15 and forward_
      // offsets m-1-i..m-16-i: lane 15 is offset i.
      const size_t t = n - 1 - j_ - i;
      const __m128i x = fold(Load16(base + t - 15));
      const __m128i y = Load16(m_.forward_.data() + (m - 16 - i));
      same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
      if (same != 0xFFFF) {
        return i + static_cast<size_t>(std::countl_one(same << 16));
      }
    }
    i += 16;
  }
#endif
  while (i < m && m_.needle_[i] == At(j_ + i)) ++i;
  return i;
}

#ifdef ADDLINE_HAVE_SSE2
unsigned Occurrences::RefinePair(unsigned found, size_t j) const {
  const char* const base = text_.data();
  const size_t n = text_.size();
  for (size_t k = 0; k < m_.moreCount_ && found != 0; ++k) {
    const size_t i = m_.moreAt_[k];
    // Forward, lane l is window j + l; backward, window j + 15 - l.
    const char* const p =
        m_.backward_ ? base + (n - 1 - j) - 15 - i : base + j + i;
    const __m128i x =
        _mm_or_si128(Load16(p), _mm_set1_epi8(m_.moreFold_[k] ? 0x20 : 0));
    found &= static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(m_.needle_[i]))));
  }
  return found;
}
#endif

bool Occurrences::SkipToPair() {
  const size_t n = text_.size();
  const size_t m = m_.needle_.size();
  const char* const base = text_.data();
  const size_t a = m_.pairAt_[0];
  const size_t b = m_.pairAt_[1];
  const char keyA = m_.needle_[a];
  const char keyB = m_.needle_[b];
  const char foldA = m_.pairFold_[0] ? 0x20 : 0;
  const char foldB = m_.pairFold_[1] ? 0x20 : 0;
  const size_t hi = a > b ? a : b;
  const size_t last = n - m;  // the last window
  size_t j = j_;
  // Forward, window j has its bytes at j + a and j + b; backward at
  // n - 1 - j - a and n - 1 - j - b.
  auto match = [&](size_t window) {
    if (!m_.backward_) {
      return static_cast<char>(base[window + a] | foldA) == keyA &&
             static_cast<char>(base[window + b] | foldB) == keyB;
    }
    return static_cast<char>(base[n - 1 - window - a] | foldA) == keyA &&
           static_cast<char>(base[n - 1 - window - b] | foldB) == keyB;
  };
#ifdef ADDLINE_HAVE_SSE2
  const __m128i vKeyA = _mm_set1_epi8(keyA);
  const __m128i vKeyB = _mm_set1_epi8(keyB);
  const __m128i vFoldA = _mm_set1_epi8(foldA);
  const __m128i vFoldB = _mm_set1_epi8(foldB);
  auto hits = [&](const char* pa, const char* pb) {
    const __m128i x = _mm_or_si128(Load16(pa), vFoldA);
    const __m128i y = _mm_or_si128(Load16(pb), vFoldB);
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(x, vKeyA), _mm_cmpeq_epi8(y, vKeyB))));
  };
  // The windows of `found` whose bytes at the further offsets match too, the
  // window of bit 0 reading its byte at offset k from p(k).
  if (!m_.backward_) {
    // Windows j..j+15 while their bytes lie in the text.
    while (j + 16 <= last + 1) {
      Examined(16);
      unsigned found = hits(base + j + a, base + j + b);
      if (found != 0) {
        found = RefinePair(found, j);
      }
      if (found != 0) {
        j_ = j + static_cast<size_t>(std::countr_zero(found));
        return true;
      }
      j += 16;
    }
  } else {
    // Windows j..j+15 are the text offsets t - 15..t, t = n - 1 - j, read
    // from their highest; their bytes lie at and above t - 15 - hi.
    while (j + 16 <= last + 1 && n - 1 - j >= 15 + hi) {
      const size_t t = n - 1 - j;
      Examined(16);
      unsigned found = hits(base + t - 15 - a, base + t - 15 - b);
      if (found != 0) {
        found = RefinePair(found, j);
      }
      if (found != 0) {
        j_ = j + static_cast<size_t>(std::countl_zero(found) - 16);
        return true;
      }
      j += 16;
    }
  }
#else
  (void)hi;
#endif
  for (; j <= last; ++j) {
    Examined(1);
    if (match(j)) {
      j_ = j;
      return true;
    }
  }
  return false;
}

bool Occurrences::SkipToRareByte() {
  if (m_.pairSkip_) return SkipToPair();
  const size_t n = text_.size();
  const size_t m = m_.needle_.size();
  const char key = m_.needle_[m_.rare_];
  const size_t v = j_ + m_.rare_;
  if (At(v) == key) return true;
  const char* const base = text_.data();
  // The last window's rare byte is at n - m + rare_.
  const size_t last = n - m + m_.rare_;
  size_t hit;
  if (!m_.backward_) {
    const char* p = FindByte(base + v + 1, base + last + 1, key);
    Examined(static_cast<size_t>(p - (base + v)));
    if (p == base + last + 1) return false;
    hit = static_cast<size_t>(p - base);
  } else {
    // Virtual offset v is text offset n - 1 - v.
    const char* p =
        FindLastByte(base + (n - 1 - last), base + (n - 1 - v), key);
    Examined(p == nullptr ? last - v
                          : static_cast<size_t>(base + (n - 1 - v) - p));
    if (p == nullptr) return false;
    hit = n - 1 - static_cast<size_t>(p - base);
  }
  j_ = hit - m_.rare_;
  return true;
}

size_t Occurrences::Next() {
  const size_t n = text_.size();
  const size_t m = m_.needle_.size();
  const std::string& needle = m_.needle_;
  const size_t suffix = m_.suffix_;
  while (j_ + m <= n) {
    if (memory_ == 0 && j_ < floor_) j_ = floor_;
    if (j_ + m > n) break;
    if (memory_ == 0 && m_.skip_ && !SkipToRareByte()) {
      j_ = n;
      break;
    }
    const size_t i = FirstMismatch(std::max(suffix, memory_));
    if (i < m) {
      j_ += i - suffix + 1;
      memory_ = 0;
      continue;
    }
    // The right half matches; the left half is compared from its end.
    size_t left = suffix;
    while (left > memory_ && needle[left - 1] == At(j_ + left - 1)) --left;
    const bool found = left <= memory_;
    const size_t at = j_;
    j_ += m_.period_;
    memory_ = m_.periodic_ ? m - m_.period_ : 0;
    if (found && at >= floor_ && Exact(at)) {
      return m_.backward_ ? n - at : at;
    }
  }
  return kNotFound;
}

void Occurrences::SkipTo(size_t offset) {
  const size_t n = text_.size();
  const size_t m = m_.needle_.size();
  // Forward offsets are window starts; backward ones are ends, whose window
  // starts at n - offset.
  const size_t want = m_.backward_ ? (offset >= n ? 0 : n - offset) : offset;
  if (want <= floor_) return;
  floor_ = want;
  // A window beyond everything compared so far starts afresh; one nearer
  // lets the search run on and drop what lies in front of it, so that no
  // byte is compared more than a constant number of times.
  if (want >= j_ + m) {
    j_ = want;
    memory_ = 0;
  }
}

}  // namespace addline
