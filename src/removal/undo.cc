#include "removal/undo.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "addline.h"
#include "api/edit_outcome.h"
#include "api/edit_plan.h"
#include "api/file_encoding.h"
#include "api/insertion.h"
#include "locate/file_lines.h"
#include "locate/placement.h"
#include "removal/removal.h"
#include "result_codes.h"
#include "store/conf_file.h"

namespace addline {
namespace {

// The insertion of the record's line that the insertion being undone made,
// planned on `text` as it planned it.
Edit InsertionAgain(const PlanningText& p, std::string_view text,
                    const EditRequest& request) {
  const EncodedRequest& s = p.strings();
  return PlanInsertion(text, s.line, s.sectionBegin, s.sectionEnd, s.anchor,
                       request.insertAfter, s.commentMarker, p.cp(), s.match,
                       p.choices());
}

// kUndoInsert: the copy of the line next to the place where the insertion
// would put it now, when taking it out gives a text into which the same
// insertion puts it back exactly there; else, as for records that do not
// tell the anchor, the last copy of the section.
int PlanUndoInsertion(Env& env, std::string_view fileText,
                      const EditRequest& request, const CodePage& cp,
                      const EditOptions& options, EditPlan* plan,
                      EditReport* report, SysError* error) {
  PlanningText p(env, fileText, cp, options);
  LocatedSection section;
  if (const int begun = p.Begin(request, report, error, &section)) {
    return begun;
  }
  const std::string_view text = p.text();
  const Edit again = InsertionAgain(p, text, request);
  if (again.outcome != EditOutcome::kEdit) return ResultCodeOf(again.outcome);
  const FileLines lines(text, p.cp(), p.eol());
  const TextLine at = lines.LineHolding(again.offset);
  TextLine candidates[3] = {at};
  size_t count = 1;
  if (at.start > 0) candidates[count++] = lines.LineBefore(at);
  if (at.next != at.end && at.next < text.size()) {
    candidates[count++] = lines.LineAt(at.next);
  }
  // An insertion that ended the text's last line took that line break in
  // front of its own line: it goes as well.
  const bool endedLastLine = (request.recordFlags & kRecordEndedLastLine) != 0;
  for (size_t i = 0; i < count; ++i) {
    const TextLine& copy = candidates[i];
    if (copy.In(text) != p.strings().line) continue;
    Edit removal = LinesRemoval(text, {copy}, p.cp(), p.eol());
    if (endedLastLine && copy.start > 0 && copy.next == text.size() &&
        copy.next != copy.end) {
      const size_t front = lines.BreakEndingAt(copy.start).size();
      removal.offset -= front;
      removal.removed += front;
    }
    const std::string without = ApplyEdit(text, removal);
    const Edit back = InsertionAgain(p, without, request);
    if (back.outcome == EditOutcome::kEdit && EditGives(without, back, text)) {
      plan->edit = p.encoded().OfFile(removal);
      return ADDLINE_OK;
    }
  }
  TextLine last;
  if (!FindWholeLine(text, section, p.strings().line, p.cp(), p.eol(), true,
                     &last)) {
    return kLineNotFound;
  }
  plan->edit = p.encoded().OfFile(LinesRemoval(text, {last}, p.cp(), p.eol()));
  return ADDLINE_OK;
}

// The text with the content of `line` (a line of `text`) replaced by
// `content`.
std::string WithLine(std::string_view text, const TextLine& line,
                     std::string_view content) {
  Edit edit;
  edit.offset = line.start;
  edit.removed = line.end - line.start;
  edit.inserted.assign(content);
  return ApplyEdit(text, edit);
}

// kUndoSet: the line that set put in, found as for kUndoInsert: the line
// that set would replace now, or the copy nearest to it on the side where
// set looks, when putting the old line back in its place gives a text on
// which set replaces exactly that line again; else the last copy.
int PlanUndoReplacement(Env& env, std::string_view fileText,
                        const EditRequest& request, const CodePage& cp,
                        const EditOptions& options, EditPlan* plan,
                        EditReport* report, SysError* error) {
  PlanningText p(env, fileText, cp, options);
  LocatedSection section;
  if (const int begun = p.Begin(request, report, error, &section)) {
    return begun;
  }
  const std::string_view text = p.text();
  const EncodedRequest& s = p.strings();
  const auto replaceAgain = [&](std::string_view on, TextLine* target) {
    return PlanReplacement(on, s.line, s.sectionBegin, s.sectionEnd, s.anchor,
                           request.insertAfter, s.commentMarker, p.cp(),
                           s.match, p.choices(), target);
  };
  // The plan that puts the old line back in the place of `line`.
  const auto putOldLineAt = [&](const TextLine& line) {
    Edit undo;
    undo.offset = line.start;
    undo.removed = line.end - line.start;
    undo.inserted.assign(s.oldLine);
    plan->edit = p.encoded().OfFile(std::move(undo));
    return ADDLINE_OK;
  };
  // The part of the section from `from` to `to`, as a section.
  const auto part = [&](size_t from, size_t to) {
    LocatedSection range;
    range.start = from;
    range.text = text.substr(from, to - from);
    return range;
  };
  TextLine candidates[2];
  size_t count = 0;
  TextLine target;
  const Edit now = replaceAgain(text, &target);
  const size_t sectionEnd = section.start + section.text.size();
  TextLine copy;
  if (now.outcome == EditOutcome::kEdit) {
    if (target.In(text) == s.line) candidates[count++] = target;
    // The copy nearest to it on the side that set does not look at.
    if (request.insertAfter) {
      if (target.next <= sectionEnd &&
          FindWholeLine(text, part(target.next, sectionEnd), s.line, p.cp(),
                        p.eol(), false, &copy)) {
        candidates[count++] = copy;
      }
    } else if (FindWholeLine(text, part(section.start, target.start), s.line,
                             p.cp(), p.eol(), true, &copy)) {
      candidates[count++] = copy;
    }
  } else if (FindWholeLine(text, section, s.line, p.cp(), p.eol(), true,
                           &copy)) {
    candidates[count++] = copy;
  }
  for (size_t i = 0; i < count; ++i) {
    const std::string before = WithLine(text, candidates[i], s.oldLine);
    TextLine again;
    const Edit set = replaceAgain(before, &again);
    if (set.outcome == EditOutcome::kEdit &&
        again.start == candidates[i].start && EditGives(before, set, text)) {
      return putOldLineAt(candidates[i]);
    }
  }
  if (!FindWholeLine(text, section, s.line, p.cp(), p.eol(), true, &copy)) {
    return kLineNotFound;
  }
  return putOldLineAt(copy);
}

// kUndoRemove: the line back behind the last whole line of the section that
// is the anchor (with insertAfter), or in front of the first one; at the
// section's end or start where there is none.
int PlanUndoRemoval(Env& env, std::string_view fileText,
                    const EditRequest& request, const CodePage& cp,
                    const EditOptions& options, EditPlan* plan,
                    EditReport* report, SysError* error) {
  PlanningText p(env, fileText, cp, options);
  LocatedSection section;
  if (const int begun = p.Begin(request, report, error, &section)) {
    return begun;
  }
  const std::string_view text = p.text();
  const EncodedRequest& s = p.strings();
  const bool after = request.insertAfter;
  size_t offset = after ? section.text.size() : 0;
  TextLine next;
  // The line of the record's number, or where the file has fewer lines of
  // that text by now, the last (first) of them.
  if ((!s.anchor.empty() || request.anchorOrdinal != 0) &&
      (FindNthWholeLine(text, section, s.anchor, p.cp(), p.eol(),
                        request.anchorOrdinal, &next) ||
       FindWholeLine(text, section, s.anchor, p.cp(), p.eol(), after, &next))) {
    offset = (after ? next.end : next.start) - section.start;
  }
  // Where the line stood, it had its own line break behind it, or the one
  // in front as the last line: never one more.
  plan->edit = p.encoded().OfFile(InsertionAt(text, section.start + offset,
                                              after && !section.text.empty(),
                                              s.line, p.cp(), p.eol(), false));
  return ADDLINE_OK;
}

// The choices with which the line of `record` is looked for: a tagged
// record's own, which replace the matching choices of the caller's
// `options`; for the older forms the caller's, which should be those of the
// insertion. *stringsCp is the code page of the record's strings.
EditOptions RecordOptions(const ChangeLogRecord& record,
                          const EditOptions& options, const CodePage& cp,
                          CodePage* stringsCp) {
  const CodePage utf8 = CodePage::FromNumber(kUtf8CodePage);
  EditOptions chosen = options;
  if (!record.tagged) {
    *stringsCp = record.utf8 ? utf8 : cp;
    // A UTF-8 record is undone as the insertion that wrote it worked: its
    // strings converted into a file without a mark as into the ANSI one.
    if (record.utf8 && chosen.unmarkedCodePage == 0) {
      chosen.unmarkedCodePage = cp.number();
    }
    return chosen;
  }
  *stringsCp =
      record.stringsCodePage != 0
          ? CodePage::FromNumber(static_cast<int>(record.stringsCodePage))
          : cp;
  const uint32_t flags = record.flags;
  chosen.match = MatchOptions();
  chosen.match.atLineStart = (flags & kRecordAtLineStart) != 0;
  chosen.match.ignoreCase = (flags & kRecordIgnoreCase) != 0;
  chosen.match.sectionEndOptional = (flags & kRecordEndOptional) != 0;
  chosen.eolFromText = (flags & kRecordEolFromText) != 0;
  chosen.match.eol = (flags & kRecordEolLf) != 0         ? Eol::kLf
                     : (flags & kRecordEolLfOrCrLf) != 0 ? Eol::kLfOrCrLf
                                                         : Eol::kCrLf;
  chosen.match.moreCommentMarkers = record.moreCommentMarkers;
  chosen.iniSection = (flags & kRecordIniSection) != 0;
  const int unmarked = record.unmarkedCodePage != 0
                           ? static_cast<int>(record.unmarkedCodePage)
                           : cp.number();
  chosen.unmarkedCodePage = unmarked == stringsCp->number() ? 0 : unmarked;
  return chosen;
}

// The record's strings and choices for a failure's report, without its list
// of further markers: copying that would allocate, and nothing may fail
// between the first removal and the rewrite of the change log.
ChangeLogRecord FailedRecord(const ChangeLogRecord& record) {
  ChangeLogRecord failed;
  failed.confFile = record.confFile;
  failed.line = record.line;
  failed.sectionBegin = record.sectionBegin;
  failed.sectionEnd = record.sectionEnd;
  failed.commentMarker = record.commentMarker;
  failed.utf8 = record.utf8;
  failed.tagged = record.tagged;
  failed.kind = record.kind;
  failed.flags = record.flags;
  failed.stringsCodePage = record.stringsCodePage;
  failed.unmarkedCodePage = record.unmarkedCodePage;
  failed.oldLine = record.oldLine;
  failed.anchor = record.anchor;
  failed.anchorOrdinal = record.anchorOrdinal;
  failed.known = record.known;
  return failed;
}

// The step that takes the change of `record` back.
EditKind UndoKindOf(const ChangeLogRecord& record) {
  if (!record.tagged) return EditKind::kRemove;
  switch (record.kind) {
    case RecordKind::kInserted:
      return EditKind::kUndoInsert;
    case RecordKind::kReplaced:
      return EditKind::kUndoSet;
    case RecordKind::kRemoved:
      return EditKind::kUndoRemove;
  }
  return EditKind::kRemove;
}

EditPlanner UndoPlannerOf(EditKind kind) {
  switch (kind) {
    case EditKind::kUndoInsert:
      return PlanUndoInsertion;
    case EditKind::kUndoSet:
      return PlanUndoReplacement;
    case EditKind::kUndoRemove:
      return PlanUndoRemoval;
    default:
      return PlanLineRemoval;
  }
}

// The pattern of a record made with -E, or nullptr where it cannot be had.
std::unique_ptr<AnchorPattern> CompiledAnchor(Env& env,
                                              const ChangeLogRecord& record,
                                              const CodePage& stringsCp,
                                              const EditOptions& options) {
  if (!options.compilePattern) return nullptr;
  std::string utf8(record.anchor);
  // Strings of no named code page are taken as they are, as the edit takes
  // them.
  if (stringsCp.number() != kUtf8CodePage && stringsCp.number() != 0) {
    utf8.clear();
    if (env.ConvertText(record.anchor, stringsCp.number(), kUtf8CodePage,
                        &utf8) != 0) {
      return nullptr;
    }
  }
  std::string why;
  return options.compilePattern(utf8, (record.flags & kRecordIgnoreCase) != 0,
                                (record.flags & kRecordAtLineStart) != 0, &why);
}

// A dry run's step for one record: planned on the file as the records
// undone before would have left it (`files`, by path; the file is read at
// `location` when there is one), and carried out there only.
int SimulateEdit(Env& env, const CodePage& cp, const EditRequest& request,
                 const EditOptions& options, const EditPlanner& plan,
                 std::map<std::string, std::string, std::less<>>* files,
                 EditReport* report, SysError* error) {
  *error = 0;
  auto file = files->find(request.confFile);
  if (file == files->end()) {
    std::string text;
    const std::string path(request.confFile);
    const bool read = options.location != nullptr
                          ? ReadConfFile(env, &text, *options.location, error)
                          : ReadConfFile(env, &text, path, error);
    if (!read) return ADDLINE_READ_FAILED;
    file = files->emplace(path, std::move(text)).first;
  }
  EditPlan planned;
  if (const int result = plan(env, file->second, request, cp, options, &planned,
                              report, error)) {
    return result;
  }
  if (planned.changes()) {
    file->second = ApplyEdit(file->second, planned.edit);
    report->changed = true;
  }
  return ADDLINE_OK;
}

// One record's undo: its request and choices for the shared step, and
// what came of it.
struct UndoStep {
  size_t index = 0;  // in the change log, 0 the oldest
  EditRequest request;
  EditOptions options;
  CodePage stringsCp;
  std::string path;
  std::unique_ptr<FileLocation> location;
  std::unique_ptr<AnchorPattern> pattern;
  std::string why;
  int result = ADDLINE_OK;
  SysError error = 0;
  EditReport removal;
  bool planned = false;  // its plan was part of the file's edit
};

// Makes `step` ready to undo `record`; false, with step->result and
// step->error saying why, for a record that cannot be: one of a form or a
// change that this version cannot take back, a path that cannot be
// resolved (or a resolution that runs out of memory), a pattern that this
// build cannot compile.
bool PrepareUndoStep(Env& env, const ChangeLogRecord& record,
                     const CodePage& cp, const EditOptions& options,
                     const RecordedPathResolver& resolve, UndoStep* step) {
  step->result = ADDLINE_READ_FAILED;
  if (!record.known) {
    step->result = kChangeLogMalformed;
    return false;
  }
  try {
    step->options = RecordOptions(record, options, cp, &step->stringsCp);
    // The recorded path in the form that the platform layer takes.
    std::string recorded;
    if (!EnvNameOf(env, record.confFile, step->stringsCp, &recorded,
                   &step->error)) {
      return false;
    }
    if (resolve) {
      step->error = resolve(recorded, &step->location, &step->why);
      if (step->error != 0) return false;
      step->path = step->location->path();
    } else {
      step->path = std::move(recorded);
    }
  } catch (const std::bad_alloc&) {
    step->error = env.ErrorCode(ErrorKind::kOutOfMemory);
    return false;
  }
  // A record made with -E needs its pattern compiled, which a build
  // without regular expressions cannot.
  if (record.tagged && (record.flags & kRecordRegex) != 0) {
    try {
      step->pattern = CompiledAnchor(env, record, step->stringsCp, options);
    } catch (const std::bad_alloc&) {
      step->pattern = nullptr;
    }
    if (step->pattern == nullptr) {
      step->result = kChangeLogMalformed;
      return false;
    }
    step->options.anchorPattern = step->pattern.get();
  }
  EditRequest& request = step->request;
  request.kind = UndoKindOf(record);
  request.confFile = step->path;
  request.line = record.line;
  request.sectionBegin = record.sectionBegin;
  request.sectionEnd = record.sectionEnd;
  request.commentMarker = record.commentMarker;
  request.anchor = record.anchor;
  request.oldLine = record.oldLine;
  request.insertAfter = (record.flags & kRecordAfter) != 0;
  request.recordFlags = record.flags;
  request.anchorOrdinal = record.anchorOrdinal;
  step->options.location = step->location.get();
  // What the shared step refuses of every request it is given, since only
  // the first step of a file's edit is given to it.
  for (const std::string_view field :
       {request.line, request.sectionBegin, request.sectionEnd,
        request.commentMarker, request.anchor, request.oldLine}) {
    if (field.find('\0') != std::string_view::npos) {
      step->result = ADDLINE_BAD_ARGUMENT;
      return false;
    }
  }
  if (request.line.empty()) {
    step->result = ADDLINE_BAD_ARGUMENT;
    return false;
  }
  step->result = ADDLINE_OK;
  return true;
}

// The one edit that turns `from` into `to`: what lies between their common
// start and their common end.
Edit EditBetween(std::string_view from, std::string_view to) {
  size_t start = 0;
  const size_t shorter = std::min(from.size(), to.size());
  while (start < shorter && from[start] == to[start]) ++start;
  size_t end = 0;
  while (end < shorter - start &&
         from[from.size() - 1 - end] == to[to.size() - 1 - end]) {
    ++end;
  }
  Edit edit;
  edit.offset = start;
  edit.removed = from.size() - start - end;
  edit.inserted.assign(to.substr(start, to.size() - start - end));
  return edit;
}

int UndoRecords(Env& env, const CodePage& cp, std::string_view logKey,
                std::string_view logValue, const EditOptions& options,
                const RecordedPathResolver& resolve, UndoReport* report,
                SysError* error) {
  // The log is held from its read to its last rewrite, so that no record
  // that another call appends in between is dropped by a rewrite. A log
  // that another user could have written is not acted on: its records would
  // let that user take lines out of the caller's files.
  // A dry run rewrites nothing and so holds nothing.
  HeldChangeLog held;
  uint32_t type = 0;
  if (!(options.dryRun
            ? held.Open(env, logKey, logValue, error, &report->writableByOthers)
            : held.Hold(env, logKey, logValue, error,
                        &report->writableByOthers)) ||
      !held.Read(&type, &report->log, error)) {
    return ADDLINE_LOG_FAILED;
  }
  std::vector<ChangeLogEntry> entries;
  if (!IsChangeLogType(type, &report->defect) ||
      !DecodeChangeLog(report->log, &entries, &report->defect)) {
    return kChangeLogMalformed;
  }
  report->records = entries.size();
  // Everything that the steps after the first edit need is allocated here,
  // so that no allocation failure can come between an edit and the commit
  // that drops its record.
  std::vector<char> undone(entries.size(), 0);
  report->failures.reserve(entries.size());
  std::string kept;
  kept.reserve(report->log.size());
  const std::string_view log = report->log;
  // The value once the records marked in `dropping` are undone too: the
  // records that are not.
  std::vector<char> dropping(entries.size(), 0);
  const auto keptWithoutDropping = [&] {
    kept.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!undone[i] && !dropping[i]) {
        kept.append(log.substr(entries[i].offset, entries[i].size));
      }
    }
  };
  const auto fail = [&](UndoStep& step) {
    report->failures.push_back(
        {step.index + 1, FailedRecord(entries[step.index].record), step.result,
         step.error, step.removal, std::move(step.why)});
  };
  std::map<std::string, std::string, std::less<>> simulated;
  std::vector<UndoStep> steps;
  // Newest first: a later insertion may have gone next to an earlier one,
  // and the removal of a line takes its last copy in the section. The
  // records of one file that follow each other are undone in one edit of
  // that file, each planned on the text that the ones before left, and
  // with one rewrite of the change log.
  for (size_t i = entries.size(); i-- > 0;) {
    size_t last = i;
    while (!options.dryRun && last > 0 &&
           entries[last - 1].record.confFile == entries[i].record.confFile) {
      --last;
    }
    steps.clear();
    // A step's request views its path: the steps must not move.
    steps.reserve(i - last + 1);
    for (size_t j = i + 1; j-- > last;) {
      steps.emplace_back();
      UndoStep& step = steps.back();
      step.index = j;
      if (!PrepareUndoStep(env, entries[j].record, cp, options, resolve,
                           &step)) {
        fail(step);
        steps.pop_back();
      } else if (step.path != steps.front().path) {
        // Another file by now: it starts the next edit.
        steps.pop_back();
        last = j + 1;
        break;
      }
    }
    if (steps.empty()) {
      i = last;
      continue;
    }
    if (options.dryRun) {
      UndoStep& step = steps.front();
      step.result = SimulateEdit(env, step.stringsCp, step.request,
                                 step.options, UndoPlannerOf(step.request.kind),
                                 &simulated, &step.removal, &step.error);
      if (step.result == ADDLINE_OK) ++report->undone;
      if (step.result != ADDLINE_OK) fail(step);
      i = last;
      continue;
    }
    // The steps planned one after the other on the file's text; the value
    // without the records of those that planned is prepared before the
    // file is replaced and committed right after it.
    const EditPlanner planAll =
        [&](Env& planEnv, std::string_view text, const EditRequest&,
            const CodePage&, const EditOptions&, EditPlan* plan,
            EditReport* planReport, SysError* planError) {
          std::string now(text);
          bool allPlanned = true;
          for (UndoStep& step : steps) {
            EditPlan one;
            step.result = UndoPlannerOf(step.request.kind)(
                planEnv, now, step.request, step.stringsCp, step.options, &one,
                &step.removal, &step.error);
            if (step.result != ADDLINE_OK) {
              dropping[step.index] = 0;
              allPlanned = false;
              continue;
            }
            step.planned = true;
            if (one.changes()) {
              now = ApplyEdit(now, one.edit);
              step.removal.changed = true;
            }
          }
          *planReport = steps.front().removal;
          planReport->changed = false;
          // The records of steps that found nothing to undo stay.
          if (!allPlanned) {
            keptWithoutDropping();
            if (!held.Prepare(kept, planError)) return ADDLINE_LOG_FAILED;
          }
          plan->edit = EditBetween(text, now);
          return ADDLINE_OK;
        };
    UndoStep& first = steps.front();
    EditOptions fileOptions = first.options;
    fileOptions.changeLog = &held;
    EditReport fileReport;
    SysError fileError = 0;
    // The value without the steps' records is prepared before the file is
    // loaded, and again without those whose step finds nothing to undo.
    for (const UndoStep& step : steps) dropping[step.index] = 1;
    keptWithoutDropping();
    int result = held.Prepare(kept, &fileError)
                     ? RunEdit(env, first.stringsCp, first.request, fileOptions,
                               planAll, &fileReport, &fileError)
                     : ADDLINE_LOG_FAILED;
    // Steps that change nothing need no replacement, and their records go
    // all the same.
    const bool anyPlanned =
        std::any_of(steps.begin(), steps.end(),
                    [](const UndoStep& step) { return step.planned; });
    if (result == ADDLINE_OK && !fileReport.changed && anyPlanned &&
        held.prepared() && !held.Commit(&fileError)) {
      result = ADDLINE_LOG_FAILED;
    }
    for (UndoStep& step : steps) {
      if (!step.planned) {
        // Planned and refused, or never planned: the file's failure.
        if (step.result == ADDLINE_OK) {
          step.result = result;
          step.error = fileError;
        }
      } else if (result != ADDLINE_OK) {
        step.result = result;
        step.error = fileError;
        step.removal.changed = fileReport.changed;
      }
      dropping[step.index] = 0;
    }
    if (fileReport.changed && result == ADDLINE_LOG_FAILED) {
      // The edit is made but its records are still listed: the change log
      // can no longer be rewritten, and nothing more is undone.
      for (const UndoStep& step : steps) {
        if (step.planned) ++report->undone;
      }
      report->rewriteFailed = true;
      report->rewriteError = fileError;
      *error = fileError;
      return ADDLINE_LOG_FAILED;
    }
    for (UndoStep& step : steps) {
      if (step.result == ADDLINE_OK || (step.planned && fileReport.changed)) {
        undone[step.index] = 1;
        ++report->undone;
      }
      if (step.result != ADDLINE_OK) fail(step);
    }
    i = last;
  }
  if (report->failures.empty()) return ADDLINE_OK;
  *error = report->failures.front().error;
  return report->failures.front().result;
}

}  // namespace

int UndoChangeLog(Env& env, const CodePage& cp, std::string_view logKey,
                  std::string_view logValue, UndoReport* report,
                  SysError* error) {
  return UndoChangeLog(env, cp, logKey, logValue, EditOptions(), report, error);
}

int UndoChangeLog(Env& env, const CodePage& cp, std::string_view logKey,
                  std::string_view logValue, const EditOptions& options,
                  UndoReport* report, SysError* error) {
  return UndoChangeLog(env, cp, logKey, logValue, options,
                       RecordedPathResolver(), report, error);
}

int UndoChangeLog(Env& env, const CodePage& cp, std::string_view logKey,
                  std::string_view logValue, const EditOptions& options,
                  const RecordedPathResolver& resolve, UndoReport* report,
                  SysError* error) {
  *error = 0;
  *report = UndoReport();
  try {
    return UndoRecords(env, cp, logKey, logValue, options, resolve, report,
                       error);
  } catch (const std::bad_alloc&) {
    // Only the reading and decoding allocate outside RemoveLine and the
    // held change log, which turn their own allocation failures into results;
    // nothing was changed yet.
    *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    return ADDLINE_LOG_FAILED;
  }
}

}  // namespace addline
