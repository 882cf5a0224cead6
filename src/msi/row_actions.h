// What the deferred, rollback and commit actions do, apart from Windows
// Installer itself: on the platform layer and the installer's keys, with
// the data that AddLineSchedule gave them, their messages going to an
// ActionLog.
//
// An execute that inserts runs the library's insertion (InsertLine, as the
// wide export calls it) with the product's change log as its log, then
// appends the row to the product's row list (product_state.h). An execute
// that removes takes one record's line out again, exactly the copy that the
// insertion put in (exact_removal.h), and drops the record. Both journal
// every change before they make it (journal.h), under the token of the
// rollback action scheduled in front of them, which takes the changes back
// in the reverse order: a file only while it is exactly what the execute
// left, a registry value always. The commit action drops the journals of its
// installation.
#ifndef ADDLINE_MSI_ROW_ACTIONS_H_
#define ADDLINE_MSI_ROW_ACTIONS_H_

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "msi/action_data.h"
#include "msi/installer_keys.h"
#include "platform/env.h"

namespace addline::msi {

// Where the actions' messages go: the installation's log.
class ActionLog {
 public:
  virtual ~ActionLog() = default;
  virtual void Info(const std::string& text) = 0;
  // The reason why the installation fails.
  virtual void Error(const std::string& text) = 0;
};

struct ActionContext {
  Env& env;
  InstallerKeys& keys;
  ActionLog& log;
  // The code page of a file without a byte-order mark, unless a row's flags
  // say otherwise: the system's ANSI code page.
  int ansiCodePage;
};

// The execute of one row's insertion. False when the row could not be
// carried out: the installation then fails, and the log says why.
[[nodiscard]] bool ExecuteInsert(const ActionContext& context,
                                 const InsertData& data);

// The execute of one record's removal. False only when a file that holds
// the line could not be changed; a file that is gone, or whose line is no
// longer where the insertion put it, is left as it is and the record is
// dropped, with a message.
[[nodiscard]] bool ExecuteRemove(const ActionContext& context,
                                 const RemoveData& data);

// Takes back what the execute with the same token changed, newest change
// first, and drops its journal. Never fails: what cannot be given back is
// logged.
void RollBack(const ActionContext& context, const RollbackData& data);

// Drops the journals of the transaction, which has ended well.
void Commit(const ActionContext& context, const CommitData& data);

// The removals that the uninstallation of the rows `removing` needs: one
// per record of the product's change log that such a row made, newest
// first, with productCode, row, index and the record's size and hash set.
// When the whole product goes (`wholeProduct`), also the records of rows
// that the package's table no longer has (`tableRows`: the keys it has),
// which an update took out of it. None, with a message, when the product's
// change log and row list do not agree.
std::vector<RemoveData> RemovalsOf(const ActionContext& context,
                                   const std::string& productCode,
                                   const std::set<std::string>& removing,
                                   const std::set<std::string>& tableRows,
                                   bool wholeProduct);

// A result code in words, for messages.
std::string ResultText(int result);

// The message of a row that failed: the row's key, what was done to which
// file, the result and the system error (when not 0), and `detail` (when not
// empty).
std::string FailureText(std::string_view row, std::string_view what,
                        std::string_view file, int result, SysError error,
                        std::string_view detail = {});

}  // namespace addline::msi

#endif  // ADDLINE_MSI_ROW_ACTIONS_H_
