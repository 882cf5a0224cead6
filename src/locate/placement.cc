#include "locate/placement.h"

#include <algorithm>

#include "locate/block_masks.h"
#include "locate/byte_scan.h"
#include "locate/double_byte.h"
#include "locate/live_lines.h"
#include "locate/search.h"

namespace addline {
namespace {

// The section of a file text, or the result that a missing marker gives.
struct LocatedSection {
  EditOutcome outcome = EditOutcome::kEdit;
  size_t start = 0;       // offset of the section in the file text
  std::string_view text;  // the section itself
};

// The first line break `lineBreak` (LF, or CR LF) in `text` that starts a
// unit at or behind `from`, or kNotFound.
size_t FindBreakFrom(std::string_view text, std::string_view lineBreak,
                     size_t from, const CodePage& cp) {
  const size_t width = static_cast<size_t>(cp.UnitWidth());
  if (lineBreak.size() == width) {
    return FindUnitFrom(text, lineBreak, from);
  }
  const std::string_view cr = lineBreak.substr(0, width);
  const std::string_view lf = lineBreak.substr(width);
  for (size_t at = FindUnitFrom(text, lf, from + width); at != kNotFound;
       at = FindUnitFrom(text, lf, at + width)) {
    if (text.substr(at - width, width) == cr) return at - width;
  }
  return kNotFound;
}

// The last line break `lineBreak` that starts a unit in front of `before`,
// or kNotFound.
size_t FindLastBreakBefore(std::string_view text, std::string_view lineBreak,
                           size_t before, const CodePage& cp) {
  const size_t width = static_cast<size_t>(cp.UnitWidth());
  if (lineBreak.size() == width) {
    return FindLastUnitBefore(text, lineBreak, before);
  }
  const std::string_view cr = lineBreak.substr(0, width);
  const std::string_view lf = lineBreak.substr(width);
  for (size_t at = FindLastUnitBefore(text, lf, before + width);
       at != kNotFound && at >= width; at = FindLastUnitBefore(text, lf, at)) {
    if (text.substr(at - width, width) == cr) return at - width;
  }
  return kNotFound;
}

// Finds the section between `sectionBegin` and `sectionEnd` in `fileText`.
//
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
                             const MatchOptions& options) {
  const SectionBounds bounds = FindSection(fileText, sectionBegin, sectionEnd,
                                           commentMarker, cp, options);
  LocatedSection section;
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
                             ? FindBreakFrom(fileText, lineBreak, nul, cp)
                             : kNotFound;
    if (found != kNotFound) {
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
      const size_t found = FindLastBreakBefore(rest, lineBreak, nul, cp);
      size_t end = found == kNotFound ? 0 : found;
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

// An edit that changes nothing, for the reason `outcome`.
Edit NoEdit(EditOutcome outcome) {
  Edit edit;
  edit.outcome = outcome;
  return edit;
}

// True when `lineBreak` ends at `offset` of `text`, starting a unit.
bool BreakEndsAt(std::string_view text, size_t offset,
                 std::string_view lineBreak, const CodePage& cp) {
  if (offset < lineBreak.size() || offset > text.size()) return false;
  const size_t at = offset - lineBreak.size();
  return at % static_cast<size_t>(cp.UnitWidth()) == 0 &&
         text.substr(at, lineBreak.size()) == lineBreak;
}

// True when `lineBreak` starts at `offset` of `text`, a unit start.
bool BreakStartsAt(std::string_view text, size_t offset,
                   std::string_view lineBreak) {
  return text.substr(offset).substr(0, lineBreak.size()) == lineBreak;
}

// The line breaks of a file text as a line insertion and removal see them:
// under Eol::kLfOrCrLf an LF ends a line and a CR right in front of it
// belongs to the break.
class FileLines {
 public:
  FileLines(std::string_view text, const CodePage& cp, Eol eol)
      : text_(text),
        cp_(cp),
        eol_(eol),
        lf_(LineBreakOf(Eol::kLf, cp)),
        crLf_(LineBreakOf(Eol::kCrLf, cp)) {}

  // The break that ends at `offset`, empty when none does.
  std::string_view BreakEndingAt(size_t offset) const {
    if (eol_ != Eol::kLf && BreakEndsAt(text_, offset, crLf_, cp_)) {
      return crLf_;
    }
    if (eol_ != Eol::kCrLf && BreakEndsAt(text_, offset, lf_, cp_)) return lf_;
    return {};
  }

  // The break that starts at `offset` (a unit start), empty when none does.
  std::string_view BreakStartingAt(size_t offset) const {
    if (eol_ != Eol::kLf && BreakStartsAt(text_, offset, crLf_)) return crLf_;
    if (eol_ != Eol::kCrLf && BreakStartsAt(text_, offset, lf_)) return lf_;
    return {};
  }

  bool IsLineStart(size_t offset) const {
    return offset == 0 || !BreakEndingAt(offset).empty();
  }

  bool IsLineEnd(size_t offset) const {
    return offset == text_.size() || !BreakStartingAt(offset).empty();
  }

  // The break a line inserted at `offset` gets. Under kCrLf and kLf, the
  // one they name. Under kLfOrCrLf the break of the line the new line
  // follows: the break at `offset` where the new line goes behind it
  // (`breakFirst`) or in front of it otherwise, else the nearest break in
  // front, else the first one behind (the new line goes first); CR LF in a
  // file without breaks.
  std::string_view BreakForInsertion(size_t offset, bool breakFirst) const {
    if (eol_ != Eol::kLfOrCrLf) return LineBreakOf(eol_, cp_);
    const std::string_view here =
        breakFirst ? BreakStartingAt(offset) : BreakEndingAt(offset);
    if (!here.empty()) return here;
    size_t lf = FindLastUnitBefore(text_, lf_, offset);
    if (lf == kNotFound) lf = FindUnitFrom(text_, lf_, offset);
    if (lf == kNotFound) return crLf_;
    return BreakEndingAt(lf + lf_.size());
  }

 private:
  std::string_view text_;
  const CodePage& cp_;
  Eol eol_;
  std::string_view lf_;
  std::string_view crLf_;
};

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
  const LocatedSection section = LocateSection(
      fileText, sectionBegin, sectionEnd, commentMarker, cp, options);
  if (section.outcome != EditOutcome::kEdit) return NoEdit(section.outcome);
  Edit edit;
  edit.offset = section.start + static_cast<size_t>(FindInsertOffset(
                                    section.text, anchor, commentMarker,
                                    insertAfter, cp, options));
  const FileLines lines(fileText, cp, options.eol);
  // The line break goes on the side that keeps the neighbouring lines whole:
  // in front of the line where it lands at the end of a line (after an
  // anchor, at the end of a section), behind it where it lands at the start
  // of one. An empty section gets the line with its own line break. At the
  // end of the file the file's last line decides: one without a line break
  // gets one in front of the new line, which must not be glued to it, and
  // after a line break the new line is a new last line, with its own.
  bool breakFirst;
  if (edit.offset == fileText.size()) {
    breakFirst = !fileText.empty() && lines.BreakEndingAt(edit.offset).empty();
  } else {
    breakFirst = insertAfter && !section.text.empty();
  }
  const std::string_view lineBreak =
      lines.BreakForInsertion(edit.offset, breakFirst);
  edit.inserted.reserve(line.size() + lineBreak.size());
  if (breakFirst) edit.inserted.append(lineBreak);
  edit.inserted.append(line);
  if (!breakFirst) edit.inserted.append(lineBreak);
  return edit;
}

Edit PlanRemoval(std::string_view fileText, std::string_view line,
                 std::string_view sectionBegin, std::string_view sectionEnd,
                 std::string_view commentMarker, const CodePage& cp,
                 const MatchOptions& options) {
  const LocatedSection section = LocateSection(
      fileText, sectionBegin, sectionEnd, commentMarker, cp, options);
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
                      const MatchOptions& options) {
  return PlanRemoval(fileText, line, sectionBegin, sectionEnd, commentMarker,
                     cp, options)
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

Eol DetectEol(std::string_view fileText, const CodePage& cp) {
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
  return lfAlone ? Eol::kLf : Eol::kCrLf;
}

bool HoldsOnlyLfBreaks(std::string_view fileText, const CodePage& cp) {
  const size_t width = static_cast<size_t>(cp.UnitWidth());
  const std::string_view text =
      fileText.substr(0, fileText.size() - fileText.size() % width);
  return FindBreakFrom(text, LineBreakOf(Eol::kCrLf, cp), 0, cp) == kNotFound &&
         FindUnitFrom(text, LineBreakOf(Eol::kLf, cp), 0) != kNotFound;
}

}  // namespace addline
