#include "locate/line_walk.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "locate/double_byte.h"

namespace addline {
namespace {

constexpr uint64_t kEven = 0x5555555555555555ULL;
constexpr size_t kMaxMarker = 48;
// Patterns up to this size are checked by the masks alone.
constexpr size_t kExactPattern = 12;

// The unit of the ASCII character `c` in the code page's bytes.
std::string Unit(char c, const CodePage& cp) {
  if (cp.UnitWidth() == 1) return std::string(1, c);
  return cp.IsBigEndian() ? std::string{'\0', c} : std::string{c, '\0'};
}

// The masks of the block at `at`; zero beyond the text.
void Classify(std::string_view text, size_t at, const ByteClassSet& classes,
              uint64_t* masks) {
  if (at >= text.size()) {
    for (size_t c = 0; c < classes.count; ++c) masks[c] = 0;
    return;
  }
  ClassifyBytes(text.data() + at, std::min(kClassBlock, text.size() - at),
                classes, masks);
}

// The lowest set bit alone, and the bits below it (all bits for 0).
uint64_t BitsBelowLowest(uint64_t x) {
  return x == 0 ? ~uint64_t{0} : (x & (~x + 1)) - 1;
}

}  // namespace

LineEventWalk::LineEventWalk(std::string_view pattern,
                             const std::vector<std::string_view>& markers,
                             const CodePage& cp, const MatchOptions& options)
    : ignoreCase_(options.ignoreCase),
      atLineStart_(options.atLineStart),
      width_(static_cast<size_t>(cp.UnitWidth())),
      pattern_(pattern),
      exactPattern_(ExactBytes(pattern, cp)) {
  if (pattern.empty() || markers.empty() || cp.IsDoubleByte()) return;
  const int w = static_cast<int>(width_);
  const std::string lf = Unit('\n', cp);
  const std::string lineBreak =
      options.eol == Eol::kCrLf ? Unit('\r', cp) + lf : lf;
  const std::string noFold(lineBreak.size(), '\1');
  auto all = [](size_t size) {
    std::vector<size_t> indices;
    for (size_t i = 0; i < size; ++i) indices.push_back(i);
    return indices;
  };
  if (!AddString(lineBreak, noFold, static_cast<int>(lineBreak.size()),
                 all(lineBreak.size()), &lineBreak_)) {
    return;
  }
  for (std::string_view marker : markers) {
    if (marker.size() > kMaxMarker) return;
    std::vector<Probe> probes;
    if (!AddString(marker, ExactBytes(marker, cp),
                   static_cast<int>(marker.size()) - w, all(marker.size()),
                   &probes)) {
      return;
    }
    markers_.push_back(std::move(probes));
  }
  const size_t m = pattern.size();
  std::vector<size_t> indices;
  patternExact_ = m <= kExactPattern;
  if (patternExact_) {
    indices = all(m);
  } else {
    // The first bytes and, within the block that follows, the last ones.
    for (size_t i = 0; i < 8; ++i) indices.push_back(i);
    if (m <= kClassBlock) {
      for (size_t i = m - 4; i < m; ++i) indices.push_back(i);
    }
  }
  if (width_ == 2) {
    // The NUL high bytes of a UTF-16 pattern's ASCII units filter almost
    // nothing in text: they are left to the check of the candidates.
    const size_t probed = indices.size();
    std::erase_if(indices, [&](size_t i) { return pattern[i] == '\0'; });
    if (indices.empty()) indices.push_back(0);
    if (indices.size() < probed) patternExact_ = false;
  }
  if (!AddString(pattern, exactPattern_, 0, indices, &patternProbes_)) return;
  if (atLineStart_) {
    const std::string blank(width_, '\1');
    if (!AddString(Unit(' ', cp), blank, 0, all(width_), &space_) ||
        !AddString(Unit('\t', cp), blank, 0, all(width_), &tab_)) {
      return;
    }
  }
  usable_ = true;
}

bool LineEventWalk::AddString(std::string_view s, std::string_view exact,
                              int anchor, std::vector<size_t> indices,
                              std::vector<Probe>* probes) {
  for (size_t i : indices) {
    const int offset = static_cast<int>(i) - anchor;
    if (offset <= -static_cast<int>(kClassBlock) ||
        offset >= static_cast<int>(kClassBlock)) {
      return false;
    }
    const bool fold = ignoreCase_ && exact[i] == '\0' && IsAsciiLetter(s[i]);
    const unsigned char value =
        static_cast<unsigned char>(fold ? ToAsciiLower(s[i]) : s[i]);
    const size_t cls = classes_.Add(value, fold);
    if (cls == ByteClassSet::kMax) return false;
    probes->push_back({static_cast<uint8_t>(cls), static_cast<int8_t>(offset)});
  }
  return true;
}

bool LineEventWalk::Verify(std::string_view text, size_t x) const {
  const size_t m = pattern_.size();
  if (x + m > text.size()) return false;
  for (size_t i = 0; i < m; ++i) {
    const char t = text[x + i];
    const char p = pattern_[i];
    const bool same = ignoreCase_ && exactPattern_[i] == '\0'
                          ? ToAsciiLower(t) == ToAsciiLower(p)
                          : t == p;
    if (!same) return false;
  }
  return true;
}

size_t LineEventWalk::FirstLiveLine(std::string_view text, size_t start) const {
  return Walk<true>(text, start, true, text.size()).start;
}

LineEventWalk::LiveLine LineEventWalk::LastLiveLine(std::string_view text,
                                                    size_t from,
                                                    bool fromLineStart,
                                                    size_t to) const {
  return Walk<false>(text, from, fromLineStart, to);
}

template <bool kFirst>
LineEventWalk::LiveLine LineEventWalk::Walk(std::string_view text, size_t from,
                                            bool fromLineStart,
                                            size_t to) const {
  const size_t n = text.size();
  const size_t m = pattern_.size();
  const uint64_t units = width_ == 2 ? kEven : ~uint64_t{0};
  uint64_t buffers[3][ByteClassSet::kMax] = {};
  uint64_t* prev = buffers[0];
  uint64_t* cur = buffers[1];
  uint64_t* next = buffers[2];
  // In front of a line start the masks can stay 0: no marker reaches over
  // it, and the byte in front of it ends a line break.
  if (!fromLineStart && from >= kClassBlock) {
    Classify(text, from - kClassBlock, classes_, prev);
  }
  Classify(text, from, classes_, cur);
  Classify(text, from + kClassBlock, classes_, next);
  auto mask = [&](const std::vector<Probe>& probes) {
    uint64_t bits = ~uint64_t{0};
    for (const Probe probe : probes) {
      const uint64_t c = cur[probe.cls];
      const int d = probe.offset;
      if (d == 0) {
        bits &= c;
      } else if (d > 0) {
        bits &= (c >> d) | (next[probe.cls] << (64 - d));
      } else {
        bits &= (c << -d) | (prev[probe.cls] >> (64 + d));
      }
    }
    return bits;
  };
  // Whether the line at the block's start has had no marker end or
  // candidate yet, and no other byte than blanks.
  bool pending = fromLineStart;
  bool blanksPending = fromLineStart;
  size_t lineStart = from;
  LiveLine found;
  bool needEnd = false;
  bool needMarker = false;
  bool closed = false;  // a line that starts at or behind `to` was met
  // Checks of long patterns' candidates may cost a bounded share of the
  // bytes read; beyond it a candidate counts as live.
  size_t budget = 4 * kClassBlock;
  size_t firstStart = kNotFound;
  for (size_t at = from; at < n; at += kClassBlock) {
    if (at != from) {
      uint64_t* const oldest = prev;
      prev = cur;
      cur = next;
      next = oldest;
      Classify(text, at + kClassBlock, classes_, next);
    }
    budget += 2 * kClassBlock;
    const uint64_t starts = mask(lineBreak_) & units;
    if (!kFirst && firstStart == kNotFound && starts != 0) {
      firstStart = at + static_cast<size_t>(std::countr_zero(starts));
    }
    uint64_t markers = 0;
    for (const std::vector<Probe>& marker : markers_) markers |= mask(marker);
    markers &= units;
    if (!kFirst && (needEnd || needMarker)) {
      // The rest of the live line found last, up to its end.
      const uint64_t rest = BitsBelowLowest(starts);
      if (needMarker && (markers & rest) != 0) {
        found.deadFrom = at + std::countr_zero(markers & rest) + width_;
        needMarker = needEnd = false;
      }
      if (needEnd && starts != 0) {
        found.end = at + std::countr_zero(starts);
        needEnd = needMarker = false;
      }
    }
    if (closed) {
      if (!needEnd && !needMarker) break;
      continue;
    }
    // Only the lines that start in front of `to` count.
    const uint64_t late = to <= at ? starts
                          : to - at >= kClassBlock
                              ? 0
                              : starts & ~((uint64_t{1} << (to - at)) - 1);
    closed = late != 0;
    uint64_t candidates = mask(patternProbes_) & units & BitsBelowLowest(late);
    if (atLineStart_) {
      // A carry from each line start through its leading blanks marks them
      // and the byte behind them: the places where a candidate may start.
      const uint64_t blanks = ((mask(space_) | mask(tab_)) & units) | ~units;
      const uint64_t solid = ~blanks;
      const uint64_t s1 = blanks + (starts & blanks);
      const uint64_t sum = s1 + (blanksPending ? 1 : 0);
      candidates &= (blanks & ~sum) | (sum & solid) | (starts & solid);
      blanksPending = s1 < blanks || sum < s1;
    }
    uint64_t live;
    bool nextPending;
    for (;;) {
      // The carry from each line start runs up to the line's first event.
      const uint64_t events = markers | candidates;
      const uint64_t none = ~events;
      const uint64_t s1 = none + (starts & none);
      const uint64_t sum = s1 + (pending ? 1 : 0);
      nextPending = s1 < none || sum < s1;
      live = ((sum & events) | (starts & events)) & candidates;
      if (patternExact_ || live == 0) break;
      const int h =
          kFirst ? std::countr_zero(live) : 63 - std::countl_zero(live);
      if (budget < m) break;
      budget -= m;
      if (Verify(text, at + static_cast<size_t>(h))) break;
      candidates &= ~(uint64_t{1} << h);
    }
    if (live != 0) {
      const int h =
          kFirst ? std::countr_zero(live) : 63 - std::countl_zero(live);
      const uint64_t bit = uint64_t{1} << h;
      const uint64_t upTo = starts & (bit | (bit - 1));
      const size_t liveStart =
          upTo != 0 ? at + static_cast<size_t>(63 - std::countl_zero(upTo))
                    : lineStart;
      if (kFirst) {
        found.start = liveStart;
        return found;
      }
      found = LiveLine{liveStart, kNotFound, kNotFound, kNotFound};
      const uint64_t startsAbove = starts & ~(bit | (bit - 1));
      const uint64_t markersOn =
          markers & BitsBelowLowest(startsAbove) & ~(bit - 1);
      needMarker = markersOn == 0;
      if (!needMarker) {
        found.deadFrom = at + std::countr_zero(markersOn) + width_;
      }
      // The line's end matters only where it has no marker.
      needEnd = startsAbove == 0 && needMarker;
      if (startsAbove != 0) {
        found.end = at + std::countr_zero(startsAbove);
        needMarker = false;
      }
    }
    if (starts != 0) lineStart = at + (63 - std::countl_zero(starts));
    pending = nextPending;
    // Once `to` lies in this block and its last line has had its first
    // event, every line that counts is decided.
    if (!kFirst && !pending && to <= at + kClassBlock) closed = true;
  }
  if (!kFirst && needEnd) found.end = n;
  if (firstStart < to) found.firstStart = firstStart;
  return found;
}

}  // namespace addline
