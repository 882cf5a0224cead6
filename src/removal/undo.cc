#include "removal/undo.h"

#include <new>
#include <vector>

#include "addline.h"
#include "api/file_encoding.h"
#include "removal/removal.h"
#include "result_codes.h"

namespace addline {
namespace {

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
  if (!held.Hold(env, logKey, logValue, error) ||
      !held.CheckWritableOnlyByOwner(&report->writableByOthers, error) ||
      !held.Read(&type, &report->log, error)) {
    return ADDLINE_LOG_FAILED;
  }
  std::vector<ChangeLogEntry> entries;
  if (!IsChangeLogType(type, &report->defect) ||
      !DecodeChangeLog(report->log, &entries, &report->defect)) {
    return kChangeLogMalformed;
  }
  report->records = entries.size();
  const CodePage utf8 = CodePage::FromNumber(kUtf8CodePage);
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
    try {
      // The recorded path in the form that the platform layer takes.
      std::string recorded;
      if (!EnvNameOf(env, record.confFile, record.utf8 ? utf8 : cp, &recorded,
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
      // A UTF-8 record is undone as the insertion that wrote it worked: its
      // strings converted into a file without a mark as into the ANSI one.
      EditOptions recordOptions = options;
      if (record.utf8 && recordOptions.unmarkedCodePage == 0) {
        recordOptions.unmarkedCodePage = cp.number();
      }
      recordOptions.location = location.get();
      recordOptions.changeLog = &held;
      result = RemoveLine(env, record.utf8 ? utf8 : cp, request, recordOptions,
                          &removal, &removalError);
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
      report->failures.push_back(
          {i + 1, record, result, removalError, removal, std::move(why)});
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
