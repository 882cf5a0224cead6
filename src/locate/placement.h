// Where an insertion puts its line and which bytes a removal takes out
// again, decided on a file text in memory. Nothing here touches a file.
#ifndef ADDLINE_LOCATE_PLACEMENT_H_
#define ADDLINE_LOCATE_PLACEMENT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/code_page.h"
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
                 const MatchOptions& options);

// True when the section of `fileText` between the markers already holds a
// whole line equal to `line`: the copy that PlanRemoval would take out.
bool SectionHoldsLine(std::string_view fileText, std::string_view line,
                      std::string_view sectionBegin,
                      std::string_view sectionEnd,
                      std::string_view commentMarker, const CodePage& cp,
                      const MatchOptions& options);

// The line break that a file text in the code units of `cp` uses: LF when
// it holds an LF and no CR LF, LF or CR LF when it holds both an LF without
// a CR in front and a CR LF, CR LF otherwise (an empty file or one without
// line breaks included).
Eol DetectEol(std::string_view fileText, const CodePage& cp = CodePage());

// True when a file text in the code units of `cp` holds an LF and no CR LF:
// a text of LF lines. Stops at the first CR LF, which a CR LF text has in
// its first line.
bool HoldsOnlyLfBreaks(std::string_view fileText,
                       const CodePage& cp = CodePage());

}  // namespace addline

#endif  // ADDLINE_LOCATE_PLACEMENT_H_
