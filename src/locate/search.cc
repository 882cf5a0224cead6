#include "locate/search.h"

#include <algorithm>
#include <string>
#include <vector>

#include "locate/byte_scan.h"
#include "locate/double_byte.h"
#include "locate/exact_scan.h"
#include "locate/line_breaks.h"
#include "locate/live_lines.h"

namespace addline {
namespace {

// The end of the first line break that ends behind x and starts a
// character, or kNotFound.
size_t LineEndAfter(std::string_view text, size_t x, const LineBreaks& breaks,
                    CharStarts& starts) {
  return breaks.EndAfter(text, x, starts);
}

// The distance from `from` to the first line break that starts at or behind
// it, the characters counted from `from`, or kNotFound. Under Eol::kLfOrCrLf
// the break looked for is the LF; a CR in front of it is left to the caller.
size_t LineBreakFrom(std::string_view text, size_t from,
                     const LineBreaks& breaks, const CodePage& cp) {
  CharStarts starts(text, cp);
  size_t x = from;
  if (!starts.StartsChar(x)) {
    // Only double-byte code pages get here: the count from `from` runs off
    // the text's character starts, through the lead bytes behind it, up to
    // the first byte that cannot lead. The searched break is bytes.
    const std::string_view lineBreak = breaks.NeedsCr() ? "\r\n" : "\n";
    for (bool onStarts = false; !onStarts && x < text.size();) {
      if (text.substr(x, lineBreak.size()) == lineBreak) return x - from;
      if (!IsLead(cp, text[x])) {
        onStarts = true;
        x += 1;
      } else {
        onStarts = x + 1 >= text.size() || !IsLead(cp, text[x + 1]);
        x += 2;
      }
    }
  }
  if (x >= text.size()) return kNotFound;
  const size_t size = breaks.SearchedSize();
  const size_t end = LineEndAfter(text, x + size - 1, breaks, starts);
  if (end == kNotFound) return kNotFound;
  return end - size - from;
}

// For a candidate at s: the distance from s back to the end of the nearest
// line break as the comment test reads the text in front of s (backwards,
// from s), or kNotFound. Where s is the trail byte of a two-byte character,
// that reading pairs the lead byte in front of s with the byte in front of
// it, and so on through the run of lead bytes that holds it; only the byte
// in front of that run, where it is the trail byte of a two-byte character,
// can then start a line break, and behind it the reading agrees with the
// text's characters again.
size_t LineBreakInFront(std::string_view text, size_t s,
                        const LineBreaks& breaks, const CodePage& cp) {
  if (s == 0) return kNotFound;
  CharStarts starts(text, cp);
  size_t e0 = s;
  if (!starts.StartsChar(s)) {
    size_t lo = s - 1;
    while (lo > 0 && IsLead(cp, text[lo - 1])) --lo;
    if (lo == 0) return kNotFound;
    const bool pairInFront = !starts.StartsChar(lo - 1);
    if (pairInFront && text[lo - 1] == '\n' &&
        (!breaks.NeedsCr() ||
         (lo >= 3 && text[lo - 3] == '\r' && starts.StartsChar(lo - 3)))) {
      return s - lo + 1;
    }
    e0 = pairInFront ? lo - 2 : lo - 1;
  }
  const size_t lineStart = breaks.LastEndIn(text, 0, e0, starts);
  return lineStart == kNotFound ? kNotFound : s - lineStart;
}

// Whether a CR unit ends at `lf` (an LF unit's offset) in `text`, the
// characters counted from the text's start: under Eol::kLfOrCrLf such a CR
// belongs to the line break.
bool CrInFront(std::string_view text, size_t lf, const CodePage& cp,
               const LineBreaks& breaks) {
  const size_t width = breaks.width();
  if (breaks.eol() != Eol::kLfOrCrLf || lf < width) return false;
  if (!breaks.UnitIs(text, lf - width, '\r')) return false;
  CharStarts starts(text, cp);
  return starts.StartsChar(lf - width);
}

// FindUncommented (first) or FindLastUncommented on a text whose searched
// part, SearchedPart(text), is `visible` already.
int32_t UncommentedIn(std::string_view text, std::string_view visible,
                      std::string_view pattern, std::string_view commentMarker,
                      bool first, const CodePage& cp,
                      const MatchOptions& options) {
  if (text.empty()) return -1;
  pattern = BeforeNulUnit(pattern, cp);
  if (pattern.empty()) return 0;
  if (!IsWholeUnits(pattern, cp)) return -1;
  // End offsets are counted in the text in front of any NUL unit.
  const LiveSearch search(visible, pattern, commentMarker, cp, options);
  return ToResult(first ? search.First() : search.Last());
}

}  // namespace

int32_t FindUncommented(std::string_view text, std::string_view pattern,
                        std::string_view commentMarker, const CodePage& cp,
                        const MatchOptions& options) {
  return UncommentedIn(text, SearchedPart(text, cp), pattern, commentMarker,
                       true, cp, options);
}

int32_t FindLastUncommented(std::string_view text, std::string_view pattern,
                            std::string_view commentMarker, const CodePage& cp,
                            const MatchOptions& options) {
  return UncommentedIn(text, SearchedPart(text, cp), pattern, commentMarker,
                       false, cp, options);
}

namespace {

// The searches of a section's bounds on a text whose searched part,
// SearchedPart(text), is `visible` already: the cut at the first NUL unit is
// found once per section, not once per search.
int32_t SectionBeginIn(std::string_view text, std::string_view visible,
                       std::string_view sectionBegin,
                       std::string_view commentMarker, const CodePage& cp,
                       const MatchOptions& options) {
  sectionBegin = BeforeNulUnit(sectionBegin, cp);
  if (sectionBegin.empty()) return 0;
  if (text.empty() || !IsWholeUnits(sectionBegin, cp)) return -1;
  const size_t k =
      LiveSearch(visible, sectionBegin, commentMarker, cp, options).First();
  if (k == kNotFound) return -1;
  const LineBreaks breaks(cp, options.eol);
  const size_t j = LineBreakFrom(visible, k, breaks, cp);
  if (j == kNotFound) return static_cast<int32_t>(text.size());
  return static_cast<int32_t>(k + j + breaks.SearchedSize());
}

int32_t SectionLengthIn(std::string_view rest, std::string_view visible,
                        std::string_view sectionEnd,
                        std::string_view commentMarker, const CodePage& cp,
                        const MatchOptions& options) {
  sectionEnd = BeforeNulUnit(sectionEnd, cp);
  if (sectionEnd.empty()) return static_cast<int32_t>(rest.size());
  const size_t k =
      rest.empty() || !IsWholeUnits(sectionEnd, cp)
          ? kNotFound
          : LiveSearch(visible, sectionEnd, commentMarker, cp, options).First();
  if (k == kNotFound) {
    return options.sectionEndOptional ? static_cast<int32_t>(rest.size()) : -1;
  }
  const LineBreaks breaks(cp, options.eol);
  const size_t j = LineBreakInFront(visible, k, breaks, cp);
  if (j == kNotFound) return 0;
  size_t start = k - j - breaks.SearchedSize();
  if (CrInFront(visible, start, cp, breaks)) start -= breaks.width();
  return static_cast<int32_t>(start);
}

}  // namespace

int32_t FindSectionBegin(std::string_view text, std::string_view sectionBegin,
                         std::string_view commentMarker, const CodePage& cp,
                         const MatchOptions& options) {
  return SectionBeginIn(text, SearchedPart(text, cp), sectionBegin,
                        commentMarker, cp, options);
}

int32_t FindSectionLength(std::string_view rest, std::string_view sectionEnd,
                          std::string_view commentMarker, const CodePage& cp,
                          const MatchOptions& options) {
  return SectionLengthIn(rest, SearchedPart(rest, cp), sectionEnd,
                         commentMarker, cp, options);
}

SectionBounds FindSection(std::string_view text, std::string_view sectionBegin,
                          std::string_view sectionEnd,
                          std::string_view commentMarker, const CodePage& cp,
                          const MatchOptions& options) {
  // Without markers the section is the whole text, and the text's NUL unit
  // need not be looked for.
  if (BeforeNulUnit(sectionBegin, cp).empty() &&
      BeforeNulUnit(sectionEnd, cp).empty()) {
    return {0, static_cast<int32_t>(text.size())};
  }
  const std::string_view visible = SearchedPart(text, cp);
  const int32_t start =
      SectionBeginIn(text, visible, sectionBegin, commentMarker, cp, options);
  if (start < 0) return {-1, -1};
  const size_t at = static_cast<size_t>(start);
  const std::string_view rest = text.substr(at);
  // Behind a unit start inside the searched part, the rest's searched part
  // is the rest of that part: its first NUL unit is the text's.
  const std::string_view restVisible =
      at <= visible.size() && at % static_cast<size_t>(cp.UnitWidth()) == 0
          ? visible.substr(at)
          : SearchedPart(rest, cp);
  return {start, SectionLengthIn(rest, restVisible, sectionEnd, commentMarker,
                                 cp, options)};
}

int32_t FindInsertOffset(std::string_view section, std::string_view anchor,
                         std::string_view commentMarker, bool insertAfter,
                         const CodePage& cp, const MatchOptions& options) {
  const int32_t size = static_cast<int32_t>(section.size());
  if (size <= 0) return 0;
  if (BeforeNulUnit(anchor, cp).empty()) return insertAfter ? size : 0;
  const std::string_view visible = SearchedPart(section, cp);
  const int32_t c = UncommentedIn(section, visible, anchor, commentMarker,
                                  !insertAfter, cp, options);
  if (c < 0) return insertAfter ? size : 0;
  const LineBreaks breaks(cp, options.eol);
  if (insertAfter) {
    const size_t from = static_cast<size_t>(c);
    size_t j = LineBreakFrom(visible, from, breaks, cp);
    if (j == kNotFound) return size;
    // The characters are counted from the anchor's end here.
    if (CrInFront(visible.substr(from), j, cp, breaks)) j -= breaks.width();
    return c + static_cast<int32_t>(j);
  }
  const size_t j =
      LineBreakInFront(visible, static_cast<size_t>(c), breaks, cp);
  return j == kNotFound ? 0 : c - static_cast<int32_t>(j);
}

}  // namespace addline
