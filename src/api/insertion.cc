#include "api/insertion.h"

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "addline.h"
#include "api/edit.h"
#include "api/edit_outcome.h"
#include "api/edit_plan.h"
#include "api/file_encoding.h"
#include "locate/placement.h"

namespace addline {
namespace {

bool IsEmpty(const char* s) { return s == nullptr || s[0] == '\0'; }

std::string_view OrEmpty(const char* s) {
  return s == nullptr ? std::string_view() : std::string_view(s);
}

// With `options.once`: whether the section already holds the line as a
// whole line; *line is then its number.
bool HoldsLineAlready(const PlanningText& p, const LocatedSection& section,
                      const EditOptions& options, size_t* line) {
  TextLine copy;
  if (!options.once || !FindWholeLine(p.text(), section, p.strings().line,
                                      p.cp(), p.eol(), true, &copy)) {
    return false;
  }
  *line = p.encoded().LineNumberAt(copy.start, p.eol());
  return true;
}

// The insertion of the request's line next to its anchor, in the plan.
int PlanInsertionOf(const PlanningText& p, const EditRequest& request,
                    EditPlan* plan, EditReport* report) {
  const EncodedRequest& s = p.strings();
  size_t lineStart = 0;
  Edit planned = PlanInsertion(p.text(), s.line, s.sectionBegin, s.sectionEnd,
                               s.anchor, request.insertAfter, s.commentMarker,
                               p.cp(), s.match, p.choices(), &lineStart);
  if (planned.outcome != EditOutcome::kEdit) {
    return ResultCodeOf(planned.outcome);
  }
  // Counted in the text in front of the edit, and the line break in front
  // of the new line where it comes first.
  const size_t front = lineStart - planned.offset;
  report->line =
      p.encoded().LineNumberAt(planned.offset, p.eol()) + (front > 0 ? 1 : 0);
  PlannedRecord record(RecordKind::kInserted, request.insertAfter);
  record.endedLastLine =
      front > 0 && planned.inserted.size() > front + s.line.size();
  plan->edit = p.encoded().OfFile(std::move(planned));
  plan->records.push_back(std::move(record));
  return ADDLINE_OK;
}

}  // namespace

EditRequest EditRequestOf(const InsertRequest& request) {
  EditRequest edit;
  edit.kind = EditKind::kInsert;
  edit.confFile = request.confFile;
  edit.line = request.line;
  edit.sectionBegin = OrEmpty(request.sectionBegin);
  edit.sectionEnd = OrEmpty(request.sectionEnd);
  edit.anchor = OrEmpty(request.anchor);
  edit.insertAfter = request.insertAfter;
  edit.commentMarker = request.commentMarker;
  edit.logKey = request.logKey;
  edit.logValue = request.logValue;
  edit.namesCodePage = request.namesCodePage;
  edit.wideCaller = request.wideCaller;
  edit.toolCaller = request.toolCaller;
  return edit;
}

int PlanLineInsertion(Env& env, std::string_view fileText,
                      const EditRequest& request, const CodePage& cp,
                      const EditOptions& options, EditPlan* plan,
                      EditReport* report, SysError* error) {
  PlanningText p(env, fileText, cp, options);
  if (!p.Start(request, report, error)) return ADDLINE_BAD_ARGUMENT;
  EditPlan planned;
  if (const int result = PlanInsertionOf(p, request, &planned, report)) {
    return result;
  }
  // With `once`, a copy of the line in its section leaves nothing to
  // insert: the empty edit.
  if (options.once &&
      HoldsLineAlready(p, p.Section(), options, &report->line)) {
    return ADDLINE_OK;
  }
  *plan = std::move(planned);
  return ADDLINE_OK;
}

int PlanLineReplacement(Env& env, std::string_view fileText,
                        const EditRequest& request, const CodePage& cp,
                        const EditOptions& options, EditPlan* plan,
                        EditReport* report, SysError* error) {
  PlanningText p(env, fileText, cp, options);
  LocatedSection section;
  if (const int begun = p.Begin(request, report, error, &section)) {
    return begun;
  }
  if (HoldsLineAlready(p, section, options, &report->line)) {
    return ADDLINE_OK;
  }
  const EncodedRequest& s = p.strings();
  TextLine target;
  Edit edit = PlanReplacement(p.text(), s.line, s.sectionBegin, s.sectionEnd,
                              s.anchor, request.insertAfter, s.commentMarker,
                              p.cp(), s.match, p.choices(), &target);
  if (edit.outcome == EditOutcome::kLineNotFound) {
    return PlanInsertionOf(p, request, plan, report);
  }
  if (edit.outcome != EditOutcome::kEdit) return ResultCodeOf(edit.outcome);
  report->line = p.encoded().LineNumberAt(target.start, p.eol());
  // The line is there already, in the place that set gives it.
  if (edit.removed == 0 && edit.inserted.empty()) return ADDLINE_OK;
  report->replaced = true;
  plan->edit = p.encoded().OfFile(std::move(edit));
  // Only a change log keeps the line replaced: without one, a line of the
  // file's size is not copied.
  if (request.logKey.empty() || request.logValue.empty()) return ADDLINE_OK;
  PlannedRecord record(RecordKind::kReplaced, request.insertAfter);
  if (!p.encoded().Decode(target.In(p.text()), &record.oldLine, &record.utf8)) {
    // The line replaced must go into the record, so that undo can put it
    // back; a line that is no text of the file's encoding cannot.
    *error = Env::ErrorCode(ErrorKind::kNoTranslation);
    report->untranslatable = "line replaced";
    return ADDLINE_BAD_ARGUMENT;
  }
  plan->records.push_back(std::move(record));
  return ADDLINE_OK;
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
  return InsertLine(env, cp, EditRequestOf(request), options, report, error);
}

int InsertLine(Env& env, const CodePage& cp, const EditRequest& request,
               const EditOptions& options, EditReport* report,
               SysError* error) {
  return RunEdit(
      env, cp, request, options,
      request.kind == EditKind::kSet ? PlanLineReplacement : PlanLineInsertion,
      report, error);
}

}  // namespace addline
