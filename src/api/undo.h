// Undoing the insertions that a change log records.
#ifndef ADDLINE_API_UNDO_H_
#define ADDLINE_API_UNDO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "locate/code_page.h"
#include "platform/env.h"
#include "store/change_log.h"

namespace addline {

// What an undo did, for the messages of its caller.
struct UndoReport {
  size_t records = 0;  // in the change log as read
  size_t undone = 0;   // records whose line was removed, the newest ones
  // The change log as read; `failed` points into it.
  std::string log;
  // The record that could not be undone (1 = the oldest; 0 when none), with
  // the removal's result and system error.
  size_t failedRecord = 0;
  ChangeLogRecord failed;
  int removalResult = 0;
  SysError removalError = 0;
  // Set when the lines were removed but the change log still lists them.
  bool rewriteFailed = false;
  SysError rewriteError = 0;
  // Why the change log was not decoded (result kChangeLogMalformed).
  ChangeLogDefect defect;
};

// Removes the line of every record of the change log `logValue` under
// `logKey`, newest first, stopping at the first record that cannot be undone;
// then rewrites the value without the records undone, so that it holds the
// older ones still in place. Returns ADDLINE_OK;
// ADDLINE_LOG_FAILED when the value cannot be read, or cannot be rewritten
// after lines were removed; kChangeLogMalformed when it is not REG_BINARY or
// not decodable (nothing is changed then); otherwise the failed removal's
// result. *error is the system error behind the result, 0 when there is
// none.
int UndoChangeLog(Env& env, const CodePage& cp, std::string_view logKey,
                  std::string_view logValue, UndoReport* report,
                  SysError* error);

}  // namespace addline

#endif  // ADDLINE_API_UNDO_H_
