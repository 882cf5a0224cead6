// Undoing the insertions that a change log records.
#ifndef ADDLINE_REMOVAL_UNDO_H_
#define ADDLINE_REMOVAL_UNDO_H_

#include <cstddef>
#include <functional>
#include <memory>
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
// (With `removal.changed`, the line was removed and the record dropped, but
// the removal reported a failure of its own: another program's write that it
// could not keep.)
struct UndoFailure {
  size_t record;  // its number, 1 being the oldest
  // Views into UndoReport::log; the list of further comment markers is
  // left empty.
  ChangeLogRecord fields;
  int result;          // of the removal
  SysError error;      // of the removal, 0 when there is none
  EditReport removal;  // the file's encoding, what did not convert
  std::string why;     // what the path resolver said, when it failed
};

// What an undo did, for the messages of its caller.
struct UndoReport {
  std::string log;                    // the change log as read
  size_t records = 0;                 // in it
  size_t undone = 0;                  // records whose line was removed
  std::vector<UndoFailure> failures;  // newest first
  // Set when a line was removed but the change log still lists it: the
  // rewrite that drops its record failed after the file was replaced, and
  // nothing more was undone.
  bool rewriteFailed = false;
  SysError rewriteError = 0;
  // Why the change log was not decoded (result kChangeLogMalformed).
  ChangeLogDefect defect;
  // Set when the change log was refused because others than the caller and
  // the superuser can write it: who can, in words.
  std::string writableByOthers;
};

// Finds the file that a record's path names (Env::LocateFile, say), or
// fails with the system's error and, where there is more to say, *why; the
// record is then not undone.
using RecordedPathResolver = std::function<SysError(
    const std::string& recorded, std::unique_ptr<FileLocation>* location,
    std::string* why)>;

// Removes the line of every record of the change log `logValue` under
// `logKey`, newest first, each as RemoveLine does with the record's markers,
// holding the change log throughout: before each removal the value without
// that record (and those undone before it) is prepared, and it is committed
// right after the file is replaced, so that the value holds exactly the
// records whose lines are still in their files. Returns ADDLINE_OK when
// every record was undone; ADDLINE_LOG_FAILED when the value cannot be
// read, when others than the caller and the superuser can write it (the
// records could be anyone's; report->writableByOthers says who), or when a
// line was removed and its record could not be dropped
// (report->rewriteFailed); kChangeLogMalformed when it is not REG_BINARY or
// not decodable (nothing is changed then); otherwise the result of the
// newest record that could not be undone (one whose rewrite could not be
// prepared gives ADDLINE_LOG_FAILED, its line left in place). *error is the
// system error behind the result, 0 when there is none. Each record's path
// is used as recorded.
[[nodiscard]] int UndoChangeLog(Env& env, const CodePage& cp,
                                std::string_view logKey,
                                std::string_view logValue, UndoReport* report,
                                SysError* error);

// The same, each removal with the choices of `options`.
[[nodiscard]] int UndoChangeLog(Env& env, const CodePage& cp,
                                std::string_view logKey,
                                std::string_view logValue,
                                const EditOptions& options, UndoReport* report,
                                SysError* error);

// The same, with each record's path turned by `resolve` into the location of
// the file to edit (symbolic links followed as the insertion followed them,
// so that the line goes from the file and the link stays a link).
[[nodiscard]] int UndoChangeLog(Env& env, const CodePage& cp,
                                std::string_view logKey,
                                std::string_view logValue,
                                const EditOptions& options,
                                const RecordedPathResolver& resolve,
                                UndoReport* report, SysError* error);

}  // namespace addline

#endif  // ADDLINE_REMOVAL_UNDO_H_
