#include "locate/live_lines.h"

#include <algorithm>
#include <optional>
#include <string>

#include "locate/block_line_walk.h"
#include "locate/byte_scan.h"
#include "locate/double_byte.h"
#include "locate/double_byte_line_walk.h"
#include "locate/exact_scan.h"
#include "locate/line_breaks.h"
#include "locate/substring_matcher.h"

namespace addline {

std::vector<std::string_view> MarkersInUse(std::string_view commentMarker,
                                           const CodePage& cp,
                                           const MatchOptions& options) {
  std::vector<std::string_view> markers;
  auto add = [&](std::string_view marker) {
    marker = BeforeNulUnit(marker, cp);
    if (!marker.empty() && IsWholeUnits(marker, cp)) markers.push_back(marker);
  };
  add(commentMarker);
  for (std::string_view marker : options.moreCommentMarkers) add(marker);
  return markers;
}

namespace {

// The lines that may hold a live candidate, found by a block-wise walk
// where one serves the search; where none does, the exact scan reads every
// line.
class LineSource {
 public:
  LineSource(std::string_view text, std::string_view pattern,
             const std::vector<std::string_view>& markers, const CodePage& cp,
             const MatchOptions& options, const ExactScan& scan,
             ExactScan::Direction direction) {
    // The exact scan must be able to start at each line the walks find: no
    // candidate reaches over a line start, and where candidates off the
    // character starts are met, no marker does either.
    if (!scan.LinesStandAlone()) return;
    const DoubleByteLineWalk::Trail trail =
        !scan.FollowsCount() ? DoubleByteLineWalk::Trail::kNone
        : direction == ExactScan::Direction::kFirst
            ? DoubleByteLineWalk::Trail::kCandidates
            : DoubleByteLineWalk::Trail::kLeadBytes;
    if (cp.IsDoubleByte()) {
      if (direction == ExactScan::Direction::kFirst) {
        candidate_ = pattern;
        exact_ = ExactBytes(pattern, cp);
      } else {
        // The backward search compares the pattern with its characters
        // reversed with the reversed text's characters: what that finds in
        // the text itself is the reversed pattern's characters in the
        // text's order, which differs from the pattern where it ends with a
        // lone lead byte (that pairs with the byte in front of it). A form
        // that starts with a lone lead byte needs a pattern of lead bytes
        // alone, which the exact scan follows without a walk.
        const PatternInText form =
            FormOfReversed(ReverseCharacters(pattern, cp), cp);
        candidate_ = form.bytes;
        exact_ = form.exact;
      }
      doubleByte_.emplace(text, candidate_, exact_, markers, cp, options,
                          trail);
      if (!doubleByte_->usable()) doubleByte_.reset();
    } else {
      block_.emplace(text, pattern, markers, cp, options);
      if (!block_->usable()) block_.reset();
    }
  }

  bool usable() const { return block_ || doubleByte_; }

  // The start of the first line that starts in [from, to) and may hold a
  // live candidate, or kNotFound; `deadInFront` tells whether the line in
  // front of `from` is commented out at its end (1 or 0; -1: not known),
  // *deadInFrontOfLine the same for the line found.
  size_t NextLine(size_t from, size_t to, int deadInFront,
                  int* deadInFrontOfLine) {
    *deadInFrontOfLine = -1;
    if (block_) return block_->NextLine(from, to);
    bool dead = false;
    const size_t line =
        doubleByte_->NextLine(from, to, deadInFront == 1, &dead);
    *deadInFrontOfLine = line == from && deadInFront < 0 ? -1 : dead ? 1 : 0;
    return line;
  }

 private:
  std::string candidate_;
  std::string exact_;
  std::optional<BlockLineWalk> block_;
  std::optional<DoubleByteLineWalk> doubleByte_;
};

// Where a marker that every line break ends with ("\n", and "\r\n" for CR LF
// lines) first ends: every candidate at a character start from there on is
// commented out. kNotFound when there is no such marker or occurrence.
size_t EveryLineBound(std::string_view text,
                      const std::vector<std::string_view>& markers,
                      const CodePage& cp, const MatchOptions& options) {
  const LineBreaks breaks(cp, options.eol);
  const LineBreaks lf(cp, Eol::kLf);
  CharStarts starts(text, cp);
  size_t bound = kNotFound;
  for (std::string_view marker : markers) {
    if (marker == LineBreakOf(Eol::kLf, cp)) {
      bound = std::min(bound, lf.EndAfter(text, 0, starts));
    } else if (breaks.NeedsCr() && marker == LineBreakOf(Eol::kCrLf, cp)) {
      bound = std::min(bound, breaks.EndAfter(text, 0, starts));
    }
  }
  return bound;
}

// Sets `range` up for a scan of the line at `line`, behind a scan that
// stopped at `lastStop`: markers that reach over line starts are read from
// their reach in front of the line, or on from the last stop where that
// lies in front of the reach, so that no byte is read twice.
void PrepareLine(ExactScan::Range* range, size_t line, size_t lastStop,
                 size_t reach) {
  range->from = line;
  range->resume = false;
  range->primeFrom = kNotFound;
  if (reach == 0) return;
  const size_t prime = line - std::min(line, reach);
  if (lastStop != kNotFound && lastStop <= line && lastStop >= prime) {
    range->resume = true;
  } else {
    range->primeFrom = prime;
  }
}

// The start of the line that holds offset x: the end of the last line
// break at or in front of x, or 0.
size_t LineStartAtOrBefore(std::string_view text, size_t x, const CodePage& cp,
                           const MatchOptions& options) {
  const LineBreaks breaks(cp, options.eol);
  CharStarts starts(text, cp);
  const size_t start = breaks.LastEndIn(text, 0, x, starts);
  return start == kNotFound ? 0 : start;
}

}  // namespace

LiveSearch::LiveSearch(std::string_view text, std::string_view pattern,
                       std::string_view commentMarker, const CodePage& cp,
                       const MatchOptions& options)
    : text_(text),
      pattern_(pattern),
      markers_(MarkersInUse(commentMarker, cp, options)),
      cp_(cp),
      options_(options) {}

size_t LiveSearch::First() const {
  ExactScan scan(text_, pattern_, markers_, cp_, options_,
                 ExactScan::Direction::kFirst);
  ExactScan::Range range;
  if (!scan.FollowsCount()) {
    range.candidatesBelow = EveryLineBound(text_, markers_, cp_, options_);
  }
  LineSource lines(text_, pattern_, markers_, cp_, options_, scan,
                   ExactScan::Direction::kFirst);
  if (!lines.usable()) {
    range.oneLine = false;
    return scan.Scan(range).found;
  }
  const size_t to = std::min(text_.size(), range.candidatesBelow);
  size_t lastStop = kNotFound;
  int deadInFront = 0;  // nothing in front of the text
  for (size_t p = 0; p < to;) {
    const size_t line = lines.NextLine(p, to, deadInFront, &range.deadInFront);
    if (line == kNotFound) return kNotFound;
    PrepareLine(&range, line, lastStop, scan.MarkerReach());
    const ExactScan::Result r = scan.Scan(range);
    if (r.found != kNotFound) return r.found;
    p = lastStop = r.next;
    deadInFront = r.deadAtEnd ? 1 : 0;
  }
  return kNotFound;
}

size_t LiveSearch::Last() const {
  ExactScan scan(text_, pattern_, markers_, cp_, options_,
                 ExactScan::Direction::kLast);
  auto answer = [](size_t found) {
    return found >= ExactScan::kGoOnBefore ? kNotFound : found;
  };
  ExactScan::Range range;
  // The candidates from the first end of a marker that every line break
  // ends with on are all commented out, unless the count of characters
  // can meet candidates off the character starts.
  const size_t bound = scan.FollowsCount() || scan.LastLineFollowsCount()
                           ? kNotFound
                           : EveryLineBound(text_, markers_, cp_, options_);
  range.candidatesBelow = bound;
  if (!scan.LinesStandAlone() ||
      (!scan.FollowsCount() && scan.LastLineFollowsCount() &&
       scan.MarkerReach() > 0)) {
    // One scan of the whole text, which follows the count exactly where it
    // must.
    range.oneLine = false;
    range.followCount = scan.FollowsCount() || scan.LastLineFollowsCount();
    // A candidate that starts in front of the bound ends at most the
    // pattern's size behind it.
    if (bound != kNotFound) range.stopAt = bound + pattern_.size();
    return answer(scan.Scan(range).found);
  }
  size_t hi = std::min(text_.size(), bound);
  if (!scan.FollowsCount() && scan.LastLineFollowsCount()) {
    // The count from the text's end reads its last line as it reads a lone
    // lead byte: that line first, exactly; in front of it the last live end
    // is the answer.
    const size_t last = LineStartAtOrBefore(text_, text_.size(), cp_, options_);
    ExactScan::Range final;
    final.from = last;
    final.followCount = true;
    const size_t found = answer(scan.Scan(final).found);
    if (found != kNotFound) return found;
    hi = std::min(hi, last);
  }
  LineSource lines(text_, pattern_, markers_, cp_, options_, scan,
                   ExactScan::Direction::kLast);
  // Where the count must be followed exactly, every line is read that way.
  range.followCount = scan.FollowsCount();
  // Windows of lines from the end backwards, each twice the size of the one
  // behind it, each read forwards once.
  for (size_t span = 4096; hi > 0; span *= 2) {
    const size_t lo =
        hi > span ? LineStartAtOrBefore(text_, hi - span, cp_, options_) : 0;
    size_t best = kNotFound;
    if (lines.usable()) {
      size_t lastStop = kNotFound;
      int deadInFront = lo == 0 ? 0 : -1;
      for (size_t p = lo; p < hi;) {
        const size_t line =
            lines.NextLine(p, hi, deadInFront, &range.deadInFront);
        if (line == kNotFound) break;
        PrepareLine(&range, line, lastStop, scan.MarkerReach());
        const ExactScan::Result r = scan.Scan(range);
        // A line whose candidates are all rejected leaves the count to the
        // lines in front of it.
        if (answer(r.found) != kNotFound) best = r.found;
        p = lastStop = r.next;
        deadInFront = r.deadAtEnd ? 1 : 0;
      }
    } else {
      PrepareLine(&range, lo, kNotFound, scan.MarkerReach());
      range.oneLine = false;
      range.stopAt = hi;
      best = answer(scan.Scan(range).found);
    }
    if (best != kNotFound) return best;
    hi = lo;
  }
  return kNotFound;
}

void ForEachLivePart(std::string_view text, std::string_view commentMarker,
                     const CodePage& cp, const MatchOptions& options,
                     const std::function<bool(const LivePart&)>& visit) {
  const std::vector<std::string_view> markers =
      MarkersInUse(commentMarker, cp, options);
  ExactScan scan(text, std::string_view(), markers, cp, options,
                 ExactScan::Direction::kFirst);
  const std::function<bool(size_t, size_t, size_t)> lines =
      [&](size_t start, size_t liveEnd, size_t end) {
        return visit(LivePart{start, liveEnd, end});
      };
  ExactScan::Range range;
  range.oneLine = false;
  range.lines = &lines;
  scan.Scan(range);
}

class LiveLineWalk::Impl {
 public:
  Impl(std::string_view text, std::string_view commentMarker,
       const CodePage& cp, const MatchOptions& options)
      : cp_(cp),
        options_(WithoutLineStartRule(options)),
        text_(SearchedPart(text, cp_)),
        markers_(MarkersInUse(commentMarker, cp_, options_)),
        scan_(text_, std::string_view(), markers_, cp_, options_,
              ExactScan::Direction::kFirst),
        breaks_(cp_, options_.eol),
        stretchEnds_(text_, cp_),
        lineEnds_(text_, cp_),
        tell_([this](size_t start, size_t liveEnd, size_t end) {
          Add(start, liveEnd, end);
          return true;
        }) {}

  bool Next(LiveLine* line) {
    if (read_ == held_.size()) {
      held_.clear();
      read_ = 0;
      while (held_.empty() && !done_) ScanStretch();
      if (held_.empty()) return false;
    }
    *line = held_[read_++];
    return true;
  }

  size_t searches() const { return searches_; }
  size_t bytesSearched() const { return bytesSearched_; }

 private:
  // The lines of about this many bytes are scanned at a time.
  static constexpr size_t kStretch = 16 * 1024;

  static MatchOptions WithoutLineStartRule(MatchOptions options) {
    options.atLineStart = false;
    return options;
  }

  // Scans the lines from at_ up to the first line start behind at_ +
  // kStretch, or the rest of the text.
  void ScanStretch() {
    const size_t n = text_.size();
    if (at_ >= n) {
      if (!lastLineOpen_) held_.push_back(LiveLine{n, n, n, n});
      done_ = true;
      return;
    }
    ExactScan::Range range;
    range.from = at_;
    // The scan goes on with the state it stopped in, the markers under way
    // over the line start included.
    range.resume = at_ > 0;
    range.oneLine = false;
    if (at_ + kStretch < n) {
      range.stopAt = breaks_.EndAfter(text_, at_ + kStretch, stretchEnds_);
    }
    range.lines = &tell_;
    const ExactScan::Result r = scan_.Scan(range);
    ++searches_;
    bytesSearched_ += r.next - at_;
    at_ = r.next;
    if (at_ >= n) {
      // Behind a last line that ends with a line break comes an empty one.
      if (!lastLineOpen_) held_.push_back(LiveLine{n, n, n, n});
      done_ = true;
    }
  }

  // A line as the scan tells it: `end` lies behind its line break.
  void Add(size_t start, size_t liveEnd, size_t end) {
    const size_t w = breaks_.width();
    const bool broken =
        end < text_.size() ||
        (end >= start + w && breaks_.UnitIs(text_, end - w, '\n') &&
         breaks_.EndsLine(text_, end - w, lineEnds_));
    const size_t contentEnd =
        broken ? breaks_.StartOf(text_, end, start, lineEnds_) : end;
    held_.push_back(
        LiveLine{start, contentEnd, end, std::min(liveEnd, contentEnd)});
    lastLineOpen_ = !broken;
  }

  CodePage cp_;
  MatchOptions options_;
  std::string_view text_;
  std::vector<std::string_view> markers_;
  ExactScan scan_;
  LineBreaks breaks_;
  CharStarts stretchEnds_;  // for the ends of the stretches
  CharStarts lineEnds_;     // for the line breaks of the lines told
  const std::function<bool(size_t, size_t, size_t)> tell_;
  std::vector<LiveLine> held_;
  size_t read_ = 0;
  size_t at_ = 0;
  bool lastLineOpen_ = false;
  bool done_ = false;
  size_t searches_ = 0;
  size_t bytesSearched_ = 0;
};

LiveLineWalk::LiveLineWalk(std::string_view text,
                           std::string_view commentMarker, const CodePage& cp,
                           const MatchOptions& options)
    : impl_(std::make_unique<Impl>(text, commentMarker, cp, options)) {}

LiveLineWalk::~LiveLineWalk() = default;

bool LiveLineWalk::Next(LiveLine* line) { return impl_->Next(line); }

size_t LiveLineWalk::searches() const { return impl_->searches(); }

size_t LiveLineWalk::bytesSearched() const { return impl_->bytesSearched(); }

class OccurrencesFromEnd::Impl {
 public:
  Impl(std::string_view text, std::string_view units, const CodePage& cp)
      : matcher_(units, false, true),
        occurrences_(matcher_, text),
        size_(units.size()),
        width_(static_cast<size_t>(cp.UnitWidth())) {}

  size_t Next() {
    for (size_t end = occurrences_.Next(); end != kNotFound;
         end = occurrences_.Next()) {
      const size_t start = end - size_;
      if (start % width_ == 0) return start;
    }
    return kNotFound;
  }

 private:
  SubstringMatcher matcher_;
  Occurrences occurrences_;
  size_t size_;
  size_t width_;
};

OccurrencesFromEnd::OccurrencesFromEnd(std::string_view text,
                                       std::string_view units,
                                       const CodePage& cp)
    : impl_(std::make_unique<Impl>(text, units, cp)) {}

OccurrencesFromEnd::~OccurrencesFromEnd() = default;

size_t OccurrencesFromEnd::Next() { return impl_->Next(); }

}  // namespace addline
