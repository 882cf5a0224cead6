// One edit of a configuration file, the step that every flow shares
// (insertion, replacement, removal, and undo's step for one record): load
// the file, plan the change on the loaded text, check it, replace the file
// (or, in a dry run, only check the change), and report. The file is
// claimed from before the load until the replacement is done, so that no
// other call loads or replaces it in between; a change that is recorded is
// committed together with its record (RunEdit).
#ifndef ADDLINE_API_EDIT_H_
#define ADDLINE_API_EDIT_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "locate/placement.h"
#include "platform/env.h"
#include "store/change_log.h"
#include "store/conf_file.h"

namespace addline {

// What an edit does to the line of its request.
enum class EditKind {
  kInsert,     // LINE next to the anchor, as the export inserts
  kSet,        // LINE in place of the first (with insertAfter, the last)
               // live line of the section that holds the anchor; inserted
               // as kInsert when there is none
  kRemove,     // the last whole line of the section equal to LINE goes
  kRemoveAll,  // every whole line of the section equal to LINE goes
  // Undo's step for one record of the change log:
  kUndoInsert,  // the copy of LINE that an insertion next to the anchor put
                // in goes; without an anchor or a side, the last one
  kUndoSet,     // `oldLine` goes back in place of the LINE that set put in
  kUndoRemove,  // LINE goes back next to the whole line `anchor`: behind it
                // with insertAfter, in front of it otherwise
};

// One edit: the file, the line and where it goes, and the change log that
// records it. Every string is the caller's bytes in the caller's code page
// (the path, key and value name in namesCodePage when that is set).
struct EditRequest {
  EditKind kind = EditKind::kInsert;
  std::string_view confFile;
  std::string_view line;
  std::string_view sectionBegin;
  std::string_view sectionEnd;
  std::string_view anchor;
  bool insertAfter = false;
  std::string_view commentMarker;
  // kUndoSet: the line that set replaced.
  std::string_view oldLine;
  // Undo's steps: the flags of the record undone (kRecord...), and for
  // kUndoRemove which of the section's lines that are `anchor` it is.
  uint32_t recordFlags = 0;
  uint32_t anchorOrdinal = 0;
  // The change log that gets the edit's records; none when either is empty.
  std::string_view logKey;
  std::string_view logValue;
  // The code page of confFile, logKey and logValue; 0: that of the text.
  int namesCodePage = 0;
  // The caller's strings came as UTF-16 (the wide exports, the tool on
  // Windows): the change-log record keeps them in UTF-8 whatever the ANSI
  // code page is, now or when the record is undone.
  bool wideCaller = false;
  // The caller is the tool: its records always take the tagged form, which
  // holds the anchor and the side that an exact undo needs.
  bool toolCaller = false;
};

// -E: a regular expression that decides whether a line holds the anchor.
class AnchorPattern {
 public:
  virtual ~AnchorPattern() = default;
  // Whether the pattern matches in `text`, a line's live part in UTF-8.
  virtual bool Matches(std::string_view text) const = 0;
};

// Makes the AnchorPattern of `pattern` (UTF-8) with -i and --at-line-start
// as given; nullptr, with *why saying why, for one that does not compile.
using AnchorPatternCompiler = std::function<std::unique_ptr<AnchorPattern>(
    std::string_view pattern, bool ignoreCase, bool atLineStart,
    std::string* why)>;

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
  // ADDLINE_LOG_FIRST, which every logged edit now does (its records are
  // prepared before the file is replaced); kept so that the flag stays
  // accepted.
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
  // Prepare): the edit commits it right after the file is replaced, so that
  // the change and its record land together; when the file is not replaced
  // it stays uncommitted. Not owned. (An edit whose request names a change
  // log prepares its own.)
  HeldChangeLog* changeLog = nullptr;
  // The code page of a file without a byte-order mark; 0 is the caller's.
  // A mark always decides: UTF-8, UTF-16LE or UTF-16BE.
  int unmarkedCodePage = 0;
  // With eolFromText: the line break of a text that has none to copy (an
  // empty one, one line without a break).
  Eol eolWithoutBreaks = Eol::kCrLf;
  // A line put behind a last line without a line break gets a line break of
  // its own as well, so that the file ends with one.
  bool breakAfterLastLine = false;
  // The section begin marker names an INI section (FindIniSection).
  bool iniSection = false;
  // -E: the anchor is this pattern (compiled from the request's anchor),
  // matched within the live part of each line.
  const AnchorPattern* anchorPattern = nullptr;
  // For undo: compiles the anchor of a record made with -E; without it such
  // a record is not undone.
  AnchorPatternCompiler compilePattern;
  // Plan and check only: nothing is written and no record appended, but
  // `validate` runs on the new content as it would before a replacement,
  // and the change log is checked to take the records.
  bool dryRun = false;
  // Runs on the new content before it replaces the file (ReplaceConfFile's
  // check); a refusal leaves the file as it is and fails the edit with
  // kValidationRefused.
  NewContentCheck validate;
  // Called under the claim, right before the backup is made, for the
  // suffix of the backup's name when backupSuffix is empty, with the claim
  // (whose directory it may list, FileClaim::ListBeside) and the file's
  // path: sets *suffix (empty: no backup) or fails the edit, which then
  // replaces nothing, with the error it returns.
  std::function<SysError(FileClaim& claim, const std::string& path,
                         std::string* suffix)>
      chooseBackupSuffix;
  // Called once the edit is planned (in a dry run) or done, with the loaded
  // text and the edit of it, for a caller that shows the change.
  std::function<void(std::string_view fileText, const Edit& edit)> showEdit;
  // Dry run only: a file that is not there is planned as the empty file
  // that the caller would create (and validate does not run).
  bool missingFileIsEmpty = false;
  // A file that cannot be replaced because it is a mount point is rewritten
  // in place (FileClaim::Rewrite), after the backup: not atomic. Without
  // it such a file fails the edit with the "mount point" error.
  bool inPlace = false;

  // The matching options for the loaded text `text`, read in the code units
  // of `cp`: a UTF-16 text's line breaks are units, not bytes.
  MatchOptions MatchFor(std::string_view text, const CodePage& cp) const;
};

// What an edit did to the file.
struct EditReport {
  bool changed = false;  // the file was replaced (in a dry run: would be)
  size_t offset = 0;     // where the change starts, when changed
  // The 1-based number of the line that the edit is about: in the new text
  // the line put in (inserted, or in place of another), in the old text the
  // (first) line taken out, or the line that made a change unnecessary; 0
  // when there is none.
  size_t line = 0;
  // kRemoveAll: the numbers of the lines taken out, in the old text.
  std::vector<size_t> lines;
  // kSet: the line took the place of another one (not inserted).
  bool replaced = false;
  // The file is a mount point and was (in a dry run: would be) rewritten in
  // place; after a failure, the rewrite was begun.
  bool inPlace = false;
  // The path of the backup that was made; empty when none was.
  std::string backup;
  // What options.validate made of the new content.
  ContentVerdict verdict = ContentVerdict::kAccepted;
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
  // Which text of the file that a change-log record would have to hold
  // holds a NUL byte instead ("line next to it"), when that failed the
  // call with ADDLINE_BAD_ARGUMENT.
  const char* withNul = nullptr;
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

  // Runs options.validate on the new content, written beside the file and
  // removed again, while the claim stays: ADDLINE_OK when it accepts it
  // (and the Replace that follows runs it no more), kValidationRefused with
  // what it made of it in report->verdict, or ADDLINE_WRITE_FAILED when the
  // new content could not be written.
  [[nodiscard]] int Check(const Edit& edit, const EditOptions& options,
                          EditReport* report, SysError* error);

  // A dry run's check that the file could be replaced now
  // (FileClaim::CheckReplaceable; a mount point with options.inPlace
  // counts, report->inPlace then set): ADDLINE_OK, or ADDLINE_WRITE_FAILED
  // with the reason in *error.
  [[nodiscard]] int CheckReplaceable(const EditOptions& options,
                                     EditReport* report, SysError* error);

  // The same as Replace(edit, error) after the check and the backup that
  // `options` ask for, and with the commit of `options.changeLog` once the
  // file is replaced. options.validate runs first (unless Check ran): a
  // refusal returns kValidationRefused, what the check made of it in
  // report->verdict. A backup that cannot be made fails the call before the
  // file is replaced; report->backup gets the path of the one made. A
  // commit that fails gives ADDLINE_LOG_FAILED, the file holding the new
  // content.
  [[nodiscard]] int Replace(const Edit& edit, const EditOptions& options,
                            EditReport* report, SysError* error);
  // The same, committing `changeLog` instead of options.changeLog.
  [[nodiscard]] int Replace(const Edit& edit, const EditOptions& options,
                            HeldChangeLog* changeLog, EditReport* report,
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
  bool checked_ = false;
  bool replaced_ = false;
};

// A record that an edit appends to the change log, beside what the request
// gives.
struct PlannedRecord {
  PlannedRecord(RecordKind madeKind, bool madeAfter)
      : kind(madeKind), after(madeAfter) {}
  RecordKind kind;
  bool after;
  // The anchor and the line replaced, when not the request's own: text of
  // the file, in the caller's code page, or in UTF-8 with `utf8`.
  std::optional<std::string> anchor;
  // kRemoved: which of the section's lines of the anchor's text it is.
  uint32_t anchorOrdinal = 0;
  std::string oldLine;
  bool utf8 = false;
  // kInserted: the insertion ended the text's last line with a line break
  // in front of the line (kRecordEndedLastLine).
  bool endedLastLine = false;
  // kRemoved: the removal leaves the text without a line break to copy, so
  // the record names the line breaks that the text was read with instead
  // of taking them from the text again.
  bool keepsEol = false;
};

// What a flow plans on a loaded file text.
struct EditPlan {
  Edit edit;  // empty (nothing inserted or removed) for no change
  std::vector<PlannedRecord> records;
  bool changes() const { return edit.removed > 0 || !edit.inserted.empty(); }
};

// Plans the edit of `request` on `fileText`, the whole file as loaded, with
// `cp` the code page of the request's strings; returns ADDLINE_OK with the
// plan, or the result that says why there is none (*error and *report as
// for RunEdit). *report gets the encoding and the line breaks the text was
// read with.
using EditPlanner = std::function<int(
    Env& env, std::string_view fileText, const EditRequest& request,
    const CodePage& cp, const EditOptions& options, EditPlan* plan,
    EditReport* report, SysError* error)>;

// The shared step: checks the request (an empty path or line, or a NUL byte
// in a string, gives ADDLINE_BAD_ARGUMENT), loads the file (at
// options.location when that is set), plans the edit with `plan`, and when
// it changes something commits it in one go: options.validate on the new
// content, then, when the request names a change log, its records prepared
// under the change log's lock (whatever stops them stops the call, the file
// untouched), the backup, the replacement, and the commit of the prepared
// value (or of options.changeLog) right after it. In a dry run the same
// checks run (the change log's without its lock) and nothing is written.
// Returns ADDLINE_OK (also when nothing needed to change), the planner's
// result, the load's or the replacement's, kValidationRefused, or
// ADDLINE_LOG_FAILED (with report->changed when the file holds the change
// and its record could not be committed). *error is the failing
// operation's system error, 0 when there is none.
[[nodiscard]] int RunEdit(Env& env, const CodePage& cp,
                          const EditRequest& request,
                          const EditOptions& options, const EditPlanner& plan,
                          EditReport* report, SysError* error);

}  // namespace addline

#endif  // ADDLINE_API_EDIT_H_
