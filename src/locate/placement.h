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

// One change of a file text: `removed` bytes at `offset` give way to
// `inserted`. Only an edit whose `result` is ADDLINE_OK is carried out; any
// other result tells why there is nothing to change.
struct Edit {
  int result = 0;
  size_t offset = 0;
  size_t removed = 0;
  std::string inserted;
};

// The text with `edit` carried out; `edit` must be an ADDLINE_OK edit that
// fits in `text`.
std::string ApplyEdit(std::string_view text, const Edit& edit);

// The insertion of `line` into `fileText`: the section between the markers,
// the place next to the first (or, with `insertAfter`, the last) live
// `anchor` in it, and `line` with the one line break that keeps its
// neighbours whole. The result is ADDLINE_OK, ADDLINE_NO_SECTION_BEGIN or
// ADDLINE_NO_SECTION_END.
Edit PlanInsertion(std::string_view fileText, std::string_view line,
                   std::string_view sectionBegin, std::string_view sectionEnd,
                   std::string_view anchor, bool insertAfter,
                   std::string_view commentMarker, const CodePage& cp,
                   const MatchOptions& options);

// The removal of what an insertion of `line` with the same markers added:
// the last whole line of the section that equals `line`, with the line break
// behind it or, on a last line without one, the one in front. The result is
// ADDLINE_OK, ADDLINE_NO_SECTION_BEGIN, ADDLINE_NO_SECTION_END or
// kLineNotFound.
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

}  // namespace addline

#endif  // ADDLINE_LOCATE_PLACEMENT_H_
