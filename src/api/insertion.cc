#include "api/insertion.h"

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "addline.h"
#include "api/edit.h"
#include "api/edit_outcome.h"
#include "api/file_encoding.h"
#include "locate/placement.h"

namespace addline {
namespace {

bool IsEmpty(const char* s) { return s == nullptr || s[0] == '\0'; }

std::string_view OrEmpty(const char* s) {
  return s == nullptr ? std::string_view() : std::string_view(s);
}

// The request's strings encoded; false, with the report and the error set,
// when one cannot be.
bool EncodeFor(EncodedEdit& encoded, const EditRequest& request,
               const EditOptions& options, EncodedRequest* strings,
               EditReport* report, SysError* error) {
  const bool fits = encoded.EncodeRequest(request, options, strings);
  encoded.Report(report);
  if (!fits) *error = encoded.error();
  return fits;
}

// With `options.once`: whether the section already holds the line as a
// whole line; *line is then its number.
bool HoldsLineAlready(const EncodedEdit& encoded, const LocatedSection& section,
                      const EncodedRequest& strings, const EditOptions& options,
                      size_t* line) {
  TextLine copy;
  if (!options.once ||
      !FindWholeLine(encoded.body(), section, strings.line, encoded.codePage(),
                     strings.match.eol, true, &copy)) {
    return false;
  }
  *line = encoded.LineNumberAt(copy.start, strings.match.eol);
  return true;
}

// The insertion of the request's line next to its anchor, in the plan.
int PlanInsertionOf(const EncodedEdit& encoded, const EncodedRequest& strings,
                    const EditRequest& request, const PlacementChoices& choices,
                    EditPlan* plan, EditReport* report) {
  const std::string_view text = encoded.body();
  size_t lineStart = 0;
  Edit planned = PlanInsertion(
      text, strings.line, strings.sectionBegin, strings.sectionEnd,
      strings.anchor, request.insertAfter, strings.commentMarker,
      encoded.codePage(), strings.match, choices, &lineStart);
  if (planned.outcome != EditOutcome::kEdit) {
    return ResultCodeOf(planned.outcome);
  }
  // Counted in the text in front of the edit, and the line break in front
  // of the new line where it comes first.
  const size_t front = lineStart - planned.offset;
  report->line = encoded.LineNumberAt(planned.offset, strings.match.eol) +
                 (front > 0 ? 1 : 0);
  PlannedRecord record(RecordKind::kInserted, request.insertAfter);
  record.endedLastLine =
      front > 0 && planned.inserted.size() > front + strings.line.size();
  plan->edit = encoded.OfFile(std::move(planned));
  plan->records.push_back(std::move(record));
  return ADDLINE_OK;
}

}  // namespace

LinePredicate PatternPredicate(Env& env, const AnchorPattern& pattern,
                               int textCodePage) {
  // UTF-8, or bytes of a caller that names no code page: taken as they are.
  if (textCodePage == kUtf8CodePage || textCodePage == 0) {
    return [&pattern](std::string_view live) { return pattern.Matches(live); };
  }
  return [&env, &pattern, textCodePage](std::string_view live) {
    std::string utf8;
    return env.ConvertText(live, textCodePage, kUtf8CodePage, &utf8) == 0 &&
           pattern.Matches(utf8);
  };
}

PlacementChoices ChoicesFor(Env& env, const EditOptions& options,
                            int textCodePage, LinePredicate* predicate) {
  PlacementChoices choices;
  choices.iniSection = options.iniSection;
  choices.breakAfterLastLine = options.breakAfterLastLine;
  if (options.anchorPattern != nullptr) {
    *predicate = PatternPredicate(env, *options.anchorPattern, textCodePage);
    choices.anchorPattern = predicate;
  }
  return choices;
}

int PlanLineInsertion(Env& env, std::string_view fileText,
                      const EditRequest& request, const CodePage& cp,
                      const EditOptions& options, EditPlan* plan,
                      EditReport* report, SysError* error) {
  *error = 0;
  EncodedEdit encoded(env, fileText, cp, options);
  EncodedRequest strings;
  if (!EncodeFor(encoded, request, options, &strings, report, error)) {
    return ADDLINE_BAD_ARGUMENT;
  }
  LinePredicate predicate;
  const PlacementChoices choices =
      ChoicesFor(env, options, encoded.codePage().number(), &predicate);
  EditPlan planned;
  if (const int result = PlanInsertionOf(encoded, strings, request, choices,
                                         &planned, report)) {
    return result;
  }
  // With `once`, a copy of the line in its section leaves nothing to
  // insert: the empty edit.
  if (options.once) {
    const LocatedSection section = LocateSection(
        encoded.body(), strings.sectionBegin, strings.sectionEnd,
        strings.commentMarker, encoded.codePage(), strings.match, choices);
    if (HoldsLineAlready(encoded, section, strings, options, &report->line)) {
      return ADDLINE_OK;
    }
  }
  *plan = std::move(planned);
  return ADDLINE_OK;
}

int PlanLineReplacement(Env& env, std::string_view fileText,
                        const EditRequest& request, const CodePage& cp,
                        const EditOptions& options, EditPlan* plan,
                        EditReport* report, SysError* error) {
  *error = 0;
  EncodedEdit encoded(env, fileText, cp, options);
  EncodedRequest strings;
  if (!EncodeFor(encoded, request, options, &strings, report, error)) {
    return ADDLINE_BAD_ARGUMENT;
  }
  LinePredicate predicate;
  const PlacementChoices choices =
      ChoicesFor(env, options, encoded.codePage().number(), &predicate);
  const CodePage& textCp = encoded.codePage();
  const LocatedSection section =
      LocateSection(encoded.body(), strings.sectionBegin, strings.sectionEnd,
                    strings.commentMarker, textCp, strings.match, choices);
  if (section.outcome != EditOutcome::kEdit) {
    return ResultCodeOf(section.outcome);
  }
  if (HoldsLineAlready(encoded, section, strings, options, &report->line)) {
    return ADDLINE_OK;
  }
  TextLine target;
  Edit edit = PlanReplacement(
      encoded.body(), strings.line, strings.sectionBegin, strings.sectionEnd,
      strings.anchor, request.insertAfter, strings.commentMarker, textCp,
      strings.match, choices, &target);
  if (edit.outcome == EditOutcome::kLineNotFound) {
    return PlanInsertionOf(encoded, strings, request, choices, plan, report);
  }
  if (edit.outcome != EditOutcome::kEdit) return ResultCodeOf(edit.outcome);
  report->line = encoded.LineNumberAt(target.start, strings.match.eol);
  // The line is there already, in the place that set gives it.
  if (edit.removed == 0 && edit.inserted.empty()) return ADDLINE_OK;
  report->replaced = true;
  PlannedRecord record{RecordKind::kReplaced, request.insertAfter};
  if (!encoded.Decode(target.In(encoded.body()), &record.oldLine,
                      &record.utf8)) {
    // The line replaced must go into the record, so that undo can put it
    // back; a line that is no text of the file's encoding cannot.
    *error = Env::ErrorCode(ErrorKind::kNoTranslation);
    report->untranslatable = "line replaced";
    return ADDLINE_BAD_ARGUMENT;
  }
  plan->edit = encoded.OfFile(std::move(edit));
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
  return InsertLine(env, cp, edit, options, report, error);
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
