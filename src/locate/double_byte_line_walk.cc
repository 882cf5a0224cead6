#include "locate/double_byte_line_walk.h"

#include <algorithm>
#include <bit>

#include "locate/block_masks.h"
#include "locate/examined.h"
#include "locate/line_carry.h"

namespace addline {
namespace {

// Markers end at most this far behind their start, so that their ends fall
// into the block of their start or the next one.
constexpr size_t kLongestMarker = 48;
constexpr size_t kMostMarkers = 8;

bool ByteMatches(char t, char byte, bool fold) {
  return fold ? (t | 0x20) == (byte | 0x20) : t == byte;
}

}  // namespace

DoubleByteLineWalk::ByteTest::ByteTest(size_t at, char value, bool folds)
    : offset(at), byte(value), fold(folds) {
  for (char& c : spread) c = folds ? static_cast<char>(value | 0x20) : value;
}

DoubleByteLineWalk::DoubleByteLineWalk(
    std::string_view text, std::string_view candidate, std::string_view exact,
    const std::vector<std::string_view>& markers, const CodePage& cp,
    const MatchOptions& options, Trail trail)
    : text_(text),
      cp_(cp),
      candidate_(candidate),
      exact_(exact),
      ignoreCase_(options.ignoreCase),
      atLineStart_(options.atLineStart),
      breaks_(cp, options.eol),
      needCr_(breaks_.NeedsCr()),
      starts_(text, cp) {
  trail_ = trail;
  if (!cp.IsDoubleByte() || cp.UnitWidth() != 1 || candidate.empty()) return;
  auto fold = [&](char c, char exactMark) {
    return ignoreCase_ && exactMark == 0 && IsAsciiLetter(c);
  };
  bool fits = true;
  auto add = [&](std::string_view marker) {
    if (markers_.size() == kMostMarkers) {
      fits = false;
      return;
    }
    // A marker that holds an LF can reach from a line into the next.
    if (marker.find('\n') != std::string_view::npos) reachesOver_ = true;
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
  for (std::string_view marker : markers) add(marker);
  for (size_t i = 0; i < std::min<size_t>(2, candidate.size()); ++i) {
    first_.push_back(ByteTest{i, candidate[i], fold(candidate[i], exact[i])});
  }
  reach_ = std::max<size_t>(reach_, 2);
  // Up to two more of the candidate's bytes, those it holds least often and
  // of those the last: in a block where a partial match turns up they drop
  // the other partial matches at once.
  const ByteCounts counts = SampleByteCounts(text);
  auto rank = [&](size_t i) {
    return counts.Rank(static_cast<unsigned char>(candidate[i]), true);
  };
  for (int extra = 0; extra < 2; ++extra) {
    size_t best = kNotFound;
    for (size_t i = candidate.size(); i-- > 2;) {
      bool taken = false;
      for (const ByteTest& t : extra_) taken = taken || t.offset == i;
      if (!taken && (best == kNotFound || rank(i) < rank(best))) best = i;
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
  if (!fits || (markers_.empty() && !atLineStart_)) return;
  usable_ = true;
}

ADDLINE_BLOCK_INLINE uint64_t DoubleByteLineWalk::Matches(size_t at,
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

ADDLINE_BLOCK_INLINE uint64_t DoubleByteLineWalk::Leads(size_t at) const {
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
ADDLINE_BLOCK_INLINE uint64_t DoubleByteLineWalk::StringMask(
    const char* p, size_t at, const ByteTest* tests, size_t count) const {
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

ADDLINE_BLOCK_INLINE bool DoubleByteLineWalk::ReadsWhole(size_t at) const {
#ifdef ADDLINE_HAVE_SSE2
  return at > 0 && at + kClassBlock + reach_ <= text_.size();
#else
  (void)at;
  return false;
#endif
}

template <typename Masks>
ADDLINE_BLOCK_INLINE DoubleByteLineWalk::Block DoubleByteLineWalk::Decide(
    uint64_t ends, uint64_t starts, uint64_t leads, uint64_t scanned,
    Carry& carry, const Masks& masks) const {
  Block block;
  block.ends = ends;
  block.starts = starts;
  block.leads = leads;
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
  const bool anyLead = trail_ == Trail::kLeadBytes;
  const uint64_t candidates = (anyLead ? leads : masks.Candidates()) & scanned;
  block.candidates = candidates & starts;
  // The trail bytes themselves stand for candidates in the reversed text
  // that start with the lead byte in front of them.
  if (trail_ != Trail::kNone) {
    block.trailCandidates =
        (anyLead ? ~starts : candidates & ~starts) & scanned;
  }
  return block;
}

ADDLINE_BLOCK_INLINE DoubleByteLineWalk::Block DoubleByteLineWalk::Classify(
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

ADDLINE_BLOCK_COLD DoubleByteLineWalk::Block DoubleByteLineWalk::ClassifyEdge(
    size_t at, uint64_t scanned, Carry& carry) const {
  const size_t length = std::min(kClassBlock, text_.size() - at);
  const uint64_t valid =
      length == kClassBlock ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
  const uint64_t leads = Leads(at) & valid;
  const uint64_t starts = CharStartMask(leads, length, &carry.trail);
  uint64_t ends = Matches(at, &lf_, 1) & starts;
  if (needCr_) {
    const uint64_t cr = Matches(at, &cr_, 1) & starts & valid;
    ends &= (cr << 1) | carry.cr;
    carry.cr = cr >> 63;
  }
  // The byte classes one test at a time.
  struct EdgeMasks {
    const DoubleByteLineWalk& lines;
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
  return Decide(ends, starts, leads, scanned, carry, EdgeMasks{*this, at});
}

ADDLINE_BLOCK_INLINE DoubleByteLineWalk::Block
DoubleByteLineWalk::ClassifyWhole(size_t at, uint64_t scanned,
                                  Carry& carry) const {
#ifdef ADDLINE_HAVE_SSE2
  // The same masks as Classify's, each class compared 16 bytes at a time
  // and the compare results of a string of bytes ANDed before they become a
  // mask: a CR LF pair is one mask, as is a marker or a pattern's start.
  const char* const p = text_.data() + at;
  const uint64_t leads = Leads(at);
  const uint64_t starts = CharStartMask(leads, kClassBlock, &carry.trail);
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
    const DoubleByteLineWalk& lines;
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
  return Decide(ends, starts, leads, scanned, carry, WholeMasks{*this, p, at});
#else
  (void)at;
  (void)scanned;
  (void)carry;
  return Block();
#endif
}

bool DoubleByteLineWalk::IsCandidate(size_t s, size_t candidateEnd) const {
  if (trail_ == Trail::kLeadBytes) return true;
  if (s + candidate_.size() > candidateEnd) return false;
  Examined(candidate_.size());
  return SameBytes([&](size_t i) { return text_[s + i]; }, candidate_, exact_,
                   ignoreCase_);
}

namespace {

// The bits below offset k of a block (all bits for k from 64 on).
uint64_t Below(size_t k) {
  return k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1;
}

}  // namespace

uint64_t DoubleByteLineWalk::TrailRuns::Accepting(
    const DoubleByteLineWalk& walk, size_t at, const Block& block,
    const uint64_t lineStarts) {
  // Where each line is commented out: at and behind its first marker end.
  uint64_t dead =
      ~CarryThroughLines(lineStarts, block.killers, &killPending).leading;
  if (deadAt >= at && deadAt < at + 64) dead |= uint64_t{1} << (deadAt - at);
  const uint64_t nonLeads = ~block.leads;
  uint64_t accepting = 0;
  // The run that runs into the block, up to and with the byte behind it.
  if (open && openAccepting) accepting |= Below(std::countr_zero(nonLeads) + 1);
  const uint64_t runStarts = block.leads & ~((block.leads << 1) | leadIn);
  bool lastAccepts = false;
  for (uint64_t left = runStarts; left != 0; left &= left - 1) {
    const size_t r = static_cast<size_t>(std::countr_zero(left));
    const size_t lo = at + r;
    bool accepts = lo == 0;
    if (!accepts) {
      // A candidate at a trail byte of the run reads back to the byte in
      // front of the run; behind that (and behind the character it ends)
      // it reads the text's characters, commented out where the line is
      // there. Only an LF that trails a lead byte in front of the run
      // starts a line for it.
      const bool spotStarts =
          r >= 1 ? ((block.starts >> (r - 1)) & 1) != 0 : startIn;
      const size_t back = spotStarts ? 1 : 2;
      const bool deadE0 = r >= back ? ((dead >> (r - back)) & 1) != 0
                                    : ((deadIn >> (2 + r - back)) & 1) != 0;
      const bool spotLf = walk.text_[lo - 1] == '\n';
      accepts = !deadE0 || (!spotStarts && spotLf);
    }
    if (accepts) {
      const size_t q =
          static_cast<size_t>(std::countr_zero(nonLeads & ~Below(r + 1)));
      accepting |= Below(q + 1) & ~Below(r + 1);
    }
    lastAccepts = accepts;
  }
  // The run that runs out of the block: the last one that started in it,
  // or, where none did, the one that ran in (every byte of it a lead byte).
  open = (block.leads >> 63) != 0;
  if (open && runStarts != 0) openAccepting = lastAccepts;
  leadIn = block.leads >> 63;
  startIn = (block.starts >> 63) != 0;
  deadIn = dead >> 62;
  deadMask = dead;
  return accepting;
}

size_t DoubleByteLineWalk::NextLine(size_t from, size_t to, bool deadInFront,
                                    bool* deadInFrontOfLine) {
  const size_t m = candidate_.size();
  Carry carry;
  // Markers that hold an LF reach from the line in front into this one: the
  // walk starts a block in front, for their ends alone, the character
  // starts there counted from the run of lead bytes in front of it.
  size_t start = from;
  if (reachesOver_ && from > 0) {
    start = from > kClassBlock ? from - kClassBlock : 0;
    carry.trail = starts_.StartsChar(start) ? 0 : 1;
    carry.lineStartIn = start == 0 ? 1 : 0;
  }
  size_t lineStart = from;
  // Whether the line at the block's start has had its first event.
  bool pending = true;
  TrailRuns runs;
  runs.deadIn = deadInFront ? 3 : 0;
  // Read from a block in front, the line in front is known to be commented
  // out at its last byte, whatever that block shows of it.
  if (deadInFront && start < from) runs.deadAt = from - 1;
  bool lineDeadInFront = deadInFront;
  budget_ += 4 * kClassBlock;
  for (size_t at = start; at < to; at += kClassBlock) {
    Examined(std::min(kClassBlock, text_.size() - at));
    budget_ += 2 * kClassBlock;
    const Block block = Classify(at, to, carry);
    const uint64_t lineStarts = (block.ends << 1) | block.lineStartIn;
    uint64_t candidates = block.candidates;
    if (at < from) candidates &= ~Below(from - at);
    const bool pattern = trail_ != Trail::kLeadBytes;
    if (candidates != 0 && pattern && !extra_.empty()) {
      // Partial matches of the first bytes: the further ones drop most.
      candidates &= Matches(at, extra_.data(), extra_.size());
    }
    // Candidates at trail bytes that may be live: the first of them.
    size_t trailFirst = 64;
    if (trail_ != Trail::kNone && !atLineStart_) {
      uint64_t hits = block.trailCandidates;
      if (hits != 0 && pattern && !extra_.empty()) {
        hits &= Matches(at, extra_.data(), extra_.size());
      }
      hits &= runs.Accepting(*this, at, block, lineStarts);
      if (at < from) hits &= ~Below(from - at);
      if (hits != 0) trailFirst = static_cast<size_t>(std::countr_zero(hits));
    }
    auto lineOf = [&](size_t h) {
      const uint64_t endsBelow = block.ends & Below(h);
      const size_t line =
          endsBelow == 0
              ? lineStart
              : at + static_cast<size_t>(64 - std::countl_zero(endsBelow));
      if (deadInFrontOfLine != nullptr) {
        // Whether the line in front is commented out at its last byte.
        *deadInFrontOfLine =
            endsBelow == 0 ? lineDeadInFront
                           : ((runs.deadMask >> (line - 1 - at)) & 1) != 0;
      }
      return line;
    };
    bool nextPending;
    for (;;) {
      nextPending = pending;
      const uint64_t live =
          CarryThroughLines(lineStarts, block.killers | candidates,
                            &nextPending)
              .first &
          candidates & ~block.killers;
      if (live == 0) break;
      const int h = std::countr_zero(live);
      const size_t s = at + static_cast<size_t>(h);
      if (trailFirst < static_cast<size_t>(h)) return lineOf(trailFirst);
      if (budget_ < m || IsCandidate(s, to)) {
        return lineOf(static_cast<size_t>(h));
      }
      budget_ -= m;
      candidates &= ~(uint64_t{1} << h);
    }
    if (trailFirst < 64) return lineOf(trailFirst);
    pending = nextPending;
    if (block.ends != 0) {
      const size_t lf = static_cast<size_t>(63 - std::countl_zero(block.ends));
      lineStart = at + lf + 1;
      lineDeadInFront = ((runs.deadMask >> lf) & 1) != 0;
    }
    if (!pending && block.ends == 0 && !reachesOver_ &&
        trail_ == Trail::kNone && at + kClassBlock < to) {
      // The line goes on commented out (its first event was no live
      // candidate): its rest is passed over up to its line break. No marker
      // holds an LF, so none reaches into the next line.
      const size_t next =
          breaks_.EndAfter(text_, at + kClassBlock - 1, starts_);
      if (next == kNotFound || next >= to) break;
      if (next > at + 2 * kClassBlock) {
        Examined(next - at - kClassBlock);
        lineStart = next;
        pending = true;
        carry = Carry();
        at = next - kClassBlock;
      }
    }
  }
  return kNotFound;
}

}  // namespace addline
