// Putting a line into a file: the insertion of AddLineToConfFile from its
// arguments to its result code, and the replacement of a line (the tool's
// set), each one edit of the shared step (api/edit.h).
#ifndef ADDLINE_API_INSERTION_H_
#define ADDLINE_API_INSERTION_H_

#include <string_view>

#include "api/edit.h"
#include "base/code_page.h"
#include "locate/placement.h"
#include "platform/env.h"

namespace addline {

// The arguments of the export, as its caller passed them: C strings, of
// which sectionBegin, sectionEnd and anchor may be null (empty) and the
// others must not.
struct InsertRequest {
  const char* confFile;
  const char* line;
  const char* logKey;
  const char* sectionBegin;
  const char* sectionEnd;
  const char* anchor;
  bool insertAfter;
  const char* commentMarker;
  const char* logValue;
  // The code page of confFile, logKey and logValue; 0: that of the text.
  int namesCodePage = 0;
  // See EditRequest.
  bool wideCaller = false;
  bool toolCaller = false;
};

// The export's arguments as the shared step's request (kInsert), views of
// the request's strings; the request must hold no null confFile, line,
// logKey, logValue or commentMarker.
EditRequest EditRequestOf(const InsertRequest& request);

// The planners of the shared step for EditKind::kInsert and kSet: the
// file's encoding decided from its mark, the request's strings written in
// it, and the placement's result. kInsert puts nothing in when `options.once`
// finds a whole-line copy of the line in its section already; kSet replaces
// the first (with insertAfter, the last) live line of the section that
// holds the anchor, changes nothing when that line is the line already,
// and inserts as kInsert when no line holds it. Returns ADDLINE_OK,
// ADDLINE_NO_SECTION_BEGIN or ADDLINE_NO_SECTION_END; a string that has no
// exact equivalent in the file's encoding gives ADDLINE_BAD_ARGUMENT with
// *error the "no translation" error. *report gets the encoding and, then,
// which string it was, and the number of the line put in or found.
[[nodiscard]] int PlanLineInsertion(Env& env, std::string_view fileText,
                                    const EditRequest& request,
                                    const CodePage& cp,
                                    const EditOptions& options, EditPlan* plan,
                                    EditReport* report, SysError* error);
[[nodiscard]] int PlanLineReplacement(Env& env, std::string_view fileText,
                                      const EditRequest& request,
                                      const CodePage& cp,
                                      const EditOptions& options,
                                      EditPlan* plan, EditReport* report,
                                      SysError* error);

// Runs one insertion and returns its ADDLINE_* result. *error is the failing
// operation's system error, 0 when there is none.
[[nodiscard]] int InsertLine(Env& env, const CodePage& cp,
                             const InsertRequest& request, SysError* error);

// The same with the choices of `options`; *report tells whether and where
// the file was changed.
[[nodiscard]] int InsertLine(Env& env, const CodePage& cp,
                             const InsertRequest& request,
                             const EditOptions& options, EditReport* report,
                             SysError* error);

// The edit of `request`, kInsert or kSet, through the shared step.
[[nodiscard]] int InsertLine(Env& env, const CodePage& cp,
                             const EditRequest& request,
                             const EditOptions& options, EditReport* report,
                             SysError* error);

}  // namespace addline

#endif  // ADDLINE_API_INSERTION_H_
