// Small byte helpers that every layer may use: ASCII case folding,
// little-endian numbers, hexadecimal digits and the FNV-1a hash.
#ifndef ADDLINE_BASE_BYTES_H_
#define ADDLINE_BASE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace addline {

// ASCII lower case of `c`; every other byte as it is.
constexpr char ToAsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool IsAsciiLetter(char c) {
  return ToAsciiLower(c) >= 'a' && ToAsciiLower(c) <= 'z';
}

// Whether `a` and `b` are equal with ASCII letters of either case.
constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToAsciiLower(a[i]) != ToAsciiLower(b[i])) return false;
  }
  return true;
}

// The 32-bit number stored little-endian in the four bytes at `p`.
inline uint32_t LoadLittleEndian32(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Stores `value` little-endian in the four bytes at `p`.
inline void StoreLittleEndian32(void* p, uint32_t value) {
  unsigned char* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(value >> 8 * i);
}

// The lower-case hexadecimal digit of `value` (0 to 15).
constexpr char HexDigit(unsigned value) {
  return "0123456789abcdef"[value & 15];
}

// The upper-case hexadecimal digit of `value` (0 to 15).
constexpr char UpperHexDigit(unsigned value) {
  return "0123456789ABCDEF"[value & 15];
}

// The value of the hexadecimal digit `c` of either case, or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 64-bit FNV-1a hash, for a hash fed a byte at a time: its start, and
// the hash `hash` with one more byte.
inline constexpr uint64_t kFnv1a64Start = 0xcbf29ce484222325ULL;
constexpr uint64_t Fnv1a64Step(uint64_t hash, unsigned char byte) {
  return (hash ^ byte) * 0x100000001b3ULL;
}

// The 64-bit FNV-1a hash of `bytes`.
constexpr uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t hash = kFnv1a64Start;
  for (char c : bytes) hash = Fnv1a64Step(hash, static_cast<unsigned char>(c));
  return hash;
}

}  // namespace addline

#endif  // ADDLINE_BASE_BYTES_H_
