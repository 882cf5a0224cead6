#include "removal/removal.h"

#include <new>

#include "addline.h"
#include "api/edit.h"
#include "api/edit_outcome.h"
#include "api/file_encoding.h"
#include "locate/placement.h"

namespace addline {
namespace {

bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

int PlanLineRemoval(Env& env, std::string_view fileText,
                    const RemoveRequest& request, const CodePage& cp,
                    const EditOptions& options, Edit* edit, EditReport* report,
                    SysError* error) {
  *error = 0;
  *edit = Edit{};
  EncodedEdit encoded(env, fileText, cp, options);
  std::string_view line, begin, end, comment;
  MatchOptions match;
  const bool fits =
      encoded.Encode(request.line, "line", &line) &&
      encoded.Encode(request.sectionBegin, "section begin", &begin) &&
      encoded.Encode(request.sectionEnd, "section end", &end) &&
      encoded.Encode(request.commentMarker, "comment marker", &comment) &&
      encoded.EncodeMatch(options, &match);
  encoded.Report(report);
  if (!fits) {
    *error = encoded.error();
    return ADDLINE_BAD_ARGUMENT;
  }
  Edit planned = PlanRemoval(encoded.body(), line, begin, end, comment,
                             encoded.codePage(), match);
  if (planned.outcome != EditOutcome::kEdit) {
    return ResultCodeOf(planned.outcome);
  }
  *edit = encoded.OfFile(std::move(planned));
  return ADDLINE_OK;
}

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
    return ADDLINE_BAD_ARGUMENT;
  }
  ConfFileEdit file(env);
  if (const int result = file.Load(request.confFile, options.location, error)) {
    return result;
  }
  Edit edit;
  int planned = ADDLINE_OK;
  try {
    planned = PlanLineRemoval(env, file.text(), request, cp, options, &edit,
                              report, error);
  } catch (const std::bad_alloc&) {
    return file.PlanningOutOfMemory(error);
  }
  if (planned != ADDLINE_OK) return planned;
  const int result = file.Replace(edit, options, error);
  if (file.replaced()) {
    report->changed = true;
    report->offset = edit.offset;
  }
  return result;
}

}  // namespace addline
