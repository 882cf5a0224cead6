/*
 * Carries out the insertions and removals of AddLine rows and takes them back on rollback.
 * ExecuteInsert and ExecuteRemove prepare the product's keys, then send their changes through an
 * ExecuteLayer, which journals them under the execute's token when a journal is wanted. RollBack
 * reads that journal and undoes its entries; Commit deletes the transaction's journals instead.
 * The change log and the row list run in parallel, record i belonging to row i, so both are
 * extended and cut together. RemovalsOf describes the records to remove, and ExecuteRemove checks
 * that description again before it edits the file.
 */
#include "msi/row_actions.h"

#include <memory>
#include <new>
#include <string_view>

#include "addline.h"
#include "api/call_flags.h"
#include "api/edit.h"
#include "api/file_encoding.h"
#include "api/insertion.h"
#include "base/bytes.h"
#include "msi/exact_removal.h"
#include "msi/journal.h"
#include "msi/product_state.h"
#include "result_codes.h"
#include "store/change_log.h"
#include "store/change_log_reader.h"

namespace addline::msi {
namespace {

const CodePage kUtf8 = CodePage::FromNumber(kUtf8CodePage);

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::string RowPrefix(std::string_view row) {
  return "AddLine row " + Quoted(row) + ": ";
}

// A std::string can hold a NUL, but InsertRequest takes C strings: text behind the NUL would be
// silently lost, and a different path or line would be used.
bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// The registry value `name` under `keyPath` through `env`, REG_BINARY or
// missing (*found false).
SysError ReadBinary(Env& env, RegistryKey& key, const std::string& name,
                    bool* found, std::string* bytes) {
  // Asks for type and size first, then reads into a buffer of that size and cuts it to the size
  // that ReadValue reports.
  uint32_t type = 0, size = 0;
  bytes->clear();
  *found = false;
  const SysError queried = key.QueryValue(name, &type, &size);
  // A missing value counts as success with *found false, so callers have to look at *found as well
  // as at the returned error.
  if (queried == env.ErrorCode(ErrorKind::kValueNotFound)) return 0;
  if (queried != 0) return queried;
  if (type != kRegBinary) return env.ErrorCode(ErrorKind::kWrongType);
  bytes->resize(size);
  if (const SysError error = key.ReadValue(name, bytes->data(), &size)) {
    return error;
  }
  bytes->resize(size);
  *found = true;
  return 0;
}

// Deletes the value, journaling its bytes first when there is a journal.
SysError DeleteValue(const ActionContext& context, Journal* journal,
                     const std::string& keyPath, const std::string& name,
                     const std::string& bytes) {
  // The deletion goes through context.keys, which the journaling layer does not see, so the entry
  // has to be added by hand. The null content after marks the value as gone. If the entry cannot
  // be added, the value stays.
  if (journal != nullptr) {
    if (const SysError error = journal->Add(EntryOf(
            JournalEntry::Kind::kValue, keyPath, name, &bytes, nullptr))) {
      return error;
    }
  }
  return context.keys.DeleteValue(keyPath, name);
}

// Deletes the keys of the product that nothing is left in.
void DeleteEmptyKeys(const ActionContext& context,
                     const std::string& productCode) {
  // The order is from the innermost key outwards, since a key counts as empty only once its
  // subkeys are gone. The first key that cannot be deleted keeps its parents in use, so the walk
  // ends there.
  for (const std::string& path :
       {JournalKeyPath(productCode), ProductKeyPath(productCode),
        std::string(kInstallerKey), std::string(kAddlineKey)}) {
    if (context.keys.DeleteIfEmpty(path) != 0) return;
  }
}

// Drops the journals that earlier installations of the product left: only
// a journal of this one can still be rolled back. A product's installations
// run one after the other, and one that broke off was rolled back before
// another could start.
void DropOtherJournals(const ActionContext& context,
                       const std::string& productCode,
                       const std::string& transaction) {
  const std::string journalKey = JournalKeyPath(productCode);
  std::vector<std::string> names;
  if (context.keys.ValueNames(journalKey, &names) != 0) return;
  // The dot belongs to the prefix: for transaction "T1" it is "T1.", which matches "T1.2" but not
  // "T10.2", a journal of another transaction.
  const std::string ours = transaction + ".";
  for (const std::string& name : names) {
    if (name.compare(0, ours.size(), ours) != 0) {
      (void)context.keys.DeleteValue(journalKey, name);
    }
  }
}

// The keys that an execute writes to, made when they are missing, and the
// journals of earlier installations dropped.
bool PrepareKeys(const ActionContext& context, const std::string& productCode,
                 const std::string& transaction, bool journal,
                 const std::string& row) {
  // The journal key lies below the product key, so once it exists the product key exists too, and
  // one call covers both.
  const std::string path =
      journal ? JournalKeyPath(productCode) : ProductKeyPath(productCode);
  if (const SysError error = context.keys.Create(path)) {
    context.log.Error(RowPrefix(row) + "the key HKEY_LOCAL_MACHINE\\" + path +
                      " could not be made (system error " +
                      std::to_string(error) + ").");
    return false;
  }
  // This also runs when the execute itself keeps no journal. Journals of the same transaction
  // stay, because earlier executes of this installation may still need them for their rollback.
  DropOtherJournals(context, productCode, transaction);
  return true;
}

// The row's options as the insertion uses them.
bool InsertionOptions(const ActionContext& context, uint32_t flags,
                      EditOptions* options) {
  if (!EditOptionsFromFlags(flags, options)) return false;
  // The record must be appended for the line to be taken out again: a
  // change log that cannot take it fails the row before the file changes.
  options->logFirst = true;
  // 0 means that the flags name no code page for files without a mark; the ANSI code page of the
  // context then stands in.
  if (options->unmarkedCodePage == 0) {
    options->unmarkedCodePage = context.ansiCodePage;
  }
  return true;
}

// The layer that an execute's changes go through: journaled under its
// token, unless rollback is disabled.
class ExecuteLayer {
 public:
  ExecuteLayer(const ActionContext& context, const std::string& productCode,
               const std::string& token, bool journaled)
      : journal_(context.env, JournalKeyPath(productCode), token),
        journaling_(&context.env, &journal_),
        env_(journaled ? static_cast<Env&>(journaling_) : context.env),
        journaled_(journaled) {}
  Env& env() const { return env_; }
  // The journal, or null when there is none.
  Journal* journal() { return journaled_ ? &journal_ : nullptr; }

 private:
  // The order of these members matters, as they are initialized in it: journaling_ takes the
  // address of journal_, and env_ may refer to journaling_. For the same reason the object must
  // stay where it was built, and must outlive what works through env().
  Journal journal_;
  JournalingEnv journaling_;
  Env& env_;
  const bool journaled_;
};

// The product's row list through `key`; none when it is missing.
SysError ReadRows(Env& env, RegistryKey& key, bool* found, std::string* bytes,
                  std::vector<RowEntry>* rows) {
  rows->clear();
  if (const SysError error = ReadBinary(env, key, kRowsValue, found, bytes)) {
    return error;
  }
  // A missing list is no error and gives no rows, which is how a product's first insertion starts.
  // Bytes that do not decode are an error, so that ExecuteInsert does not write a new list over
  // them.
  return *found && !DecodeRows(*bytes, rows)
             ? env.ErrorCode(ErrorKind::kBadData)
             : 0;
}

// Undoes one file replacement by editing the file as it is now, not by writing back a saved copy.
// It works on context.env directly, so the undoing is not journaled. Failures are logged and end
// this entry, and RollBack goes on with the next.
void GiveBackFile(const ActionContext& context, const JournalEntry& entry) {
  const std::string file = Quoted(entry.path);
  ConfFileEdit edit(context.env);
  SysError error = 0;
  if (edit.Load(entry.path, &error) != ADDLINE_OK) {
    context.log.Info("AddLine rollback: " + file +
                     " could not be read (system error " +
                     std::to_string(error) + "); it is left as it is.");
    return;
  }
  const std::string now(edit.text());
  std::string before;
  switch (ReversalOf(entry, &now, &before)) {
    // An entry is written before its change, so the journal can name a replacement that never took
    // place. The file then still has its old content and needs nothing.
    case Reversal::kUnchanged:
      context.log.Info("AddLine rollback: " + file + " was not changed.");
      return;
    case Reversal::kChanged:
      context.log.Info("AddLine rollback: " + file +
                       " was changed since the installation changed it; it "
                       "is left as it is.");
      return;
    case Reversal::kGiveBack:
      break;
  }
  // The entry is applied the other way round. If the execute put 15 bytes in at offset 120 and
  // took none out, this edit removes 15 bytes at 120 and inserts nothing.
  Edit back;
  back.offset = static_cast<size_t>(entry.offset);
  back.removed = entry.inserted.size();
  back.inserted = entry.removed;
  if (const int result = edit.Replace(back, &error)) {
    context.log.Info("AddLine rollback: " + file +
                     " could not be given back: result " +
                     std::to_string(result) + " (" + ResultText(result) +
                     "), system error " + std::to_string(error) + ".");
    return;
  }
  context.log.Info("AddLine rollback: " + file + " holds its bytes again.");
}

// Undoes one registry change. The value is compared with the entry first, and it is left alone
// unless it is just what the execute left behind, a missing value included.
void RestoreValue(const ActionContext& context, const JournalEntry& entry) {
  const std::string where =
      "HKEY_LOCAL_MACHINE\\" + entry.path + " " + Quoted(entry.valueName);
  uint32_t type = 0;
  std::string now, before;
  SysError error = context.keys.Read(entry.path, entry.valueName, &type, &now);
  // Being missing is a state to compare, not a failure: after a journaled deletion it is what the
  // rollback expects to find, and ReversalOf is told of it by a null pointer.
  const bool missing = context.keys.IsNotFound(error);
  if (error != 0 && !missing) {
    context.log.Info("AddLine rollback: " + where +
                     " could not be read (system error " +
                     std::to_string(error) + "); it is left as it is.");
    return;
  }
  // Only binary values are journaled: one of another type is another
  // program's.
  const Reversal reversal =
      missing || type == kRegBinary
          ? ReversalOf(entry, missing ? nullptr : &now, &before)
          : Reversal::kChanged;
  if (reversal == Reversal::kUnchanged) return;
  if (reversal == Reversal::kChanged) {
    context.log.Info("AddLine rollback: " + where +
                     " was changed since the installation changed it; it is "
                     "left as it is.");
    return;
  }
  // A value that the execute created is deleted again. For one that existed before, the key is
  // created first, because ExecuteRemove may have deleted the key together with its last value.
  if (!entry.existedBefore) {
    error = context.keys.DeleteValue(entry.path, entry.valueName);
  } else if ((error = context.keys.Create(entry.path)) == 0) {
    std::unique_ptr<RegistryKey> key;
    error = context.env.OpenMachineKey(entry.path, &key);
    if (error == 0) {
      error = key->SetBinaryValue(entry.valueName, before.data(),
                                  static_cast<uint32_t>(before.size()));
      key->Flush();
    }
  }
  if (error != 0) {
    context.log.Info("AddLine rollback: " + where +
                     " could not be given back (system error " +
                     std::to_string(error) + ").");
  }
}

// Copies of a record's strings, NUL-terminated for InsertRequest.
struct RecordStrings {
  std::string path, line, sectionBegin, sectionEnd, anchor, commentMarker;
};

}  // namespace

// Builds one sentence for the log. A system error of 0 and an empty detail are left out, so row
// "R1" with error 5 and no detail ends in ", system error 5." and with error 0 right after the
// result text.
std::string FailureText(std::string_view row, std::string_view what,
                        std::string_view file, int result, SysError error,
                        std::string_view detail) {
  std::string text = RowPrefix(row) + std::string(what) + " " + Quoted(file) +
                     " failed with result " + std::to_string(result) + " (" +
                     ResultText(result) + ")";
  if (error != 0) text += ", system error " + std::to_string(error);
  if (!detail.empty()) text += ": " + std::string(detail);
  return text + ".";
}

std::string ResultText(int result) {
  switch (result) {
    case ADDLINE_OK:
      return "done";
    case ADDLINE_BAD_ARGUMENT:
      return "an argument is refused, or a string has no form in the file's "
             "encoding";
    case ADDLINE_READ_FAILED:
      return "the file could not be read, is in use or was changed meanwhile";
    case ADDLINE_WRITE_FAILED:
      return "the file could not be replaced";
    case ADDLINE_NO_SECTION_BEGIN:
      return "the section begin marker is not in the file";
    case ADDLINE_NO_SECTION_END:
      return "no section end marker follows the section begin";
    case ADDLINE_LOG_FAILED:
      return "the product's change log cannot take the record";
    case kLineNotFound:
      return "the line is not where the installation put it";
    default:
      return "unknown result";
  }
}

// Inserts the line and appends its row to the row list. True also covers a file that holds the
// line already. On false, changes made up to then are not undone here; with a journal, RollBack
// finds them under data.token.
bool ExecuteInsert(const ActionContext& context, const InsertData& data) {
  const std::string& row = data.row;
  EditOptions options;
  // The product code is tested before anything else is done with it, because it becomes part of
  // the registry paths that are created and deleted below.
  if (!IsProductCode(data.productCode) || data.file.empty() ||
      data.line.empty() || !InsertionOptions(context, data.flags, &options)) {
    context.log.Error(
        FailureText(row, "inserting into", data.file, ADDLINE_BAD_ARGUMENT, 0));
    return false;
  }
  for (const std::string* s :
       {&data.file, &data.line, &data.sectionBegin, &data.sectionEnd,
        &data.anchor, &data.commentMarker}) {
    if (HasNul(*s)) {
      context.log.Error(FailureText(row, "inserting into", data.file,
                                    ADDLINE_BAD_ARGUMENT, 0));
      return false;
    }
  }
  if (!PrepareKeys(context, data.productCode, data.transaction, data.journal,
                   row)) {
    return false;
  }
  const std::string productKey = ProductKeyPath(data.productCode);
  ExecuteLayer layer(context, data.productCode, data.token, data.journal);
  Env& env = layer.env();

  // The request holds pointers into data and productKey, so both must stay unchanged until
  // InsertLine returns. The product key and kChangeLogValue say where the record goes.
  InsertRequest request{data.file.c_str(),       data.line.c_str(),
                        productKey.c_str(),      data.sectionBegin.c_str(),
                        data.sectionEnd.c_str(), data.anchor.c_str(),
                        data.insertAfter,        data.commentMarker.c_str(),
                        kChangeLogValue};
  request.wideCaller = true;
  EditReport report;
  SysError error = 0;
  int result = ADDLINE_OK;
  // Running out of memory is turned into a failed row with a message, instead of an exception that
  // leaves this function.
  try {
    result = InsertLine(env, kUtf8, request, options, &report, &error);
  } catch (const std::bad_alloc&) {
    result = ADDLINE_WRITE_FAILED;
    error = env.ErrorCode(ErrorKind::kOutOfMemory);
  }
  if (result != ADDLINE_OK) {
    context.log.Error(
        FailureText(row, "inserting into", data.file, result, error));
    return false;
  }
  // Without an insertion there is no new record, so no row may be added either: the lists would
  // differ in length, and ExecuteRemove and RemovalsOf would then refuse them.
  if (!report.changed) {
    context.log.Info(RowPrefix(row) + Quoted(data.file) +
                     " holds the line already; nothing was inserted.");
    return true;
  }

  // The row of the record just appended, at the same place in the row list.
  std::unique_ptr<RegistryKey> key;
  std::string bytes;
  bool found = false;
  std::vector<RowEntry> rows;
  // The key is opened through env, not context.env, so that the write of the row list is journaled
  // like the other changes.
  error = env.OpenMachineKey(productKey, &key);
  if (error == 0) error = ReadRows(env, *key, &found, &bytes, &rows);
  if (error == 0) {
    // With three records before this insertion, the new record has index 3, and this makes its row
    // rows[3].
    rows.push_back({data.flags, row});
    bytes = EncodeRows(rows);
    error = key->SetBinaryValue(kRowsValue, bytes.data(),
                                static_cast<uint32_t>(bytes.size()));
    key->Flush();
  }
  if (error != 0) {
    context.log.Error(FailureText(row, "recording the insertion into",
                                  data.file, ADDLINE_LOG_FAILED, error));
    return false;
  }
  context.log.Info(RowPrefix(row) + "inserted " + Quoted(data.line) + " into " +
                   Quoted(data.file) + " at byte " +
                   std::to_string(report.offset) + ".");
  return true;
}

// Takes one recorded line out of its file, then drops the record and its row. A line, file or
// record that is gone or changed is not a failure: the reason is logged and the uninstallation can
// go on. False is kept for errors in reading or writing and for a bad product code.
bool ExecuteRemove(const ActionContext& context, const RemoveData& data) {
  const std::string& row = data.row;
  if (!IsProductCode(data.productCode)) {
    context.log.Error(FailureText(row, "taking the line out of", "",
                                  ADDLINE_BAD_ARGUMENT, 0));
    return false;
  }
  if (!PrepareKeys(context, data.productCode, data.transaction, data.journal,
                   row)) {
    return false;
  }
  const std::string productKey = ProductKeyPath(data.productCode);
  ExecuteLayer layer(context, data.productCode, data.token, data.journal);
  Env& env = layer.env();
  // The exit for every outcome that is not a failure. It also clears up keys that PrepareKeys may
  // have made just now for a product that has nothing left.
  auto left = [&](const std::string& why) {
    context.log.Info(RowPrefix(row) + why);
    DeleteEmptyKeys(context, data.productCode);
    return true;
  };

  // The log is held from its read to its rewrite.
  HeldChangeLog held;
  uint32_t type = 0;
  std::string log;
  SysError error = 0;
  if (!held.Hold(env, productKey, kChangeLogValue, &error) ||
      !held.Read(&type, &log, &error)) {
    if (context.keys.IsNotFound(error)) {
      return left("the product's change log is gone; nothing is taken out.");
    }
    context.log.Error(FailureText(row, "reading the change log of", productKey,
                                  ADDLINE_LOG_FAILED, error));
    return false;
  }
  std::vector<ChangeLogEntry> entries;
  ChangeLogDefect defect;
  std::unique_ptr<RegistryKey> key;
  std::string rowBytes;
  bool found = false;
  std::vector<RowEntry> rows;
  error = env.OpenMachineKey(productKey, &key);
  if (error == 0) error = ReadBinary(env, *key, kRowsValue, &found, &rowBytes);
  if (error != 0) {
    context.log.Error(FailureText(row, "reading the row list of", productKey,
                                  ADDLINE_LOG_FAILED, error));
    return false;
  }
  // The order of these tests matters: both lists must have the same length, and data.index must
  // lie within it, before either is indexed. The size and hash then show that the record is still
  // the one that RemovalsOf saw, not another that moved to its index.
  if (!IsChangeLogType(type, &defect) ||
      !DecodeChangeLog(log, &entries, &defect) || !found ||
      !DecodeRows(rowBytes, &rows) || rows.size() != entries.size() ||
      data.index >= entries.size() || rows[data.index].row != row ||
      entries[data.index].size != data.recordSize ||
      Fnv1a64(std::string_view(log).substr(entries[data.index].offset,
                                           entries[data.index].size)) !=
          data.recordHash) {
    return left(
        "the product's change log changed since the uninstallation began; "
        "its record is left as it is.");
  }
  const ChangeLogEntry& target = entries[data.index];
  const ChangeLogRecord& record = target.record;
  EditOptions options;
  RecordStrings strings;
  // The flags come from the row list and the strings from the record; the removal is planned only
  // when both can be used the way ExecuteInsert wrote them, with UTF-8 strings.
  bool usable = record.tagged && record.known &&
                record.kind == RecordKind::kInserted &&
                record.stringsCodePage == kUtf8CodePage &&
                EditOptionsFromFlags(rows[data.index].flags, &options);
  if (usable) {
    strings = {
        std::string(record.confFile),     std::string(record.line),
        std::string(record.sectionBegin), std::string(record.sectionEnd),
        std::string(record.anchor),       std::string(record.commentMarker)};
    for (const std::string* s :
         {&strings.path, &strings.line, &strings.sectionBegin,
          &strings.sectionEnd, &strings.anchor, &strings.commentMarker}) {
      usable = usable && !HasNul(*s);
    }
  }
  if (!usable) {
    return left(
        "its record in the product's change log is not one that "
        "the installation wrote; it is left as it is.");
  }
  // The code page in the record overrides the one from the flags, so that the file is read as it
  // was at the insertion, even if the system's ANSI code page has changed since. A record without
  // one falls back to the current ANSI code page.
  options.unmarkedCodePage = record.unmarkedCodePage != 0
                                 ? static_cast<int>(record.unmarkedCodePage)
                                 : context.ansiCodePage;
  const std::string& file = strings.path;
  // The pointers refer to strings, which therefore must not change while the request is in use.
  // Key and value name stay empty, since the change log is rewritten further down through held.
  const InsertRequest request{file.c_str(),
                              strings.line.c_str(),
                              "",
                              strings.sectionBegin.c_str(),
                              strings.sectionEnd.c_str(),
                              strings.anchor.c_str(),
                              (record.flags & kRecordAfter) != 0,
                              strings.commentMarker.c_str(),
                              ""};

  ConfFileEdit edit(env);
  std::string outcome;
  const int loaded = edit.Load(file, &error);
  if (loaded != ADDLINE_OK) {
    // A file that no longer exists does not stop the removal: its record is still dropped below.
    // Other read errors return here, with the record kept.
    if (!context.keys.IsNotFound(error)) {
      context.log.Error(
          FailureText(row, "taking the line out of", file, loaded, error));
      return false;
    }
    outcome = Quoted(file) + " is gone; there is no line to take out.";
  } else {
    Edit removal;
    EditReport report;
    int planned = PlanRemovalOfInsertion(env, edit.text(), request, kUtf8,
                                         options, &removal, &report, &error);
    // A line inserted once went into a section that held no copy of it:
    // when something now stands in the way at its place (a line that the
    // user added behind it, a later row's), the one copy in the section is
    // the one that went in.
    if (planned == kLineNotFound && options.once) {
      planned = PlanRemovalOfSoleCopy(env, edit.text(), request, kUtf8, options,
                                      &removal, &report, &error);
    }
    // Whatever the reason why no removal could be planned, the file is left alone but the record
    // still goes, as the uninstallation has no later use for it.
    if (planned != ADDLINE_OK) {
      outcome = "the line " + Quoted(strings.line) +
                " is no longer where the "
                "installation put it in " +
                Quoted(file) + " (result " + std::to_string(planned) + ", " +
                ResultText(planned) + "); the file is left as it is.";
    } else if (const int replaced = edit.Replace(removal, &error)) {
      // Returning here leaves the record in the change log, so the log goes on describing a line
      // that is still in the file.
      context.log.Error(
          FailureText(row, "taking the line out of", file, replaced, error));
      return false;
    } else {
      outcome = "took " + Quoted(strings.line) + " out of " + Quoted(file) +
                " at byte " + std::to_string(removal.offset) + ".";
    }
  }

  // The record and its row go; values that are left empty go too.
  std::string kept =
      log.substr(0, target.offset) + log.substr(target.offset + target.size);
  // Both lists lose the same index. From a log of 100 bytes, a record at offset 40 with size 30
  // leaves bytes 0 to 39 and 70 to 99, 70 bytes in all.
  rows.erase(rows.begin() + data.index);
  const std::string keptRows = EncodeRows(rows);
  // A log without records is deleted rather than written empty, so that DeleteEmptyKeys can remove
  // the key. The full old log is passed along for the journal entry.
  if (kept.empty()) {
    error =
        DeleteValue(context, layer.journal(), productKey, kChangeLogValue, log);
  } else if (held.Write(kept, &error)) {
    // error may still hold the code from a file that was not found above. Without this reset, a
    // successful write would be taken for a failure just below.
    error = 0;
  }
  // The row list is touched only after the change log was written or deleted. rowBytes, the list
  // as it was read, serves as the content before in the journal entry of a deletion.
  if (error == 0) {
    error = rows.empty()
                ? DeleteValue(context, layer.journal(), productKey, kRowsValue,
                              rowBytes)
                : key->SetBinaryValue(kRowsValue, keptRows.data(),
                                      static_cast<uint32_t>(keptRows.size()));
  }
  if (error != 0) {
    context.log.Error(FailureText(row,
                                  "dropping the record from the change log of",
                                  productKey, ADDLINE_LOG_FAILED, error));
    return false;
  }
  key->Flush();
  return left(outcome);
}

// Takes back what one execute did, reading the journal value that is named by its token. It
// returns nothing: problems are logged, and the rollback carries on as far as it can.
void RollBack(const ActionContext& context, const RollbackData& data) {
  const std::string prefix = "AddLine rollback of row " + Quoted(data.row);
  if (!IsProductCode(data.productCode)) {
    context.log.Info(prefix + ": the product code is not one.");
    return;
  }
  const std::string journalKey = JournalKeyPath(data.productCode);
  uint32_t type = 0;
  std::string bytes;
  const SysError error =
      context.keys.Read(journalKey, data.token, &type, &bytes);
  std::vector<JournalEntry> entries;
  if (error != 0) {
    // The journal is written before the first change, so a missing one means that the execute
    // never got as far as changing anything.
    context.log.Info(prefix + (context.keys.IsNotFound(error)
                                   ? ": nothing was changed."
                                   : ": its journal cannot be read (system "
                                     "error " +
                                         std::to_string(error) + ")."));
  } else if (type != kRegBinary || !DecodeJournal(bytes, &entries)) {
    context.log.Info(prefix +
                     ": its journal is damaged; nothing is given "
                     "back.");
  } else {
    context.log.Info(prefix + ": " + std::to_string(entries.size()) +
                     " change(s) to take back.");
    // Newest first, because each entry expects the content that its own change left. If a value
    // went from A to B and then from B to C, undoing the second entry gives B, which the first
    // needs in order to give A. The other way round, the first would find C and leave it.
    for (size_t i = entries.size(); i-- > 0;) {
      if (entries[i].kind == JournalEntry::Kind::kFileEdit) {
        GiveBackFile(context, entries[i]);
      } else {
        RestoreValue(context, entries[i]);
      }
    }
  }
  // The journal goes only after its entries were worked through. A damaged one is deleted too,
  // while one that could not be read stays.
  if (error == 0) (void)context.keys.DeleteValue(journalKey, data.token);
  DeleteEmptyKeys(context, data.productCode);
}

// Deletes this transaction's journals, the counterpart of DropOtherJournals, which spares them.
// After that RollBack finds no journal for these executes and changes nothing.
void Commit(const ActionContext& context, const CommitData& data) {
  if (!IsProductCode(data.productCode)) return;
  const std::string journalKey = JournalKeyPath(data.productCode);
  std::vector<std::string> names;
  if (context.keys.ValueNames(journalKey, &names) == 0) {
    const std::string ours = data.transaction + ".";
    for (const std::string& name : names) {
      if (name.compare(0, ours.size(), ours) == 0) {
        (void)context.keys.DeleteValue(journalKey, name);
      }
    }
  }
  DeleteEmptyKeys(context, data.productCode);
}

// Lists the records to take out: those of rows in removing and, when the whole product goes, also
// those of rows that the table no longer has. It changes nothing itself, and the caller has to
// fill in the transaction, token and journal fields.
std::vector<RemoveData> RemovalsOf(const ActionContext& context,
                                   const std::string& productCode,
                                   const std::set<std::string>& removing,
                                   const std::set<std::string>& tableRows,
                                   bool wholeProduct) {
  std::vector<RemoveData> removals;
  if ((removing.empty() && !wholeProduct) || !IsProductCode(productCode)) {
    return removals;
  }
  const std::string productKey = ProductKeyPath(productCode);
  uint32_t logType = 0, rowsType = 0;
  std::string log, rowBytes;
  const SysError logError =
      context.keys.Read(productKey, kChangeLogValue, &logType, &log);
  const SysError rowsError =
      context.keys.Read(productKey, kRowsValue, &rowsType, &rowBytes);
  // Both values missing means that no insertion is recorded, which needs no message. If just one
  // is missing, the two cannot match, and the test below reports it.
  if (context.keys.IsNotFound(logError) && context.keys.IsNotFound(rowsError)) {
    return removals;
  }
  std::vector<ChangeLogEntry> entries;
  ChangeLogDefect defect;
  std::vector<RowEntry> rows;
  if (logError != 0 || rowsError != 0 || rowsType != kRegBinary ||
      !IsChangeLogType(logType, &defect) ||
      !DecodeChangeLog(log, &entries, &defect) ||
      !DecodeRows(rowBytes, &rows) || rows.size() != entries.size()) {
    context.log.Info(
        "AddLine: the change log of the product at "
        "HKEY_LOCAL_MACHINE\\" +
        productKey +
        " cannot be read or does not match its row list; no "
        "line is taken out.");
    return removals;
  }
  // Newest first also keeps the indexes valid: taking out record 4 does not move records 0 to 3,
  // so the removals can run in this order with the indexes found here.
  for (size_t i = entries.size(); i-- > 0;) {
    // Say the records belong to rows C, A and B, the table holds A and B, and removing holds A.
    // For the whole product this gives A at index 1, then the orphan C at index 0; B is skipped.
    // Otherwise only A is listed.
    const bool orphan = tableRows.count(rows[i].row) == 0;
    if (removing.count(rows[i].row) == 0 && !(wholeProduct && orphan)) {
      continue;
    }
    RemoveData removal;
    removal.productCode = productCode;
    removal.row = rows[i].row;
    removal.index = static_cast<uint32_t>(i);
    // Size and hash identify the record's exact bytes, so that ExecuteRemove can tell whether the
    // log changed between this listing and its own run.
    removal.recordSize = entries[i].size;
    removal.recordHash = Fnv1a64(
        std::string_view(log).substr(entries[i].offset, entries[i].size));
    removals.push_back(std::move(removal));
  }
  return removals;
}

}  // namespace addline::msi
