// Taking an inserted line out again: finding the copy that an insertion with
// the same section and comment markers would have added, and removing it with
// the line break that came with it.
#ifndef ADDLINE_REMOVAL_REMOVAL_H_
#define ADDLINE_REMOVAL_REMOVAL_H_

#include <string_view>

#include "api/edit.h"
#include "base/code_page.h"
#include "platform/env.h"
#include "result_codes.h"

namespace addline {

struct RemoveRequest {
  std::string_view confFile;
  std::string_view line;
  std::string_view sectionBegin;
  std::string_view sectionEnd;
  std::string_view commentMarker;
};

// The edit that RemoveLine makes of the whole file text `fileText`: the
// file's encoding decided from its mark, the request's strings written in
// it as an insertion writes them, and PlanRemoval's result on the text
// behind the mark. A string that has no exact equivalent in the file's
// encoding gives ADDLINE_BAD_ARGUMENT with *error the "no translation"
// error. Returns ADDLINE_OK with the edit in *edit, or the result code that
// says why there is none. *report gets the encoding and, then, which string
// it was.
[[nodiscard]] int PlanLineRemoval(Env& env, std::string_view fileText,
                                  const RemoveRequest& request,
                                  const CodePage& cp,
                                  const EditOptions& options, Edit* edit,
                                  EditReport* report, SysError* error);

// Removes the line from the file through the same replacement as an
// insertion. Returns ADDLINE_OK, ADDLINE_BAD_ARGUMENT (an empty file name or
// line, or a NUL byte in any field), ADDLINE_READ_FAILED,
// ADDLINE_WRITE_FAILED, ADDLINE_NO_SECTION_BEGIN, ADDLINE_NO_SECTION_END or
// kLineNotFound; *error is the failing operation's system error, 0 when
// there is none.
[[nodiscard]] int RemoveLine(Env& env, const CodePage& cp,
                             const RemoveRequest& request, SysError* error);

// The same with the choices of `options`; *report tells whether and where
// the file was changed.
[[nodiscard]] int RemoveLine(Env& env, const CodePage& cp,
                             const RemoveRequest& request,
                             const EditOptions& options, EditReport* report,
                             SysError* error);

}  // namespace addline

#endif  // ADDLINE_REMOVAL_REMOVAL_H_
