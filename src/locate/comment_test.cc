#include "locate/comment_test.h"

#include <algorithm>
#include <optional>

namespace addline {

struct CommentTest::Marker {
  Marker(std::string_view marker, std::string_view text, const CodePage& cp,
         bool ignoreCase)
      : reversed(ReverseCharacters(marker, cp)),
        reversedTrail(TrailBytes(reversed, cp)),
        form(FormOfReversed(reversed, cp)),
        starts(text, cp),
        shortForm() {
    if (!form.bytes.empty()) {
      matcher = std::make_unique<SubstringMatcher>(form.bytes, ignoreCase, true,
                                                   form.exact);
    }
    if (cp.IsDoubleByte() && ShortPattern::Fits(form.bytes.size())) {
      shortForm.emplace(form.bytes, form.exact, ignoreCase, true);
    }
  }
  std::string reversed;
  std::string reversedTrail;
  PatternInText form;
  std::unique_ptr<SubstringMatcher> matcher;  // backward, over form.bytes
  CharStarts starts;
  // In a double-byte text, where marker bytes from 0x80 on are common, a
  // short marker is looked for byte by byte.
  std::optional<ShortPattern> shortForm;
  // The scan covered the ends in [floor, hi]; `end` is the last one there
  // (kNotFound: none).
  bool cached = false;
  size_t floor = 0, hi = 0, end = kNotFound;
};

// A candidate at trail byte s: text[lo..s) are lead bytes, lo starting a
// character, so `before` is text[s-1], then the pairs of the run with their
// bytes swapped, then the reversed text in front of lo. `pairInFront` tells
// that the character ending at lo is a two-byte one.
struct CommentTest::TrailView {
  size_t s = 0;
  size_t lo = 0;
  size_t pairs = 0;  // (s - 1 - lo) / 2
  bool pairInFront = false;
  // Offset in `before` from which its characters are the text's, and the
  // text offset e0 that it stands for; kNotFound when lo is 0.
  size_t alignedFrom = kNotFound;
  size_t e0 = kNotFound;
  const std::string* reversedBefore = nullptr;

  // Byte i of `before`, i < s.
  char Before(std::string_view text, size_t i) const {
    if (i == 0) return text[s - 1];
    if (i <= 2 * pairs) {
      const size_t j = (i - 1) / 2;
      return (i % 2 == 1) ? text[s - 3 - 2 * j] : text[s - 2 - 2 * j];
    }
    return (*reversedBefore)[i - 2 * pairs - 1];
  }
};

CommentTest::CommentTest(std::string_view text, std::string_view commentMarker,
                         const CodePage& cp, const MatchOptions& options)
    : text_(text),
      cp_(cp),
      options_(options),
      lineBreak_(options.eol == Eol::kCrLf ? "\r\n" : "\n"),
      breaks_(cp, options.eol),
      lineStarts_(text, cp),
      runStarts_(text, cp) {
  auto add = [&](std::string_view marker) {
    marker = BeforeNulUnit(marker, cp);
    if (marker.empty() || !IsWholeUnits(marker, cp)) return;
    markers_.push_back(
        std::make_unique<Marker>(marker, text, cp, options.ignoreCase));
    longestMarker_ = std::max(longestMarker_, marker.size());
  };
  add(commentMarker);
  for (std::string_view marker : options.moreCommentMarkers) add(marker);
}

CommentTest::~CommentTest() = default;

size_t CommentTest::LineStartAt(size_t x, bool* found) {
  size_t lo = 0;
  if (lineKnown_ && x >= lineStart_ && x <= lineHi_) {
    *found = lineFound_;
    return lineStart_;
  }
  if (lineKnown_ && x > lineHi_) lo = lineHi_;
  const size_t start = breaks_.LastEndIn(text_, lo, x, lineStarts_);
  if (start != kNotFound) {
    lineStart_ = start;
    lineFound_ = true;
  } else if (!(lineKnown_ && x > lineHi_)) {
    lineStart_ = 0;
    lineFound_ = false;
  }
  lineKnown_ = true;
  lineHi_ = x;
  *found = lineFound_;
  return lineStart_;
}

size_t CommentTest::LastEndIn(Marker& marker, size_t lo, size_t x) {
  if (marker.cached && marker.floor <= lo) {
    if (x == marker.hi ||
        (x < marker.hi && (marker.end == kNotFound || marker.end <= x))) {
      return marker.end != kNotFound && marker.end >= lo ? marker.end
                                                         : kNotFound;
    }
  }
  // Ends in [from, x] are looked for; right above a cached range only the
  // part the cache does not cover. A range that leaves a gap above the
  // cached one starts afresh: the cached end says nothing of the gap.
  const bool extend = marker.cached && marker.floor <= lo && x > marker.hi &&
                      lo <= marker.hi + 1;
  const size_t from = extend ? marker.hi + 1 : lo;
  size_t found = kNotFound;
  if (x >= marker.form.length() && x >= from) {
    FormEnds ends(marker.form, marker.matcher.get(), text_.substr(0, x),
                  marker.starts,
                  marker.shortForm ? &*marker.shortForm : nullptr);
    // Ends in front of `from` are not wanted.
    ends.StopBelow(from);
    const size_t e = ends.Next();
    if (e != kNotFound && e >= from) found = e;
  }
  if (extend) {
    if (found == kNotFound) found = marker.end;
    marker.hi = x;
  } else {
    marker.floor = lo;
    marker.hi = x;
  }
  marker.cached = true;
  marker.end = found;
  return found != kNotFound && found >= lo ? found : kNotFound;
}

bool CommentTest::MarkerEndsIn(size_t lo, size_t x, size_t* end) {
  bool any = false;
  for (auto& marker : markers_) {
    const size_t e = LastEndIn(*marker, lo, x);
    if (e != kNotFound) {
      *end = any ? std::min(*end, e) : e;
      any = true;
    }
  }
  return any;
}

size_t CommentTest::FirstNonBlank(size_t lineStart) {
  if (blankStart_ != lineStart) {
    const size_t width = breaks_.width();
    size_t p = lineStart;
    while (p + width <= text_.size() &&
           (breaks_.UnitIs(text_, p, ' ') || breaks_.UnitIs(text_, p, '\t'))) {
      p += width;
    }
    blankStart_ = lineStart;
    blankEnd_ = p;
  }
  return blankEnd_;
}

bool CommentTest::Accepts(size_t s, size_t* deadFrom) {
  if (deadFrom != nullptr) *deadFrom = kNotFound;
  if (s == 0) return true;
  if (!lineStarts_.StartsChar(s)) return AcceptsAtTrail(s);
  bool found;
  const size_t lineStart = LineStartAt(s, &found);
  size_t dead = kNotFound;
  if (options_.atLineStart) {
    const size_t blank = FirstNonBlank(lineStart);
    if (s > blank) dead = blank + 1;
  }
  size_t end;
  if (MarkerEndsIn(lineStart, s, &end)) dead = std::min(dead, end);
  if (deadFrom != nullptr) *deadFrom = dead;
  return dead == kNotFound;
}

CommentTest::TrailView CommentTest::ViewAtTrail(size_t s) {
  TrailView view;
  view.s = s;
  // text[s - 1] is a lead byte; find where its run of lead bytes starts.
  if (!(s - 1 >= runLo_ && s <= runHi_)) {
    const size_t stop = (s - 1 >= runHi_ && runHi_ > runLo_) ? runHi_ : 0;
    size_t p = s - 1;
    while (p > stop && IsLead(cp_, text_[p - 1])) --p;
    if (!(stop > 0 && p == stop)) runLo_ = p;
    runHi_ = s;
  }
  view.lo = runLo_;
  view.pairs = (s - 1 - view.lo) / 2;
  if (view.lo > 0) {
    view.pairInFront = !runStarts_.StartsChar(view.lo - 1);
    view.alignedFrom = 2 * view.pairs + (view.pairInFront ? 3 : 2);
    view.e0 = s >= view.alignedFrom ? s - view.alignedFrom : kNotFound;
    if (reversedFor_ != view.lo) {
      // The first characters in front of lo, nearest first.
      reversedBefore_.clear();
      const size_t want = longestMarker_ + 4;
      for (size_t e = view.lo; e > 0 && reversedBefore_.size() < want;) {
        const size_t width = runStarts_.StartsChar(e - 1) ? 1 : 2;
        reversedBefore_.append(text_.substr(e - width, width));
        e -= width;
      }
      reversedFor_ = view.lo;
    }
  }
  view.reversedBefore = &reversedBefore_;
  return view;
}

size_t CommentTest::MisalignedLineBreak(const TrailView& view) {
  // Inside the run every character of `before` starts with a lead byte; only
  // the lone trail byte in front of the run can start a line break.
  if (!view.pairInFront) return kNotFound;
  const size_t d = 2 * view.pairs + 2;
  if (d + lineBreak_.size() > view.s) return kNotFound;
  if (view.Before(text_, d) != '\n') return kNotFound;
  if (lineBreak_.size() == 2 && view.Before(text_, d + 1) != '\r') {
    return kNotFound;
  }
  return d;
}

size_t CommentTest::MisalignedMarker(const TrailView& view) {
  size_t first = kNotFound;
  const size_t last = 2 * view.pairs + (view.pairInFront ? 2 : 0);
  for (auto& marker : markers_) {
    const std::string& rm = marker->reversed;
    const size_t k = rm.size();
    // Only the lone trail byte in front of the run is not a lead byte.
    const size_t step0 = IsLead(cp_, rm[0]) ? 0 : last;
    for (size_t d = step0; d <= last && d < first; d += 2) {
      if (d + k > view.s) break;
      if (SameBytes([&](size_t i) { return view.Before(text_, d + i); }, rm,
                    marker->reversedTrail, options_.ignoreCase)) {
        first = d;
      }
    }
  }
  return first;
}

bool CommentTest::AcceptsAtTrail(size_t s) {
  // `before` starts with a lead byte, which is neither blank nor a line
  // break: such a candidate never starts its line.
  if (options_.atLineStart) return false;
  const TrailView view = ViewAtTrail(s);
  // Distances back from s to the nearest line break and marker.
  const size_t toBreak = MisalignedLineBreak(view);
  const size_t toMarker = MisalignedMarker(view);
  if (toBreak != kNotFound) return toMarker == kNotFound || toBreak < toMarker;
  if (toMarker != kNotFound) return false;
  if (view.e0 == kNotFound) return true;
  bool found;
  const size_t lineStart = LineStartAt(view.e0, &found);
  size_t end;
  return !MarkerEndsIn(lineStart, view.e0, &end);
}

size_t CommentTest::LineBreakDistance(size_t s) {
  if (s == 0) return kNotFound;
  if (lineStarts_.StartsChar(s)) {
    bool found;
    const size_t lineStart = LineStartAt(s, &found);
    return found ? s - lineStart : kNotFound;
  }
  const TrailView view = ViewAtTrail(s);
  const size_t toBreak = MisalignedLineBreak(view);
  if (toBreak != kNotFound) return toBreak;
  if (view.e0 == kNotFound) return kNotFound;
  bool found;
  const size_t lineStart = LineStartAt(view.e0, &found);
  return found ? s - lineStart : kNotFound;
}

}  // namespace addline
