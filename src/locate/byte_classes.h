// Which bytes of a block of text belong to up to four byte classes, found
// 64 bytes at a time (with SSE2 where the processor has it, which every x86
// machine that runs a current Windows does), as bit masks that the line
// walks read one event at a time.
#ifndef ADDLINE_LOCATE_BYTE_CLASSES_H_
#define ADDLINE_LOCATE_BYTE_CLASSES_H_

#include <bit>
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

#ifdef ADDLINE_HAVE_SSE2
// The 16 bytes at `p`, which need no alignment.
inline __m128i Load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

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
      const __m128i bytes = Load16(p + 16 * i);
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
      bytes[i] = Load16(p + 16 * i);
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

// The first p in [begin, end) with p[0] == second and p[-gap] == first,
// where p - gap is not in front of `lo`; `end` when there is none. Finds a
// CR LF pair among many lone LFs 16 places at a time.
inline const char* FindPair(const char* lo, const char* begin, const char* end,
                            char first, char second, size_t gap) {
  if (end - lo <= static_cast<ptrdiff_t>(gap)) return end;
  const char* p = begin - lo < static_cast<ptrdiff_t>(gap) ? lo + gap : begin;
#ifdef ADDLINE_HAVE_SSE2
  const __m128i vFirst = _mm_set1_epi8(first);
  const __m128i vSecond = _mm_set1_epi8(second);
  for (; end - p >= 16; p += 16) {
    const __m128i x = Load16(p);
    const __m128i y = Load16(p - gap);
    const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(x, vSecond), _mm_cmpeq_epi8(y, vFirst))));
    if (found != 0) return p + std::countr_zero(found);
  }
#endif
  for (; p < end; ++p) {
    if (*p == second && p[-static_cast<ptrdiff_t>(gap)] == first) return p;
  }
  return end;
}

// The last such p, or nullptr when there is none.
inline const char* FindLastPair(const char* lo, const char* begin,
                                const char* end, char first, char second,
                                size_t gap) {
  if (end - lo <= static_cast<ptrdiff_t>(gap)) return nullptr;
  const char* const floor =
      begin - lo < static_cast<ptrdiff_t>(gap) ? lo + gap : begin;
  const char* e = end;
#ifdef ADDLINE_HAVE_SSE2
  const __m128i vFirst = _mm_set1_epi8(first);
  const __m128i vSecond = _mm_set1_epi8(second);
  for (; e - floor >= 16; e -= 16) {
    const __m128i x = Load16(e - 16);
    const __m128i y = Load16(e - 16 - gap);
    const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(x, vSecond), _mm_cmpeq_epi8(y, vFirst))));
    if (found != 0) return e - 16 + (31 - std::countl_zero(found));
  }
#endif
  for (const char* p = e; p > floor;) {
    --p;
    if (*p == second && p[-static_cast<ptrdiff_t>(gap)] == first) return p;
  }
  return nullptr;
}

}  // namespace addline

#endif  // ADDLINE_LOCATE_BYTE_CLASSES_H_
