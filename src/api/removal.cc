/*
 * Takes one line out of a file: checks the request, loads the text, plans the cut on it and writes
 * the result back, with one ConfFileEdit carrying the file from load to replacement. A step that
 * fails returns its code at once, so Replace is reached only when planning ended in kEdit.
 */
#include "api/removal.h"

#include <new>

#include "addline.h"
#include "api/edit.h"
#include "api/edit_outcome.h"
#include "locate/placement.h"

namespace addline {
namespace {

bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

int RemoveLine(Env& env, const CodePage& cp, const RemoveRequest& request,
               SysError* error) {
  EditReport report;
  return RemoveLine(env, cp, request, EditOptions(), &report, error);
}

int RemoveLine(Env& env, const CodePage& cp, const RemoveRequest& request,
               const EditOptions& options, EditReport* report,
               SysError* error) {
  *error = 0;
  *report = EditReport();
  // A field with a NUL byte cannot have come from an insertion, whose
  // arguments are NUL-terminated strings; as a path it would name another
  // file.
  if (request.confFile.empty() || request.line.empty() ||
      HasNul(request.confFile) || HasNul(request.line) ||
      HasNul(request.sectionBegin) || HasNul(request.sectionEnd) ||
      HasNul(request.commentMarker)) {
    // Empty section and comment markers pass; only the file name and the line have to be
    // non-empty.
    return ADDLINE_BAD_ARGUMENT;
  }
  ConfFileEdit file(env);
  if (const int result = file.Load(request.confFile, error)) return result;
  Edit edit;
  try {
    edit = PlanRemoval(file.text(), request.line, request.sectionBegin,
                       request.sectionEnd, request.commentMarker, cp,
                       options.MatchFor(file.text()));
  } catch (const std::bad_alloc&) {
    // Caught before Replace is called, so a failed allocation in planning becomes a result code
    // instead of an exception.
    return file.PlanningOutOfMemory(error);
  }
  if (edit.outcome != EditOutcome::kEdit) return ResultCodeOf(edit.outcome);
  if (const int result = file.Replace(edit, options, error)) return result;
  *report = EditReport{true, edit.offset};
  return ADDLINE_OK;
}

}  // namespace addline
