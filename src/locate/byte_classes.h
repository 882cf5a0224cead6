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

}  // namespace addline

#endif  // ADDLINE_LOCATE_BYTE_CLASSES_H_
