#include "locate/block_line_walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "locate/byte_scan.h"
#include "locate/double_byte.h"
#include "locate/examined.h"
#include "locate/line_carry.h"

namespace addline {
namespace {

constexpr uint64_t kEven = 0x5555555555555555ULL;
// The probes of all markers together; more markers are found by their last
// units, of which there may be this many different ones.
constexpr size_t kMostMarkerProbes = 24;
constexpr size_t kMostLastUnits = 8;

// Every byte value, for the table of a trie by byte.
constexpr auto kAllBytes = [] {
  std::array<unsigned char, 256> bytes{};
  for (unsigned i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i);
  return bytes;
}();

// The unit of the ASCII character `c` in the code page's bytes.
std::string Unit(char c, const CodePage& cp) {
  if (cp.UnitWidth() == 1) return std::string(1, c);
  return cp.IsBigEndian() ? std::string{'\0', c} : std::string{c, '\0'};
}

// The bits below offset k of a block (all bits for k from 64 on).
uint64_t BitsBelow(size_t k) {
  return k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1;
}

}  // namespace

BlockLineWalk::BlockLineWalk(std::string_view text, std::string_view pattern,
                             const std::vector<std::string_view>& markers,
                             const CodePage& cp, const MatchOptions& options)
    : text_(text),
      ignoreCase_(options.ignoreCase),
      atLineStart_(options.atLineStart),
      needCr_(options.eol == Eol::kCrLf),
      width_(static_cast<size_t>(cp.UnitWidth())),
      units_(cp.UnitWidth() == 2 ? kEven : ~uint64_t{0}),
      bigEndian_(cp.IsBigEndian()) {
  if (pattern.empty() || (markers.empty() && !atLineStart_) ||
      cp.IsDoubleByte()) {
    return;
  }
  counts_ = SampleByteCounts(text);
  const ptrdiff_t w = static_cast<ptrdiff_t>(width_);
  // A line starts behind an LF unit, under CR LF lines one behind a CR.
  const std::string lf = Unit('\n', cp);
  const std::string lineBreak = needCr_ ? Unit('\r', cp) + lf : lf;
  for (size_t i = 0; i < lineBreak.size(); ++i) {
    lineStarts_.emplace_back(
        static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(lineBreak.size()),
        lineBreak[i], false);
  }
  size_t markerProbes = 0;
  for (std::string_view marker : markers) {
    // A marker that ends with an LF ends at a line start.
    const bool bitAtEnd = marker.substr(marker.size() - width_) == lf;
    markers_.push_back(Probed(
        marker, ExactBytes(marker, cp),
        static_cast<ptrdiff_t>(marker.size()) - (bitAtEnd ? 0 : w), 8, 6));
    markers_.back().bitAtEnd = bitAtEnd;
    markerProbes += markers_.back().probes.size();
  }
  if (markerProbes > kMostMarkerProbes) {
    markers_.clear();
    std::vector<SymbolString> reversed;
    std::vector<std::string> lastUnits;
    for (std::string_view marker : markers) {
      SymbolString units;
      for (size_t i = marker.size(); i >= width_; i -= width_) {
        units.push_back(UnitOf(marker.substr(i - width_, width_)));
      }
      reversed.push_back(std::move(units));
      const std::string last(marker.substr(marker.size() - width_));
      if (std::find(lastUnits.begin(), lastUnits.end(), last) ==
          lastUnits.end()) {
        lastUnits.push_back(last);
      }
    }
    if (lastUnits.size() > kMostLastUnits) return;
    for (const std::string& unit : lastUnits) {
      std::vector<ByteProbe> probes;
      const std::string exact = ExactBytes(unit, cp);
      for (size_t i = 0; i < width_; ++i) {
        const bool fold =
            ignoreCase_ && exact[i] == '\0' && IsAsciiLetter(unit[i]);
        probes.emplace_back(static_cast<ptrdiff_t>(i),
                            fold ? ToAsciiLower(unit[i]) : unit[i], fold);
      }
      lastUnits_.push_back(std::move(probes));
    }
    reversedMarkers_ = std::make_unique<Automaton>(reversed);
    const size_t states = reversedMarkers_->states();
    if (width_ == 1 && states < kStringEnds && states * 256 <= (1u << 18)) {
      trie_.assign(states * 256, kNoEdge);
      for (size_t s = 0; s < states; ++s) {
        for (unsigned c = 0; c < 256; ++c) {
          const Symbol symbol = UnitOf(std::string_view(
              reinterpret_cast<const char*>(&kAllBytes[c]), 1));
          const Automaton::State next = reversedMarkers_->TrieChild(
              static_cast<Automaton::State>(s), symbol);
          if (next == Automaton::kNoChild) continue;
          trie_[s * 256 + c] = static_cast<uint16_t>(
              next | (reversedMarkers_->IsString(next) ? kStringEnds : 0));
        }
      }
    }
  }
  pattern_ = Probed(pattern, ExactBytes(pattern, cp), 0, 4, 4);
  if (atLineStart_) {
    const std::string space = Unit(' ', cp);
    const std::string tab = Unit('\t', cp);
    for (size_t i = 0; i < width_; ++i) {
      space_.emplace_back(static_cast<ptrdiff_t>(i), space[i], false);
      tab_.emplace_back(static_cast<ptrdiff_t>(i), tab[i], false);
    }
  }
  usable_ = true;
}

BlockLineWalk::String BlockLineWalk::Probed(std::string_view s,
                                            std::string_view exact,
                                            ptrdiff_t anchor, size_t whole,
                                            size_t most) const {
  String out;
  out.bytes = s;
  out.exact = std::string(exact);
  auto probe = [&](size_t i) {
    const bool fold = ignoreCase_ && exact[i] == '\0' && IsAsciiLetter(s[i]);
    out.probes.emplace_back(static_cast<ptrdiff_t>(i) - anchor,
                            fold ? ToAsciiLower(s[i]) : s[i], fold);
  };
  std::vector<size_t> chosen;
  if (s.size() <= whole) {
    for (size_t i = 0; i < s.size(); ++i) chosen.push_back(i);
    out.probedWhole = true;
  } else {
    // The first byte and the last one, then the least common ones. In
    // UTF-16 the NUL high bytes of ASCII units filter nothing.
    auto wanted = [&](size_t i) {
      return !(width_ == 2 && s[i] == '\0') &&
             std::find(chosen.begin(), chosen.end(), i) == chosen.end();
    };
    for (size_t i :
         {size_t{0}, s.size() - width_, size_t{1}, s.size() - width_ + 1}) {
      if (i < s.size() && chosen.size() < 2 && wanted(i)) chosen.push_back(i);
    }
    std::vector<size_t> order;
    for (size_t i = 0; i < s.size(); ++i) {
      if (wanted(i)) order.push_back(i);
    }
    auto rank = [&](size_t i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      const bool fold = ignoreCase_ && IsAsciiLetter(s[i]);
      return counts_.Rank(c, false) +
             (fold ? counts_.Rank(c ^ 0x20, false) : 0);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return rank(a) < rank(b); });
    for (size_t i : order) {
      if (chosen.size() >= most) break;
      if (wanted(i)) chosen.push_back(i);
    }
    if (chosen.empty()) chosen.push_back(0);
  }
  for (size_t i : chosen) probe(i);
  return out;
}

bool BlockLineWalk::Check(const String& s, size_t x, bool beyond) {
  if (s.probedWhole) return true;
  const size_t m = s.bytes.size();
  if (budget_ < m) return beyond;
  budget_ -= m;
  if (x + m > text_.size()) return false;
  Examined(m / width_);
  if (!ignoreCase_)
    return std::memcmp(text_.data() + x, s.bytes.data(), m) == 0;
  for (size_t i = 0; i < m; ++i) {
    const char t = text_[x + i];
    const char p = s.bytes[i];
    const bool same = ignoreCase_ && s.exact[i] == '\0'
                          ? ToAsciiLower(t) == ToAsciiLower(p)
                          : t == p;
    if (!same) return false;
  }
  return true;
}

Symbol BlockLineWalk::UnitOf(std::string_view unit) const {
  // ASCII letters of either case alike under ignoreCase; in UTF-16 only
  // those of units below 0x80.
  const unsigned a = static_cast<unsigned char>(unit[0]);
  unsigned v = a;
  if (width_ == 2) {
    const unsigned b = static_cast<unsigned char>(unit[1]);
    v = bigEndian_ ? (a << 8 | b) : (b << 8 | a);
  }
  if (ignoreCase_ && v < 0x80) {
    v = static_cast<unsigned char>(ToAsciiLower(static_cast<char>(v)));
  }
  return static_cast<Symbol>(v);
}

Symbol BlockLineWalk::UnitAt(size_t q) const {
  if (width_ == 1 && !ignoreCase_) {
    return static_cast<unsigned char>(text_[q]);
  }
  return UnitOf(text_.substr(q, width_));
}

bool BlockLineWalk::MarkerEndsAtUnit(size_t u) {
  if (u + width_ > text_.size()) return false;
  if (!trie_.empty()) {
    const unsigned char* const t =
        reinterpret_cast<const unsigned char*>(text_.data());
    size_t state = 0;
    for (size_t q = u;; --q) {
      if (budget_ == 0) return false;
      --budget_;
      Examined(1);
      const uint16_t edge = trie_[state * 256 + t[q]];
      if (edge == kNoEdge) return false;
      if ((edge & kStringEnds) != 0) return true;
      state = edge;
      if (q == 0) return false;
    }
  }
  Automaton::State state = Automaton::kRoot;
  for (size_t q = u;; q -= width_) {
    if (budget_ == 0) return false;
    --budget_;
    Examined(1);
    state = reversedMarkers_->TrieChild(state, UnitAt(q));
    if (state == Automaton::kNoChild) return false;
    if (reversedMarkers_->IsString(state)) return true;
    if (q < width_) return false;
  }
}

size_t BlockLineWalk::LineEndFrom(size_t at) const {
  // The end of the first line break whose LF unit starts at or behind
  // `at`, or the text's size.
  const char* const base = text_.data();
  const size_t n = text_.size();
  for (size_t q = at; q < n;) {
    const void* hit = std::memchr(base + q, '\n', n - q);
    if (hit == nullptr) break;
    const size_t lfByte =
        static_cast<size_t>(static_cast<const char*>(hit) - base);
    Examined((lfByte + 1 - q) / width_);
    // The position behind the unit whose byte this is.
    const size_t end = (lfByte / width_ + 1) * width_;
    bool ends = end <= n;
    for (const ByteProbe& probe : lineStarts_) {
      const ptrdiff_t x = static_cast<ptrdiff_t>(end) + probe.offset;
      ends = ends && x >= 0 && probe.Matches(base[x]);
    }
    if (ends) return end;
    q = lfByte + 1;
  }
  return n;
}

size_t BlockLineWalk::NextLine(size_t from, size_t to) {
  const std::string_view text = text_;
  const size_t n = text.size();
  const uint64_t units = units_;
  // Whether the line at the block's start has had no event yet, and no
  // other unit than blanks.
  bool pending = true;
  bool blanksPending = true;
  size_t lineStart = from;
  budget_ += 4 * kClassBlock;
  for (size_t at = from; at < n && at < to; at += kClassBlock) {
    Examined(std::min(kClassBlock, n - at) / width_);
    budget_ += 2 * kClassBlock;
    const uint64_t starts =
        ProbesMask(text, at, lineStarts_.data(), lineStarts_.size()) & units;
    uint64_t markers = 0;
    if (reversedMarkers_) {
      uint64_t ends = 0;
      for (const std::vector<ByteProbe>& unit : lastUnits_) {
        ends |= ProbesMask(text, at, unit.data(), unit.size());
      }
      for (uint64_t left = ends & units; left != 0; left &= left - 1) {
        const int h = std::countr_zero(left);
        if (MarkerEndsAtUnit(at + static_cast<size_t>(h))) {
          markers |= uint64_t{1} << h;
        }
      }
    }
    for (const String& marker : markers_) {
      uint64_t ends =
          ProbesMask(text, at, marker.probes.data(), marker.probes.size()) &
          units;
      if (!marker.probedWhole) {
        // Marker ends that cannot be checked count as none.
        for (uint64_t left = ends; left != 0; left &= left - 1) {
          const int h = std::countr_zero(left);
          const size_t end =
              at + static_cast<size_t>(h) + (marker.bitAtEnd ? 0 : width_);
          if (end < marker.bytes.size() ||
              !Check(marker, end - marker.bytes.size(), false)) {
            ends &= ~(uint64_t{1} << h);
          }
        }
      }
      markers |= ends;
    }
    // Only the lines that start in front of `to` count.
    const uint64_t late =
        to - at >= kClassBlock ? 0 : starts & ~BitsBelow(to - at);
    uint64_t candidates =
        ProbesMask(text, at, pattern_.probes.data(), pattern_.probes.size()) &
        units & BitsBelow(std::countr_zero(late));
    if (atLineStart_) {
      // A candidate may stand only on a line's leading blanks or the unit
      // behind them: the carry through the blanks of each line finds both.
      const uint64_t blanks =
          ((ProbesMask(text, at, space_.data(), space_.size()) |
            ProbesMask(text, at, tab_.data(), tab_.size())) &
           units) |
          ~units;
      const LineCarry solid =
          CarryThroughLines(starts, ~blanks, &blanksPending);
      candidates &= solid.leading | solid.first;
    }
    uint64_t live;
    bool nextPending;
    for (;;) {
      nextPending = pending;
      live =
          CarryThroughLines(starts, markers | candidates, &nextPending).first &
          candidates;
      if (live == 0) break;
      const int h = std::countr_zero(live);
      // A candidate that cannot be checked counts as one.
      if (Check(pattern_, at + static_cast<size_t>(h), true)) break;
      candidates &= ~(uint64_t{1} << h);
    }
    if (live != 0) {
      const int h = std::countr_zero(live);
      const uint64_t upTo = starts & BitsBelow(static_cast<size_t>(h) + 1);
      return upTo != 0 ? at + static_cast<size_t>(63 - std::countl_zero(upTo))
                       : lineStart;
    }
    if (late != 0) return kNotFound;
    if (starts != 0) lineStart = at + (63 - std::countl_zero(starts));
    pending = nextPending;
    if (!pending && !atLineStart_ && at + 2 * kClassBlock < std::min(n, to)) {
      // The block's last line had its first event, no live candidate: its
      // rest is passed over up to its line break, which the next block
      // starts at; the masks there read what lies in front themselves.
      const size_t next = LineEndFrom(at + kClassBlock - width_);
      if (next >= std::min(n, to)) return kNotFound;
      if (next > at + 2 * kClassBlock) {
        lineStart = next;
        pending = true;
        blanksPending = true;
        at = next - kClassBlock;
      }
    }
  }
  return kNotFound;
}

}  // namespace addline
