// The Windows Installer custom actions of the DLL (wix/addline.wxs sequences
// them; docs/windows.md describes the AddLine table):
//
//   AddLineSchedule  immediate, after InstallFiles: reads the package's
//                    AddLine table and, per row whose component is installed
//                    or reinstalled, formats its columns and schedules
//                    AddLineRollback and AddLineExecute to insert its line;
//                    per record of a row whose component is removed, newest
//                    first, the two to take that line out again; and, once,
//                    AddLineCommit.
//   AddLineExecute   deferred: one insertion or removal (row_actions.h).
//   AddLineRollback  rollback: takes back what the execute behind it did.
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

class MsiLog final : public ActionLog {
 public:
  explicit MsiLog(MSIHANDLE install) : install_(install) {}
  void Info(const std::string& text) override {
    Send(INSTALLMESSAGE_INFO, text);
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
    // The text is the field, not the template, so that brackets in a path
    // or a line are not read as properties.
    Handle record(MsiCreateRecord(1));
    MsiRecordSetStringW(record.get(), 0, L"[1]");
    MsiRecordSetStringW(record.get(), 1, W(wide));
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

UINT ReadTable(MSIHANDLE database, std::vector<TableRow>* rows) {
  Handle view;
  UINT status = MsiDatabaseOpenViewW(
      database,
      L"SELECT `AddLine`, `Component_`, `File`, `Line`, `SectionBegin`, "
      L"`SectionEnd`, `Anchor`, `CommentMarker`, `InsertAfter`, `Flags` "
      L"FROM `AddLine`",
      view.out());
  if (status != ERROR_SUCCESS) return status;
  if ((status = MsiViewExecute(view.get(), 0)) != ERROR_SUCCESS) return status;
  for (;;) {
    Handle record;
    status = MsiViewFetch(view.get(), record.out());
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    TableRow row;
    std::u16string* const strings[8] = {&row.key,          &row.component,
                                        &row.templates[0], &row.templates[1],
                                        &row.templates[2], &row.templates[3],
                                        &row.templates[4], &row.templates[5]};
    for (UINT field = 1; field <= 8; ++field) {
      status = ReadString(
          [&](wchar_t* buffer, DWORD* size) {
            return MsiRecordGetStringW(record.get(), field, buffer, size);
          },
          strings[field - 1]);
      if (status != ERROR_SUCCESS) return status;
    }
    row.insertAfterNull = MsiRecordIsNull(record.get(), 9) != 0;
    row.insertAfter = MsiRecordGetInteger(record.get(), 9);
    row.flagsNull = MsiRecordIsNull(record.get(), 10) != 0;
    row.flags = MsiRecordGetInteger(record.get(), 10);
    rows->push_back(std::move(row));
  }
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

// The installation's data for one row whose component is installed, or why
// there is none (*detail, with the file when it is known).
bool InsertDataOf(MSIHANDLE install, const TableRow& row, InsertData* data,
                  std::string* detail) {
  std::string* const fields[6] = {&data->file,         &data->line,
                                  &data->sectionBegin, &data->sectionEnd,
                                  &data->anchor,       &data->commentMarker};
  bool ok = true;
  for (int i = 0; i < 6; ++i) {
    std::u16string formatted;
    if (Format(install, row.templates[i], &formatted) != ERROR_SUCCESS) {
      *detail = std::string(kColumnNames[i]) + " cannot be formatted";
      return false;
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
    if (!ok) {
      if (i > 0 || fields[0]->empty()) *fields[0] = Utf8OrEmpty(formatted);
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

template <typename Data>
bool ScheduleWithRollback(MSIHANDLE install, ActionLog& log, bool rollback,
                          const Data& data, const std::string& productCode) {
  std::u16string text;
  UINT status = ERROR_SUCCESS;
  if (rollback) {
    if (!Encode(RollbackData{productCode, data.token, data.row}, &text)) {
      return false;
    }
    status = ScheduleAction(install, L"AddLineRollback", text);
  }
  if (status == ERROR_SUCCESS) {
    if (!Encode(data, &text)) return false;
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

  // Every row is looked at before anything is scheduled, so that a row that
  // cannot be carried out fails the installation before any file changes.
  std::vector<InsertData> insertions;
  std::set<std::string> removing, tableRows;
  for (const TableRow& row : rows) {
    const std::string key = Utf8OrEmpty(row.key);
    tableRows.insert(key);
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
      data.row = key;
      std::string detail;
      if (!InsertDataOf(install, row, &data, &detail)) {
        log.Error(FailureText(key, "inserting into", data.file,
                              ADDLINE_BAD_ARGUMENT, 0, detail));
        return ERROR_INSTALL_FAILURE;
      }
      insertions.push_back(std::move(data));
    } else if (action == INSTALLSTATE_ABSENT && IsInstalled(installed)) {
      removing.insert(key);
    } else {
      log.Info("AddLine row \"" + key +
               "\": its component is neither installed nor removed now.");
    }
  }

  const bool rollback = MsiGetMode(install, MSIRUNMODE_ROLLBACKENABLED) != 0;
  const std::string transaction = TransactionId();
  size_t scheduled = 0;
  auto next = [&](auto* data) {
    data->productCode = productCode;
    data->transaction = transaction;
    data->token = transaction + "." + std::to_string(++scheduled);
    data->journal = rollback;
    return ScheduleWithRollback(install, log, rollback, *data, productCode);
  };
  // The lines of removed rows go first, newest first, while their records'
  // places in the change log are as read here.
  // The whole product goes: the lines of rows that an update took out of
  // the table go with it.
  std::u16string remove;
  const bool wholeProduct =
      Property(install, L"REMOVE", &remove) == ERROR_SUCCESS &&
      CompareStringOrdinal(W(remove), -1, L"ALL", -1, TRUE) == CSTR_EQUAL;
  for (RemoveData& removal :
       RemovalsOf(context, productCode, removing, tableRows, wholeProduct)) {
    if (!next(&removal)) return ERROR_INSTALL_FAILURE;
  }
  for (InsertData& insertion : insertions) {
    if (!next(&insertion)) return ERROR_INSTALL_FAILURE;
  }
  if (scheduled > 0 && rollback) {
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
  RollbackData data;
  if (!Decode(ActionData(install), &data)) {
    log.Info(
        "AddLine: the CustomActionData of AddLineRollback is not the "
        "data that AddLineSchedule gives it; nothing is given back.");
  } else {
    RollBack(context, data);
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
