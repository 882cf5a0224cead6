#include "locate/substring_matcher.h"

#include <algorithm>

#include "locate/byte_scan.h"

namespace addline {
namespace {

// How common a byte is in configuration text, higher for more common; the
// skip looks for the least common byte of the pattern.
int Commonness(unsigned char c) {
  if (c >= 'a' && c <= 'z') return 9;
  if (c == ' ') return 9;
  if (c == '\r' || c == '\n') return 8;
  if (c >= '0' && c <= '9') return 7;
  if (c == '=') return 7;
  if (c >= 'A' && c <= 'Z') return 6;
  if (c == '_' || c == '-' || c == '.' || c == ',' || c == ':' || c == '\t') {
    return 5;
  }
  if (c == ';' || c == '#' || c == '/') return 4;
  if (c >= 0x80) return 3;
  return 2;
}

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
    const size_t score = counts[c] * 16 + static_cast<size_t>(Commonness(c));
    if (score < best) {
      best = score;
      rare_ = i;
      skip_ = true;
    }
  }
}

Occurrences::Occurrences(const SubstringMatcher& matcher, std::string_view text)
    : m_(matcher), text_(text) {}

char Occurrences::Raw(size_t i) const {
  return m_.backward_ ? text_[text_.size() - 1 - i] : text_[i];
}

char Occurrences::At(size_t i) const {
  const char c = Raw(i);
  return m_.ignoreCase_ ? ToAsciiLower(c) : c;
}

bool Occurrences::Exact(size_t j) const {
  for (const auto& [i, byte] : m_.exact_) {
    if (Raw(j + i) != byte) return false;
  }
  return true;
}

bool Occurrences::SkipToRareByte() {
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
    if (p == base + last + 1) return false;
    hit = static_cast<size_t>(p - base);
  } else {
    // Virtual offset v is text offset n - 1 - v.
    const char* p =
        FindLastByte(base + (n - 1 - last), base + (n - 1 - v), key);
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
    size_t i = std::max(suffix, memory_);
    while (i < m && needle[i] == At(j_ + i)) ++i;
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
