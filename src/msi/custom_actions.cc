// The Windows Installer custom actions of the DLL (wix/addline.wxs sequences
// them; docs/installers.md describes the AddLine table):
//
//   AddLineSchedule  immediate, after InstallFiles: reads the package's
//                    AddLine table and, per row whose component is installed
//                    or reinstalled, formats its columns and schedules
//                    AddLineRollback and AddLineExecute to insert its line;
//                    per record of a row whose component is removed (of
//                    every row, when the whole product goes), newest first,
//                    the two to take that line out again; and, once, in
//                    front of all of them the AddLineRollback that finishes
//                    a rollback, and AddLineCommit.
//   AddLineExecute   deferred: one insertion or removal (row_actions.h).
//   AddLineRollback  rollback: takes back what the execute behind it did;
//                    the first one scheduled, which runs last, records
//                    again what could not be taken back in a file.
//   AddLineCommit    commit: drops the installation's rollback journals.
//
// Each action's data is its CustomActionData (action_data.h); every
// message goes to the installation's log through MsiProcessMessage.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they build on.
#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "addline.h"
#include "api/call_flags.h"
#include "api/export_call.h"
#include "api/utf16.h"
#include "msi/action_data.h"
#include "msi/installer_keys.h"
#include "msi/product_state.h"
#include "msi/row_actions.h"

namespace addline::msi {
namespace {

const wchar_t* W(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Owns an MSIHANDLE.
class Handle {
 public:
  explicit Handle(MSIHANDLE handle = 0) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != 0) MsiCloseHandle(handle_);
  }
  MSIHANDLE get() const { return handle_; }
  MSIHANDLE* out() { return &handle_; }

 private:
  MSIHANDLE handle_;
};

// `text` as the template of a message that shows it as it is.
std::u16string MessageTemplate(std::u16string_view text) {
  std::u16string escaped;
  escaped.reserve(text.size());
  for (const char16_t c : text) {
    if (c == u'[' || c == u']' || c == u'{' || c == u'}') {
      escaped += u"[\\";
      escaped += c;
      escaped += u']';
    } else {
      escaped += c;
    }
  }
  return escaped;
}

class MsiLog final : public ActionLog {
 public:
  explicit MsiLog(MSIHANDLE install) : install_(install) {}
  void Info(const std::string& text) override {
    Send(INSTALLMESSAGE_INFO, text);
  }
  void Warning(const std::string& text) override {
    Send(static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_WARNING | MB_OK |
                                     MB_ICONWARNING),
         text);
  }
  void Error(const std::string& text) override {
    Send(static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK |
                                     MB_ICONERROR),
         text);
  }

 private:
  void Send(INSTALLMESSAGE type, const std::string& text) {
    std::u16string wide;
    if (!Utf8ToUtf16(text, &wide)) wide = u"AddLine: (a message not in UTF-8)";
    // A message is formatted before it is shown and logged, and a field's
    // text may be formatted once more: the text is the template itself, its
    // brackets and braces escaped, so that it is formatted exactly once and
    // a path or a line such as "[x]{y}" is not read as properties.
    Handle record(MsiCreateRecord(0));
    MsiRecordSetStringW(record.get(), 0, W(MessageTemplate(wide)));
    MsiProcessMessage(install_, type, record.get());
  }

  MSIHANDLE install_;
};

// Reads a string through one of the Msi*W functions that take a buffer and
// its size in characters and set the size they need.
template <typename Get>
UINT ReadString(Get get, std::u16string* out) {
  out->assign(255, u'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(out->size() + 1);
    // The terminating NUL goes into the room that the string keeps behind
    // its characters.
    const UINT status = get(reinterpret_cast<wchar_t*>(out->data()), &size);
    if (status == ERROR_MORE_DATA) {
      out->assign(size + 1, u'\0');
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    out->resize(size);
    return ERROR_SUCCESS;
  }
}

UINT Property(MSIHANDLE install, const wchar_t* name, std::u16string* value) {
  return ReadString(
      [&](wchar_t* buffer, DWORD* size) {
        return MsiGetPropertyW(install, name, buffer, size);
      },
      value);
}

std::string Utf8OrEmpty(std::u16string_view text) {
  std::string utf8;
  return Utf16ToUtf8(text, &utf8) ? utf8 : std::string();
}

// One row of the AddLine table as the package holds it.
struct TableRow {
  std::u16string key, component;
  // File, Line, SectionBegin, SectionEnd, Anchor, CommentMarker: templates.
  std::u16string templates[6];
  bool insertAfterNull = false;
  int insertAfter = 0;
  bool flagsNull = true;
  int flags = 0;
};

constexpr const char* kColumnNames[6] = {
    "File", "Line", "SectionBegin", "SectionEnd", "Anchor", "CommentMarker"};

// The string of the record's field `field`.
UINT FieldString(MSIHANDLE record, UINT field, std::u16string* out) {
  return ReadString(
      [&](wchar_t* buffer, DWORD* size) {
        return MsiRecordGetStringW(record, field, buffer, size);
      },
      out);
}

// Runs `query` on the database and calls `each` with every record that it
// gives, until `each` returns anything but ERROR_SUCCESS.
template <typename Each>
UINT ForEachRecord(MSIHANDLE database, const wchar_t* query, Each each) {
  Handle view;
  UINT status = MsiDatabaseOpenViewW(database, query, view.out());
  if (status != ERROR_SUCCESS) return status;
  if ((status = MsiViewExecute(view.get(), 0)) != ERROR_SUCCESS) return status;
  for (;;) {
    Handle record;
    status = MsiViewFetch(view.get(), record.out());
    if (status == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    if ((status = each(record.get())) != ERROR_SUCCESS) return status;
  }
}

UINT ReadTable(MSIHANDLE database, std::vector<TableRow>* rows) {
  const UINT status = ForEachRecord(
      database,
      L"SELECT `AddLine`, `Component_`, `File`, `Line`, `SectionBegin`, "
      L"`SectionEnd`, `Anchor`, `CommentMarker`, `InsertAfter`, `Flags` "
      L"FROM `AddLine`",
      [&](MSIHANDLE record) {
        TableRow row;
        std::u16string* const strings[8] = {
            &row.key,          &row.component,    &row.templates[0],
            &row.templates[1], &row.templates[2], &row.templates[3],
            &row.templates[4], &row.templates[5]};
        for (UINT field = 1; field <= 8; ++field) {
          if (const UINT read =
                  FieldString(record, field, strings[field - 1])) {
            return read;
          }
        }
        row.insertAfterNull = MsiRecordIsNull(record, 9) != 0;
        row.insertAfter = MsiRecordGetInteger(record, 9);
        row.flagsNull = MsiRecordIsNull(record, 10) != 0;
        row.flags = MsiRecordGetInteger(record, 10);
        rows->push_back(std::move(row));
        return static_cast<UINT>(ERROR_SUCCESS);
      });
  if (status != ERROR_SUCCESS) return status;
  // The rows are carried out in the order of their keys, whatever order the
  // database keeps them in.
  std::sort(rows->begin(), rows->end(),
            [](const TableRow& a, const TableRow& b) { return a.key < b.key; });
  return ERROR_SUCCESS;
}

// The template formatted as the installation formats a Formatted column.
UINT Format(MSIHANDLE install, const std::u16string& text,
            std::u16string* out) {
  Handle record(MsiCreateRecord(0));
  UINT status = MsiRecordSetStringW(record.get(), 0, W(text));
  if (status != ERROR_SUCCESS) return status;
  return ReadString(
      [&](wchar_t* buffer, DWORD* size) {
        return MsiFormatRecordW(install, record.get(), buffer, size);
      },
      out);
}

bool IsFullPath(std::u16string_view path) {
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= u'A' && path[0] <= u'Z') ||
                      (path[0] >= u'a' && path[0] <= u'z')) &&
                     path[1] == u':' && path[2] == u'\\';
  return drive || path.substr(0, 2) == u"\\\\";
}

// A name for this installation's journals that no other installation has:
// the time, the process and a count.
std::string TransactionId() {
  static LONG counter = 0;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  char text[48];
  std::snprintf(text, sizeof text, "%08lX%08lX-%lX-%lX",
                static_cast<unsigned long>(now.dwHighDateTime),
                static_cast<unsigned long>(now.dwLowDateTime),
                static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long>(InterlockedIncrement(&counter)));
  return text;
}

// The product codes of the products that this installation upgrades and
// removes: those that FindRelatedProducts put into the properties of the
// Upgrade table's rows that do not only detect.
std::vector<std::string> UpgradedProducts(MSIHANDLE install, MSIHANDLE database,
                                          const std::string& productCode) {
  std::vector<std::string> codes;
  if (MsiDatabaseIsTablePersistentW(database, L"Upgrade") !=
      MSICONDITION_TRUE) {
    return codes;
  }
  constexpr int kOnlyDetect = 0x2;
  (void)ForEachRecord(
      database, L"SELECT `ActionProperty`, `Attributes` FROM `Upgrade`",
      [&](MSIHANDLE record) {
        std::u16string name, value;
        if ((MsiRecordGetInteger(record, 2) & kOnlyDetect) != 0 ||
            FieldString(record, 1, &name) != ERROR_SUCCESS ||
            Property(install, W(name), &value) != ERROR_SUCCESS) {
          return static_cast<UINT>(ERROR_SUCCESS);
        }
        size_t start = 0;
        while (start <= value.size()) {
          size_t end = value.find(u';', start);
          if (end == std::u16string::npos) end = value.size();
          const std::string code =
              Utf8OrEmpty(value.substr(start, end - start));
          if (IsProductCode(code) && code != productCode &&
              std::find(codes.begin(), codes.end(), code) == codes.end()) {
            codes.push_back(code);
          }
          start = end + 1;
        }
        return static_cast<UINT>(ERROR_SUCCESS);
      });
  return codes;
}

// The names of the properties that MsiHiddenProperties lists: the log shows
// none of their values.
std::set<std::u16string> HiddenProperties(MSIHANDLE install) {
  std::set<std::u16string> names;
  std::u16string list;
  if (Property(install, L"MsiHiddenProperties", &list) != ERROR_SUCCESS) {
    return names;
  }
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(u';', start);
    if (end == std::u16string::npos) end = list.size();
    std::u16string name = list.substr(start, end - start);
    name.erase(0, name.find_first_not_of(u' '));
    name.erase(name.find_last_not_of(u' ') + 1);
    if (!name.empty()) names.insert(std::move(name));
    start = end + 1;
  }
  return names;
}

// Whether the template refers to one of the properties `hidden` ([NAME]).
bool RefersToAny(std::u16string_view text,
                 const std::set<std::u16string>& hidden) {
  for (size_t open = text.find(u'['); open != std::u16string_view::npos;
       open = text.find(u'[', open + 1)) {
    const size_t close = text.find(u']', open + 1);
    if (close == std::u16string_view::npos) return false;
    const std::u16string_view inside = text.substr(open + 1, close - open - 1);
    // Escapes, files, components and the environment are no properties,
    // but a nested reference may name one.
    const size_t nested = inside.rfind(u'[');
    if (hidden.count(std::u16string(nested == std::u16string_view::npos
                                        ? inside
                                        : inside.substr(nested + 1))) != 0) {
      return true;
    }
  }
  return false;
}

// The installation's data for one row whose component is installed, or why
// there is none (*detail, with the file when it is known). A reinstallation
// of a row that has a record of its installation (`recorded`, else null)
// takes the record's string for a column that formats to nothing, or the
// File to no full path, now: a property that the installation's command
// line gave and the reinstallation's does not.
bool InsertDataOf(MSIHANDLE install, const TableRow& row,
                  const InsertData* recorded, ActionLog& log, InsertData* data,
                  std::string* detail) {
  std::string* const fields[6] = {&data->file,         &data->line,
                                  &data->sectionBegin, &data->sectionEnd,
                                  &data->anchor,       &data->commentMarker};
  const std::string* const recordedFields[6] = {
      recorded ? &recorded->file : nullptr,
      recorded ? &recorded->line : nullptr,
      recorded ? &recorded->sectionBegin : nullptr,
      recorded ? &recorded->sectionEnd : nullptr,
      recorded ? &recorded->anchor : nullptr,
      recorded ? &recorded->commentMarker : nullptr};
  bool ok = true;
  for (int i = 0; i < 6; ++i) {
    std::u16string formatted;
    if (Format(install, row.templates[i], &formatted) != ERROR_SUCCESS) {
      *detail = std::string(kColumnNames[i]) + " cannot be formatted";
      return false;
    }
    const bool formatsToNothing =
        (formatted.empty() && !row.templates[i].empty()) ||
        (i == 0 && !IsFullPath(formatted));
    if (recordedFields[i] != nullptr && formatsToNothing) {
      log.Info("AddLine row \"" + data->row + "\": its " + kColumnNames[i] +
               " \"" + Utf8OrEmpty(row.templates[i]) +
               "\" formats to nothing now; the reinstallation takes " +
               LineText(*recordedFields[i], i == 1 && data->hideLine) +
               ", as it was installed.");
      *fields[i] = *recordedFields[i];
      continue;
    }
    if (formatted.find(u'\0') != std::u16string::npos) {
      *detail = std::string(kColumnNames[i]) + " holds a NUL character";
      ok = false;
    } else if (!Utf16ToUtf8(formatted, fields[i])) {
      *detail = std::string(kColumnNames[i]) + " is not well-formed UTF-16";
      ok = false;
    } else if (i == 0 && !IsFullPath(formatted)) {
      *detail = "File is not a full path";
      ok = false;
    }
    if (ok && i >= 2 && formatted.empty() && !row.templates[i].empty()) {
      // An unescaped bracket of the text ("[General]") is a property that
      // is not set: the marker would silently be none.
      *detail = std::string(kColumnNames[i]) + " \"" +
                Utf8OrEmpty(row.templates[i]) +
                "\" formats to nothing (a bracket of the text is written [\\[] "
                "and [\\]]; a column that is to be empty is left null)";
      ok = false;
    }
    if (!ok) {
      if (i == 0 && fields[0]->empty()) *fields[0] = Utf8OrEmpty(formatted);
      return false;
    }
  }
  EditOptions options;
  if (data->line.empty()) {
    *detail = "Line is empty";
  } else if (data->line.find_first_of("\r\n") != std::string::npos) {
    *detail = "Line holds a line break";
  } else if (row.insertAfterNull ||
             (row.insertAfter != 0 && row.insertAfter != 1)) {
    *detail = "InsertAfter must be 0 or 1";
  } else if (!row.flagsNull &&
             !EditOptionsFromFlags(static_cast<uint32_t>(row.flags),
                                   &options)) {
    *detail = "Flags holds a bit that no ADDLINE_* flag names";
  } else {
    data->insertAfter = row.insertAfter == 1;
    data->flags = row.flagsNull ? 0 : static_cast<uint32_t>(row.flags);
    return true;
  }
  return false;
}

// Schedules the deferred action `action` with `data` as its
// CustomActionData.
UINT ScheduleAction(MSIHANDLE install, const wchar_t* action,
                    const std::u16string& data) {
  const UINT status = MsiSetPropertyW(install, action, W(data));
  return status != ERROR_SUCCESS ? status : MsiDoActionW(install, action);
}

// Schedules the execute of `data` and, in front of it when there is a
// rollback, its rollback, which gets the same data.
template <typename Data>
bool ScheduleWithRollback(MSIHANDLE install, ActionLog& log, bool rollback,
                          const Data& data) {
  std::u16string text;
  if (!Encode(data, &text)) return false;
  UINT status = ERROR_SUCCESS;
  if (rollback) status = ScheduleAction(install, L"AddLineRollback", text);
  if (status == ERROR_SUCCESS) {
    status = ScheduleAction(install, L"AddLineExecute", text);
  }
  if (status != ERROR_SUCCESS) {
    log.Error("AddLine row \"" + data.row +
              "\": AddLineRollback and AddLineExecute could not be "
              "scheduled (error " +
              std::to_string(status) + ").");
    return false;
  }
  return true;
}

bool IsInstalled(INSTALLSTATE state) {
  return state == INSTALLSTATE_LOCAL || state == INSTALLSTATE_SOURCE;
}

// The components of the package that are permanent
// (msidbComponentAttributesPermanent): they stay when the product goes.
UINT PermanentComponents(MSIHANDLE database, std::set<std::u16string>* out) {
  constexpr int kPermanent = 0x10;
  return ForEachRecord(
      database, L"SELECT `Component`, `Attributes` FROM `Component`",
      [&](MSIHANDLE record) {
        if ((MsiRecordGetInteger(record, 2) & kPermanent) == 0) {
          return static_cast<UINT>(ERROR_SUCCESS);
        }
        std::u16string component;
        const UINT status = FieldString(record, 1, &component);
        if (status == ERROR_SUCCESS) out->insert(std::move(component));
        return status;
      });
}

UINT Schedule(MSIHANDLE install) {
  MsiLog log(install);
  const ActionContext context{*Env::Default(), InstallerKeys::Default(), log,
                              LoadedAnsiCodePage().number()};
  Handle database(MsiGetActiveDatabase(install));
  if (MsiDatabaseIsTablePersistentW(database.get(), L"AddLine") !=
      MSICONDITION_TRUE) {
    log.Info("AddLine: the package has no AddLine table; nothing to do.");
    return ERROR_SUCCESS;
  }
  std::u16string wideCode;
  if (Property(install, L"ProductCode", &wideCode) != ERROR_SUCCESS ||
      !IsProductCode(Utf8OrEmpty(wideCode))) {
    log.Error("AddLine: the package's ProductCode is not a GUID in braces.");
    return ERROR_INSTALL_FAILURE;
  }
  const std::string productCode = Utf8OrEmpty(wideCode);
  std::vector<TableRow> rows;
  if (const UINT status = ReadTable(database.get(), &rows)) {
    log.Error("AddLine: the AddLine table cannot be read (error " +
              std::to_string(status) + ").");
    return ERROR_INSTALL_FAILURE;
  }

  // The whole product goes: every record of it goes with it, whatever
  // happens to the rows' components (a condition false now, a component
  // that another product keeps) and whether the table still has the rows,
  // but those of permanent components, which stay.
  std::u16string remove;
  const bool wholeProduct =
      Property(install, L"REMOVE", &remove) == ERROR_SUCCESS &&
      CompareStringOrdinal(W(remove), -1, L"ALL", -1, TRUE) == CSTR_EQUAL;
  std::set<std::u16string> permanent;
  if (wholeProduct) {
    if (const UINT status = PermanentComponents(database.get(), &permanent)) {
      log.Error("AddLine: the Component table cannot be read (error " +
                std::to_string(status) + ").");
      return ERROR_INSTALL_FAILURE;
    }
  }

  // Every row is looked at before anything is scheduled, so that a row that
  // cannot be carried out fails the installation before any file changes.
  std::vector<InsertData> insertions, staying;
  std::set<std::string> removing, kept, hiddenRows;
  const std::set<std::u16string> hidden = HiddenProperties(install);
  const std::vector<std::string> upgrading =
      UpgradedProducts(install, database.get(), productCode);
  for (const TableRow& row : rows) {
    const std::string key = Utf8OrEmpty(row.key);
    const bool hideLine = RefersToAny(row.templates[1], hidden);
    if (hideLine) hiddenRows.insert(key);
    // The row's insertion as it is carried out now: a row that is
    // installed already goes where its installation put its line, whatever
    // the File formats to now (a property given on the command line then,
    // and not now).
    auto insertionOf = [&](bool installedBefore, InsertData* data,
                           std::string* detail) {
      data->row = key;
      data->hideLine = hideLine;
      InsertData recorded;
      const bool recordedBefore =
          installedBefore &&
          RecordedInsertionOf(context, productCode, key, &recorded);
      if (!InsertDataOf(install, row, recordedBefore ? &recorded : nullptr, log,
                        data, detail)) {
        return false;
      }
      if (recordedBefore && !context.keys.SameFile(recorded.file, data->file)) {
        log.Info("AddLine row \"" + key + "\": its File is \"" + data->file +
                 "\" now, but its line went into \"" + recorded.file +
                 "\" when it was installed; the reinstallation goes there.");
        data->file = recorded.file;
      }
      return true;
    };
    // A row that stays and inserts once may rely on the copy of its line
    // that a removed row's record holds (RemovalsOf).
    auto mayRelyOnAnother = [&] {
      InsertData data;
      std::string detail;
      if (!row.flagsNull && (row.flags & ADDLINE_ONCE) != 0 &&
          insertionOf(true, &data, &detail)) {
        staying.push_back(std::move(data));
      }
    };
    if (wholeProduct) {
      if (permanent.count(row.component) != 0) {
        kept.insert(key);
        log.Info("AddLine row \"" + key +
                 "\": its component is permanent; its line stays, and so do "
                 "its records.");
        mayRelyOnAnother();
      }
      // What becomes of the component now does not matter, nor whether the
      // package still has it.
      continue;
    }
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
    INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
    const UINT status =
        MsiGetComponentStateW(install, W(row.component), &installed, &action);
    if (status != ERROR_SUCCESS) {
      log.Error("AddLine row \"" + key + "\" failed with result " +
                std::to_string(ADDLINE_BAD_ARGUMENT) + ": its Component_ \"" +
                Utf8OrEmpty(row.component) +
                "\" is not a component of the package (error " +
                std::to_string(status) + ").");
      return ERROR_INSTALL_FAILURE;
    }
    if (IsInstalled(action)) {
      InsertData data;
      std::string detail;
      if (!insertionOf(IsInstalled(installed), &data, &detail)) {
        log.Error(FailureText(key, "inserting into", data.file,
                              ADDLINE_BAD_ARGUMENT, 0, detail));
        return ERROR_INSTALL_FAILURE;
      }
      if ((data.flags & ADDLINE_ONCE) != 0) data.upgrading = upgrading;
      log.Info(PlanText(data));
      insertions.push_back(std::move(data));
    } else if (action == INSTALLSTATE_ABSENT && IsInstalled(installed)) {
      removing.insert(key);
    } else {
      log.Info("AddLine row \"" + key +
               "\": its component is neither installed nor removed now.");
      if (IsInstalled(installed)) mayRelyOnAnother();
    }
  }

  const bool rollback = MsiGetMode(install, MSIRUNMODE_ROLLBACKENABLED) != 0;
  const std::string transaction = TransactionId();
  std::vector<RemoveData> removals =
      RemovalsOf(context, productCode, removing, wholeProduct, kept, staying);
  for (RemoveData& removal : removals) {
    removal.hideLine = hiddenRows.count(removal.row) != 0;
  }
  // Windows Installer logs the CustomActionData of an action unless the
  // action is a hidden property too.
  if (!hiddenRows.empty()) {
    std::u16string list;
    if (Property(install, L"MsiHiddenProperties", &list) != ERROR_SUCCESS) {
      list.clear();
    }
    list += u";AddLineExecute;AddLineRollback";
    (void)MsiSetPropertyW(install, L"MsiHiddenProperties", W(list));
  }
  if (removals.empty() && insertions.empty()) {
    log.Info("AddLine: 0 change(s) scheduled.");
    return ERROR_SUCCESS;
  }
  // The rollback's last step, scheduled first so that it runs after every
  // other rollback.
  if (rollback) {
    std::u16string text;
    if (!EncodeFinish(FinishData{productCode, transaction}, &text) ||
        ScheduleAction(install, L"AddLineRollback", text) != ERROR_SUCCESS) {
      log.Error("AddLine: AddLineRollback could not be scheduled.");
      return ERROR_INSTALL_FAILURE;
    }
  }
  size_t scheduled = 0;
  auto next = [&](auto* data) {
    data->productCode = productCode;
    data->transaction = transaction;
    data->token = transaction + "." + std::to_string(++scheduled);
    data->journal = rollback;
    return ScheduleWithRollback(install, log, rollback, *data);
  };
  // The lines of removed rows go first, newest first, while their records'
  // places in the change log are as read here.
  for (RemoveData& removal : removals) {
    if (!next(&removal)) return ERROR_INSTALL_FAILURE;
  }
  for (InsertData& insertion : insertions) {
    if (!next(&insertion)) return ERROR_INSTALL_FAILURE;
  }
  if (rollback) {
    std::u16string text;
    if (!Encode(CommitData{productCode, transaction}, &text) ||
        ScheduleAction(install, L"AddLineCommit", text) != ERROR_SUCCESS) {
      log.Error("AddLine: AddLineCommit could not be scheduled.");
      return ERROR_INSTALL_FAILURE;
    }
  }
  log.Info("AddLine: " + std::to_string(scheduled) + " change(s) scheduled.");
  return ERROR_SUCCESS;
}

// The action's CustomActionData.
std::u16string ActionData(MSIHANDLE install) {
  std::u16string data;
  if (Property(install, L"CustomActionData", &data) != ERROR_SUCCESS) {
    data.clear();
  }
  return data;
}

UINT Execute(MSIHANDLE install) {
  MsiLog log(install);
  const ActionContext context{*Env::Default(), InstallerKeys::Default(), log,
                              LoadedAnsiCodePage().number()};
  ExecuteData data;
  if (!Decode(ActionData(install), &data)) {
    log.Error(
        "AddLine: the CustomActionData of AddLineExecute is not the "
        "data that AddLineSchedule gives it.");
    return ERROR_INSTALL_FAILURE;
  }
  const bool done = data.remove ? ExecuteRemove(context, data.removal)
                                : ExecuteInsert(context, data.insert);
  return done ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

UINT Rollback(MSIHANDLE install) {
  MsiLog log(install);
  const ActionContext context{*Env::Default(), InstallerKeys::Default(), log,
                              LoadedAnsiCodePage().number()};
  const std::u16string text = ActionData(install);
  ExecuteData data;
  FinishData finish;
  if (Decode(text, &data)) {
    RollBack(context, data);
  } else if (DecodeFinish(text, &finish)) {
    FinishRollback(context, finish);
  } else {
    log.Info(
        "AddLine: the CustomActionData of AddLineRollback is not the "
        "data that AddLineSchedule gives it; nothing is given back.");
  }
  // A rollback goes on whatever one of its actions gives back.
  return ERROR_SUCCESS;
}

UINT CommitAction(MSIHANDLE install) {
  MsiLog log(install);
  const ActionContext context{*Env::Default(), InstallerKeys::Default(), log,
                              LoadedAnsiCodePage().number()};
  CommitData data;
  if (Decode(ActionData(install), &data)) Commit(context, data);
  return ERROR_SUCCESS;
}

// Nothing may unwind into the installer; the only exception that the code
// can raise is exhausted memory.
template <typename Action>
UINT Guarded(MSIHANDLE install, Action action, UINT onFailure) {
  try {
    return action(install);
  } catch (...) {
    try {
      MsiLog(install).Error("AddLine: out of memory.");
    } catch (...) {
    }
    return onFailure;
  }
}

}  // namespace
}  // namespace addline::msi

extern "C" UINT __stdcall AddLineSchedule(MSIHANDLE install) {
  return addline::msi::Guarded(install, addline::msi::Schedule,
                               ERROR_INSTALL_FAILURE);
}

extern "C" UINT __stdcall AddLineExecute(MSIHANDLE install) {
  return addline::msi::Guarded(install, addline::msi::Execute,
                               ERROR_INSTALL_FAILURE);
}

extern "C" UINT __stdcall AddLineRollback(MSIHANDLE install) {
  return addline::msi::Guarded(install, addline::msi::Rollback, ERROR_SUCCESS);
}

extern "C" UINT __stdcall AddLineCommit(MSIHANDLE install) {
  return addline::msi::Guarded(install, addline::msi::CommitAction,
                               ERROR_SUCCESS);
}
