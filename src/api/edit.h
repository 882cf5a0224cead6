// The configuration file between its load and its replacement: every change
// of a file is load, plan on the loaded text, replace. The file is claimed
// from before the load until the replacement is done (or the object goes),
// so that no other call loads or replaces it in between.
#ifndef ADDLINE_API_EDIT_H_
#define ADDLINE_API_EDIT_H_

#include <memory>
#include <string>
#include <string_view>

#include "locate/placement.h"
#include "platform/env.h"
#include "store/conf_file.h"

namespace addline {

class HeldChangeLog;

// What the internal flows may be asked beyond the export's arguments; the
// defaults are the export's behaviour.
struct EditOptions {
  MatchOptions match;
  // match.eol is taken from each loaded text instead (DetectEol).
  bool eolFromText = false;
  // A loaded text that holds an LF and no CR LF is read with LF lines, and
  // every other text with match.eol (the exports' reading: a file of LF
  // lines is not one long line).
  bool lfTextAsLf = false;
  // Insertion only: a section that already holds the line is left as it is,
  // and no change-log record is appended.
  bool once = false;
  // Insertion only: ADDLINE_LOG_FIRST, which every logged insertion now
  // does (its record is prepared before the file is replaced); kept so
  // that the flag stays accepted.
  bool logFirst = false;
  // When not empty, the old content stays at the file's path followed by
  // this suffix (BackUpConfFile), made just before the replacement. A
  // suffix that holds a path separator names no file beside it and fails
  // the replacement with the "bad argument" error.
  std::string_view backupSuffix;
  // When set, the file to edit, as the caller's Env::LocateFile found it:
  // the file is claimed there and its path is not looked up again (the
  // path that the flows are given is then only what records and messages
  // name). Not owned.
  const FileLocation* location = nullptr;
  // When set, a change log whose new value is prepared (HeldChangeLog::
  // Prepare): ConfFileEdit::Replace commits it right after the file is
  // replaced, so that the change and its record land together; when the
  // file is not replaced it stays uncommitted. Not owned.
  HeldChangeLog* changeLog = nullptr;
  // The code page of a file without a byte-order mark; 0 is the caller's.
  // A mark always decides: UTF-8, UTF-16LE or UTF-16BE.
  int unmarkedCodePage = 0;

  // The matching options for the loaded text `text`, read in the code units
  // of `cp`: a UTF-16 text's line breaks are units, not bytes.
  MatchOptions MatchFor(std::string_view text, const CodePage& cp) const;
};

// What an edit did to the file.
struct EditReport {
  bool changed = false;  // the file was replaced
  size_t offset = 0;     // where the change starts, when changed
  // The file's encoding as a code page number (65001 UTF-8, 1200 UTF-16LE,
  // 1201 UTF-16BE, or that of a file without a mark), once it was loaded.
  int encoding = 0;
  // The line breaks that the file's text was read with, once it was.
  Eol eol = Eol::kCrLf;
  // Which of the caller's strings has no exact equivalent in that encoding
  // ("line", "section begin", ...), when that failed the call with
  // ADDLINE_BAD_ARGUMENT and ErrorKind::kNoTranslation (or the system's
  // error for a code page it cannot convert).
  const char* untranslatable = nullptr;
};

// Sets *name to `text`, a path, key path or value name written in `cp`, in
// the code page that `env` takes names in (Env::PathCodePage). False, with
// *error the "no translation" error, when it has no exact form there: a
// name is never guessed at.
[[nodiscard]] bool EnvNameOf(Env& env, std::string_view text,
                             const CodePage& cp, std::string* name,
                             SysError* error);

class ConfFileEdit {
 public:
  explicit ConfFileEdit(Env& env) : env_(env) {}

  // Claims and loads the whole file at `path`, or at `location` when it is
  // set (`path` then names it). Returns ADDLINE_OK, or ADDLINE_READ_FAILED
  // when the file cannot be loaded (another call's claim on it among the
  // reasons, with the "in use" error, or no memory for its name); *error is
  // the failing operation's system error, 0 when there is none.
  [[nodiscard]] int Load(std::string_view path, SysError* error);
  [[nodiscard]] int Load(std::string_view path, const FileLocation* location,
                         SysError* error);

  // The loaded text, valid until the object goes.
  std::string_view text() const { return text_.view(); }

  // Replaces the file with the loaded text changed by `edit`, an ADDLINE_OK
  // edit planned on text(), and ends the claim. Returns ADDLINE_OK;
  // ADDLINE_READ_FAILED with the "changed" error when another program
  // changed, removed or renamed the file since the load, which then keeps
  // what that program made of it; or ADDLINE_WRITE_FAILED, the file keeping
  // its old content, except with the "not restored" error (the file holds
  // the new content; see FileClaim::Replace).
  [[nodiscard]] int Replace(const Edit& edit, SysError* error);

  // The same after the backup that `options` asks for (a backup that cannot
  // be made fails the call before the file is replaced), and with the
  // commit of `options.changeLog` once the file is replaced: a commit that
  // fails gives ADDLINE_LOG_FAILED, the file holding the new content.
  [[nodiscard]] int Replace(const Edit& edit, const EditOptions& options,
                            SysError* error);

  // Whether the file holds the new content: the last Replace put it in
  // place (whatever it returned).
  bool replaced() const { return replaced_; }

  // The result and error for exhausted memory while the edit is planned:
  // nothing is written then.
  [[nodiscard]] int PlanningOutOfMemory(SysError* error) const;

 private:
  Env& env_;
  std::string path_;
  std::unique_ptr<FileClaim> claim_;
  FileText text_;
  bool replaced_ = false;
};

}  // namespace addline

#endif  // ADDLINE_API_EDIT_H_
