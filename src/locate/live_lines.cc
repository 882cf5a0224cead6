#include "locate/live_lines.h"

#include <algorithm>

#include "locate/byte_scan.h"
#include "locate/search.h"

namespace addline {
namespace {

constexpr size_t kNone = std::string_view::npos;

// Whether `marker`, read from its start, ends with a lead byte that pairs
// with nothing. In a text that lead byte pairs with the byte behind it; the
// comment test, which reads the text backwards a character at a time, meets
// such a marker where the text's character begins with it.
bool EndsWithALoneLeadByte(std::string_view marker, const CodePage& cp) {
  if (!cp.IsDoubleByte()) return false;
  size_t at = 0;
  while (at + 1 < marker.size()) {
    at += cp.IsLead(static_cast<unsigned char>(marker[at])) ? 2 : 1;
  }
  return at + 1 == marker.size() &&
         cp.IsLead(static_cast<unsigned char>(marker[at]));
}

bool HoldsLfUnit(std::string_view s, const CodePage& cp) {
  const std::string_view lf = LineBreakOf(Eol::kLf, cp);
  for (size_t at = 0; at + lf.size() <= s.size(); at += lf.size()) {
    if (s.substr(at, lf.size()) == lf) return true;
  }
  return false;
}

}  // namespace

LiveLineWalk::LiveLineWalk(std::string_view text,
                           std::string_view commentMarker, const CodePage& cp,
                           const MatchOptions& options)
    : text_(SearchedPart(text, cp)),
      cp_(cp),
      eol_(options.eol),
      lineBreak_(
          LineBreakOf(options.eol == Eol::kCrLf ? Eol::kCrLf : Eol::kLf, cp)) {
  plain_.eol = options.eol;
  markerOptions_ = plain_;
  markerOptions_.ignoreCase = options.ignoreCase;
  auto add = [&](std::string_view marker) {
    marker = SearchedPart(marker, cp);
    if (marker.empty()) return;
    const bool loneLead = EndsWithALoneLeadByte(marker, cp);
    // A longer marker that ends with a lone lead byte is met backwards only
    // where the bytes behind that lead byte read as the marker's characters
    // in front of it, which no forward search tells; the engine's own walk
    // knows them, this one leaves such a marker out.
    if (loneLead && marker.size() > 1) return;
    markers_.push_back({marker, HoldsLfUnit(marker, cp), loneLead, 0});
    markers_.back().next = Find(marker, 0, markerOptions_);
  };
  add(commentMarker);
  for (std::string_view marker : options.moreCommentMarkers) add(marker);
}

size_t LiveLineWalk::Find(std::string_view pattern, size_t from,
                          const MatchOptions& options) {
  // The searches look at all of the text they are given (for its first NUL
  // unit, at the least), so each gets a window of the text that doubles
  // until it holds the occurrence: a search costs a fixed multiple of the
  // distance to what it finds, whatever lies behind.
  size_t window = 2 * pattern.size() + 16;
  for (;;) {
    if (from >= text_.size()) return kNone;
    const size_t length = std::min(window, text_.size() - from);
    ++searches_;
    bytesSearched_ += length;
    const int32_t found =
        FindUncommented(text_.substr(from, length), pattern, "", cp_, options);
    if (found >= 0) return from + static_cast<size_t>(found);
    if (from + length == text_.size()) return kNone;
    window *= 2;
  }
}

size_t LiveLineWalk::CharWidth(size_t at) const {
  if (cp_.UnitWidth() == 2) return 2;
  return cp_.IsLead(static_cast<unsigned char>(text_[at])) &&
                 at + 1 < text_.size()
             ? 2
             : 1;
}

bool LiveLineWalk::CrInFront(size_t start, size_t lf) const {
  const std::string_view cr = cp_.UnitWidth() == 1 ? std::string_view("\r")
                              : cp_.IsBigEndian()  ? std::string_view("\0\r", 2)
                                                  : std::string_view("\r\0", 2);
  if (lf < start + cr.size() || text_.substr(lf - cr.size(), cr.size()) != cr) {
    return false;
  }
  if (!cp_.IsDoubleByte()) return true;
  // A CR that is the second byte of a double-byte character is none.
  size_t at = start;
  while (at + CharWidth(at) < lf) at += CharWidth(at);
  return at + 1 == lf;
}

bool LiveLineWalk::Next(LiveLine* line) {
  if (done_) return false;
  line->start = at_;
  const size_t lineBreak = Find(lineBreak_, at_, plain_);
  if (lineBreak == kNone) {
    line->end = line->next = text_.size();
    done_ = true;
  } else {
    line->next = lineBreak + lineBreak_.size();
    line->end = eol_ == Eol::kLfOrCrLf && CrInFront(at_, lineBreak)
                    ? lineBreak - static_cast<size_t>(cp_.UnitWidth())
                    : lineBreak;
    at_ = line->next;
  }
  // The first occurrence of each marker that ends at or behind the line's
  // start is the one that ends first; it ends the live part where it ends
  // on the line.
  line->liveEnd = line->end;
  for (Marker& marker : markers_) {
    const size_t size = marker.text.size();
    while (marker.next != kNone && marker.next + size < line->start) {
      const size_t from =
          marker.holdsLf ? marker.next + CharWidth(marker.next) : line->start;
      marker.next = Find(marker.text, from, markerOptions_);
    }
    if (marker.next != kNone && marker.next + size <= line->end) {
      line->liveEnd = std::min(line->liveEnd, marker.next + size);
    }
  }
  return true;
}

}  // namespace addline
