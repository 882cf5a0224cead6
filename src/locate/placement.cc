#include "locate/placement.h"

#include "locate/search.h"
#include "result_codes.h"

namespace addline {
namespace {

// The section of a file text, or the result that a missing marker gives.
struct LocatedSection {
  int result = ADDLINE_OK;
  size_t start = 0;       // offset of the section in the file text
  std::string_view text;  // the section itself
};

// Finds the section between `sectionBegin` and `sectionEnd` in `fileText`.
LocatedSection LocateSection(std::string_view fileText,
                             std::string_view sectionBegin,
                             std::string_view sectionEnd,
                             std::string_view commentMarker, const CodePage& cp,
                             const MatchOptions& options) {
  const SectionBounds bounds = FindSection(fileText, sectionBegin, sectionEnd,
                                           commentMarker, cp, options);
  LocatedSection section;
  if (bounds.start < 0) {
    section.result = ADDLINE_NO_SECTION_BEGIN;
  } else if (bounds.length < 0) {
    section.result = ADDLINE_NO_SECTION_END;
  } else {
    section.start = static_cast<size_t>(bounds.start);
    section.text =
        fileText.substr(section.start, static_cast<size_t>(bounds.length));
  }
  return section;
}

// An edit that changes nothing, for the reason `result`.
Edit NoEdit(int result) {
  Edit edit;
  edit.result = result;
  return edit;
}

// True when `text` ends with `lineBreak`.
bool EndsWith(std::string_view text, std::string_view lineBreak) {
  return text.size() >= lineBreak.size() &&
         text.substr(text.size() - lineBreak.size()) == lineBreak;
}

// True when a line starts at `offset`: the start of the text, or just behind
// a line break.
bool IsLineStart(std::string_view text, size_t offset,
                 std::string_view lineBreak) {
  return offset == 0 || EndsWith(text.substr(0, offset), lineBreak);
}

// True when a line ends at `offset`: a line break or the end of the text.
bool IsLineEnd(std::string_view text, size_t offset,
               std::string_view lineBreak) {
  return offset == text.size() ||
         text.substr(offset, lineBreak.size()) == lineBreak;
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
  if (section.result != ADDLINE_OK) return NoEdit(section.result);
  Edit edit;
  edit.offset = section.start + static_cast<size_t>(FindInsertOffset(
                                    section.text, anchor, commentMarker,
                                    insertAfter, cp, options));
  const std::string_view lineBreak = LineBreakOf(options.eol);
  // The line break goes on the side that keeps the neighbouring lines whole:
  // in front of the line where it lands at the end of a line (after an
  // anchor, at the end of a section), behind it where it lands at the start
  // of one. An empty section gets the line with its own line break. At the
  // end of the file the file's last line decides: one without a line break
  // gets one in front of the new line, which must not be glued to it, and
  // after a line break the new line is a new last line, with its own.
  bool breakFirst;
  if (edit.offset == fileText.size()) {
    breakFirst = !fileText.empty() && !EndsWith(fileText, lineBreak);
  } else {
    breakFirst = insertAfter && !section.text.empty();
  }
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
  if (section.result != ADDLINE_OK) return NoEdit(section.result);
  Edit edit = NoEdit(kLineNotFound);
  const std::string_view lineBreak = LineBreakOf(options.eol);
  const size_t first = section.start;
  const size_t stop = first + section.text.size();
  if (line.empty() || line.size() > section.text.size()) return edit;
  // The newest copy is looked for from the end of the section: a second
  // insertion of the same line at the same place goes behind the first one
  // or is identical to it, so taking the last copy undoes the newest.
  const std::string_view head = fileText.substr(0, stop);
  size_t from = stop - line.size();
  for (;;) {
    const size_t hit = head.rfind(line, from);
    if (hit == std::string_view::npos || hit < first) return edit;
    const size_t end = hit + line.size();
    if (IsLineStart(fileText, hit, lineBreak) &&
        IsLineEnd(fileText, end, lineBreak)) {
      // The insertion added either line + line break or line break + line;
      // where the line is followed by a line break, cutting that one gives
      // the same bytes as cutting the one in front.
      if (end < fileText.size()) {
        edit.offset = hit;
        edit.removed = line.size() + lineBreak.size();
      } else if (hit > 0) {
        edit.offset = hit - lineBreak.size();
        edit.removed = line.size() + lineBreak.size();
      } else {
        edit.offset = 0;
        edit.removed = line.size();
      }
      edit.result = ADDLINE_OK;
      return edit;
    }
    if (hit == first) return edit;
    from = hit - 1;
  }
}

bool SectionHoldsLine(std::string_view fileText, std::string_view line,
                      std::string_view sectionBegin,
                      std::string_view sectionEnd,
                      std::string_view commentMarker, const CodePage& cp,
                      const MatchOptions& options) {
  return PlanRemoval(fileText, line, sectionBegin, sectionEnd, commentMarker,
                     cp, options)
             .result == ADDLINE_OK;
}

Eol DetectEol(std::string_view fileText) {
  if (fileText.find("\r\n") != std::string_view::npos) return Eol::kCrLf;
  return fileText.find('\n') != std::string_view::npos ? Eol::kLf : Eol::kCrLf;
}

}  // namespace addline
