#include "msi/row_actions.h"

#include <algorithm>
#include <cstddef>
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

// The start of a row's message; a record whose row is not known has none.
std::string RowPrefix(std::string_view row) {
  return row.empty() ? std::string("AddLine: ")
                     : "AddLine row " + Quoted(row) + ": ";
}

bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// The registry value `name` under `keyPath` through `env`, REG_BINARY or
// missing (*found false).
SysError ReadBinary(Env& env, RegistryKey& key, const std::string& name,
                    bool* found, std::string* bytes) {
  uint32_t type = 0, size = 0;
  bytes->clear();
  *found = false;
  const SysError queried = key.QueryValue(name, &type, &size);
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
  for (const std::string& path :
       {JournalKeyPath(productCode), ProductKeyPath(productCode),
        std::string(kInstallerKey), std::string(kAddlineKey)}) {
    if (context.keys.DeleteIfEmpty(path) != 0) return;
  }
}

// Deletes the product's keys that are left empty when it goes, however an
// execute ends: an execute that changed nothing leaves no key behind, with
// rollback disabled too.
class EmptyKeysGo {
 public:
  EmptyKeysGo(const ActionContext& context, const std::string& productCode)
      : context_(context), productCode_(productCode) {}
  EmptyKeysGo(const EmptyKeysGo&) = delete;
  EmptyKeysGo& operator=(const EmptyKeysGo&) = delete;
  ~EmptyKeysGo() {
    if (IsProductCode(productCode_)) DeleteEmptyKeys(context_, productCode_);
  }

 private:
  const ActionContext& context_;
  const std::string& productCode_;
};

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
  const std::string path =
      journal ? JournalKeyPath(productCode) : ProductKeyPath(productCode);
  if (const SysError error = context.keys.Create(path)) {
    context.log.Error(RowPrefix(row) + "the key HKEY_LOCAL_MACHINE\\" + path +
                      " could not be made (system error " +
                      std::to_string(error) + ").");
    return false;
  }
  DropOtherJournals(context, productCode, transaction);
  return true;
}

// The row's options as the insertion, its removal and its rollback read the
// file: the exports' reading, in which a file of LF lines is read by its
// lines whatever the flags say.
bool InsertionOptions(const ActionContext& context, uint32_t flags,
                      EditOptions* options) {
  if (!ExportOptionsFromFlags(flags, options)) return false;
  // The record must be appended for the line to be taken out again: a
  // change log that cannot take it fails the row before the file changes.
  options->logFirst = true;
  if (options->unmarkedCodePage == 0) {
    options->unmarkedCodePage = context.ansiCodePage;
  }
  return true;
}

// The ADDLINE_* flags of the choices that a tagged record holds, for a
// record whose row is not known.
uint32_t FlagsOfRecord(const ChangeLogRecord& record) {
  uint32_t flags = 0;
  if (record.flags & kRecordAtLineStart) flags |= ADDLINE_AT_LINE_START;
  if (record.flags & kRecordIgnoreCase) flags |= ADDLINE_IGNORE_CASE;
  if (record.flags & kRecordEndOptional) flags |= ADDLINE_END_OPTIONAL;
  if (record.flags & kRecordEolFromText) flags |= ADDLINE_EOL_AUTO;
  return flags;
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
  return *found && !DecodeRows(*bytes, rows)
             ? env.ErrorCode(ErrorKind::kBadData)
             : 0;
}

// The product's change log and row list, as the immediate action reads
// them (with read access alone).
struct ProductRecords {
  enum class State {
    kNone,        // neither value is there
    kRowsOnly,    // the change log is gone, its row list is not
    kUnreadable,  // the change log cannot be read or decoded
    kRead,
  };
  State state = State::kNone;
  std::string log;
  std::vector<ChangeLogEntry> entries;
  // The row list, when it is there and matches the change log.
  bool rowsMatch = false;
  std::vector<RowEntry> rows;
  // The row list's bytes as they are, and the error of a value that could
  // not be read (0 when both were read or are missing).
  std::string rowBytes;
  SysError error = 0;
};

ProductRecords ReadRecords(const ActionContext& context,
                           const std::string& productCode) {
  ProductRecords records;
  const std::string productKey = ProductKeyPath(productCode);
  uint32_t logType = 0, rowsType = 0;
  std::string& rowBytes = records.rowBytes;
  const SysError logError =
      context.keys.Read(productKey, kChangeLogValue, &logType, &records.log);
  const SysError rowsError =
      context.keys.Read(productKey, kRowsValue, &rowsType, &rowBytes);
  const bool logGone = context.keys.IsNotFound(logError);
  const bool rowsGone = context.keys.IsNotFound(rowsError);
  records.error = logError != 0 && !logGone     ? logError
                  : rowsError != 0 && !rowsGone ? rowsError
                                                : 0;
  if (rowsError != 0) rowBytes.clear();
  ChangeLogDefect defect;
  if (logGone) {
    records.state = rowsGone ? ProductRecords::State::kNone
                             : ProductRecords::State::kRowsOnly;
  } else if (logError != 0 || !IsChangeLogType(logType, &defect) ||
             !DecodeChangeLog(records.log, &records.entries, &defect)) {
    records.state = ProductRecords::State::kUnreadable;
  } else {
    records.state = ProductRecords::State::kRead;
    records.rowsMatch = rowsError == 0 && rowsType == kRegBinary &&
                        DecodeRows(rowBytes, &records.rows) &&
                        records.rows.size() == records.entries.size();
    if (!records.rowsMatch) records.rows.clear();
  }
  return records;
}

uint64_t RecordHash(std::string_view log, const ChangeLogEntry& entry) {
  return Fnv1a64(log.substr(entry.offset, entry.size));
}

// Copies of a record's strings, NUL-terminated for InsertRequest.
struct RecordStrings {
  std::string path, line, sectionBegin, sectionEnd, anchor, commentMarker;
};

// The edit that takes out the copy of the line of `request` that its
// insertion with `options` put in (exact_removal.h), or, for a line inserted
// once, whose section held no copy of it when it went in, the one copy in
// the section when something now stands in the way at its place (a line
// that the user added behind it, a later row's).
int PlanTakingOut(Env& env, std::string_view text, const InsertRequest& request,
                  const EditOptions& options, Edit* edit, SysError* error) {
  EditReport report;
  int planned = PlanRemovalOfInsertion(env, text, request, kUtf8, options, edit,
                                       &report, error);
  if (planned == kLineNotFound && options.once) {
    planned = PlanRemovalOfSoleCopy(env, text, request, kUtf8, options, edit,
                                    &report, error);
  }
  return planned;
}

// What the rollback of a file's change came to.
enum class FileOutcome {
  kBack,  // the file is as before the execute, as far as its line goes
  kKept,  // the execute's line stays in the file (or out of it)
};

// Takes a line that the insertion `data` put into the file out again where
// it now stands, in a file that was changed since.
FileOutcome TakeOutWhereItStands(const ActionContext& context,
                                 ConfFileEdit& edit, const InsertData& data) {
  const std::string file = Quoted(data.file);
  EditOptions options;
  SysError error = 0;
  Edit out;
  const InsertRequest request{data.file.c_str(),
                              data.line.c_str(),
                              "",
                              data.sectionBegin.c_str(),
                              data.sectionEnd.c_str(),
                              data.anchor.c_str(),
                              data.insertAfter,
                              data.commentMarker.c_str(),
                              ""};
  const int planned = !InsertionOptions(context, data.flags, &options)
                          ? ADDLINE_BAD_ARGUMENT
                          : PlanTakingOut(context.env, edit.text(), request,
                                          options, &out, &error);
  if (planned != ADDLINE_OK) {
    context.log.Info("AddLine rollback: " + file +
                     " was changed since the installation changed it, and "
                     "the line " +
                     LineText(data.line, data.hideLine) +
                     " is not where the installation put it (result " +
                     std::to_string(planned) + ", " + ResultText(planned) +
                     "); the file is left as it is.");
    return FileOutcome::kBack;
  }
  if (const int result = edit.Replace(out, &error)) {
    context.log.Warning("AddLine rollback: the line " +
                        LineText(data.line, data.hideLine) +
                        " could not be taken out of " + file + ": result " +
                        std::to_string(result) + " (" + ResultText(result) +
                        "), system error " + std::to_string(error) +
                        "; its record stays in the product's change log.");
    return FileOutcome::kKept;
  }
  context.log.Info("AddLine rollback: " + file +
                   " was changed since the installation changed it; took " +
                   LineText(data.line, data.hideLine) +
                   " out where it stands, at byte " +
                   std::to_string(out.offset) + ".");
  return FileOutcome::kBack;
}

FileOutcome GiveBackFile(const ActionContext& context,
                         const JournalEntry& entry, const ExecuteData& data) {
  const std::string file = Quoted(entry.path);
  // What stays when the file cannot be given back: the line that went in,
  // or the gap where the line that went out stood.
  const std::string stays =
      data.remove ? "; the line stays out of it, and its record out of the "
                    "product's change log."
                  : "; the line stays in it, and its record in the product's "
                    "change log.";
  ConfFileEdit edit(context.env);
  SysError error = 0;
  if (edit.Load(entry.path, &error) != ADDLINE_OK) {
    if (context.keys.NamesNoFile(error, entry.path)) {
      context.log.Info("AddLine rollback: " + file +
                       " names no file now (system error " +
                       std::to_string(error) + ").");
      return data.remove ? FileOutcome::kKept : FileOutcome::kBack;
    }
    context.log.Warning("AddLine rollback: " + file +
                        " could not be read (system error " +
                        std::to_string(error) + ")" + stays);
    return FileOutcome::kKept;
  }
  const std::string now(edit.text());
  std::string before;
  switch (ReversalOf(entry, &now, &before)) {
    case Reversal::kUnchanged:
      context.log.Info("AddLine rollback: " + file + " was not changed.");
      return FileOutcome::kBack;
    case Reversal::kChanged:
      if (!data.remove) return TakeOutWhereItStands(context, edit, data.insert);
      context.log.Warning("AddLine rollback: " + file +
                          " was changed since the uninstallation changed it" +
                          stays);
      return FileOutcome::kKept;
    case Reversal::kGiveBack:
      break;
  }
  Edit back;
  back.offset = static_cast<size_t>(entry.offset);
  back.removed = entry.inserted.size();
  back.inserted = entry.removed;
  if (const int result = edit.Replace(back, &error)) {
    context.log.Warning("AddLine rollback: " + file +
                        " could not be given back: result " +
                        std::to_string(result) + " (" + ResultText(result) +
                        "), system error " + std::to_string(error) + stays);
    return FileOutcome::kKept;
  }
  context.log.Info("AddLine rollback: " + file + " holds its bytes again.");
  return FileOutcome::kBack;
}

void RestoreValue(const ActionContext& context, const JournalEntry& entry) {
  const std::string where =
      "HKEY_LOCAL_MACHINE\\" + entry.path + " " + Quoted(entry.valueName);
  uint32_t type = 0;
  std::string now, before;
  SysError error = context.keys.Read(entry.path, entry.valueName, &type, &now);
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

// Writes `bytes` as the binary value `name` of the product's key, or
// deletes the value when `bytes` is empty.
SysError WriteProductValue(const ActionContext& context,
                           const std::string& productKey,
                           const std::string& name, const std::string& bytes) {
  if (bytes.empty()) return context.keys.DeleteValue(productKey, name);
  if (const SysError error = context.keys.Create(productKey)) return error;
  std::unique_ptr<RegistryKey> key;
  if (const SysError error = context.env.OpenMachineKey(productKey, &key)) {
    return error;
  }
  const SysError error = key->SetBinaryValue(
      name, bytes.data(), static_cast<uint32_t>(bytes.size()));
  key->Flush();
  return error;
}

// The change that the rollback of `data` leaves in place, with the record
// that its journal `entries` saw appended.
bool KeptChangeOf(const ExecuteData& data,
                  const std::vector<JournalEntry>& entries,
                  KeptChange* change) {
  if (data.remove) {
    change->kind = KeptChange::Kind::kLineStaysOut;
    change->row.row = data.removal.row;
    change->index = data.removal.index;
    change->recordSize = data.removal.recordSize;
    change->recordHash = data.removal.recordHash;
    return true;
  }
  change->kind = KeptChange::Kind::kLineStays;
  change->row = {data.insert.flags, data.insert.row};
  // The record went to the end of the change log: the journal's entry of it
  // took out nothing and put in the record.
  const std::string productKey = ProductKeyPath(data.insert.productCode);
  for (const JournalEntry& entry : entries) {
    if (entry.kind == JournalEntry::Kind::kValue && entry.path == productKey &&
        entry.valueName == kChangeLogValue && entry.removed.empty() &&
        entry.offset == entry.before.size && !entry.inserted.empty()) {
      change->record = entry.inserted;
      return true;
    }
  }
  return false;
}

// Whether the record holds the insertion of `data`: the same file, line,
// markers and place.
bool SameInsertion(const ActionContext& context, const ChangeLogRecord& record,
                   const InsertData& data) {
  return record.tagged && record.stringsCodePage == kUtf8CodePage &&
         context.keys.SameFile(std::string(record.confFile), data.file) &&
         record.line == data.line && record.sectionBegin == data.sectionBegin &&
         record.sectionEnd == data.sectionEnd && record.anchor == data.anchor &&
         record.commentMarker == data.commentMarker &&
         ((record.flags & kRecordAfter) != 0) == data.insertAfter;
}

// Takes over, for the insertion `data` that found its line in place, the
// newest record of that insertion of a product that this installation
// upgrades (data.upgrading) and that is still installed, as it is when the
// upgrade removes it after installing this product: the record moves into
// this product's change log, so that the old product's removal leaves the
// line to this one. False when a value could not be written (the error is
// logged).
bool TakeOverRecord(const ActionContext& context, Env& env, Journal* journal,
                    const InsertData& data) {
  for (const std::string& code : data.upgrading) {
    if (!IsProductCode(code) || code == data.productCode) continue;
    ProductRecords old = ReadRecords(context, code);
    ProductRecords ours = ReadRecords(context, data.productCode);
    if (old.error != 0 || ours.error != 0) {
      context.log.Error(FailureText(
          data.row,
          "reading the records of the upgraded product " + code + " for",
          data.file, ADDLINE_LOG_FAILED,
          old.error != 0 ? old.error : ours.error));
      return false;
    }
    if (old.state != ProductRecords::State::kRead) continue;
    size_t i = old.entries.size();
    while (i-- > 0 && !SameInsertion(context, old.entries[i].record, data)) {
    }
    if (i == static_cast<size_t>(-1)) continue;
    const bool oursUsable = ours.state == ProductRecords::State::kNone ||
                            (ours.state == ProductRecords::State::kRead &&
                             (ours.rowsMatch || ours.entries.empty()));
    if (!oursUsable) return true;
    const ChangeLogEntry& entry = old.entries[i];
    const std::string record = old.log.substr(entry.offset, entry.size);
    const std::string oldLog = old.log.substr(0, entry.offset) +
                               old.log.substr(entry.offset + entry.size);
    if (old.rowsMatch)
      old.rows.erase(old.rows.begin() + static_cast<ptrdiff_t>(i));
    ours.rows.push_back({data.flags, data.row});
    const std::string oldKey = ProductKeyPath(code);
    const std::string ourKey = ProductKeyPath(data.productCode);
    auto write = [&](const std::string& key, const char* name,
                     const std::string& bytes, const std::string& before) {
      if (bytes.empty())
        return DeleteValue(context, journal, key, name, before);
      if (const SysError error = context.keys.Create(key)) return error;
      std::unique_ptr<RegistryKey> open;
      if (const SysError error = env.OpenMachineKey(key, &open)) return error;
      const SysError error = open->SetBinaryValue(
          name, bytes.data(), static_cast<uint32_t>(bytes.size()));
      open->Flush();
      return error;
    };
    const std::string& oldRows = old.rowBytes;
    const std::string& ourRows = ours.rowBytes;
    SysError error =
        write(ourKey, kChangeLogValue, ours.log + record, ours.log);
    if (error == 0)
      error = write(ourKey, kRowsValue, EncodeRows(ours.rows), ourRows);
    if (error == 0) error = write(oldKey, kChangeLogValue, oldLog, old.log);
    if (error == 0 && old.rowsMatch) {
      error =
          write(oldKey, kRowsValue,
                oldLog.empty() ? std::string() : EncodeRows(old.rows), oldRows);
    }
    if (error != 0) {
      context.log.Error(FailureText(
          data.row, "taking over the record of product " + code + " of",
          data.file, ADDLINE_LOG_FAILED, error));
      return false;
    }
    DeleteEmptyKeys(context, code);
    context.log.Info(RowPrefix(data.row) + Quoted(data.file) +
                     " holds the line that product " + code +
                     ", which this installation upgrades, inserted; its "
                     "record passes to this product.");
    return true;
  }
  return true;
}

}  // namespace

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

std::string LineText(std::string_view line, bool hidden) {
  return hidden ? std::string("(a hidden line)") : Quoted(line);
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

std::string PlanText(const InsertData& data) {
  return RowPrefix(data.row) + "inserting " +
         LineText(data.line, data.hideLine) + " into " + Quoted(data.file) +
         "; section begin " + Quoted(data.sectionBegin) + ", section end " +
         Quoted(data.sectionEnd) + ", anchor " + Quoted(data.anchor) +
         ", comment marker " + Quoted(data.commentMarker) +
         (data.insertAfter ? ", after" : ", before") + ", flags " +
         std::to_string(data.flags) + ".";
}

bool ExecuteInsert(const ActionContext& context, const InsertData& data) {
  const std::string& row = data.row;
  EditOptions options;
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
  const EmptyKeysGo tidy(context, data.productCode);
  if (!PrepareKeys(context, data.productCode, data.transaction, data.journal,
                   row)) {
    return false;
  }
  const std::string productKey = ProductKeyPath(data.productCode);
  ExecuteLayer layer(context, data.productCode, data.token, data.journal);
  Env& env = layer.env();

  InsertRequest request{data.file.c_str(),       data.line.c_str(),
                        productKey.c_str(),      data.sectionBegin.c_str(),
                        data.sectionEnd.c_str(), data.anchor.c_str(),
                        data.insertAfter,        data.commentMarker.c_str(),
                        kChangeLogValue};
  request.wideCaller = true;
  EditReport report;
  SysError error = 0;
  int result = ADDLINE_OK;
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
  if (!report.changed) {
    context.log.Info(RowPrefix(row) + Quoted(data.file) +
                     " holds the line already; nothing was inserted.");
    return !options.once || TakeOverRecord(context, env, layer.journal(), data);
  }

  // The row of the record just appended, at the same place in the row list.
  std::unique_ptr<RegistryKey> key;
  std::string bytes;
  bool found = false;
  std::vector<RowEntry> rows;
  error = env.OpenMachineKey(productKey, &key);
  if (error == 0) error = ReadRows(env, *key, &found, &bytes, &rows);
  if (error == 0) {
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
  context.log.Info(RowPrefix(row) + "inserted " +
                   LineText(data.line, data.hideLine) + " into " +
                   Quoted(data.file) + " at byte " +
                   std::to_string(report.offset) + ".");
  return true;
}

bool ExecuteRemove(const ActionContext& context, const RemoveData& data) {
  const std::string& row = data.row;
  if (!IsProductCode(data.productCode)) {
    context.log.Error(FailureText(row, "taking the line out of", "",
                                  ADDLINE_BAD_ARGUMENT, 0));
    return false;
  }
  const EmptyKeysGo tidy(context, data.productCode);
  if (!PrepareKeys(context, data.productCode, data.transaction, data.journal,
                   row)) {
    return false;
  }
  const std::string productKey = ProductKeyPath(data.productCode);
  ExecuteLayer layer(context, data.productCode, data.token, data.journal);
  Env& env = layer.env();
  auto left = [&](const std::string& why) {
    context.log.Info(RowPrefix(row) + why);
    return true;
  };

  // The log is held from its read to its rewrite.
  HeldChangeLog held;
  uint32_t type = 0;
  std::string log;
  SysError error = 0;
  std::unique_ptr<RegistryKey> key;
  std::string rowBytes;
  bool found = false;
  if (!held.Hold(env, productKey, kChangeLogValue, &error) ||
      !held.Read(&type, &log, &error)) {
    if (!context.keys.IsNotFound(error)) {
      context.log.Error(FailureText(row, "reading the change log of",
                                    productKey, ADDLINE_LOG_FAILED, error));
      return false;
    }
    // A row list without its change log stands for nothing.
    error = env.OpenMachineKey(productKey, &key);
    if (error == 0) {
      error = ReadBinary(env, *key, kRowsValue, &found, &rowBytes);
    }
    if (error == 0 && found) {
      error = DeleteValue(context, layer.journal(), productKey, kRowsValue,
                          rowBytes);
    }
    if (error != 0 && !context.keys.IsNotFound(error)) {
      context.log.Error(FailureText(row, "dropping the row list of", productKey,
                                    ADDLINE_LOG_FAILED, error));
      return false;
    }
    return left("the product's change log is gone; nothing is taken out.");
  }
  std::vector<ChangeLogEntry> entries;
  ChangeLogDefect defect;
  std::vector<RowEntry> rows;
  error = env.OpenMachineKey(productKey, &key);
  if (error == 0) error = ReadBinary(env, *key, kRowsValue, &found, &rowBytes);
  if (error != 0) {
    context.log.Error(FailureText(row, "reading the row list of", productKey,
                                  ADDLINE_LOG_FAILED, error));
    return false;
  }
  const bool logRead =
      IsChangeLogType(type, &defect) && DecodeChangeLog(log, &entries, &defect);
  // Without a row list that matches the change log, the records alone say
  // what to take out, and the list goes.
  const bool rowsMatch = logRead && found && DecodeRows(rowBytes, &rows) &&
                         rows.size() == entries.size();
  if (!logRead || data.index >= entries.size() ||
      (rowsMatch ? rows[data.index].row != row : !row.empty()) ||
      entries[data.index].size != data.recordSize ||
      RecordHash(log, entries[data.index]) != data.recordHash) {
    return left(
        "the product's change log changed since the uninstallation began; "
        "its record is left as it is.");
  }
  const ChangeLogEntry& target = entries[data.index];
  const ChangeLogRecord& record = target.record;
  if (!data.heir.empty() && rowsMatch) {
    rows[data.index] = {data.heirFlags, data.heir};
    const std::string heirRows = EncodeRows(rows);
    error = key->SetBinaryValue(kRowsValue, heirRows.data(),
                                static_cast<uint32_t>(heirRows.size()));
    if (error != 0) {
      context.log.Error(FailureText(
          row, "passing the record to row " + Quoted(data.heir) + " in",
          productKey, ADDLINE_LOG_FAILED, error));
      return false;
    }
    key->Flush();
    return left("row " + Quoted(data.heir) +
                ", which stays installed, inserts the same line once: the "
                "line " +
                LineText(record.line, data.hideLine) + " stays in " +
                Quoted(record.confFile) +
                ", and its record passes to that row.");
  }
  EditOptions options;
  RecordStrings strings;
  bool usable =
      record.tagged && record.known && record.kind == RecordKind::kInserted &&
      record.stringsCodePage == kUtf8CodePage &&
      ExportOptionsFromFlags(
          rowsMatch ? rows[data.index].flags : FlagsOfRecord(record), &options);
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
  options.unmarkedCodePage = record.unmarkedCodePage != 0
                                 ? static_cast<int>(record.unmarkedCodePage)
                                 : context.ansiCodePage;
  const std::string& file = strings.path;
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
    // A file that cannot be read may hold the line, and a later
    // uninstallation may take it out; a path that names no file (gone, a
    // directory now, on a share or drive that is gone) holds none.
    if (!context.keys.NamesNoFile(error, file)) {
      context.log.Error(
          FailureText(row, "taking the line out of", file, loaded, error));
      return false;
    }
    outcome = context.keys.IsNotFound(error)
                  ? Quoted(file) + " is gone; there is no line to take out."
                  : Quoted(file) +
                        " names no file that could hold the line "
                        "(system error " +
                        std::to_string(error) + "); there is none to take out.";
  } else {
    Edit removal;
    const int planned =
        PlanTakingOut(env, edit.text(), request, options, &removal, &error);
    if (planned != ADDLINE_OK) {
      outcome = "the line " + LineText(strings.line, data.hideLine) +
                " is no longer where the "
                "installation put it in " +
                Quoted(file) + " (result " + std::to_string(planned) + ", " +
                ResultText(planned) + "); the file is left as it is.";
    } else if (const int replaced = edit.Replace(removal, &error)) {
      context.log.Error(
          FailureText(row, "taking the line out of", file, replaced, error));
      return false;
    } else {
      outcome = "took " + LineText(strings.line, data.hideLine) + " out of " +
                Quoted(file) + " at byte " + std::to_string(removal.offset) +
                ".";
    }
  }

  // The record and its row go; values that are left empty go too, and so
  // does a row list that does not match the change log.
  std::string kept =
      log.substr(0, target.offset) + log.substr(target.offset + target.size);
  if (rowsMatch) rows.erase(rows.begin() + data.index);
  const std::string keptRows = EncodeRows(rows);
  if (kept.empty()) {
    error =
        DeleteValue(context, layer.journal(), productKey, kChangeLogValue, log);
  } else if (held.Write(kept, &error)) {
    error = 0;
  }
  if (error == 0 && found) {
    error = !rowsMatch || rows.empty()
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

void RollBack(const ActionContext& context, const ExecuteData& data) {
  const std::string& productCode =
      data.remove ? data.removal.productCode : data.insert.productCode;
  const std::string& token =
      data.remove ? data.removal.token : data.insert.token;
  const std::string& transaction =
      data.remove ? data.removal.transaction : data.insert.transaction;
  const std::string prefix =
      "AddLine rollback of row " +
      Quoted(data.remove ? data.removal.row : data.insert.row);
  if (!IsProductCode(productCode)) {
    context.log.Info(prefix + ": the product code is not one.");
    return;
  }
  const std::string journalKey = JournalKeyPath(productCode);
  uint32_t type = 0;
  std::string bytes;
  const SysError error = context.keys.Read(journalKey, token, &type, &bytes);
  std::vector<JournalEntry> entries;
  if (error != 0) {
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
    bool kept = false;
    for (size_t i = entries.size(); i-- > 0;) {
      if (entries[i].kind == JournalEntry::Kind::kFileEdit) {
        kept = GiveBackFile(context, entries[i], data) == FileOutcome::kKept ||
               kept;
      } else {
        RestoreValue(context, entries[i]);
      }
    }
    // The values are given back all the same, so that every earlier
    // execute's rollback finds them exactly as that execute left them; the
    // rollback's last step records the change again.
    KeptChange change;
    if (kept && !KeptChangeOf(data, entries, &change)) {
      context.log.Warning(prefix +
                          ": its journal holds no record of the line that "
                          "stays; the product's change log does not show it.");
    } else if (kept) {
      std::string stash;
      uint32_t stashType = 0;
      const std::string name = transaction + kKeptSuffix;
      if (context.keys.Read(journalKey, name, &stashType, &stash) != 0 ||
          stashType != kRegBinary) {
        stash.clear();
      }
      stash = EncodeKept(stash, change);
      std::unique_ptr<RegistryKey> key;
      SysError stashError = context.env.OpenMachineKey(journalKey, &key);
      if (stashError == 0) {
        stashError = key->SetBinaryValue(name, stash.data(),
                                         static_cast<uint32_t>(stash.size()));
        key->Flush();
      }
      if (stashError != 0) {
        context.log.Warning(prefix +
                            ": what stays in the file could not be noted "
                            "(system error " +
                            std::to_string(stashError) +
                            "); the product's change log does not show it.");
      }
    }
  }
  if (error == 0) (void)context.keys.DeleteValue(journalKey, token);
  DeleteEmptyKeys(context, productCode);
}

void FinishRollback(const ActionContext& context, const FinishData& data) {
  if (!IsProductCode(data.productCode)) return;
  const std::string journalKey = JournalKeyPath(data.productCode);
  const std::string productKey = ProductKeyPath(data.productCode);
  const std::string name = data.transaction + kKeptSuffix;
  uint32_t type = 0;
  std::string stash;
  std::vector<KeptChange> changes;
  if (context.keys.Read(journalKey, name, &type, &stash) != 0) {
    DeleteEmptyKeys(context, data.productCode);
    return;
  }
  (void)context.keys.DeleteValue(journalKey, name);
  if (type != kRegBinary || !DecodeKept(stash, &changes)) {
    context.log.Warning(
        "AddLine rollback: the note of the lines that stay as the "
        "installation left them is damaged; the product's change log does "
        "not show them.");
    DeleteEmptyKeys(context, data.productCode);
    return;
  }
  // Every execute's rollback gave the values back: they are as before the
  // transaction, and the records' places are those that the schedule saw.
  ProductRecords records = ReadRecords(context, data.productCode);
  if (records.state == ProductRecords::State::kUnreadable) {
    context.log.Warning(
        "AddLine rollback: the product's change log cannot be read; the "
        "lines that stay as the installation left them are not recorded.");
    DeleteEmptyKeys(context, data.productCode);
    return;
  }
  std::string log = records.log;
  std::vector<ChangeLogEntry>& entries = records.entries;
  std::vector<RowEntry>& rows = records.rows;
  const bool rowsMatch = records.rowsMatch || entries.empty();
  // The records of lines that stay out go from the back, so that the places
  // of the others hold; then the records of lines that stay in are appended
  // in the order in which they went in (the rollbacks noted them newest
  // first).
  std::vector<const KeptChange*> out;
  for (const KeptChange& change : changes) {
    if (change.kind == KeptChange::Kind::kLineStaysOut) out.push_back(&change);
  }
  std::sort(out.begin(), out.end(),
            [](const KeptChange* a, const KeptChange* b) {
              return a->index > b->index;
            });
  size_t recorded = 0;
  for (const KeptChange* change : out) {
    const size_t i = change->index;
    if (i >= entries.size() || entries[i].size != change->recordSize ||
        RecordHash(log, entries[i]) != change->recordHash ||
        (rowsMatch && rows[i].row != change->row.row)) {
      continue;
    }
    log.erase(entries[i].offset, entries[i].size);
    if (rowsMatch) rows.erase(rows.begin() + static_cast<ptrdiff_t>(i));
    ++recorded;
  }
  for (size_t i = changes.size(); i-- > 0;) {
    if (changes[i].kind != KeptChange::Kind::kLineStays) continue;
    log += changes[i].record;
    rows.push_back(changes[i].row);
    ++recorded;
  }
  SysError error = WriteProductValue(context, productKey, kChangeLogValue, log);
  if (error == 0 && rowsMatch) {
    error = WriteProductValue(context, productKey, kRowsValue,
                              log.empty() ? std::string() : EncodeRows(rows));
  }
  if (error != 0) {
    context.log.Warning(
        "AddLine rollback: the records of the lines that stay as the "
        "installation left them could not be written (system error " +
        std::to_string(error) + ").");
  } else {
    context.log.Info("AddLine rollback: the product's change log records " +
                     std::to_string(recorded) +
                     " change(s) that stay in the files again.");
  }
  DeleteEmptyKeys(context, data.productCode);
}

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

std::vector<RemoveData> RemovalsOf(const ActionContext& context,
                                   const std::string& productCode,
                                   const std::set<std::string>& removing,
                                   bool wholeProduct,
                                   const std::set<std::string>& kept,
                                   const std::vector<InsertData>& staying) {
  std::vector<RemoveData> removals;
  if ((removing.empty() && !wholeProduct) || !IsProductCode(productCode)) {
    return removals;
  }
  const ProductRecords records = ReadRecords(context, productCode);
  const std::string where =
      "AddLine: the change log of the product at HKEY_LOCAL_MACHINE\\" +
      ProductKeyPath(productCode);
  switch (records.state) {
    case ProductRecords::State::kNone:
      return removals;
    case ProductRecords::State::kRowsOnly:
      // One execute drops the row list that is left.
      removals.emplace_back();
      removals.back().productCode = productCode;
      return removals;
    case ProductRecords::State::kUnreadable:
      context.log.Info(where + " cannot be read; no line is taken out.");
      return removals;
    case ProductRecords::State::kRead:
      break;
  }
  if (!records.rowsMatch && !wholeProduct) {
    context.log.Info(where +
                     " does not match its row list; no line is taken out "
                     "until the whole product is uninstalled.");
    return removals;
  }
  // The staying rows that rely on another row's copy of their line.
  std::vector<const InsertData*> heirs;
  for (const InsertData& data : staying) {
    if ((data.flags & ADDLINE_ONCE) == 0 || data.row.empty()) continue;
    bool ownRecord = false;
    for (size_t i = 0; i < records.rows.size() && !ownRecord; ++i) {
      ownRecord = records.rows[i].row == data.row &&
                  SameInsertion(context, records.entries[i].record, data);
    }
    if (!ownRecord) heirs.push_back(&data);
  }
  for (size_t i = records.entries.size(); i-- > 0;) {
    const std::string row = records.rowsMatch ? records.rows[i].row : "";
    if (wholeProduct ? kept.count(row) != 0 : removing.count(row) == 0) {
      continue;
    }
    RemoveData removal;
    for (auto heir = heirs.begin(); heir != heirs.end(); ++heir) {
      if (SameInsertion(context, records.entries[i].record, **heir)) {
        removal.heir = (*heir)->row;
        removal.heirFlags = (*heir)->flags;
        heirs.erase(heir);
        break;
      }
    }
    removal.productCode = productCode;
    removal.row = row;
    removal.index = static_cast<uint32_t>(i);
    removal.recordSize = records.entries[i].size;
    removal.recordHash = RecordHash(records.log, records.entries[i]);
    removals.push_back(std::move(removal));
  }
  return removals;
}

bool RecordedInsertionOf(const ActionContext& context,
                         const std::string& productCode, const std::string& row,
                         InsertData* insertion) {
  if (!IsProductCode(productCode)) return false;
  const ProductRecords records = ReadRecords(context, productCode);
  if (records.state != ProductRecords::State::kRead || !records.rowsMatch) {
    return false;
  }
  for (size_t i = records.entries.size(); i-- > 0;) {
    const ChangeLogRecord& record = records.entries[i].record;
    if (records.rows[i].row == row && record.tagged &&
        record.stringsCodePage == kUtf8CodePage) {
      insertion->row = row;
      insertion->file.assign(record.confFile);
      insertion->line.assign(record.line);
      insertion->sectionBegin.assign(record.sectionBegin);
      insertion->sectionEnd.assign(record.sectionEnd);
      insertion->anchor.assign(record.anchor);
      insertion->commentMarker.assign(record.commentMarker);
      insertion->insertAfter = (record.flags & kRecordAfter) != 0;
      insertion->flags = records.rows[i].flags;
      return true;
    }
  }
  return false;
}

}  // namespace addline::msi
