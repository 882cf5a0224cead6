#include "removal/undo.h"

#include <new>
#include <vector>

#include "addline.h"
#include "api/file_encoding.h"
#include "removal/removal.h"
#include "result_codes.h"

namespace addline {
namespace {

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
  failed.known = record.known;
  return failed;
}

int UndoRecords(Env& env, const CodePage& cp, std::string_view logKey,
                std::string_view logValue, const EditOptions& options,
                const RecordedPathResolver& resolve, UndoReport* report,
                SysError* error) {
  // The log is held from its read to its rewrite, so that no record that
  // another call appends in between is dropped by the rewrite. A log that
  // another user could have written is not acted on: its records would let
  // that user take lines out of the caller's files.
  HeldChangeLog held;
  uint32_t type = 0;
  if (!held.Hold(env, logKey, logValue, error, &report->writableByOthers) ||
      !held.Read(&type, &report->log, error)) {
    return ADDLINE_LOG_FAILED;
  }
  std::vector<ChangeLogEntry> entries;
  if (!IsChangeLogType(type, &report->defect) ||
      !DecodeChangeLog(report->log, &entries, &report->defect)) {
    return kChangeLogMalformed;
  }
  report->records = entries.size();
  // Everything that the steps after the first removal need is allocated
  // here, so that no allocation failure can come between a removal and the
  // commit that drops its record.
  std::vector<char> undone(entries.size(), 0);
  report->failures.reserve(entries.size());
  std::string kept;
  kept.reserve(report->log.size());
  const std::string_view log = report->log;
  // The value once record `drop` is undone too: the records that are not.
  const auto keptWithout = [&](size_t drop) {
    kept.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!undone[i] && i != drop) {
        kept.append(log.substr(entries[i].offset, entries[i].size));
      }
    }
  };
  // Newest first: a later insertion may have gone next to an earlier one,
  // and the removal of a line takes its last copy in the section.
  for (size_t i = entries.size(); i-- > 0;) {
    const ChangeLogRecord& record = entries[i].record;
    // A path that cannot be resolved, or a resolution that runs out of
    // memory, fails this record alone.
    std::string path;
    std::unique_ptr<FileLocation> location;
    std::string why;
    SysError removalError = 0;
    EditReport removal;
    int result = ADDLINE_READ_FAILED;
    // A record of a form or a change that this version cannot take back
    // stays as it is.
    if (!record.known || record.kind != RecordKind::kInserted) {
      report->failures.push_back({i + 1, FailedRecord(record),
                                  kChangeLogMalformed, 0, removal,
                                  std::move(why)});
      continue;
    }
    CodePage stringsCp;
    EditOptions recordOptions;
    try {
      recordOptions = RecordOptions(record, options, cp, &stringsCp);
      // The recorded path in the form that the platform layer takes.
      std::string recorded;
      if (!EnvNameOf(env, record.confFile, stringsCp, &recorded,
                     &removalError)) {
        recorded.clear();
      } else if (resolve) {
        removalError = resolve(recorded, &location, &why);
        if (removalError == 0) path = location->path();
      } else {
        path = recorded;
      }
    } catch (const std::bad_alloc&) {
      removalError = env.ErrorCode(ErrorKind::kOutOfMemory);
    }
    if (removalError == 0) {
      keptWithout(i);
      if (!held.Prepare(kept, &removalError)) result = ADDLINE_LOG_FAILED;
    }
    if (removalError == 0) {
      const RemoveRequest request{path, record.line, record.sectionBegin,
                                  record.sectionEnd, record.commentMarker};
      recordOptions.location = location.get();
      recordOptions.changeLog = &held;
      result = RemoveLine(env, stringsCp, request, recordOptions, &removal,
                          &removalError);
    }
    if (removal.changed && result == ADDLINE_LOG_FAILED) {
      // The line is out but its record is still listed: the change log can
      // no longer be rewritten, and nothing more is undone.
      ++report->undone;
      report->rewriteFailed = true;
      report->rewriteError = removalError;
      *error = removalError;
      return ADDLINE_LOG_FAILED;
    }
    if (removal.changed) {
      undone[i] = 1;
      ++report->undone;
    }
    if (result != ADDLINE_OK) {
      report->failures.push_back({i + 1, FailedRecord(record), result,
                                  removalError, removal, std::move(why)});
    }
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
