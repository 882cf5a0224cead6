#include "api/insertion.h"

#include <new>
#include <string_view>

#include "addline.h"
#include "api/edit.h"
#include "locate/placement.h"
#include "store/change_log.h"

namespace addline {
namespace {

bool IsEmpty(const char* s) { return s == nullptr || s[0] == '\0'; }

std::string_view OrEmpty(const char* s) {
  return s == nullptr ? std::string_view() : std::string_view(s);
}

}  // namespace

Edit PlanLineInsertion(std::string_view text, const InsertRequest& request,
                       const CodePage& cp, const EditOptions& options) {
  const MatchOptions match = options.MatchFor(text);
  const std::string_view begin = OrEmpty(request.sectionBegin);
  const std::string_view end = OrEmpty(request.sectionEnd);
  Edit edit =
      PlanInsertion(text, request.line, begin, end, OrEmpty(request.anchor),
                    request.insertAfter, request.commentMarker, cp, match);
  if (edit.result == ADDLINE_OK && options.once &&
      SectionHoldsLine(text, request.line, begin, end, request.commentMarker,
                       cp, match)) {
    return Edit{};
  }
  return edit;
}

int InsertLine(Env& env, const CodePage& cp, const InsertRequest& request,
               SysError* error) {
  EditReport report;
  return InsertLine(env, cp, request, EditOptions(), &report, error);
}

int InsertLine(Env& env, const CodePage& cp, const InsertRequest& request,
               const EditOptions& options, EditReport* report,
               SysError* error) {
  *error = 0;
  *report = EditReport();
  if (request.confFile == nullptr || request.line == nullptr ||
      request.logKey == nullptr || request.logValue == nullptr ||
      request.commentMarker == nullptr || IsEmpty(request.confFile) ||
      IsEmpty(request.line)) {
    return ADDLINE_BAD_ARGUMENT;
  }
  const bool logging = !IsEmpty(request.logKey) && !IsEmpty(request.logValue);

  ConfFileEdit file(env);
  if (const int result = file.Load(request.confFile, error)) return result;
  Edit edit;
  try {
    edit = PlanLineInsertion(file.text(), request, cp, options);
  } catch (const std::bad_alloc&) {
    return file.PlanningOutOfMemory(error);
  }
  // A planned insertion always inserts the line and a line break.
  if (edit.result != ADDLINE_OK || edit.inserted.empty()) return edit.result;
  const ChangeLogRecord record{
      request.confFile, request.line, OrEmpty(request.sectionBegin),
      OrEmpty(request.sectionEnd), request.commentMarker};
  if (logging && options.logFirst &&
      !CanAppendChangeLog(env, record, request.logKey, request.logValue,
                          error)) {
    return ADDLINE_LOG_FAILED;
  }
  if (const int result = file.Replace(edit, options, error)) return result;
  *report = EditReport{true, edit.offset};

  if (logging &&
      !AppendChangeLog(env, record, request.logKey, request.logValue, error)) {
    return ADDLINE_LOG_FAILED;
  }
  return ADDLINE_OK;
}

}  // namespace addline
