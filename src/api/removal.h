// Taking an inserted line out again: finding the copy that an insertion with
// the same section and comment markers would have added, and removing it with
// the line break that came with it.
#ifndef ADDLINE_API_REMOVAL_H_
#define ADDLINE_API_REMOVAL_H_

#include <cstddef>
#include <string_view>

#include "locate/code_page.h"
#include "platform/env.h"

namespace addline {

// Results of the removal side beyond the export's ADDLINE_* codes.
inline constexpr int kLineNotFound = 7;  // no copy of the line in the section
inline constexpr int kChangeLogMalformed =
    8;  // the change log cannot be decoded

struct RemoveRequest {
  std::string_view confFile;
  std::string_view line;
  std::string_view sectionBegin;
  std::string_view sectionEnd;
  std::string_view commentMarker;
};

// The bytes to cut out of the file text.
struct Removal {
  int result;  // ADDLINE_OK, ADDLINE_NO_SECTION_BEGIN, ADDLINE_NO_SECTION_END
               // or kLineNotFound
  size_t offset = 0;
  size_t length = 0;
};

// Finds the last whole line of the section (located as for an insertion)
// that equals `line`, and the line break that an insertion added with it:
// the one behind it, or, on a last line without one, the one in front.
Removal PlanRemoval(std::string_view fileText, std::string_view line,
                    std::string_view sectionBegin, std::string_view sectionEnd,
                    std::string_view commentMarker, const CodePage& cp);

// Removes the line from the file through the same replacement as an
// insertion. Returns ADDLINE_OK, ADDLINE_BAD_ARGUMENT (an empty file name or
// line, or a NUL byte in any field), ADDLINE_READ_FAILED,
// ADDLINE_WRITE_FAILED, ADDLINE_NO_SECTION_BEGIN, ADDLINE_NO_SECTION_END or
// kLineNotFound; *error is the failing operation's system error, 0 when
// there is none.
int RemoveLine(Env& env, const CodePage& cp, const RemoveRequest& request,
               SysError* error);

}  // namespace addline

#endif  // ADDLINE_API_REMOVAL_H_
