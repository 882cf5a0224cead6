#include "locate/placement.h"

#include <algorithm>

#include "locate/automaton.h"
#include "locate/block_masks.h"
#include "locate/byte_scan.h"
#include "locate/double_byte.h"
#include "locate/ini_section.h"
#include "locate/live_lines.h"
#include "locate/search.h"

namespace addline {
namespace {

// An edit that changes nothing, for the reason `outcome`.
Edit NoEdit(EditOutcome outcome) {
  Edit edit;
  edit.outcome = outcome;
  return edit;
}

// The line break in front of a line at `hit` that ends the text, as the
// insertion of that line at the end of the text gave it. Where LF units
// alone and CR LF both end lines, an LF behind a last line that ended in a
// bare CR reads as CR LF, but only the LF came with the new line: the
// insertion into the text in front of that LF chose an LF there.
std::string_view InsertedBreakEndingAt(std::string_view fileText, size_t hit,
                                       const FileLines& lines,
                                       const CodePage& cp, Eol eol) {
  const std::string_view found = lines.BreakEndingAt(hit);
  const std::string_view lf = LineBreakOf(Eol::kLf, cp);
  if (eol != Eol::kLfOrCrLf || found != LineBreakOf(Eol::kCrLf, cp)) {
    return found;
  }
  const FileLines front(fileText.substr(0, hit - lf.size()), cp, eol);
  return front.BreakForInsertion(hit - lf.size(), true) == lf ? lf : found;
}

}  // namespace

// The searches see nothing behind a text's first NUL unit. Where that hides
// what bounds the section, the section is still the one that the begin
// marker starts, never the text behind it up to the end of the file, which
// may hold other sections: a begin marker whose line holds the NUL starts
// the section behind the first line break there is (and the end marker is
// looked for from there on); a section that runs to the end of the text
// only because no end marker is seen in front of a NUL unit (the end marker
// being optional) ends in front of the line that holds the NUL.
LocatedSection LocateSection(std::string_view fileText,
                             std::string_view sectionBegin,
                             std::string_view sectionEnd,
                             std::string_view commentMarker, const CodePage& cp,
                             const MatchOptions& options,
                             const PlacementChoices& choices) {
  LocatedSection section;
  if (choices.iniSection) {
    const SectionBounds bounds =
        FindIniSection(fileText, sectionBegin, cp, options.eol);
    if (bounds.start < 0) {
      section.outcome = EditOutcome::kNoSectionBegin;
    } else if (bounds.length < 0) {
      section.outcome = EditOutcome::kNoSectionEnd;
    } else {
      section.start = static_cast<size_t>(bounds.start);
      section.text =
          fileText.substr(section.start, static_cast<size_t>(bounds.length));
    }
    return section;
  }
  const SectionBounds bounds = FindSection(fileText, sectionBegin, sectionEnd,
                                           commentMarker, cp, options);
  if (bounds.start < 0) {
    section.outcome = EditOutcome::kNoSectionBegin;
    return section;
  }
  // Under LF-or-CR-LF lines the LF ends a line, a CR in front of it being
  // part of the break.
  const std::string_view lineBreak =
      LineBreakOf(options.eol == Eol::kCrLf ? Eol::kCrLf : Eol::kLf, cp);
  size_t start = static_cast<size_t>(bounds.start);
  int32_t length = bounds.length;
  if (start == fileText.size() && !BeforeNulUnit(sectionBegin, cp).empty()) {
    const size_t nul = BeforeNulUnit(fileText, cp).size();
    const size_t found = nul < fileText.size()
                             ? FindUnits(fileText, lineBreak, nul, cp)
                             : std::string_view::npos;
    if (found != std::string_view::npos) {
      start = found + lineBreak.size();
      length = FindSectionLength(fileText.substr(start), sectionEnd,
                                 commentMarker, cp, options);
    }
  }
  if (length < 0) {
    section.outcome = EditOutcome::kNoSectionEnd;
    return section;
  }
  const std::string_view rest = fileText.substr(start);
  if (static_cast<size_t>(length) == rest.size() &&
      options.sectionEndOptional && !BeforeNulUnit(sectionEnd, cp).empty()) {
    const size_t nul = BeforeNulUnit(rest, cp).size();
    if (nul < rest.size()) {
      const size_t found = FindLastUnits(rest, lineBreak, nul, cp);
      size_t end = found == std::string_view::npos ? 0 : found;
      // A CR unit in front of the LF belongs to the break, unless it is the
      // second byte of a two-byte character.
      const size_t width = static_cast<size_t>(cp.UnitWidth());
      if (options.eol == Eol::kLfOrCrLf && end >= width &&
          rest.substr(end - width, width) ==
              LineBreakOf(Eol::kCrLf, cp).substr(0, width) &&
          CharStarts(rest, cp).StartsChar(end - width)) {
        end -= width;
      }
      length = static_cast<int32_t>(end);
    }
  }
  section.start = start;
  section.text = rest.substr(0, static_cast<size_t>(length));
  return section;
}

std::string ApplyEdit(std::string_view text, const Edit& edit) {
  std::string edited;
  edited.reserve(text.size() - edit.removed + edit.inserted.size());
  edited.append(text.substr(0, edit.offset));
  edited.append(edit.inserted);
  edited.append(text.substr(edit.offset + edit.removed));
  return edited;
}

Edit PlanInsertion(std::string_view fileText, std::string_view line,
                   std::string_view sectionBegin, std::string_view sectionEnd,
                   std::string_view anchor, bool insertAfter,
                   std::string_view commentMarker, const CodePage& cp,
                   const MatchOptions& options) {
  return PlanInsertion(fileText, line, sectionBegin, sectionEnd, anchor,
                       insertAfter, commentMarker, cp, options,
                       PlacementChoices());
}

Edit PlanInsertion(std::string_view fileText, std::string_view line,
                   std::string_view sectionBegin, std::string_view sectionEnd,
                   std::string_view anchor, bool insertAfter,
                   std::string_view commentMarker, const CodePage& cp,
                   const MatchOptions& options, const PlacementChoices& choices,
                   size_t* lineStart) {
  const LocatedSection section = LocateSection(
      fileText, sectionBegin, sectionEnd, commentMarker, cp, options, choices);
  if (section.outcome != EditOutcome::kEdit) return NoEdit(section.outcome);
  size_t offset = 0;
  if (choices.anchorPattern != nullptr) {
    // The line that the pattern finds, as the searches find a text anchor:
    // in front of the first such line, or behind the last one.
    TextLine found;
    if (FindAnchorLine(section.text, anchor, commentMarker, insertAfter, cp,
                       options, choices, &found)) {
      offset = insertAfter ? found.end : found.start;
    } else {
      offset = insertAfter ? section.text.size() : 0;
    }
  } else {
    offset = static_cast<size_t>(FindInsertOffset(
        section.text, anchor, commentMarker, insertAfter, cp, options));
  }
  return InsertionAt(fileText, section.start + offset,
                     insertAfter && !section.text.empty(), line, cp,
                     options.eol, choices.breakAfterLastLine, lineStart);
}

Edit InsertionAt(std::string_view fileText, size_t offset, bool afterLine,
                 std::string_view line, const CodePage& cp, Eol eol,
                 bool breakAfterLastLine, size_t* lineStart) {
  Edit edit;
  edit.offset = offset;
  const FileLines lines(fileText, cp, eol);
  // The line break goes on the side that keeps the neighbouring lines whole:
  // in front of the line where it lands at the end of a line (after an
  // anchor, at the end of a section), behind it where it lands at the start
  // of one. An empty section gets the line with its own line break. At the
  // end of the file the file's last line decides: one without a line break
  // gets one in front of the new line, which must not be glued to it, and
  // after a line break the new line is a new last line, with its own.
  bool breakFirst;
  bool breakBehind;
  if (edit.offset == fileText.size()) {
    breakFirst = !fileText.empty() && lines.BreakEndingAt(edit.offset).empty();
    breakBehind = !breakFirst || breakAfterLastLine;
  } else {
    breakFirst = afterLine;
    breakBehind = !breakFirst;
  }
  const std::string_view lineBreak =
      lines.BreakForInsertion(edit.offset, breakFirst);
  edit.inserted.reserve(line.size() + 2 * lineBreak.size());
  if (breakFirst) edit.inserted.append(lineBreak);
  edit.inserted.append(line);
  if (breakBehind) edit.inserted.append(lineBreak);
  if (lineStart != nullptr) {
    *lineStart = edit.offset + (breakFirst ? lineBreak.size() : 0);
  }
  return edit;
}

namespace {

// Where the comment of a line begins, for the patterns that are matched on
// the text in front of it. A line's live part ends behind the first whole
// comment marker on it, so the longest marker that ends there, read
// backwards from that end through a trie of the reversed markers, begins
// the comment: at most the longest marker's length is read a line, so the
// cost stays linear in the text.
class CommentStart {
 public:
  CommentStart(std::string_view commentMarker, const CodePage& cp,
               const MatchOptions& options)
      : cp_(cp),
        width_(static_cast<size_t>(cp.UnitWidth())),
        options_(options),
        reversed_(ReversedMarkers(commentMarker, cp, options)) {}

  // The end of the text in front of the comment of `live`, a line of
  // `text`; live.liveEnd where the line holds no comment.
  size_t Of(std::string_view text, const LiveLine& live) const {
    // Where markers count only at a line's start, one that ends the line
    // without ending its live part is no comment.
    if (live.liveEnd == live.end && options_.atLineStart) return live.liveEnd;
    size_t commentAt = live.liveEnd;
    Automaton::State state = Automaton::kRoot;
    for (size_t at = live.liveEnd; at >= live.start + width_;) {
      at -= width_;
      state = reversed_.TrieChild(state, SymbolAt(text, at));
      if (state == Automaton::kNoChild) break;
      if (reversed_.IsString(state) && IsCharStart(text, live, at)) {
        commentAt = at;
      }
    }
    return commentAt;
  }

 private:
  static Automaton ReversedMarkers(std::string_view commentMarker,
                                   const CodePage& cp,
                                   const MatchOptions& options) {
    std::vector<SymbolString> markers;
    std::vector<std::string_view> all = {commentMarker};
    all.insert(all.end(), options.moreCommentMarkers.begin(),
               options.moreCommentMarkers.end());
    const size_t width = static_cast<size_t>(cp.UnitWidth());
    for (const std::string_view marker : all) {
      SymbolString symbols;
      bool holdsBreak = false;
      for (size_t at = marker.size() - marker.size() % width; at >= width;) {
        at -= width;
        const Symbol c = Fold(Unit(marker, at, cp), options.ignoreCase);
        holdsBreak = holdsBreak || c == '\n' || c == '\r';
        symbols.push_back(c);
      }
      // A marker that holds a line break never lies inside a line.
      if (!symbols.empty() && !holdsBreak) markers.push_back(symbols);
    }
    return Automaton(markers);
  }

  static Symbol Unit(std::string_view text, size_t at, const CodePage& cp) {
    const auto byte = [&](size_t i) {
      return static_cast<Symbol>(static_cast<unsigned char>(text[i]));
    };
    if (cp.UnitWidth() == 1) return byte(at);
    return cp.IsBigEndian() ? static_cast<Symbol>(byte(at) << 8 | byte(at + 1))
                            : static_cast<Symbol>(byte(at + 1) << 8 | byte(at));
  }

  static Symbol Fold(Symbol c, bool ignoreCase) {
    return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<Symbol>(c + 32) : c;
  }

  Symbol SymbolAt(std::string_view text, size_t at) const {
    return Fold(Unit(text, at, cp_), options_.ignoreCase);
  }

  // Whether `at`, in the live part of `live`, starts a character: in a
  // double-byte code page, counted from the line's start (a character
  // start) once a line, and kept for the other offsets asked of it.
  bool IsCharStart(std::string_view text, const LiveLine& live,
                   size_t at) const {
    if (!cp_.IsDoubleByte()) return true;
    if (live.start != startsOf_) {
      startsOf_ = live.start;
      starts_.clear();
      for (size_t p = live.start; p < live.liveEnd;
           p += cp_.IsLead(static_cast<unsigned char>(text[p])) ? 2 : 1) {
        starts_.push_back(p);
      }
    }
    return std::binary_search(starts_.begin(), starts_.end(), at);
  }

  const CodePage& cp_;
  size_t width_;
  const MatchOptions& options_;
  Automaton reversed_;
  mutable size_t startsOf_ = ~size_t{0};
  mutable std::vector<size_t> starts_;
};

// Whether `text` holds nothing but spaces and tabs.
bool IsBlank(std::string_view text, const CodePage& cp) {
  const size_t width = static_cast<size_t>(cp.UnitWidth());
  const size_t low = width == 2 && !cp.IsBigEndian() ? 0 : width - 1;
  for (size_t at = 0; at + width <= text.size(); at += width) {
    if (width == 2 && text[at + 1 - low] != '\0') return false;
    if (text[at + low] != ' ' && text[at + low] != '\t') return false;
  }
  return true;
}

}  // namespace

bool FindAnchorLine(std::string_view section, std::string_view anchor,
                    std::string_view commentMarker, bool last,
                    const CodePage& cp, const MatchOptions& options,
                    const PlacementChoices& choices, TextLine* line) {
  LiveLine live;
  if (choices.anchorPattern != nullptr) {
    LiveLineWalk walk(section, commentMarker, cp, options);
    const CommentStart comment(commentMarker, cp, options);
    bool found = false;
    while (walk.Next(&live)) {
      // What starts at the section's end is no line of it, only the place
      // behind its last line break, where a pattern that matches an empty
      // line would otherwise find one.
      if (live.start == section.size()) break;
      // The pattern sees the text in front of the line's comment. A line
      // that is all comment (blanks in front of it at the most) is no live
      // line, so that a pattern that matches an empty or a blank line never
      // takes a comment for one.
      const size_t front = comment.Of(section, live);
      if (front < live.liveEnd &&
          IsBlank(section.substr(live.start, front - live.start), cp)) {
        continue;
      }
      if ((*choices.anchorPattern)(
              section.substr(live.start, front - live.start))) {
        *line = {live.start, live.end, live.next};
        found = true;
        if (!last) break;
      }
    }
    return found;
  }
  if (anchor.empty() ||
      FindUncommented(section, anchor, commentMarker, cp, options) < 0) {
    return false;
  }
  // The line that an insertion next to the anchor goes in front of or
  // behind, as the searches split the section into lines.
  const size_t offset = static_cast<size_t>(
      FindInsertOffset(section, anchor, commentMarker, last, cp, options));
  MatchOptions plain;
  plain.eol = options.eol;
  LiveLineWalk walk(section, "", cp, plain);
  while (walk.Next(&live)) {
    if (last ? live.end >= offset : live.start >= offset) {
      *line = {live.start, live.end, live.next};
      return true;
    }
  }
  return false;
}

Edit PlanReplacement(std::string_view fileText, std::string_view line,
                     std::string_view sectionBegin, std::string_view sectionEnd,
                     std::string_view anchor, bool last,
                     std::string_view commentMarker, const CodePage& cp,
                     const MatchOptions& options,
                     const PlacementChoices& choices, TextLine* target) {
  const LocatedSection section = LocateSection(
      fileText, sectionBegin, sectionEnd, commentMarker, cp, options, choices);
  if (section.outcome != EditOutcome::kEdit) return NoEdit(section.outcome);
  TextLine found;
  if (!FindAnchorLine(section.text, anchor, commentMarker, last, cp, options,
                      choices, &found)) {
    return NoEdit(EditOutcome::kLineNotFound);
  }
  *target = {section.start + found.start, section.start + found.end,
             section.start + found.next};
  Edit edit;
  if (target->In(fileText) == line) return edit;
  edit.offset = target->start;
  edit.removed = target->end - target->start;
  edit.inserted.assign(line);
  return edit;
}

namespace {

// Calls `take` with each whole line of the section that equals `line`, in
// order, until it returns false.
template <typename Take>
void ForEachWholeLine(std::string_view fileText, const LocatedSection& section,
                      std::string_view line, const CodePage& cp, Eol eol,
                      Take take) {
  const FileLines lines(fileText, cp, eol);
  const size_t end = section.start + section.text.size();
  for (TextLine at = lines.LineAt(section.start); at.start <= end;
       at = lines.LineAt(at.next)) {
    if (at.end <= end && at.end - at.start == line.size() &&
        at.In(fileText) == line && !take(at)) {
      return;
    }
    if (at.next == at.end) return;
  }
}

}  // namespace

std::vector<TextLine> FindWholeLines(std::string_view fileText,
                                     const LocatedSection& section,
                                     std::string_view line, const CodePage& cp,
                                     Eol eol) {
  std::vector<TextLine> found;
  ForEachWholeLine(fileText, section, line, cp, eol, [&](const TextLine& at) {
    found.push_back(at);
    return true;
  });
  return found;
}

bool FindWholeLine(std::string_view fileText, const LocatedSection& section,
                   std::string_view line, const CodePage& cp, Eol eol,
                   bool last, TextLine* found) {
  bool any = false;
  ForEachWholeLine(fileText, section, line, cp, eol, [&](const TextLine& at) {
    *found = at;
    any = true;
    return last;
  });
  return any;
}

bool FindNthWholeLine(std::string_view fileText, const LocatedSection& section,
                      std::string_view line, const CodePage& cp, Eol eol,
                      size_t n, TextLine* found) {
  size_t seen = 0;
  ForEachWholeLine(fileText, section, line, cp, eol, [&](const TextLine& at) {
    if (++seen == n) *found = at;
    return seen < n;
  });
  return n > 0 && seen == n;
}

Edit LinesRemoval(std::string_view fileText, const std::vector<TextLine>& lines,
                  const CodePage& cp, Eol eol) {
  if (lines.empty()) return NoEdit(EditOutcome::kLineNotFound);
  const FileLines fileLines(fileText, cp, eol);
  // From the last line on, as removals one by one: a line that the text
  // ends with by then, without a line break of its own, goes with the one
  // in front. `gone` is where the removed tail of the text starts.
  std::vector<std::pair<size_t, size_t>> ranges(lines.size());
  size_t gone = fileText.size();
  for (size_t i = lines.size(); i-- > 0;) {
    const TextLine& line = lines[i];
    size_t from = line.start;
    size_t to = line.next;
    if (line.end == gone || line.next == line.end) {
      to = line.end;
      if (line.start > 0) {
        from -= InsertedBreakEndingAt(fileText, line.start, fileLines, cp, eol)
                    .size();
      }
    }
    // Where a mixed file's last line lost only the LF of its break, the CR
    // in front of that LF is all that is left of this line's break.
    to = std::min(to, gone);
    ranges[i] = {from, to};
    if (to >= gone) gone = from;
  }
  Edit edit;
  edit.offset = ranges.front().first;
  edit.removed = ranges.back().second - edit.offset;
  for (size_t i = 0; i + 1 < ranges.size(); ++i) {
    edit.inserted.append(fileText.substr(
        ranges[i].second, ranges[i + 1].first - ranges[i].second));
  }
  return edit;
}

bool EditGives(std::string_view text, const Edit& edit,
               std::string_view expected) {
  const size_t tail = edit.offset + edit.removed;
  if (text.size() - edit.removed + edit.inserted.size() != expected.size()) {
    return false;
  }
  return expected.substr(0, edit.offset) == text.substr(0, edit.offset) &&
         expected.substr(edit.offset, edit.inserted.size()) == edit.inserted &&
         expected.substr(edit.offset + edit.inserted.size()) ==
             text.substr(tail);
}

Edit PlanRemoval(std::string_view fileText, std::string_view line,
                 std::string_view sectionBegin, std::string_view sectionEnd,
                 std::string_view commentMarker, const CodePage& cp,
                 const MatchOptions& options, const PlacementChoices& choices) {
  const LocatedSection section = LocateSection(
      fileText, sectionBegin, sectionEnd, commentMarker, cp, options, choices);
  if (section.outcome != EditOutcome::kEdit) return NoEdit(section.outcome);
  Edit edit = NoEdit(EditOutcome::kLineNotFound);
  const FileLines lines(fileText, cp, options.eol);
  const size_t width = static_cast<size_t>(cp.UnitWidth());
  const size_t first = section.start;
  if (line.empty() || line.size() > section.text.size()) return edit;
  // The newest copy is looked for from the end of the section: a second
  // insertion of the same line at the same place goes behind the first one
  // or is identical to it, so taking the last copy undoes the newest. The
  // copies are whole units of the section.
  OccurrencesFromEnd copies(section.text, line, cp);
  for (;;) {
    const size_t found = copies.Next();
    if (found == kNotFound) return edit;
    const size_t hit = first + found;
    const size_t end = hit + line.size();
    if (hit % width == 0 && lines.IsLineStart(hit) && lines.IsLineEnd(end)) {
      // The insertion added either line + line break or line break + line;
      // where the line is followed by a line break, cutting that one gives
      // the same bytes as cutting the one in front.
      if (end < fileText.size()) {
        edit.offset = hit;
        edit.removed = line.size() + lines.BreakStartingAt(end).size();
      } else if (hit > 0) {
        const size_t breakSize =
            InsertedBreakEndingAt(fileText, hit, lines, cp, options.eol).size();
        edit.offset = hit - breakSize;
        edit.removed = line.size() + breakSize;
      } else {
        edit.offset = 0;
        edit.removed = line.size();
      }
      edit.outcome = EditOutcome::kEdit;
      return edit;
    }
  }
}

bool SectionHoldsLine(std::string_view fileText, std::string_view line,
                      std::string_view sectionBegin,
                      std::string_view sectionEnd,
                      std::string_view commentMarker, const CodePage& cp,
                      const MatchOptions& options,
                      const PlacementChoices& choices) {
  return PlanRemoval(fileText, line, sectionBegin, sectionEnd, commentMarker,
                     cp, options, choices)
             .outcome == EditOutcome::kEdit;
}

namespace {

#ifdef ADDLINE_HAVE_SSE2
// From `at` on, in blocks of 64 bytes while they last or until both are
// found: whether an LF unit `lf` follows a CR unit `cr` (*crLf) and whether
// one follows another unit (*lfAlone), for units of kWidth bytes. Returns
// where the blocks end.
template <size_t kWidth>
size_t ScanLineBreaks(const char* p, size_t at, size_t n, __m128i lf,
                      __m128i cr, bool* crLf, bool* lfAlone) {
  auto equal = [](__m128i a, __m128i b) {
    return kWidth == 1 ? _mm_cmpeq_epi8(a, b) : _mm_cmpeq_epi16(a, b);
  };
  auto load = [p](size_t offset) { return Load16(p + offset); };
  const __m128i zero = _mm_setzero_si128();
  while (!*crLf && at + 64 <= n) {
    __m128i pairs = zero;
    __m128i alone = zero;
    for (size_t k = 0; k < 64; k += 16) {
      const __m128i isLf = equal(load(at + k), lf);
      const __m128i isCr = equal(load(at + k - kWidth), cr);
      pairs = _mm_or_si128(pairs, _mm_and_si128(isLf, isCr));
      alone = _mm_or_si128(alone, _mm_andnot_si128(isCr, isLf));
    }
    at += 64;
    *crLf = _mm_movemask_epi8(pairs) != 0;
    *lfAlone = *lfAlone || _mm_movemask_epi8(alone) != 0;
  }
  // A CR LF pair turns up in the first line as a rule; from there on only
  // a lone LF is looked for, 256 bytes between two looks.
  while (*crLf && !*lfAlone && at + 256 <= n) {
    __m128i alone = zero;
    for (size_t k = 0; k < 256; k += 16) {
      alone =
          _mm_or_si128(alone, _mm_andnot_si128(equal(load(at + k - kWidth), cr),
                                               equal(load(at + k), lf)));
    }
    at += 256;
    *lfAlone = _mm_movemask_epi8(alone) != 0;
  }
  return at;
}
#endif

}  // namespace

Eol DetectEol(std::string_view fileText, const CodePage& cp,
              Eol withoutBreaks) {
  // Each LF unit is compared with the unit in front of it, 16 bytes at a
  // time; units start at offsets that are multiples of their width.
  const size_t width = static_cast<size_t>(cp.UnitWidth());
  const char* const p = fileText.data();
  const size_t n = fileText.size() - fileText.size() % width;
  auto unitIs = [&](size_t at, char c) {
    if (width == 1) return p[at] == c;
    return cp.IsBigEndian() ? p[at] == '\0' && p[at + 1] == c
                            : p[at] == c && p[at + 1] == '\0';
  };
  bool crLf = false;
  bool lfAlone = n > 0 && unitIs(0, '\n');
  size_t at = width;
#ifdef ADDLINE_HAVE_SSE2
  // The unit values are the bytes as a little-endian machine reads them,
  // which every x86 one is.
  if (width == 1) {
    at = ScanLineBreaks<1>(p, at, n, _mm_set1_epi8('\n'), _mm_set1_epi8('\r'),
                           &crLf, &lfAlone);
  } else if (cp.IsBigEndian()) {
    at = ScanLineBreaks<2>(p, at, n, _mm_set1_epi16(0x0a00),
                           _mm_set1_epi16(0x0d00), &crLf, &lfAlone);
  } else {
    at = ScanLineBreaks<2>(p, at, n, _mm_set1_epi16(0x000a),
                           _mm_set1_epi16(0x000d), &crLf, &lfAlone);
  }
#endif
  for (; at < n && !(crLf && lfAlone); at += width) {
    if (!unitIs(at, '\n')) continue;
    if (unitIs(at - width, '\r')) {
      crLf = true;
    } else {
      lfAlone = true;
    }
  }
  if (crLf && lfAlone) return Eol::kLfOrCrLf;
  if (!crLf && !lfAlone) return withoutBreaks;
  return lfAlone ? Eol::kLf : Eol::kCrLf;
}

bool HoldsOnlyLfBreaks(std::string_view fileText, const CodePage& cp) {
  const size_t width = static_cast<size_t>(cp.UnitWidth());
  const std::string_view text =
      fileText.substr(0, fileText.size() - fileText.size() % width);
  return FindUnits(text, LineBreakOf(Eol::kCrLf, cp), 0, cp) ==
             std::string_view::npos &&
         FindUnits(text, LineBreakOf(Eol::kLf, cp), 0, cp) !=
             std::string_view::npos;
}

}  // namespace addline
