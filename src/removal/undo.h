// Undoing the insertions that a change log records.
#ifndef ADDLINE_REMOVAL_UNDO_H_
#define ADDLINE_REMOVAL_UNDO_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/edit.h"
#include "base/code_page.h"
#include "platform/env.h"
#include "store/change_log.h"
#include "store/change_log_reader.h"

namespace addline {

// A record whose line could not be removed; it stays in the change log.
struct UndoFailure {
  size_t record;  // its number, 1 being the oldest
  // Views into UndoReport::log; the list of further comment markers is
  // left empty.
  ChangeLogRecord fields;
  int result;          // of the removal
  SysError error;      // of the removal, 0 when there is none
  EditReport removal;  // the file's encoding, what did not convert
};

// What an undo did, for the messages of its caller.
struct UndoReport {
  std::string log;                    // the change log as read
  size_t records = 0;                 // in it
  size_t undone = 0;                  // records whose line was removed
  std::vector<UndoFailure> failures;  // newest first
  // Set when lines were removed but the change log still lists them.
  bool rewriteFailed = false;
  SysError rewriteError = 0;
  // Why the change log was not decoded (result kChangeLogMalformed).
  ChangeLogDefect defect;
  // Set when the change log was refused because others than the caller and
  // the superuser can write it: who can, in words.
  std::string writableByOthers;
};

// Turns the path that a record names into the path of the file to edit, or
// fails with the system's error; the record is then not undone.
using RecordedPathResolver =
    std::function<SysError(const std::string& recorded, std::string* path)>;

// Removes the line of every record of the change log `logValue` under
// `logKey`, newest first, each as RemoveLine does with the record's markers;
// then rewrites the value without the records undone, so that it holds
// exactly those that could not be undone. Returns ADDLINE_OK when every
// record was undone; ADDLINE_LOG_FAILED when the value cannot be read, when
// others than the caller and the superuser can write it (the records could
// be anyone's; report->writableByOthers says who), or when it cannot be
// rewritten after lines were removed; kChangeLogMalformed when it is not
// REG_BINARY or not decodable (nothing is changed then); otherwise the
// result of the newest record that could not be undone. *error is the system
// error behind the result, 0 when there is none. Each record's path is used
// as recorded.
[[nodiscard]] int UndoChangeLog(Env& env, const CodePage& cp,
                                std::string_view logKey,
                                std::string_view logValue, UndoReport* report,
                                SysError* error);

// The same, each removal with the choices of `options`. With
// options.dryRun nothing is written: each record is planned on its file as
// the records undone before it would have left it, `undone` counts those
// that would be, and the change log stays as it is.
[[nodiscard]] int UndoChangeLog(Env& env, const CodePage& cp,
                                std::string_view logKey,
                                std::string_view logValue,
                                const EditOptions& options, UndoReport* report,
                                SysError* error);

// The same, with each record's path turned by `resolve` into the path of the
// file to edit (symbolic links followed as the insertion followed them, so
// that the line goes from the file and the link stays a link).
[[nodiscard]] int UndoChangeLog(Env& env, const CodePage& cp,
                                std::string_view logKey,
                                std::string_view logValue,
                                const EditOptions& options,
                                const RecordedPathResolver& resolve,
                                UndoReport* report, SysError* error);

}  // namespace addline

#endif  // ADDLINE_REMOVAL_UNDO_H_
