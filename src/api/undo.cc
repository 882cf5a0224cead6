#include "api/undo.h"

#include <new>
#include <vector>

#include "addline.h"
#include "api/removal.h"

namespace addline {
namespace {

int UndoRecords(Env& env, const CodePage& cp, std::string_view logKey,
                std::string_view logValue, UndoReport* report,
                SysError* error) {
  uint32_t type = 0;
  if (!ReadChangeLog(env, logKey, logValue, &type, &report->log, error)) {
    return ADDLINE_LOG_FAILED;
  }
  if (type != kRegBinary) {
    report->defect.message =
        "the value has type " + std::to_string(type) + ", not REG_BINARY";
    return kChangeLogMalformed;
  }
  std::vector<ChangeLogEntry> entries;
  if (!DecodeChangeLog(report->log, &entries, &report->defect)) {
    return kChangeLogMalformed;
  }
  report->records = entries.size();
  // Newest first: a later insertion may have gone next to an earlier one,
  // and the removal of a line takes its last copy in the section.
  size_t kept = entries.size();
  while (kept > 0) {
    const ChangeLogRecord& record = entries[kept - 1].record;
    const RemoveRequest request{record.confFile, record.line,
                                record.sectionBegin, record.sectionEnd,
                                record.commentMarker};
    const int result = RemoveLine(env, cp, request, &report->removalError);
    if (result != ADDLINE_OK) {
      report->failedRecord = kept;
      report->failed = record;
      report->removalResult = result;
      break;
    }
    --kept;
    ++report->undone;
  }
  if (report->undone > 0) {
    // The records kept are the older ones, the bytes in front of the oldest
    // record undone.
    const size_t keptBytes = entries[kept].offset;
    if (!WriteChangeLog(env, logKey, logValue,
                        std::string_view(report->log).substr(0, keptBytes),
                        &report->rewriteError)) {
      report->rewriteFailed = true;
      *error = report->rewriteError;
      return ADDLINE_LOG_FAILED;
    }
  }
  *error = report->removalError;
  return report->removalResult;
}

}  // namespace

int UndoChangeLog(Env& env, const CodePage& cp, std::string_view logKey,
                  std::string_view logValue, UndoReport* report,
                  SysError* error) {
  *error = 0;
  *report = UndoReport();
  try {
    return UndoRecords(env, cp, logKey, logValue, report, error);
  } catch (const std::bad_alloc&) {
    // Only the reading and decoding allocate outside RemoveLine and
    // WriteChangeLog, which turn their own allocation failures into results;
    // nothing was changed yet.
    *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    return ADDLINE_LOG_FAILED;
  }
}

}  // namespace addline
