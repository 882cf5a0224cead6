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
// in the reverse order: a registry value while it is exactly what the
// execute left; a file while it is, and otherwise, for an insertion, by
// taking its line out where it now stands. A line that a rollback cannot
// take out of its file (or put back into it) keeps its record as the
// execute left it: the rollback's last step, which runs after every other,
// records it again. The commit action drops the journals of its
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
  // Something that the user should know of: a file left changed.
  virtual void Warning(const std::string& text) = 0;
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

// The execute of one record's removal. False only when the file was read
// and holds the line at its place but could not be changed, or when another
// program holds it open for writing; a file that is gone or cannot be read
// (a directory, a share that is gone), or whose line is no longer where the
// insertion put it, is left as it is and the record is dropped, with a
// message. A record whose row is not known (`data.row` empty: the row list
// is gone) is taken out with its own choices.
[[nodiscard]] bool ExecuteRemove(const ActionContext& context,
                                 const RemoveData& data);

// Takes back what the execute `data` changed, newest change first, and drops
// its journal. Never fails: what cannot be given back is logged, and a line
// that stays in its file, or out of it, is noted for FinishRollback.
void RollBack(const ActionContext& context, const ExecuteData& data);

// The last step of a rollback: records again what the rollbacks of the
// transaction could not take back in a file, so that the change log lists
// every line that an installation left in a file, and none that it took
// out.
void FinishRollback(const ActionContext& context, const FinishData& data);

// Drops the journals of the transaction, which has ended well.
void Commit(const ActionContext& context, const CommitData& data);

// The removals that the uninstallation of the rows `removing` needs: one
// per record of the product's change log that such a row made, newest
// first, with productCode, row, index and the record's size and hash set.
// When the whole product goes (`wholeProduct`), every record of the product
// but those of the rows `kept` (whose components are permanent), whatever
// happens to the rows' components and whether the package's table still
// has the rows; then a change log without a row list that matches it is
// taken out from its records alone (row ""). Without the whole product, a
// change log and row list that do not agree give none, with a message. A
// row list without its change log gives one removal, which drops it.
// `staying` are the insertions of the rows whose components stay installed
// (permanent ones, when the whole product goes) and which insert once
// (ADDLINE_ONCE): such a row found the line of a
// record that makes the same insertion, and made none of its own, when it
// has no record of that line; the newest such record of a removed row
// passes to it (heir) instead of its line going.
std::vector<RemoveData> RemovalsOf(const ActionContext& context,
                                   const std::string& productCode,
                                   const std::set<std::string>& removing,
                                   bool wholeProduct,
                                   const std::set<std::string>& kept,
                                   const std::vector<InsertData>& staying = {});

// The insertion that the newest record of `row` holds, when the product's
// change log and row list hold one: the file, the line, the markers, the
// place and the row's flags as they were when the row was installed.
bool RecordedInsertionOf(const ActionContext& context,
                         const std::string& productCode, const std::string& row,
                         InsertData* insertion);

// What an insertion is to do, in words, for the log: the row, the file, the
// line and every marker as they were formatted.
std::string PlanText(const InsertData& data);

// A line for a message: in quotes, or "(a hidden line)" when `hidden`.
std::string LineText(std::string_view line, bool hidden);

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
