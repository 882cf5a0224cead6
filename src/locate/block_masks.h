// The masks of a block of text that the block-wise walks read: which bytes
// of a block of 64 belong to byte classes, which start characters in a
// double-byte code page, and the searches for a set of bytes or a pair of
// them, 16 bytes at a time with SSE2 where the processor has it (every x86
// machine that runs a current Windows does). Every SIMD mask producer of
// the engine is here.
#ifndef ADDLINE_LOCATE_BLOCK_MASKS_H_
#define ADDLINE_LOCATE_BLOCK_MASKS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64) || \
    (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define ADDLINE_HAVE_SSE2 1
#endif

// The classes of a block are found by small functions that must be inlined
// into the walks for the walks to run at memory speed.
#if defined(__GNUC__) || defined(__clang__)
#define ADDLINE_BLOCK_INLINE __attribute__((always_inline)) inline
// The blocks at the text's edges are classified out of line.
#define ADDLINE_BLOCK_COLD __attribute__((noinline, cold))
#else
#define ADDLINE_BLOCK_INLINE inline
#define ADDLINE_BLOCK_COLD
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

// Bit i tells whether offset i of the block starts a character, for the
// block of `length` (at most 64) bytes whose lead bytes are `leads`;
// `*trailIn` tells that the block's first byte is a trail byte, and is set
// to whether the byte behind the block is one.
inline uint64_t CharStartMask(uint64_t leads, size_t length,
                              uint64_t* trailIn) {
  constexpr uint64_t kEven = 0x5555555555555555ULL;
  constexpr uint64_t kOdd = ~kEven;
  const uint64_t valid =
      length >= 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
  leads &= valid;
  // The starts as if the byte in front of the block started a character.
  // Adding a run's start bit carries through the run: an even run's bits
  // clear.
  const uint64_t runStarts = leads & ~(leads << 1);
  const uint64_t evenRuns = leads & ~(leads + (runStarts & kEven));
  const uint64_t oddRuns = leads & ~evenRuns;
  // In a run from r, r + 1, r + 3, ... up to the byte behind the run are
  // trail bytes.
  const uint64_t starts =
      ~(((evenRuns << 1) & kOdd) | ((oddRuns << 1) & kEven));
  // A trail byte at the block's start shifts the pairs of the run of lead
  // bytes that starts there by one, which turns every byte of that run and
  // the byte behind it. Choosing between the two forms only at the end
  // keeps the chain from block to block one step long.
  const uint64_t firstRun = leads ^ (leads + 1);
  const uint64_t chosen = *trailIn != 0 ? starts ^ firstRun : starts;
  *trailIn = (leads & chosen) >> 63;
  return chosen & valid;
}

#ifdef ADDLINE_HAVE_SSE2
// The 64-bit mask of a block whose 16-byte parts at offsets 0, 16, 32 and
// 48 give the compare results chunk(offset). Written out, not looped, so
// that the results stay in registers at every optimization level.
template <typename Chunk>
ADDLINE_BLOCK_INLINE uint64_t BlockMask(const Chunk& chunk) {
  auto bits = [](__m128i hits) {
    return static_cast<uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(hits)));
  };
  return bits(chunk(0)) | bits(chunk(16)) << 16 | bits(chunk(32)) << 32 |
         bits(chunk(48)) << 48;
}
#endif

// One byte of a string that a walk looks for, `offset` bytes from the
// position whose bit it sets: `byte` itself or, with `fold` (a lower-case
// ASCII letter), the letter in either case.
struct ByteProbe {
  ByteProbe(ptrdiff_t at, char value, bool folds)
      : offset(at), byte(value), fold(folds) {
    for (char& c : spread) c = folds ? static_cast<char>(value | 0x20) : value;
  }
  ptrdiff_t offset;
  char byte;
  bool fold;
  // The byte as it is compared 16 bytes at a time: with the case bit set
  // where it folds, as it is set in the text's bytes.
  alignas(16) char spread[16];

  bool Matches(char t) const {
    return fold ? (t | 0x20) == spread[0] : t == byte;
  }
};

// Bit i for the positions at + i of `text` (i below 64) at which every one
// of the `count` probes holds; a probe that falls outside the text holds
// nowhere.
ADDLINE_BLOCK_INLINE uint64_t ProbesMask(std::string_view text, size_t at,
                                         const ByteProbe* probes,
                                         size_t count) {
  const char* const base = text.data();
  const ptrdiff_t n = static_cast<ptrdiff_t>(text.size());
  const ptrdiff_t a = static_cast<ptrdiff_t>(at);
  uint64_t mask = ~uint64_t{0};
  for (size_t t = 0; t < count && mask != 0; ++t) {
    const ByteProbe& probe = probes[t];
    const ptrdiff_t first = a + probe.offset;
#ifdef ADDLINE_HAVE_SSE2
    if (first >= 0 && first + 64 <= n) {
      const char* const p = base + first;
      const __m128i caseBit = _mm_set1_epi8(0x20);
      const __m128i value =
          _mm_load_si128(reinterpret_cast<const __m128i*>(probe.spread));
      mask &= BlockMask([&](int o) {
        const __m128i bytes = Load16(p + o);
        return _mm_cmpeq_epi8(probe.fold ? _mm_or_si128(bytes, caseBit) : bytes,
                              value);
      });
      continue;
    }
#endif
    uint64_t m = 0;
    for (ptrdiff_t i = 0; i < 64; ++i) {
      const ptrdiff_t x = first + i;
      if (x >= 0 && x < n && probe.Matches(base[x])) m |= uint64_t{1} << i;
    }
    mask &= m;
  }
  return mask;
}

// A set of bytes, found in a range 16 bytes at a time where it has at most
// four members (the usual first bytes of markers and patterns), a byte at
// a time otherwise.
class ByteSet {
 public:
  void Add(unsigned char b) {
    if (has_[b]) return;
    has_[b] = true;
    if (count_ < 4) few_[count_] = b;
    ++count_;
  }
  bool Has(unsigned char b) const { return has_[b]; }
  bool empty() const { return count_ == 0; }

  // The first byte of [begin, end) in the set, or end.
  const char* FindIn(const char* begin, const char* end) const {
    const char* p = begin;
#ifdef ADDLINE_HAVE_SSE2
    if (count_ <= 4 && count_ > 0) {
      __m128i v[4];
      for (size_t i = 0; i < 4; ++i) {
        v[i] = _mm_set1_epi8(static_cast<char>(few_[i < count_ ? i : 0]));
      }
      for (; end - p >= 16; p += 16) {
        const __m128i x = Load16(p);
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, v[0]), _mm_cmpeq_epi8(x, v[1])),
            _mm_or_si128(_mm_cmpeq_epi8(x, v[2]), _mm_cmpeq_epi8(x, v[3])));
        const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (found != 0) return p + std::countr_zero(found);
      }
    }
#endif
    while (p < end && !has_[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }

 private:
  bool has_[256] = {};
  unsigned char few_[4] = {};
  size_t count_ = 0;
};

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

#endif  // ADDLINE_LOCATE_BLOCK_MASKS_H_
