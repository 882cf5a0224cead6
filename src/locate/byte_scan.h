// Byte scanning shared by every search: the first and last occurrence of a
// byte, the cut at the first NUL unit, and the "no occurrence" offset.
#ifndef ADDLINE_LOCATE_BYTE_SCAN_H_
#define ADDLINE_LOCATE_BYTE_SCAN_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/bytes.h"
#include "base/code_page.h"

namespace addline {

// How common the byte `c` is in configuration text, higher for more common:
// the skips look for a pattern's least common bytes. In the text of a
// double-byte code page the bytes from 0x80 on are the halves of most
// characters.
constexpr int ByteCommonness(unsigned char c, bool doubleByteText) {
  if (c >= 'a' && c <= 'z') return 9;
  if (c == ' ') return 9;
  if (c == '\r' || c == '\n') return 8;
  if (c >= 0x80) return doubleByteText ? 8 : 3;
  if (c >= '0' && c <= '9') return 7;
  if (c == '=') return 7;
  if (c >= 'A' && c <= 'Z') return 6;
  if (c == '_' || c == '-' || c == '.' || c == ',' || c == ':' || c == '\t') {
    return 5;
  }
  if (c == ';' || c == '#' || c == '/') return 4;
  return 2;
}

// How often each byte occurs in a sample of a text: 64 stretches of 256
// bytes spread evenly over it, or all of a shorter text. The walks and the
// exact scan look for the bytes of a pattern that the text holds least
// often.
struct ByteCounts {
  uint32_t count[256] = {};

  // Lower for a byte that is rarer in the text; ties go to the one that is
  // rarer in configuration text.
  uint64_t Rank(unsigned char c, bool doubleByteText) const {
    return uint64_t{count[c]} * 16 +
           static_cast<uint64_t>(ByteCommonness(c, doubleByteText));
  }
};
ByteCounts SampleByteCounts(std::string_view text);

// The offset that stands for "no occurrence" (std::string_view::npos).
inline constexpr size_t kNotFound = std::string_view::npos;

// The result form of an offset: -1 for kNotFound.
inline int32_t ToResult(size_t offset) {
  return offset == kNotFound ? -1 : static_cast<int32_t>(offset);
}

// The part of `text` in front of its first NUL unit (in UTF-16 a NUL code
// unit; a NUL byte otherwise).
std::string_view BeforeNulUnit(std::string_view text, const CodePage& cp);

// What the searches see of a file text: the part in front of its first NUL
// unit, without an incomplete UTF-16 unit at its end, which matches nothing.
std::string_view SearchedPart(std::string_view text, const CodePage& cp);

// Whether `s` is made of whole units: a UTF-16 pattern or marker of an odd
// number of bytes ends in an incomplete unit and matches nothing.
inline bool IsWholeUnits(std::string_view s, const CodePage& cp) {
  return s.size() % static_cast<size_t>(cp.UnitWidth()) == 0;
}

// First `c` in [begin, end), or end.
const char* FindByte(const char* begin, const char* end, char c);

inline constexpr uint64_t kSpreadOnes = 0x0101010101010101ULL;

// The top bit of each byte of `word` that equals the byte spread over
// `spread` (a byte times kSpreadOnes), and of no other byte.
inline uint64_t EqualBytes(uint64_t word, uint64_t spread) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t x = word ^ spread;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// First byte in [begin, end) that is `a` or `b`, or end. Meant for short
// ranges such as a line, where a library call costs more than the scan.
inline const char* FindFirstOfTwo(const char* begin, const char* end, char a,
                                  char b) {
  const char* p = begin;
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t spreadA = kSpreadOnes * static_cast<unsigned char>(a);
    const uint64_t spreadB = kSpreadOnes * static_cast<unsigned char>(b);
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

// First byte in [begin, end) that is `a`, `b` or `c`, or end.
inline const char* FindFirstOfThree(const char* begin, const char* end, char a,
                                    char b, char c) {
  const char* p = begin;
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t spreadA = kSpreadOnes * static_cast<unsigned char>(a);
    const uint64_t spreadB = kSpreadOnes * static_cast<unsigned char>(b);
    const uint64_t spreadC = kSpreadOnes * static_cast<unsigned char>(c);
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      const uint64_t hits = EqualBytes(word, spreadA) |
                            EqualBytes(word, spreadB) |
                            EqualBytes(word, spreadC);
      if (hits != 0) return p + (std::countr_zero(hits) >> 3);
      p += 8;
    }
  }
  while (p < end && *p != a && *p != b && *p != c) ++p;
  return p;
}

// Last `c` in [begin, end), or nullptr.
const char* FindLastByte(const char* begin, const char* end, char c);

// The first occurrence of the code unit `unit` (one byte, or two in UTF-16)
// that starts a unit at or behind `from`, or kNotFound.
size_t FindUnitFrom(std::string_view text, std::string_view unit, size_t from);

// The last occurrence of `unit` that starts a unit in front of `before`, or
// kNotFound.
size_t FindLastUnitBefore(std::string_view text, std::string_view unit,
                          size_t before);

}  // namespace addline

#endif  // ADDLINE_LOCATE_BYTE_SCAN_H_
