#include "locate/byte_scan.h"

#include <bit>
#include <cstring>

namespace addline {

std::string_view VisiblePart(std::string_view text) {
  // An empty view may have no data at all, which memchr must not be given.
  if (text.empty()) return text;
  const void* nul = std::memchr(text.data(), 0, text.size());
  return nul == nullptr
             ? text
             : text.substr(0, static_cast<size_t>(
                                  static_cast<const char*>(nul) - text.data()));
}

const char* FindByte(const char* begin, const char* end, char c) {
  if (end - begin < 16) {
    while (begin < end && *begin != c) ++begin;
    return begin;
  }
  const void* hit = std::memchr(begin, c, static_cast<size_t>(end - begin));
  return hit != nullptr ? static_cast<const char*>(hit) : end;
}

namespace {

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t kOnes = 0x0101010101010101ULL;

// The top bit of each byte of `word` that equals the byte spread over
// `spread`, and of no other byte.
uint64_t EqualBytes(uint64_t word, uint64_t spread) {
  const uint64_t x = word ^ spread;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

}  // namespace

const char* FindFirstOfTwo(const char* begin, const char* end, char a, char b) {
  const char* p = begin;
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t spreadA = kOnes * static_cast<unsigned char>(a);
    const uint64_t spreadB = kOnes * static_cast<unsigned char>(b);
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      const uint64_t hits =
          EqualBytes(word, spreadA) | EqualBytes(word, spreadB);
      if (hits != 0) return p + (std::countr_zero(hits) >> 3);
      p += 8;
    }
  }
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

const char* FindLastByte(const char* begin, const char* end, char c) {
  const char* p = end;
  // Eight bytes at a time: the standard library has no backward memchr.
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t spread = kOnes * static_cast<unsigned char>(c);
    while (p - begin >= 8) {
      uint64_t word;
      std::memcpy(&word, p - 8, 8);
      const uint64_t zero = EqualBytes(word, spread);
      if (zero != 0) return p - 1 - (std::countl_zero(zero) >> 3);
      p -= 8;
    }
  }
  while (p > begin) {
    if (*--p == c) return p;
  }
  return nullptr;
}

}  // namespace addline
