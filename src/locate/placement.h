// Where an insertion puts its line and which bytes a removal takes out
// again, decided on a file text in memory. Nothing here touches a file.
#ifndef ADDLINE_LOCATE_PLACEMENT_H_
#define ADDLINE_LOCATE_PLACEMENT_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_page.h"
#include "locate/file_lines.h"
#include "locate/match_options.h"

namespace addline {

// What a plan found: an edit to carry out, or why there is nothing to
// change. The library's result codes for these are given in one place,
// api/edit_outcome.h.
enum class EditOutcome {
  kEdit,            // the edit is to be carried out
  kNoSectionBegin,  // no live begin marker
  kNoSectionEnd,    // no live end marker behind the begin marker's line
  kLineNotFound,    // a removal: no whole line of the section equals the line
};

// One change of a file text: `removed` bytes at `offset` give way to
// `inserted`. Only an edit whose outcome is kEdit is carried out.
struct Edit {
  EditOutcome outcome = EditOutcome::kEdit;
  size_t offset = 0;
  size_t removed = 0;
  std::string inserted;
};

// With -E: whether the live part of a line (see live_lines.h), its bytes in
// the text's code page, holds the anchor.
using LinePredicate = std::function<bool(std::string_view livePart)>;

// What a placement may be asked beyond the MatchOptions of the searches;
// the defaults are the export's behaviour.
struct PlacementChoices {
  // The section begin marker names an INI section (FindIniSection); the
  // end marker is not used.
  bool iniSection = false;
  // The anchor is this predicate on each line's live part instead of a
  // text that the searches look for.
  const LinePredicate* anchorPattern = nullptr;
  // A line put behind a last line without a line break gets one of its
  // own too, so that the text ends with a break.
  bool breakAfterLastLine = false;
};

// The text with `edit` carried out; `edit` must be a kEdit edit that fits in
// `text`.
std::string ApplyEdit(std::string_view text, const Edit& edit);

// The insertion of `line` into `fileText`: the section between the markers,
// the place next to the first (or, with `insertAfter`, the last) live
// `anchor` in it, and `line` with the one line break that keeps its
// neighbours whole. The outcome is kEdit, kNoSectionBegin or kNoSectionEnd.
Edit PlanInsertion(std::string_view fileText, std::string_view line,
                   std::string_view sectionBegin, std::string_view sectionEnd,
                   std::string_view anchor, bool insertAfter,
                   std::string_view commentMarker, const CodePage& cp,
                   const MatchOptions& options);

// The removal of what an insertion of `line` with the same markers added:
// the last whole line of the section that equals `line`, with the line break
// behind it or, on a last line without one, the one in front. The outcome
// is kEdit, kNoSectionBegin, kNoSectionEnd or kLineNotFound.
Edit PlanRemoval(std::string_view fileText, std::string_view line,
                 std::string_view sectionBegin, std::string_view sectionEnd,
                 std::string_view commentMarker, const CodePage& cp,
                 const MatchOptions& options,
                 const PlacementChoices& choices = {});

// True when the section of `fileText` between the markers already holds a
// whole line equal to `line`: the copy that PlanRemoval would take out.
bool SectionHoldsLine(std::string_view fileText, std::string_view line,
                      std::string_view sectionBegin,
                      std::string_view sectionEnd,
                      std::string_view commentMarker, const CodePage& cp,
                      const MatchOptions& options,
                      const PlacementChoices& choices = {});

// The line break that a file text in the code units of `cp` uses: LF when
// it holds an LF and no CR LF, LF or CR LF when it holds both an LF without
// a CR in front and a CR LF, CR LF when it holds a CR LF and no other LF,
// and `withoutBreaks` for a text without an LF unit (an empty one
// included).
Eol DetectEol(std::string_view fileText, const CodePage& cp = CodePage(),
              Eol withoutBreaks = Eol::kCrLf);

// The section of a file text, or the outcome that a missing marker gives.
struct LocatedSection {
  EditOutcome outcome = EditOutcome::kEdit;
  size_t start = 0;       // offset of the section in the file text
  std::string_view text;  // the section itself
};
LocatedSection LocateSection(std::string_view fileText,
                             std::string_view sectionBegin,
                             std::string_view sectionEnd,
                             std::string_view commentMarker, const CodePage& cp,
                             const MatchOptions& options,
                             const PlacementChoices& choices);

// PlanInsertion with `choices`. *lineStart, when given, is set to where the
// inserted line starts in the new text.
Edit PlanInsertion(std::string_view fileText, std::string_view line,
                   std::string_view sectionBegin, std::string_view sectionEnd,
                   std::string_view anchor, bool insertAfter,
                   std::string_view commentMarker, const CodePage& cp,
                   const MatchOptions& options, const PlacementChoices& choices,
                   size_t* lineStart = nullptr);

// The insertion of `line` at `offset` of `fileText`, with the one line break
// that keeps its neighbours whole: in front of the line where it lands at
// the end of a line (`afterLine`: after an anchor line or at the end of a
// section that is not empty), behind it where it lands at the start of one;
// at the end of the text its last line decides. *lineStart as above.
Edit InsertionAt(std::string_view fileText, size_t offset, bool afterLine,
                 std::string_view line, const CodePage& cp, Eol eol,
                 bool breakAfterLastLine, size_t* lineStart = nullptr);

// The line of `section` that holds the first (with `last`, the last) live
// anchor: for a text, the line on which its first live occurrence begins
// (the last one ends); for choices.anchorPattern, the first (last) line
// whose live part the predicate accepts. Offsets count from the section's
// start; false when there is none or the anchor is empty.
bool FindAnchorLine(std::string_view section, std::string_view anchor,
                    std::string_view commentMarker, bool last,
                    const CodePage& cp, const MatchOptions& options,
                    const PlacementChoices& choices, TextLine* line);

// The replacement of the first (with `last`, the last) live line of the
// section that holds the anchor (FindAnchorLine) by `line`: its content
// gives way, its line break stays. *target gets that line in file offsets.
// The outcome is kEdit (an empty edit when the line is `line` already),
// kNoSectionBegin, kNoSectionEnd, or kLineNotFound when no line holds the
// anchor.
Edit PlanReplacement(std::string_view fileText, std::string_view line,
                     std::string_view sectionBegin, std::string_view sectionEnd,
                     std::string_view anchor, bool last,
                     std::string_view commentMarker, const CodePage& cp,
                     const MatchOptions& options,
                     const PlacementChoices& choices, TextLine* target);

// The whole lines of `section`, a section of `fileText`, that equal `line`
// (which holds no line break), in order, in file offsets (the line break of
// the section's last line being the file's). A whole line has nothing in
// front of it on its line, so no comment marker comments it out.
std::vector<TextLine> FindWholeLines(std::string_view fileText,
                                     const LocatedSection& section,
                                     std::string_view line, const CodePage& cp,
                                     Eol eol);

// The first (with `last`, the last) such line; false when there is none.
bool FindWholeLine(std::string_view fileText, const LocatedSection& section,
                   std::string_view line, const CodePage& cp, Eol eol,
                   bool last, TextLine* found);

// The `n`th such line (from 1); false when there are fewer.
bool FindNthWholeLine(std::string_view fileText, const LocatedSection& section,
                      std::string_view line, const CodePage& cp, Eol eol,
                      size_t n, TextLine* found);

// The removal of the whole lines `lines` of `fileText` (file offsets, in
// order, none overlapping) as one edit: each one with the line break behind
// it or, on a last line without one, the line break in front, as
// PlanRemoval takes one copy out; the bytes are those that removing them one
// by one from the last would leave.
Edit LinesRemoval(std::string_view fileText, const std::vector<TextLine>& lines,
                  const CodePage& cp, Eol eol);

// Whether `text` with `edit` carried out is `expected`, without building it.
bool EditGives(std::string_view text, const Edit& edit,
               std::string_view expected);

// True when a file text in the code units of `cp` holds an LF and no CR LF:
// a text of LF lines. Stops at the first CR LF, which a CR LF text has in
// its first line.
bool HoldsOnlyLfBreaks(std::string_view fileText,
                       const CodePage& cp = CodePage());

}  // namespace addline

#endif  // ADDLINE_LOCATE_PLACEMENT_H_
