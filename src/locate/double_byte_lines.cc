#include "locate/double_byte_lines.h"

#include <algorithm>
#include <bit>

#include "locate/byte_classes.h"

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
namespace {

// Markers end at most this far behind their start, so that their ends fall
// into the block of their start or the next one.
constexpr size_t kLongestMarker = 48;
constexpr size_t kMostMarkers = 4;

bool ByteMatches(char t, char byte, bool fold) {
  return fold ? (t | 0x20) == (byte | 0x20) : t == byte;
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

}  // namespace

DoubleByteLines::ByteTest::ByteTest(size_t at, char value, bool folds)
    : offset(at), byte(value), fold(folds) {
  for (char& c : spread) c = folds ? static_cast<char>(value | 0x20) : value;
}

DoubleByteLines::DoubleByteLines(std::string_view text,
                                 std::string_view candidate,
                                 std::string_view exact,
                                 std::string_view commentMarker,
                                 const CodePage& cp,
                                 const MatchOptions& options)
    : text_(text),
      cp_(cp),
      candidate_(candidate),
      exact_(exact),
      ignoreCase_(options.ignoreCase),
      atLineStart_(options.atLineStart),
      breaks_(cp, options.eol),
      needCr_(breaks_.NeedsCr()),
      starts_(text, cp) {
  if (!cp.IsDoubleByte() || cp.UnitWidth() != 1 || candidate.empty()) return;
  auto fold = [&](char c, char exactMark) {
    return ignoreCase_ && exactMark == 0 && IsAsciiLetter(c);
  };
  bool fits = true;
  auto add = [&](std::string_view marker) {
    marker = BeforeNulUnit(marker, cp);
    if (marker.empty()) return;
    if (marker.find('\n') != std::string_view::npos ||
        markers_.size() == kMostMarkers) {
      fits = false;
      return;
    }
    const PatternInText form =
        FormOfReversed(ReverseCharacters(marker, cp), cp);
    if (form.length() > kLongestMarker) {
      fits = false;
      return;
    }
    Marker m;
    size_t offset = 0;
    if (form.pairLead) {
      m.tests.push_back({0, form.lead, false});
      offset = 2;
    }
    for (size_t i = 0; i < form.bytes.size(); ++i) {
      m.tests.push_back(ByteTest{offset + i, form.bytes[i],
                                 fold(form.bytes[i], form.exact[i])});
    }
    m.length = form.length();
    reach_ = std::max(reach_, m.length);
    markers_.push_back(std::move(m));
  };
  add(commentMarker);
  for (std::string_view marker : options.moreCommentMarkers) add(marker);
  for (size_t i = 0; i < std::min<size_t>(2, candidate.size()); ++i) {
    first_.push_back(ByteTest{i, candidate[i], fold(candidate[i], exact[i])});
  }
  reach_ = std::max<size_t>(reach_, 2);
  // Up to two more of the candidate's bytes, those it holds least often and
  // of those the last: in a block where a partial match turns up they drop
  // the other partial matches at once.
  size_t counts[256] = {};
  for (char c : candidate) ++counts[static_cast<unsigned char>(c)];
  for (int extra = 0; extra < 2; ++extra) {
    size_t best = kNotFound;
    for (size_t i = candidate.size(); i-- > 2;) {
      bool taken = false;
      for (const ByteTest& t : extra_) taken = taken || t.offset == i;
      const size_t count = counts[static_cast<unsigned char>(candidate[i])];
      if (!taken &&
          (best == kNotFound ||
           count < counts[static_cast<unsigned char>(candidate[best])])) {
        best = i;
      }
    }
    if (best == kNotFound) break;
    extra_.push_back(
        ByteTest{best, candidate[best], fold(candidate[best], exact[best])});
    reach_ = std::max(reach_, best + 1);
  }
  // The lead bytes as ranges, for the classes of a whole block.
  for (int b = 0; b < 256;) {
    if (!cp.IsLead(static_cast<unsigned char>(b))) {
      ++b;
      continue;
    }
    int e = b;
    while (e + 1 < 256 && cp.IsLead(static_cast<unsigned char>(e + 1))) ++e;
    if (leadRanges_ < 2) {
      leadLo_[leadRanges_] = static_cast<unsigned char>(b);
      leadSpan_[leadRanges_] = static_cast<unsigned char>(e - b);
    }
    ++leadRanges_;
    b = e + 1;
  }
  if (leadRanges_ == 1) {
    leadLo_[1] = leadLo_[0];
    leadSpan_[1] = leadSpan_[0];
  }
  // A byte b is in [lo, lo + span] when b + 0x80 - lo, taken signed, is
  // below -127 + span.
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < 16; ++i) {
      leadShift_[r][i] = static_cast<char>(0x80 - leadLo_[r]);
      leadLimit_[r][i] = static_cast<char>(leadSpan_[r] - 127);
    }
  }
  trailScan_ = true;
  if (!fits || (markers_.empty() && !atLineStart_)) return;
  usable_ = true;
}

ADDLINE_BLOCK_INLINE uint64_t DoubleByteLines::Matches(size_t at,
                                                       const ByteTest* tests,
                                                       size_t count) const {
  const char* const base = text_.data();
  const size_t n = text_.size();
  uint64_t mask = ~uint64_t{0};
#ifdef ADDLINE_HAVE_SSE2
  if (at + kClassBlock + reach_ <= n) {
    // The tests are ANDed 16 bytes at a time, so that a string of them costs
    // one mask, not one per byte.
    const char* const p = base + at;
    const __m128i caseBit = _mm_set1_epi8(0x20);
    auto equal = [&](const ByteTest& test, int o) {
      const __m128i bytes = Load16(p + test.offset + o);
      return _mm_cmpeq_epi8(test.fold ? _mm_or_si128(bytes, caseBit) : bytes,
                            Load16(test.spread));
    };
    for (size_t t = 0; t < count; ++t) {
      mask &= BlockMask([&](int o) { return equal(tests[t], o); });
    }
    return mask;
  }
#endif
  for (size_t t = 0; t < count; ++t) {
    uint64_t m = 0;
    for (size_t i = 0; i < kClassBlock; ++i) {
      const size_t x = at + i + tests[t].offset;
      if (x < n && ByteMatches(base[x], tests[t].byte, tests[t].fold)) {
        m |= uint64_t{1} << i;
      }
    }
    mask &= m;
  }
  return mask;
}

ADDLINE_BLOCK_INLINE uint64_t DoubleByteLines::Leads(size_t at) const {
  const char* const p = text_.data() + at;
  const size_t length = std::min(kClassBlock, text_.size() - at);
#ifdef ADDLINE_HAVE_SSE2
  if (length == kClassBlock && leadRanges_ <= 2 && leadSpan_[0] < 127 &&
      leadSpan_[1] < 127) {
    const __m128i shift0 = Load16(leadShift_[0]);
    const __m128i limit0 = Load16(leadLimit_[0]);
    const __m128i shift1 = Load16(leadShift_[1]);
    const __m128i limit1 = Load16(leadLimit_[1]);
    return BlockMask([&](int o) {
      const __m128i bytes = Load16(p + o);
      return _mm_or_si128(_mm_cmpgt_epi8(limit0, _mm_add_epi8(bytes, shift0)),
                          _mm_cmpgt_epi8(limit1, _mm_add_epi8(bytes, shift1)));
    });
  }
#endif
  uint64_t mask = 0;
  for (size_t i = 0; i < length; ++i) {
    if (IsLead(cp_, p[i])) mask |= uint64_t{1} << i;
  }
  return mask;
}

#ifdef ADDLINE_HAVE_SSE2
ADDLINE_BLOCK_INLINE uint64_t DoubleByteLines::StringMask(const char* p,
                                                          size_t at,
                                                          const ByteTest* tests,
                                                          size_t count) const {
  // The first two tests are written out; a loop over the tests would keep
  // the compare results in memory.
  if (tests[0].fold || (count >= 2 && tests[1].fold)) {
    return Matches(at, tests, count);
  }
  const char* const p0 = p + tests[0].offset;
  const __m128i byte0 = Load16(tests[0].spread);
  uint64_t mask;
  if (count >= 2) {
    const char* const p1 = p + tests[1].offset;
    const __m128i byte1 = Load16(tests[1].spread);
    mask = BlockMask([&](int o) {
      return _mm_and_si128(_mm_cmpeq_epi8(Load16(p0 + o), byte0),
                           _mm_cmpeq_epi8(Load16(p1 + o), byte1));
    });
  } else {
    mask =
        BlockMask([&](int o) { return _mm_cmpeq_epi8(Load16(p0 + o), byte0); });
  }
  return count > 2 ? mask & Matches(at, tests + 2, count - 2) : mask;
}
#endif

ADDLINE_BLOCK_INLINE bool DoubleByteLines::ReadsWhole(size_t at) const {
#ifdef ADDLINE_HAVE_SSE2
  return at > 0 && at + kClassBlock + reach_ <= text_.size();
#else
  (void)at;
  return false;
#endif
}

template <typename Masks>
ADDLINE_BLOCK_INLINE DoubleByteLines::Block DoubleByteLines::Decide(
    uint64_t ends, uint64_t starts, uint64_t scanned, Carry& carry,
    const Masks& masks) const {
  Block block;
  block.ends = ends;
  block.lineStartIn = carry.lineStartIn;
  uint64_t killers = carry.kill;
  carry.kill = 0;
  for (const Marker& marker : markers_) {
    const uint64_t begins = masks.MarkerBegins(marker) & starts & scanned;
    killers |= begins << marker.length;
    carry.kill |= begins >> (64 - marker.length);
  }
  if (atLineStart_) {
    const uint64_t nonBlank = ~masks.Blanks() & scanned;
    const uint64_t lineStarts = (ends << 1) | block.lineStartIn;
    killers |= ((nonBlank << 1) | carry.nonBlank) & ~lineStarts;
    carry.nonBlank = nonBlank >> 63;
  }
  carry.lineStartIn = ends >> 63;
  block.killers = killers;
  block.candidates = masks.Candidates() & starts & scanned;
  return block;
}

ADDLINE_BLOCK_INLINE DoubleByteLines::Block DoubleByteLines::Classify(
    size_t at, size_t scanEnd, Carry& carry) const {
  const size_t length = std::min(kClassBlock, text_.size() - at);
  const uint64_t valid =
      length == kClassBlock ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
  const uint64_t scanned = scanEnd <= at ? 0
                           : scanEnd - at >= kClassBlock
                               ? valid
                               : valid & ((uint64_t{1} << (scanEnd - at)) - 1);
  if (ReadsWhole(at)) return ClassifyWhole(at, scanned, carry);
  return ClassifyEdge(at, scanned, carry);
}

ADDLINE_BLOCK_COLD DoubleByteLines::Block DoubleByteLines::ClassifyEdge(
    size_t at, uint64_t scanned, Carry& carry) const {
  const size_t length = std::min(kClassBlock, text_.size() - at);
  const uint64_t valid =
      length == kClassBlock ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
  const uint64_t starts = CharStartMask(Leads(at), length, &carry.trail);
  uint64_t ends = Matches(at, &lf_, 1) & starts;
  if (needCr_) {
    const uint64_t cr = Matches(at, &cr_, 1) & starts & valid;
    ends &= (cr << 1) | carry.cr;
    carry.cr = cr >> 63;
  }
  // The byte classes one test at a time.
  struct EdgeMasks {
    const DoubleByteLines& lines;
    size_t at;
    ADDLINE_BLOCK_INLINE uint64_t MarkerBegins(const Marker& marker) const {
      return lines.Matches(at, marker.tests.data(), marker.tests.size());
    }
    ADDLINE_BLOCK_INLINE uint64_t Blanks() const {
      return lines.Matches(at, &lines.space_, 1) |
             lines.Matches(at, &lines.tab_, 1);
    }
    ADDLINE_BLOCK_INLINE uint64_t Candidates() const {
      return lines.Matches(at, lines.first_.data(), lines.first_.size());
    }
  };
  return Decide(ends, starts, scanned, carry, EdgeMasks{*this, at});
}

ADDLINE_BLOCK_INLINE DoubleByteLines::Block DoubleByteLines::ClassifyWhole(
    size_t at, uint64_t scanned, Carry& carry) const {
#ifdef ADDLINE_HAVE_SSE2
  // The same masks as Classify's, each class compared 16 bytes at a time
  // and the compare results of a string of bytes ANDed before they become a
  // mask: a CR LF pair is one mask, as is a marker or a pattern's start.
  const char* const p = text_.data() + at;
  const uint64_t starts = CharStartMask(Leads(at), kClassBlock, &carry.trail);
  const __m128i lf = Load16(lf_.spread);
  uint64_t ends;
  if (needCr_) {
    // An LF ends a line break behind a CR that starts a character; the CR
    // in front of the block counts only when this walk classified it.
    const __m128i cr = Load16(cr_.spread);
    ends = BlockMask([&](int o) {
             return _mm_and_si128(_mm_cmpeq_epi8(Load16(p + o), lf),
                                  _mm_cmpeq_epi8(Load16(p + o - 1), cr));
           }) &
           starts & ((starts << 1) | carry.cr);
    carry.cr = p[kClassBlock - 1] == '\r' ? starts >> 63 : 0;
  } else {
    ends = BlockMask([&](int o) { return _mm_cmpeq_epi8(Load16(p + o), lf); }) &
           starts;
  }
  // The byte classes 16 bytes at a time.
  struct WholeMasks {
    const DoubleByteLines& lines;
    const char* p;
    size_t at;
    ADDLINE_BLOCK_INLINE uint64_t MarkerBegins(const Marker& marker) const {
      return lines.StringMask(p, at, marker.tests.data(), marker.tests.size());
    }
    ADDLINE_BLOCK_INLINE uint64_t Blanks() const {
      const __m128i space = Load16(lines.space_.spread);
      const __m128i tab = Load16(lines.tab_.spread);
      return BlockMask([&](int o) {
        const __m128i bytes = Load16(p + o);
        return _mm_or_si128(_mm_cmpeq_epi8(bytes, space),
                            _mm_cmpeq_epi8(bytes, tab));
      });
    }
    ADDLINE_BLOCK_INLINE uint64_t Candidates() const {
      return lines.StringMask(p, at, lines.first_.data(), lines.first_.size());
    }
  };
  return Decide(ends, starts, scanned, carry, WholeMasks{*this, p, at});
#else
  (void)at;
  (void)scanned;
  (void)carry;
  return Block();
#endif
}

bool DoubleByteLines::IsCandidate(size_t s, size_t candidateEnd) const {
  if (s + candidate_.size() > candidateEnd) return false;
  return SameBytes([&](size_t i) { return text_[s + i]; }, candidate_, exact_,
                   ignoreCase_);
}

DoubleByteLines::LiveLine DoubleByteLines::FirstLive(size_t start,
                                                     size_t scanEnd,
                                                     size_t candidateEnd) {
  Carry carry;
  size_t lineStart = start;
  // Whether the line at the block's start has had its first event.
  bool decided = false;
  for (size_t at = start; at < scanEnd; at += kClassBlock) {
    const Block block = Classify(at, scanEnd, carry);
    const uint64_t lineStarts = block.ends << 1;
    uint64_t candidates = block.candidates;
    bool refined = extra_.empty();
    uint64_t events;
    for (;;) {
      events = block.killers | candidates;
      // Adding a bit at each line start to the bits that are no event
      // carries through the line up to its first event.
      const uint64_t none = ~events;
      uint64_t sum = none + (lineStarts & none);
      sum += decided ? 0 : 1;
      const uint64_t firstEvents = (sum & events) | (lineStarts & events);
      const uint64_t live = firstEvents & candidates & ~block.killers;
      if (live == 0) break;
      const int h = std::countr_zero(live);
      const size_t s = at + static_cast<size_t>(h);
      if (IsCandidate(s, candidateEnd)) {
        const uint64_t endsBelow = block.ends & ((uint64_t{1} << h) - 1);
        return {endsBelow == 0 ? lineStart
                               : at + static_cast<size_t>(
                                          64 - std::countl_zero(endsBelow)),
                s};
      }
      candidates &= ~(uint64_t{1} << h);
      if (!refined) {
        // Partial matches in the block: the rest of them go at once.
        candidates &= Matches(at, extra_.data(), extra_.size());
        refined = true;
      }
    }
    if (block.ends != 0) {
      const int last = 63 - std::countl_zero(block.ends);
      lineStart = at + static_cast<size_t>(last) + 1;
      decided = last < 63 && (events >> (last + 1)) != 0;
    } else {
      decided = decided || events != 0;
    }
    if (decided && block.ends == 0 && at + kClassBlock < scanEnd) {
      // The line goes on commented out (its first event was no live
      // candidate): its rest is passed over up to its line break. No marker
      // holds an LF, so none reaches into the next line.
      const size_t next =
          breaks_.EndAfter(text_, at + kClassBlock - 1, starts_);
      if (next == kNotFound || next >= scanEnd) break;
      if (next > at + 2 * kClassBlock) {
        lineStart = next;
        decided = false;
        carry = Carry();
        at = next - kClassBlock;
      }
    }
  }
  return {kNotFound, kNotFound};
}

size_t DoubleByteLines::FirstAtTrail(size_t from, size_t end) const {
  Carry carry;
  for (size_t at = from; at < end; at += kClassBlock) {
    const size_t length = std::min(kClassBlock, text_.size() - at);
    const uint64_t starts = CharStartMask(Leads(at), length, &carry.trail);
    const size_t below = std::min(kClassBlock, end - at);
    const uint64_t wanted =
        below == kClassBlock ? ~uint64_t{0} : (uint64_t{1} << below) - 1;
    uint64_t candidates =
        Matches(at, first_.data(), first_.size()) & ~starts & wanted;
    if (candidates != 0) {
      candidates &= Matches(at, extra_.data(), extra_.size());
    }
    for (; candidates != 0; candidates &= candidates - 1) {
      const size_t x = at + static_cast<size_t>(std::countr_zero(candidates));
      if (IsCandidate(x, text_.size()) && Reachable(x, from)) return x;
    }
  }
  return kNotFound;
}

bool DoubleByteLines::Reachable(size_t x, size_t from) const {
  // The walks that reach x start behind a candidate at a character start in
  // the run of lead bytes in front of x: at q, q + 2, ..., x - 1, where the
  // byte in front of q cannot lead. A run longer than this is taken as
  // reached, so that each candidate costs a bounded number of steps.
  constexpr size_t kLongestRun = 64;
  size_t q = x - 1;
  while (q > from && IsLead(cp_, text_[q - 1])) {
    if (x - q >= kLongestRun) return true;
    --q;
  }
  for (size_t y = q; y < x; y += 2) {
    if (IsCandidate(y, text_.size())) return true;
  }
  return false;
}

size_t DoubleByteLines::PastRejectedRun(size_t from, size_t end) {
  if (!trailScan_ || from >= end) return from;
  if (!(trailFrom_ <= from && trailAt_ != kNotFound && trailAt_ >= from &&
        trailAt_ < end)) {
    trailFrom_ = from;
    trailAt_ = FirstAtTrail(from, end);
    if (trailAt_ == kNotFound) return end;
    // The start of the run of lead bytes in front of the candidate at the
    // trail byte, no further back than the scan's start.
    trailRunStart_ = trailAt_ - 1;
    while (trailRunStart_ > from && IsLead(cp_, text_[trailRunStart_ - 1])) {
      --trailRunStart_;
    }
  }
  return std::max(from, trailRunStart_);
}

size_t DoubleByteLines::DeadFrom(size_t lineStart, size_t x, size_t scanEnd) {
  Carry carry;
  for (size_t at = lineStart; at < scanEnd; at += kClassBlock) {
    const Block block = Classify(at, scanEnd, carry);
    uint64_t stops = block.killers | (block.ends << 1) | block.lineStartIn;
    if (x >= at) {
      const size_t behind = x - at + 1;
      stops &= behind >= 64 ? 0 : ~uint64_t{0} << behind;
    }
    if (stops != 0) {
      const size_t p = at + static_cast<size_t>(std::countr_zero(stops));
      return p < scanEnd ? p : kNotFound;
    }
  }
  return kNotFound;
}

size_t DoubleByteLines::NextLiveLine(size_t start) {
  if (start >= text_.size()) return kNotFound;
  return FirstLive(start, text_.size(), text_.size()).lineStart;
}

size_t DoubleByteLines::LineStartAtOrBefore(size_t x) {
  const size_t start = breaks_.LastEndIn(text_, 0, x, starts_);
  return start == kNotFound ? 0 : start;
}

size_t DoubleByteLines::LimitBefore(size_t e) {
  const size_t m = candidate_.size();
  if (e < m + 1) return kNotFound;
  const size_t candidateEnd = e - 1;
  // Windows of lines from the candidate's backwards, each twice the size of
  // the one behind it, so that the text in front is read a bounded number of
  // times however far the last live candidate lies.
  size_t hi = candidateEnd;
  size_t span = 4096;
  for (;;) {
    const size_t lo = LineStartAtOrBefore(hi > span ? hi - span : 0);
    LiveLine last{kNotFound, kNotFound};
    for (size_t from = lo; from < hi;) {
      const LiveLine found = FirstLive(from, hi, candidateEnd);
      if (found.lineStart == kNotFound) break;
      last = found;
      const size_t next = breaks_.EndAfter(text_, found.candidate, starts_);
      if (next == kNotFound) break;
      from = next;
    }
    if (last.lineStart != kNotFound) {
      // The live candidates there are those in front of `dead`; every one
      // behind it is rejected, up to the end of the window.
      size_t dead = DeadFrom(last.lineStart, last.candidate, hi);
      if (dead == kNotFound) dead = hi;
      return std::min(candidateEnd, dead - 1 + m);
    }
    if (lo == 0) return kNotFound;
    hi = lo;
    span *= 2;
  }
}

}  // namespace addline
