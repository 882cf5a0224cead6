// Taking lines out of a file: the copy of a line that an insertion with the
// same section and comment markers would have added, or every copy, each
// with the line break that came with it; one edit of the shared step
// (api/edit.h).
#ifndef ADDLINE_REMOVAL_REMOVAL_H_
#define ADDLINE_REMOVAL_REMOVAL_H_

#include <string_view>

#include "api/edit.h"
#include "base/code_page.h"
#include "platform/env.h"
#include "result_codes.h"

namespace addline {

// The planner of the shared step for EditKind::kRemove (the last whole line
// of the section that equals the request's line) and kRemoveAll (every such
// line): the file's encoding decided from its mark, the request's strings
// written in it as an insertion writes them, and the lines taken out with
// the line break behind each or, on a last line without one, the one in
// front. A string that has no exact equivalent in the file's encoding gives
// ADDLINE_BAD_ARGUMENT with *error the "no translation" error. Returns
// ADDLINE_OK with the plan, or the result code that says why there is none
// (kLineNotFound when no line equals it). *report gets the encoding and,
// then, which string it was, and the numbers of the lines taken out. When
// the request names a change log, the plan holds one kRemoved record per
// line taken out, newest-first undo order: the last line's first, each with
// the whole line next to which it stood, so that undo puts it back there.
[[nodiscard]] int PlanLineRemoval(Env& env, std::string_view fileText,
                                  const EditRequest& request,
                                  const CodePage& cp,
                                  const EditOptions& options, EditPlan* plan,
                                  EditReport* report, SysError* error);

// Removes the line (kRemove, kRemoveAll) through the shared step. Returns
// ADDLINE_OK, ADDLINE_BAD_ARGUMENT (an empty file name or line, or a NUL
// byte in any field), ADDLINE_READ_FAILED, ADDLINE_WRITE_FAILED,
// ADDLINE_NO_SECTION_BEGIN, ADDLINE_NO_SECTION_END, kLineNotFound,
// kValidationRefused or ADDLINE_LOG_FAILED; *error is the failing
// operation's system error, 0 when there is none.
[[nodiscard]] int RemoveLine(Env& env, const CodePage& cp,
                             const EditRequest& request,
                             const EditOptions& options, EditReport* report,
                             SysError* error);

// The same with the defaults of EditOptions.
[[nodiscard]] int RemoveLine(Env& env, const CodePage& cp,
                             const EditRequest& request, SysError* error);

}  // namespace addline

#endif  // ADDLINE_REMOVAL_REMOVAL_H_
