// Which bytes of a block of text belong to up to four byte classes, found
// 64 bytes at a time (with SSE2 where the processor has it, which every x86
// machine that runs a current Windows does), as bit masks that the line
// walks read one event at a time.
#ifndef ADDLINE_LOCATE_BYTE_CLASSES_H_
#define ADDLINE_LOCATE_BYTE_CLASSES_H_

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define ADDLINE_HAVE_SSE2 1
#endif

namespace addline {

// Bit i of `a` tells whether byte i of the block equals the first byte
// asked for, and so on; bits at and beyond the block's length are 0.
struct ClassMasks {
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t c = 0;
  uint64_t d = 0;
};

inline constexpr size_t kClassBlock = 64;

// The masks of the `length` (at most kClassBlock) bytes at `p`. Inline, so
// that the walks that call it once per block keep their broadcast bytes in
// registers.
inline ClassMasks ClassifyBlock(const char* p, size_t length, char a, char b,
                                char c, char d = '\0') {
  ClassMasks masks;
#ifdef ADDLINE_HAVE_SSE2
  if (length == kClassBlock) {
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    const __m128i vd = _mm_set1_epi8(d);
    for (int i = 0; i < 4; ++i) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const int shift = 16 * i;
      masks.a |= static_cast<uint64_t>(static_cast<unsigned>(
                     _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, va))))
                 << shift;
      masks.b |= static_cast<uint64_t>(static_cast<unsigned>(
                     _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, vb))))
                 << shift;
      masks.c |= static_cast<uint64_t>(static_cast<unsigned>(
                     _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, vc))))
                 << shift;
      masks.d |= static_cast<uint64_t>(static_cast<unsigned>(
                     _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, vd))))
                 << shift;
    }
    return masks;
  }
#endif
  // The portable form, and the short block at the end of a text.
  for (size_t i = 0; i < length; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (p[i] == a) masks.a |= bit;
    if (p[i] == b) masks.b |= bit;
    if (p[i] == c) masks.c |= bit;
    if (p[i] == d) masks.d |= bit;
  }
  return masks;
}

// A set of byte classes for ClassifyBytes: class i holds the bytes equal to
// value i or, where fold i is set (for lower-case ASCII letters), the bytes
// that equal it with bit 0x20 set, which are the letter in either case.
struct ByteClassSet {
  static constexpr size_t kMax = 16;
  size_t count = 0;
  alignas(16) unsigned char spread[kMax][16] = {};
  bool fold[kMax] = {};

  // The index of the class, added when it is new; kMax when the set is full.
  size_t Add(unsigned char value, bool folded) {
    for (size_t i = 0; i < count; ++i) {
      if (spread[i][0] == value && fold[i] == folded) return i;
    }
    if (count == kMax) return kMax;
    for (unsigned char& byte : spread[count]) byte = value;
    fold[count] = folded;
    return count++;
  }
};

// masks[i] gets bit j set when byte j of the `length` (at most kClassBlock)
// bytes at `p` belongs to class i; bits at and beyond `length` are 0.
inline void ClassifyBytes(const char* p, size_t length,
                          const ByteClassSet& classes, uint64_t* masks) {
  const size_t count = classes.count;
#ifdef ADDLINE_HAVE_SSE2
  if (length == kClassBlock) {
    const __m128i caseBit = _mm_set1_epi8(0x20);
    __m128i bytes[4];
    __m128i folded[4];
    for (int i = 0; i < 4; ++i) {
      bytes[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      folded[i] = _mm_or_si128(bytes[i], caseBit);
    }
    for (size_t c = 0; c < count; ++c) {
      const __m128i value =
          _mm_load_si128(reinterpret_cast<const __m128i*>(classes.spread[c]));
      const __m128i* in = classes.fold[c] ? folded : bytes;
      uint64_t mask = 0;
      for (int i = 0; i < 4; ++i) {
        mask |= static_cast<uint64_t>(static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(in[i], value))))
                << (16 * i);
      }
      masks[c] = mask;
    }
    return;
  }
#endif
  for (size_t c = 0; c < count; ++c) {
    const unsigned char value = classes.spread[c][0];
    const unsigned char caseBit = classes.fold[c] ? 0x20 : 0;
    uint64_t mask = 0;
    for (size_t i = 0; i < length; ++i) {
      if ((static_cast<unsigned char>(p[i]) | caseBit) == value) {
        mask |= uint64_t{1} << i;
      }
    }
    masks[c] = mask;
  }
}

}  // namespace addline

#endif  // ADDLINE_LOCATE_BYTE_CLASSES_H_
