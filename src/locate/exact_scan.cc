#include "locate/exact_scan.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "locate/automaton.h"
#include "locate/block_masks.h"
#include "locate/byte_scan.h"
#include "locate/double_byte.h"
#include "locate/examined.h"
#include "locate/substring_matcher.h"

namespace addline {

class ExactScan::Impl {
 public:
  virtual ~Impl() = default;
  virtual Result Scan(const Range& range) = 0;
  virtual size_t LineEnd(size_t from) const = 0;
};

namespace {

constexpr size_t kNone = kNotFound;

// The symbols of `s` as the forward automaton compares them: ASCII letters
// folded under ignoreCase, except the trail bytes of its two-byte
// characters (counted from its start) and, in UTF-16, every unit from 0x80
// on; units as numbers in the code page's byte order.
SymbolString ForwardSymbols(std::string_view s, const CodePage& cp,
                            bool ignoreCase) {
  SymbolString out;
  auto fold = [&](unsigned v) {
    return static_cast<Symbol>(
        ignoreCase && v < 0x80
            ? static_cast<unsigned char>(ToAsciiLower(static_cast<char>(v)))
            : v);
  };
  if (cp.UnitWidth() == 2) {
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      const unsigned a = static_cast<unsigned char>(s[i]);
      const unsigned b = static_cast<unsigned char>(s[i + 1]);
      out.push_back(fold(cp.IsBigEndian() ? (a << 8 | b) : (b << 8 | a)));
    }
    return out;
  }
  const std::string trail = TrailBytes(s, cp);
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned v = static_cast<unsigned char>(s[i]);
    out.push_back(trail[i] != 0 ? static_cast<Symbol>(v) : fold(v));
  }
  return out;
}

// The symbols of `s` as the automaton reads them in the swapped text of a
// double-byte code page: `s` with its characters reversed is what the
// backward reading compares, and that read forwards is the reversed string's
// bytes in reverse order. Its trail bytes are those of the reversed string,
// counted from the reversed string's start. Elsewhere ForwardSymbols.
SymbolString SwappedSymbols(std::string_view s, const CodePage& cp,
                            bool ignoreCase) {
  if (!cp.IsDoubleByte()) return ForwardSymbols(s, cp, ignoreCase);
  const std::string reversed = ReverseCharacters(s, cp);
  const SymbolString forward = ForwardSymbols(reversed, cp, ignoreCase);
  return SymbolString(forward.rbegin(), forward.rend());
}

// Whether every byte of `s` is a lead byte.
bool AllLeads(std::string_view s, const CodePage& cp) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return IsLead(cp, c); });
}

// kWidth 2 for UTF-16 in the byte order kBigEndian; kDoubleByte for a
// double-byte code page.
template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
class Scanner final : public ExactScan::Impl {
 public:
  using Direction = ExactScan::Direction;
  using State = Automaton::State;

  Scanner(std::string_view text, std::string_view pattern,
          const std::vector<std::string_view>& markers, const CodePage& cp,
          const MatchOptions& options, Direction direction, bool followsCount)
      : text_(text),
        t_(reinterpret_cast<const unsigned char*>(text.data())),
        n_(text.size()),
        ignoreCase_(options.ignoreCase),
        atLineStart_(options.atLineStart),
        needCr_(options.eol == Eol::kCrLf),
        direction_(direction),
        markers_(MarkerStrings(markers, cp, options.ignoreCase)),
        pattern_({direction == Direction::kFirst
                      ? ForwardSymbols(pattern, cp, options.ignoreCase)
                      : SwappedSymbols(pattern, cp, options.ignoreCase)}),
        m_(pattern.size()),
        followsCount_(followsCount) {
    for (int b = 0; b < 256; ++b) lead_[b] = cp.IsLead(static_cast<uint8_t>(b));
    size_t ring = 8;
    while (ring < m_ / kWidth + 4) ring *= 2;
    accepted_.assign(ring, 0);
    ringMask_ = ring - 1;
    auto trigger = [&](Symbol v) {
      // A unit is found by its low byte.
      const unsigned low = v & 0xFF;
      for (unsigned b : BytesOf(low)) {
        triggers_.Add(static_cast<unsigned char>(b));
      }
    };
    for (Symbol v : markers_.FirstSymbols()) trigger(v);
    for (const SymbolString& m : MarkerStrings(markers, cp, ignoreCase_)) {
      if (m.empty()) continue;
      for (unsigned b : BytesOf(m.back() & 0xFF)) {
        enders_.Add(static_cast<unsigned char>(b));
      }
      markerUnits_ = std::max(markerUnits_, m.size());
    }
    lfSet_.Add('\n');
    ChooseRareUnit(direction == Direction::kFirst
                       ? ForwardSymbols(pattern, cp, options.ignoreCase)
                       : SwappedSymbols(pattern, cp, options.ignoreCase),
                   SampleByteCounts(text));
    for (std::string_view m : markers) {
      const std::string_view lf = LineBreakOf(Eol::kLf, cp);
      for (size_t i = 0; i + lf.size() <= m.size(); i += lf.size()) {
        if (m.substr(i, lf.size()) == lf) {
          lookback_ = std::max(lookback_, m.size());
        }
      }
    }
    if constexpr (!kDoubleByte) {
      if (m_ > 0) {
        // Under ignoreCase only the low bytes of UTF-16 units below 0x80
        // fold, as in the automaton.
        std::string exact;
        if constexpr (kWidth == 2) {
          exact.assign(m_, '\1');
          for (size_t i = 0; i + 1 < m_; i += 2) {
            if (UnitOf(pattern, i) < 0x80) exact[i + (kBigEndian ? 1 : 0)] = 0;
          }
        }
        matcher_ = std::make_unique<SubstringMatcher>(
            pattern, options.ignoreCase, false, exact);
      }
    }
    if constexpr (kDoubleByte) {
      // The lead run that the text ends in, when its last byte is a lone
      // lead byte.
      if (n_ > 0 && lead_[t_[n_ - 1]]) {
        size_t lo = n_ - 1;
        while (lo > 0 && lead_[t_[lo - 1]]) --lo;
        if ((n_ - 1 - lo) % 2 == 0) finalRun_ = lo;
      }
    }
  }

  // The byte values that a text byte may have where a symbol's low byte is
  // read: both cases of an ASCII letter.
  static std::vector<unsigned> BytesOf(unsigned low) {
    std::vector<unsigned> out{low};
    if (low < 0x80 && IsAsciiLetter(static_cast<char>(low))) {
      out.push_back(low ^ 0x20);
    }
    return out;
  }

  void ChooseRareUnit(const SymbolString& symbols, const ByteCounts& counts) {
    if (symbols.empty()) return;
    // The pattern's unit whose low byte the text holds least often.
    size_t best = 0;
    uint64_t bestRank = ~uint64_t{0};
    for (size_t k = 0; k < symbols.size(); ++k) {
      uint64_t rank = 0;
      for (unsigned b : BytesOf(symbols[k] & 0xFF)) {
        rank += counts.Rank(static_cast<unsigned char>(b), kDoubleByte);
      }
      if (rank < bestRank) {
        bestRank = rank;
        best = k;
      }
    }
    for (unsigned b : BytesOf(symbols[best] & 0xFF)) {
      rareSet_.Add(static_cast<unsigned char>(b));
    }
    rareOffset_ = best * kWidth + (kWidth == 2 && kBigEndian ? 1 : 0);
    rareSlack_ = kDoubleByte && direction_ == Direction::kLast ? 1 : 0;
  }

  static std::vector<SymbolString> MarkerStrings(
      const std::vector<std::string_view>& markers, const CodePage& cp,
      bool ignoreCase) {
    std::vector<SymbolString> out;
    for (std::string_view m : markers) {
      out.push_back(SwappedSymbols(m, cp, ignoreCase));
    }
    return out;
  }

  bool LoneLeadAtEnd() const { return finalRun_ != kNone; }

  static unsigned UnitOf(std::string_view s, size_t i) {
    const unsigned a = static_cast<unsigned char>(s[i]);
    const unsigned b = static_cast<unsigned char>(s[i + 1]);
    return kBigEndian ? (a << 8 | b) : (b << 8 | a);
  }

  ExactScan::Result Scan(const ExactScan::Range& range) override;
  size_t LineEnd(size_t from) const override;

 private:
  Symbol Fold(unsigned v) const {
    return static_cast<Symbol>(
        ignoreCase_ && v < 0x80
            ? static_cast<unsigned char>(ToAsciiLower(static_cast<char>(v)))
            : v);
  }
  unsigned UnitAt(size_t p) const {
    if constexpr (kWidth == 2) {
      return kBigEndian ? (unsigned{t_[p]} << 8 | t_[p + 1])
                        : (unsigned{t_[p + 1]} << 8 | t_[p]);
    } else {
      return t_[p];
    }
  }
  bool Accepted(size_t at) const {
    return accepted_[(at / kWidth) & ringMask_] != 0;
  }
  void SetAccepted(size_t at, bool value) {
    accepted_[(at / kWidth) & ringMask_] = value ? 1 : 0;
  }
  // Whether offset q (a byte of a double-byte text) starts a character, the
  // characters counted from the text's start: the lead bytes in front of it
  // are looked at, down to `known`, a character start.
  bool StartsCharFrom(size_t q, size_t known) const {
    size_t r = q;
    while (r > known && lead_[t_[r - 1]]) --r;
    Examined(q - r + 1);
    return (q - r) % 2 == 0;
  }
  // Whether a line break ends at b, where `known` is a character start at
  // or in front of b's LF and `trailBeforeKnown` tells whether known - 1 is
  // a trail byte.
  bool LineBreakEndsAt(size_t b, size_t known,
                       bool trailBeforeKnown = false) const;
  size_t LineEndFrom(size_t from, bool trailBeforeFrom) const;
  bool PreviousLineDeadAtEnd(size_t lineStart) const;
  void Reset(size_t from);
  void StartLine(size_t at);
  void Land(size_t r, size_t known, bool trailBeforeKnown);
  ExactScan::Result PatternRun(size_t end, bool forward, size_t below);
  ExactScan::Result MatcherRun(size_t end, bool forward, size_t below);
  bool TrailAt(size_t q, size_t known) const;
  void BeginRun(size_t p);
  void FollowFinalRun(size_t p);
  bool TrailAccepts(size_t s, unsigned lead) const;

  std::string_view text_;
  const unsigned char* t_;
  size_t n_;
  bool ignoreCase_;
  bool atLineStart_;
  bool needCr_;
  Direction direction_;
  Automaton markers_;
  Automaton pattern_;
  size_t m_;
  // The pattern for the stretches of a live line that no marker can start
  // in (single-byte and UTF-16 texts).
  std::unique_ptr<SubstringMatcher> matcher_;
  bool followsCount_;
  // The bytes that can take the markers' automaton off its root; the LF;
  // the bytes of the pattern's least common unit in the text, its offset in
  // the pattern and how far its byte may lie from where the pattern's
  // automaton reads it (one place in the swapped text); the bytes of the
  // longest marker that holds an LF.
  ByteSet triggers_;
  ByteSet lfSet_;
  ByteSet rareSet_;
  size_t rareOffset_ = 0;
  size_t rareSlack_ = 0;
  size_t lookback_ = 0;
  // The first byte of a set at or behind a position, found by scans that
  // read each byte once as long as the positions asked for grow.
  struct RareCache {
    // The last scan found no member in [from, at), and one at `at` when
    // `at` is below `limit`, where it stopped.
    size_t from = kNone;
    size_t at = 0;
    size_t limit = 0;
    // The first member in [q, end), or end.
    size_t Find(const ByteSet& set, const char* base, size_t q, size_t end) {
      size_t begin = q;
      if (from != kNone && q >= from && q <= at) {
        if (at < limit || end <= limit) return std::min(at, end);
        begin = limit;
      } else {
        from = q;
      }
      if (begin >= end) {
        at = limit = end;
        return end;
      }
      const char* hit = set.FindIn(base + begin, base + end);
      Examined(static_cast<size_t>(hit - (base + begin)) / kWidth);
      at = static_cast<size_t>(hit - base);
      limit = end;
      return at;
    }
  };
  RareCache lf_, markerStart_, markerEnd_, rareFresh_, rarePending_;
  // The bytes that can end a marker (the low bytes of their last units),
  // and the units of the longest marker.
  ByteSet enders_;
  size_t markerUnits_ = 0;
  // The shortest stretch, in units, that the pass over a marker under way
  // is worth.
  static constexpr size_t kPassOverMin = 64;
  bool lead_[256] = {};
  // The start of the lead run that ends the text in a lone lead byte.
  size_t finalRun_ = kNone;

  // Whether the candidate at each of the last offsets (a ring over units)
  // survives the comment test.
  std::vector<uint8_t> accepted_;
  size_t ringMask_ = 0;

  // The scan's state at offset p_ (the units in front of it read).
  size_t p_ = 0;
  size_t from_ = 0;
  // Bit i: offset p_ - i is the trail byte of a two-byte character.
  unsigned trailBits_ = 0;
  // The marker automaton's state at p_, p_ - 1 and p_ - 2 (reading the
  // swapped text).
  State ms_ = Automaton::kRoot, ms1_ = Automaton::kRoot,
        ms2_ = Automaton::kRoot;
  // Whether the candidates at p_, p_ - 1 and p_ - 2 are commented out (if
  // they start characters); the last two are unknown right after a fresh
  // start at a line start (deadKnown_ false).
  unsigned deadBits_ = 0;
  unsigned deadKnown_ = 0;
  bool nonBlank_ = false;  // something but blanks since the line's start
  // The offset from which every candidate of the current line is rejected.
  size_t rejectFrom_ = kNone;
  // The offset from which deadBits_ hold what the text says (in front of
  // it the scan started reading where markers may have begun earlier).
  size_t knownFrom_ = 0;
  // Whether the line that ended last was commented out at its last unit.
  bool lastLineDead_ = false;
  int deadInFront_ = -1;
  State ps_ = Automaton::kRoot;
  // kFirst with followCount: the next offset the count stands on.
  size_t cur_ = 0;
  // kLast: the last live end (not followCount), or the backward search's
  // answers for a count at p_, p_ - 1 and p_ - 2.
  size_t best_ = kNone;
  size_t g0_ = kNone, g1_ = kNone;
  bool follow_ = false;

  // The lead run being read: [lo_, ...), and what its trail-byte candidates
  // read in front of it.
  bool inRun_ = false;
  size_t lo_ = 0;
  bool misalignedBreak_ = false;
  int deadE0_ = 0;  // -1: not known yet
  bool altActive_ = false;
  State as_ = Automaton::kRoot, asPrev_ = Automaton::kRoot;
  size_t firstY_ = kNone;
  // The final run, while the backward count follows it from the text's
  // end: the pattern automaton and the answers with the byte in front of
  // the run read as that count reads it.
  bool finalFollow_ = false;
  bool altPattern_ = false;
  State aps_ = Automaton::kRoot;
  size_t ga0_ = kNone, ga1_ = kNone;
  State ps1_ = Automaton::kRoot, ps2_ = Automaton::kRoot;
  size_t g2_ = kNone;
};

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
bool Scanner<kWidth, kDoubleByte, kBigEndian>::LineBreakEndsAt(
    size_t b, size_t known, bool trailBeforeKnown) const {
  if (b < kWidth) return false;
  const size_t lf = b - kWidth;
  if (UnitAt(lf) != '\n') return false;
  if constexpr (kDoubleByte) {
    if (!StartsCharFrom(lf, known)) return false;
  }
  if (!needCr_) return true;
  if (lf < kWidth || UnitAt(lf - kWidth) != '\r') return false;
  if constexpr (kDoubleByte) {
    return lf - 1 >= known ? StartsCharFrom(lf - 1, known) : !trailBeforeKnown;
  }
  return true;
}

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
size_t Scanner<kWidth, kDoubleByte, kBigEndian>::LineEnd(size_t from) const {
  return LineEndFrom(from, false);
}

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
size_t Scanner<kWidth, kDoubleByte, kBigEndian>::LineEndFrom(
    size_t from, bool trailBeforeFrom) const {
  const char* const base = text_.data();
  for (size_t at = from; at < n_;) {
    const void* hit = std::memchr(base + at, '\n', n_ - at);
    if (hit == nullptr) return n_;
    const size_t q = static_cast<size_t>(static_cast<const char*>(hit) - base);
    Examined((q + 1 - at) / kWidth);
    if constexpr (kWidth == 2) {
      const size_t unit = q - (kBigEndian ? 1 : 0);
      if (q % 2 == (kBigEndian ? 1 : 0) &&
          LineBreakEndsAt(unit + 2, from, trailBeforeFrom)) {
        return unit + 2;
      }
    } else {
      if (LineBreakEndsAt(q + 1, from, trailBeforeFrom)) return q + 1;
    }
    at = q + 1;
  }
  return n_;
}

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
bool Scanner<kWidth, kDoubleByte, kBigEndian>::PreviousLineDeadAtEnd(
    size_t lineStart) const {
  // The line in front of `lineStart` (which follows an LF at a character
  // start), up to its LF at e0: whether a marker ends on it at or in front
  // of e0 (at its start too, for a marker that holds an LF, which begins up
  // to lookback_ bytes in front of it).
  const size_t e0 = lineStart - 1;
  size_t start = 0;
  for (size_t q = e0; q > 0; --q) {
    Examined(1);
    if (t_[q - 1] == '\n' && LineBreakEndsAt(q, 0)) {
      start = q;
      break;
    }
  }
  const size_t q0 = start - std::min(start, lookback_);
  State s = Automaton::kRoot;
  bool trail = q0 > 0 && !StartsCharFrom(q0, 0);
  bool dead = false;
  for (size_t p = q0; p < e0; ++p) {
    Examined(1);
    const unsigned c = t_[p];
    const bool pairStart = !trail && lead_[c] && p + 1 < n_;
    const unsigned sByte = pairStart ? t_[p + 1] : trail ? t_[p - 1] : c;
    s = markers_.Step(s, pairStart ? static_cast<Symbol>(sByte) : Fold(sByte));
    trail = pairStart;
    if (p + 1 >= start && markers_.Ends(s) && !trail) dead = true;
  }
  return dead;
}

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
void Scanner<kWidth, kDoubleByte, kBigEndian>::Reset(size_t from) {
  p_ = from;
  from_ = from;
  knownFrom_ = from;
  trailBits_ = 0;
  ms_ = ms1_ = ms2_ = Automaton::kRoot;
  deadBits_ = 0;
  // Right at the text's start nothing lies in front; at a line start the
  // line in front is looked at only when a candidate needs it.
  deadKnown_ = from == 0 ? 7 : 1;
  nonBlank_ = false;
  rejectFrom_ = kNone;
  ps_ = ps1_ = ps2_ = Automaton::kRoot;
  cur_ = from;
  best_ = kNone;
  g0_ = g1_ = g2_ = from == 0 ? kNone : ExactScan::kGoOnAt;
  if (from > 0) g1_ = g2_ = ExactScan::kGoOnBefore;
  inRun_ = false;
  finalFollow_ = false;
  // Nothing in front of a line's start comments a candidate there out.
  SetAccepted(from, true);
}

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
void Scanner<kWidth, kDoubleByte, kBigEndian>::BeginRun(size_t p) {
  inRun_ = true;
  lo_ = p;
  firstY_ = kNone;
  misalignedBreak_ = false;
  altActive_ = false;
  as_ = ms_;
  deadE0_ = 0;
  if (p == 0) return;
  // The byte in front of the run: a character of its own, or the trail
  // byte of a two-byte character (then e0, where the reading agrees with
  // the text's characters again, is in front of that character).
  const bool pairInFront = (trailBits_ & 2) != 0;
  const unsigned spot = t_[p - 1];
  if (pairInFront) {
    misalignedBreak_ =
        spot == '\n' &&
        (!needCr_ || (p >= 3 && t_[p - 3] == '\r' && (trailBits_ & 8) == 0));
  }
  const unsigned e0Bit = pairInFront ? 4 : 2;
  const size_t e0 = p - (pairInFront ? 2 : 1);
  if ((deadKnown_ & e0Bit) != 0 && e0 >= knownFrom_) {
    deadE0_ = (deadBits_ & e0Bit) != 0 ? 1 : 0;
  } else if (e0 + 1 == from_ && deadInFront_ >= 0) {
    deadE0_ = deadInFront_;
  } else {
    deadE0_ = -1;
  }
  // Read backwards from inside the run, the byte in front of it is a trail
  // byte where the text has it as a character of its own, and the other way
  // round: under ignoreCase a letter there compares the other way.
  altActive_ =
      ignoreCase_ && spot < 0x80 && IsAsciiLetter(static_cast<char>(spot));
  if (!pairInFront) {
    if (altActive_) as_ = markers_.Step(ms1_, static_cast<Symbol>(spot));
    return;
  }
  const State atSpot = altActive_ ? markers_.Step(ms2_, Fold(spot)) : ms1_;
  if (markers_.Ends(atSpot)) firstY_ = p - 1;
  if (altActive_) as_ = markers_.Step(atSpot, static_cast<Symbol>(t_[p - 2]));
}

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
bool Scanner<kWidth, kDoubleByte, kBigEndian>::TrailAccepts(
    size_t s, unsigned lead) const {
  // Under atLineStart the lone lead byte in front is no blank.
  if (atLineStart_) return false;
  // Candidates in front of the range's start do not count (and a run there
  // ends in front of it, at the line break).
  if (lo_ < from_) return false;
  // A marker whose reversed form starts with that lone lead byte, or one
  // that ends inside the run where the reading pairs its bytes as s's does.
  const State before = altActive_ ? asPrev_ : ms1_;
  if (markers_.Ends(markers_.Step(before, static_cast<Symbol>(lead)))) {
    return false;
  }
  if (firstY_ != kNone && firstY_ + 2 <= s) return false;
  if (misalignedBreak_) return true;
  if (deadE0_ < 0) {
    // Only at a fresh start on a line whose run starts the line: the
    // reading passes over the LF, paired with a lead byte, into the line in
    // front.
    const_cast<Scanner*>(this)->deadE0_ = PreviousLineDeadAtEnd(lo_) ? 1 : 0;
  }
  return deadE0_ == 0;
}

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
void Scanner<kWidth, kDoubleByte, kBigEndian>::FollowFinalRun(size_t p) {
  // The count from the text's end reads the final run from its lone lead
  // byte, pairing it with the byte in front: where it stands, at the run's
  // own parity, it reads the pattern as the run's trail-byte candidates
  // read their markers. Below the run its answers are the text's.
  finalFollow_ = true;
  altPattern_ = altActive_;
  ga0_ = g0_;
  ga1_ = g1_;
  aps_ = ps_;
  if (!altActive_) return;
  const unsigned spot = t_[p - 1];
  if ((trailBits_ & 2) == 0) {
    aps_ = pattern_.Step(ps1_, static_cast<Symbol>(spot));
    return;
  }
  // The byte in front of the run is the trail byte of a two-byte character,
  // which that count reads as a character of its own, at its end offset
  // p - 1; p itself it reads as the text does.
  const State atSpot = pattern_.Step(ps2_, Fold(spot));
  const size_t e = p - 1;
  ga1_ = pattern_.Ends(atSpot) && e >= m_ + from_ && Accepted(e - m_) ? e : g2_;
  aps_ = pattern_.Step(atSpot, static_cast<Symbol>(t_[p - 2]));
  if (pattern_.Ends(ps_)) {
    ga0_ = p >= m_ + from_ && Accepted(p - m_) ? p : ga1_;
  } else {
    // S[p - 1] is the lead byte of the pair in front: a step of two.
    ga0_ = g2_;
  }
}

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
bool Scanner<kWidth, kDoubleByte, kBigEndian>::TrailAt(size_t q,
                                                       size_t known) const {
  if constexpr (kDoubleByte) {
    return q > known && !StartsCharFrom(q, known);
  } else {
    (void)q;
    (void)known;
    return false;
  }
}

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
void Scanner<kWidth, kDoubleByte, kBigEndian>::StartLine(size_t at) {
  // Behind a line break that ends at a character start, with no marker and
  // no pattern holding an LF: nothing read in front matters any more.
  p_ = at;
  trailBits_ = 0;
  ms_ = ms1_ = ms2_ = Automaton::kRoot;
  ps_ = ps1_ = ps2_ = Automaton::kRoot;
  deadBits_ = 0;
  deadKnown_ = 1;
  nonBlank_ = false;
  rejectFrom_ = kNone;
  SetAccepted(at, true);
}

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
ExactScan::Result Scanner<kWidth, kDoubleByte, kBigEndian>::Scan(
    const ExactScan::Range& range) {
  if (range.resume && p_ <= range.from) {
    // On from the last stop: only the candidates and the answer start anew.
    from_ = range.from;
    cur_ = range.from;
    best_ = kNone;
  } else if (range.primeFrom < range.from) {
    Reset(range.primeFrom);
    from_ = range.from;
    knownFrom_ = range.from;
    cur_ = range.from;
    if constexpr (kDoubleByte) {
      const size_t q = range.primeFrom;
      trailBits_ = (q > 0 && !StartsCharFrom(q, 0) ? 1 : 0) |
                   (q > 1 && !StartsCharFrom(q - 1, 0) ? 2 : 0);
    }
  } else {
    Reset(range.from);
  }
  follow_ = range.followCount;
  deadInFront_ = range.deadInFront;
  const bool forward = direction_ == Direction::kFirst;
  const bool chain = forward ? followsCount_ : follow_;
  // The runs' state is needed where a candidate at a trail byte can be
  // met; there the scan reads every byte. Elsewhere it passes over the rest
  // of a line whose candidates are all rejected, and over bytes that can
  // neither start a marker nor the pattern while it has no partial match.
  const bool runs = kDoubleByte && chain;
  const bool skips = !runs;
  const bool passOver = skips && !atLineStart_;
  const size_t below = range.candidatesBelow;
  const char* const base = text_.data();
  size_t lookbackEnd = 0;  // no skip in front of it
  bool stoppedAtLineEnd = false;
  const size_t stopAt = range.stopAt;
  const auto* const lines = range.lines;
  size_t lineStart = range.from;
  auto tell = [&](size_t end) {
    const bool go = (*lines)(lineStart, std::min(rejectFrom_, end), end);
    lineStart = end;
    return go;
  };
  for (;;) {
    const size_t p = p_;
    if (p >= n_ || p >= stopAt) break;
    if (skips && p >= lookbackEnd) {
      if (rejectFrom_ != kNone) {
        if (p >= rejectFrom_ + kWidth * pattern_.Depth(ps_)) {
          // Every candidate of the line from here on is rejected, and no
          // partial match started in front of the rejection.
          const bool trail = (trailBits_ & 1) != 0;
          const size_t known = trail ? p + 1 : p;
          const size_t end = LineEndFrom(known, trail || (trailBits_ & 2) != 0);
          if (end >= n_) {
            Examined((n_ - p) / kWidth);
            p_ = n_;
            break;
          }
          if (lookback_ == 0) {
            if (lines != nullptr && !tell(end)) return {kNone, end};
            lastLineDead_ = (deadBits_ & 1) != 0;
            StartLine(end);
            if (range.oneLine && end > from_) {
              stoppedAtLineEnd = true;
              break;
            }
            continue;
          }
          // Markers that hold an LF can reach from this line into the
          // next: the bytes within their reach in front of the line break
          // are read, with the markers under way at p.
          const size_t land = std::max(p, end - std::min(end, lookback_));
          if (land > p) Land(land, known, trail || (trailBits_ & 2) != 0);
          lookbackEnd = end;
          continue;
        }
      }
      if (passOver && rejectFrom_ == kNone && ms_ == Automaton::kRoot &&
          (trailBits_ & 1) == 0) {
        // Nothing to decide up to the next byte that can start a marker,
        // the next LF where the scan stops at the line's end, and the next
        // place the pattern can occur at, which lies in front of the next
        // occurrence of its least common unit. (On a line whose candidates
        // are all rejected the skip above serves.) From a character start
        // on, the swapped text's bytes are the text's bytes from there on.
        size_t limit = std::min(n_, stopAt);
        // Reading in front of the range's start, the line break in front of
        // it is read, not passed over.
        if (p < from_) limit = std::min(limit, from_ - kWidth);
        if (range.oneLine || lines != nullptr) {
          limit = lf_.Find(lfSet_, base, p, limit);
        }
        size_t land = markerStart_.Find(triggers_, base, p, limit);
        if (m_ > 0) {
          // A match that ends behind p holds the rare unit at or behind
          // `earliest`; with no partial match, at or behind p + rareOffset_.
          const bool fresh = ps_ == Automaton::kRoot;
          const size_t reach = p + kWidth + rareOffset_;
          size_t earliest =
              fresh ? p + rareOffset_ : reach - std::min(reach, m_);
          earliest -= std::min(earliest, rareSlack_);
          RareCache& cache = fresh ? rareFresh_ : rarePending_;
          const size_t q = cache.Find(rareSet_, base, earliest,
                                      std::min(n_, limit + rareOffset_));
          land = std::min(land, q - std::min(q, rareOffset_ + rareSlack_));
        }
        if constexpr (kWidth == 2) land &= ~size_t{1};
        // In a double-byte text the markers' automaton reads the swapped
        // text, whose bytes lie one place from the text's.
        if constexpr (kDoubleByte) land = land > p ? land - 1 : land;
        if (land > p) {
          Examined((land - p) / kWidth);
          if (land >= n_) {
            p_ = n_;
            break;
          }
          Land(land, p, (trailBits_ & 2) != 0);
        }
        // Up to the next byte that can start a marker (or the limit), only
        // the pattern's automaton moves: a loop of its own reads it.
        size_t end = markerStart_.Find(triggers_, base, p_, limit);
        if constexpr (kWidth == 2) end &= ~size_t{1};
        if constexpr (kDoubleByte) end = end > p_ ? end - 1 : end;
        if (end > p_ + kWidth) {
          const ExactScan::Result r = PatternRun(end, forward, below);
          if (r.found != kNone) return r;
        }
        if (p_ != p) continue;
      }
      if constexpr (!kDoubleByte) {
        if (passOver && rejectFrom_ == kNone && ms_ != Automaton::kRoot &&
            lookback_ == 0 && p >= from_) {
          // A marker under way, but none can end in front of the next byte
          // that can end one: up to the markers' reach in front of that
          // byte only the pattern's automaton moves. From there the
          // markers' automaton, read from its root, comes to the state that
          // the whole text gives it at that byte, since no marker is
          // longer than the reach.
          size_t limit = std::min(n_, stopAt);
          if (range.oneLine || lines != nullptr) {
            limit = lf_.Find(lfSet_, base, p, limit);
          }
          size_t ender = markerEnd_.Find(enders_, base, p, limit);
          if constexpr (kWidth == 2) ender &= ~size_t{1};
          const size_t reach = kWidth * markerUnits_;
          if (ender >= p + reach + kPassOverMin * kWidth) {
            const size_t to = ender - reach;
            if (m_ == 0) {
              // No pattern: only the lines' verdicts are asked for.
              Examined((to - p) / kWidth);
              Land(to, p, false);
              continue;
            }
            const ExactScan::Result r = PatternRun(to, forward, below);
            if (r.found != kNone) return r;
            ms_ = Automaton::kRoot;
            continue;
          }
        }
      }
    }
    Examined(1);
    unsigned c = 0;
    Symbol tSym, sSym;
    bool lead = false, pairStart = false;
    unsigned sByte = 0;
    if constexpr (kWidth == 2) {
      c = UnitAt(p);
      tSym = sSym = Fold(c);
    } else {
      c = t_[p];
      if constexpr (kDoubleByte) {
        const bool trail = (trailBits_ & 1) != 0;
        lead = lead_[c];
        pairStart = !trail && lead && p + 1 < n_;
        sByte = pairStart ? t_[p + 1] : trail ? t_[p - 1] : c;
        sSym = pairStart ? static_cast<Symbol>(sByte) : Fold(sByte);
        tSym = trail ? static_cast<Symbol>(c) : Fold(c);
        if (runs && lead && !inRun_) {
          BeginRun(p);
          if (follow_ && p == finalRun_) FollowFinalRun(p);
        }
      } else {
        tSym = sSym = Fold(c);
      }
    }
    // The markers, read in the swapped text.
    ms2_ = ms1_;
    ms1_ = ms_;
    ms_ = markers_.Step(ms_, sSym);
    if (inRun_ && altActive_) {
      asPrev_ = as_;
      as_ = markers_.Step(as_, sSym);
    }
    const size_t b = p + kWidth;
    const bool trailB = kDoubleByte && pairStart;
    bool lineBreak;
    if constexpr (kDoubleByte) {
      lineBreak =
          c == '\n' && (trailBits_ & 1) == 0 &&
          (!needCr_ || (p >= 1 && t_[p - 1] == '\r' && (trailBits_ & 2) == 0));
    } else {
      lineBreak = c == '\n' &&
                  (!needCr_ || (p >= kWidth && UnitAt(p - kWidth) == '\r'));
    }
    bool dead = (deadBits_ & 1) != 0;
    if (lineBreak) {
      if (lines != nullptr && !tell(b)) return {kNone, b};
      lastLineDead_ = dead;
      dead = false;
      nonBlank_ = false;
      rejectFrom_ = kNone;
    } else if (c != ' ' && c != '\t') {
      nonBlank_ = true;
    }
    if (markers_.Ends(ms_) && !trailB) dead = true;
    deadBits_ = (deadBits_ << 1 | (dead ? 1 : 0)) & 7;
    deadKnown_ = (deadKnown_ << 1 | 1) & 7;
    if (inRun_) {
      const State reading = altActive_ ? as_ : ms_;
      if (firstY_ == kNone && b > lo_ && (b - lo_) % 2 == 1 &&
          markers_.Ends(reading)) {
        firstY_ = b;
      }
    }
    // The pattern.
    ps2_ = ps1_;
    ps1_ = ps_;
    ps_ = pattern_.Step(ps_, forward ? tSym : sSym);
    const bool matchEnds = pattern_.Ends(ps_);
    bool altMatch = false;
    if (finalFollow_ && altPattern_) {
      aps_ = pattern_.Step(aps_, sSym);
      altMatch = pattern_.Ends(aps_);
    }
    trailBits_ = (trailBits_ << 1 | (trailB ? 1 : 0)) & 15;
    // Whether a candidate at b survives.
    bool accepted;
    if (!trailB) {
      const bool rejected = dead || (atLineStart_ && nonBlank_);
      accepted = !rejected;
      if (rejected && rejectFrom_ == kNone) rejectFrom_ = b;
    } else {
      accepted = runs && inRun_ && TrailAccepts(b, c);
    }
    SetAccepted(b, accepted);
    if (kDoubleByte && !lead) inRun_ = false;
    p_ = b;
    // The search.
    if (forward) {
      if (b >= m_ + from_) {
        const size_t x = b - m_;
        if (x >= below) return {kNone, b};
        if (!chain) {
          if (matchEnds && Accepted(x)) return {x, b};
        } else if (x == cur_) {
          if (matchEnds) {
            if (Accepted(x)) return {x, b};
            cur_ = x + kWidth;
          } else {
            cur_ = x + (kDoubleByte && lead_[t_[x]] ? 2 : kWidth);
          }
        }
      }
    } else {
      const bool sLive = b >= m_ + from_ && b - m_ < below && Accepted(b - m_);
      if (!chain) {
        if (matchEnds && !trailB && sLive) best_ = b;
      } else {
        const bool two = kDoubleByte && lead_[sByte];
        const size_t g = matchEnds ? (sLive ? b : g0_) : (two ? g1_ : g0_);
        if (finalFollow_) {
          const bool own = (b - lo_) % 2 == 1;
          const bool m = own && altPattern_ ? altMatch : matchEnds;
          const size_t ga = m ? (sLive ? b : ga0_) : (two ? ga1_ : ga0_);
          ga1_ = ga0_;
          ga0_ = ga;
        }
        g2_ = g1_;
        g1_ = g0_;
        g0_ = g;
      }
    }
    if (range.oneLine && lineBreak && b > from_) {
      stoppedAtLineEnd = true;
      break;
    }
  }
  if (lines != nullptr && lineStart < p_) tell(p_);
  const bool deadAtEnd = stoppedAtLineEnd && lastLineDead_;
  if (forward) return {kNone, p_, deadAtEnd};
  if (!chain) return {best_, p_, deadAtEnd};
  return {finalFollow_ && p_ == n_ ? ga0_ : g0_, p_, deadAtEnd};
}

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
ExactScan::Result Scanner<kWidth, kDoubleByte, kBigEndian>::PatternRun(
    size_t end, bool forward, size_t below) {
  // On a live line, with the markers' automaton at its root and no byte in
  // [p_, end) that can take it off it: every candidate's comment test is
  // the line's, only the pattern's automaton and the character starts move.
  if constexpr (!kDoubleByte) {
    if (ps_ == Automaton::kRoot && end - p_ >= std::max<size_t>(m_, 64)) {
      return MatcherRun(end, forward, below);
    }
  }
  size_t p = p_;
  unsigned trailBits = trailBits_;
  State ps = ps_;
  for (; p < end; p += kWidth) {
    Symbol sym;
    bool trailB = false;
    if constexpr (kWidth == 2) {
      sym = Fold(UnitAt(p));
    } else if constexpr (kDoubleByte) {
      const unsigned c = t_[p];
      const bool trail = (trailBits & 1) != 0;
      trailB = !trail && lead_[c] && p + 1 < n_;
      if (forward) {
        sym = trail ? static_cast<Symbol>(c) : Fold(c);
      } else {
        const unsigned sByte = trailB ? t_[p + 1] : trail ? t_[p - 1] : c;
        sym = trailB ? static_cast<Symbol>(sByte) : Fold(sByte);
      }
    } else {
      sym = Fold(t_[p]);
    }
    ps = pattern_.Step(ps, sym);
    trailBits = (trailBits << 1 | (trailB ? 1 : 0)) & 15;
    const size_t b = p + kWidth;
    SetAccepted(b, !trailB);
    if (!pattern_.Ends(ps) || b < m_ + from_) continue;
    const size_t x = b - m_;
    if (forward) {
      if (x >= below) {
        Examined((b - p_) / kWidth);
        p_ = b;
        return {kNone, b};
      }
      if (Accepted(x)) {
        Examined((b - p_) / kWidth);
        p_ = b;
        return {x, b};
      }
    } else if (!trailB && x < below && Accepted(x)) {
      best_ = b;
    }
  }
  Examined((p - p_) / kWidth);
  p_ = p;
  trailBits_ = trailBits;
  ps_ = ps;
  ps1_ = ps2_ = Automaton::kRoot;
  ms1_ = ms2_ = Automaton::kRoot;
  deadBits_ = 0;
  return {kNone, p};
}

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
ExactScan::Result Scanner<kWidth, kDoubleByte, kBigEndian>::MatcherRun(
    size_t end, bool forward, size_t below) {
  // As PatternRun, with no partial match at p_ and at least the pattern's
  // size to go: the linear substring matcher finds the occurrences that
  // start in [p_, end), reading the pattern's size behind `end` at most
  // (end - p_ or more is read anyway). The automaton goes on at `end`
  // afresh: every occurrence that starts in front of it has been seen.
  const size_t start = p_;
  const size_t window = std::min(n_, end + m_ - kWidth);
  Occurrences occurrences(*matcher_, text_.substr(start, window - start));
  for (size_t k = occurrences.Next(); k != kNone; k = occurrences.Next()) {
    const size_t x = start + k;
    if (x >= end) break;
    if (kWidth == 2 && x % 2 != 0) continue;
    if (x < from_) continue;
    if (forward) {
      // At or behind `below` no candidate counts any more.
      p_ = x + m_;
      ps_ = ps1_ = ps2_ = Automaton::kRoot;
      SetAccepted(p_, true);
      return {x >= below ? kNone : x, p_};
    }
    if (x < below) {
      best_ = x + m_;
    }
  }
  p_ = end;
  trailBits_ = 0;
  ps_ = ps1_ = ps2_ = Automaton::kRoot;
  ms1_ = ms2_ = Automaton::kRoot;
  deadBits_ = 0;
  SetAccepted(end, true);
  return {kNone, end};
}

template <size_t kWidth, bool kDoubleByte, bool kBigEndian>
void Scanner<kWidth, kDoubleByte, kBigEndian>::Land(size_t r, size_t known,
                                                    bool trailBeforeKnown) {
  // Skipped bytes changed nothing: both automata stay at the root and the
  // line's verdict stays; only the character starts moved on.
  const bool trail = TrailAt(r, known);
  const bool trailPrev =
      r >= 1 && (r - 1 < known ? trailBeforeKnown : TrailAt(r - 1, known));
  trailBits_ = (trail ? 1 : 0) | (trailPrev ? 2 : 0);
  ms_ = ms1_ = ms2_ = Automaton::kRoot;
  ps_ = ps1_ = ps2_ = Automaton::kRoot;
  const bool dead = (deadBits_ & 1) != 0;
  deadBits_ = dead ? 7 : 0;
  SetAccepted(r, !trail && !dead && !(atLineStart_ && nonBlank_));
  p_ = r;
}

}  // namespace

ExactScan::ExactScan(std::string_view text, std::string_view pattern,
                     const std::vector<std::string_view>& markers,
                     const CodePage& cp, const MatchOptions& options,
                     Direction direction) {
  const std::string_view lf = LineBreakOf(Eol::kLf, cp);
  auto holdsLf = [&](std::string_view s) {
    for (size_t i = 0; i + lf.size() <= s.size(); i += lf.size()) {
      if (s.substr(i, lf.size()) == lf) return true;
    }
    return false;
  };
  linesStandAlone_ = !holdsLf(pattern);
  for (std::string_view m : markers) {
    if (holdsLf(m)) markerReach_ = std::max(markerReach_, m.size());
  }
  followsCount_ =
      cp.IsDoubleByte() && !pattern.empty() && AllLeads(pattern, cp);
  if (cp.UnitWidth() == 2) {
    if (cp.IsBigEndian()) {
      impl_ = std::make_unique<Scanner<2, false, true>>(
          text, pattern, markers, cp, options, direction, false);
    } else {
      impl_ = std::make_unique<Scanner<2, false, false>>(
          text, pattern, markers, cp, options, direction, false);
    }
  } else if (cp.IsDoubleByte()) {
    auto scanner = std::make_unique<Scanner<1, true, false>>(
        text, pattern, markers, cp, options, direction, followsCount_);
    lastLineFollowsCount_ =
        direction == Direction::kLast && scanner->LoneLeadAtEnd();
    impl_ = std::move(scanner);
  } else {
    impl_ = std::make_unique<Scanner<1, false, false>>(
        text, pattern, markers, cp, options, direction, false);
  }
}

ExactScan::~ExactScan() = default;

ExactScan::Result ExactScan::Scan(const Range& range) {
  return impl_->Scan(range);
}

size_t ExactScan::LineEnd(size_t from) const { return impl_->LineEnd(from); }

}  // namespace addline
