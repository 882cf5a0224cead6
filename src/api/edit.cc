#include "api/edit.h"

#include <iterator>
#include <new>
#include <utility>

#include "addline.h"
#include "result_codes.h"

namespace addline {
namespace {

// The result of a backup or replacement that failed with `error`. A file
// that another program changed during the call was never replaced: it holds
// what that program made of it, and a new call starts from there.
int ReplacementFailure(SysError error) {
  return error == Env::ErrorCode(ErrorKind::kChanged) ? ADDLINE_READ_FAILED
                                                      : ADDLINE_WRITE_FAILED;
}

bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// The flags of a tagged record for the choices of `options`, the file having
// been read with the line breaks `eol`: how undo must read the file to find
// the line again.
uint32_t RecordFlagsOf(const EditOptions& options, Eol eol) {
  uint32_t flags = 0;
  if (options.match.atLineStart) flags |= kRecordAtLineStart;
  if (options.match.ignoreCase) flags |= kRecordIgnoreCase;
  if (options.match.sectionEndOptional) flags |= kRecordEndOptional;
  if (options.eolFromText) {
    flags |= kRecordEolFromText;
  } else if (eol == Eol::kLf) {
    flags |= kRecordEolLf;
  } else if (eol == Eol::kLfOrCrLf) {
    flags |= kRecordEolLfOrCrLf;
  }
  if (options.iniSection) flags |= kRecordIniSection;
  return flags;
}

// The strings of a record that had to be converted, and the record's list of
// further comment markers.
struct RecordStrings {
  std::string converted[7];
  std::vector<std::string> markers;
  std::vector<std::string_view> markerViews;
};

// The change-log record of `planned`, a change made for `request`, whose
// strings are in `cp` (the path in `namesCp`), made with `options` on a file
// read with the line breaks `eol`.
//
// A byte-string insertion that reads the file as a record without flags is
// read (the export without flags) writes the ANSI record, its strings as
// given. A text of LF lines that the exports read as one needs no tagged
// record for that alone: undo of a record without flags takes the line
// breaks from the text, and finds LF lines there. Every other call writes
// the tagged record, which carries the choices that undo needs and the code
// pages of its strings and of a file without a mark: a wide caller's strings
// in UTF-8, so that a later change of the ANSI code page cannot make undo
// read them as other characters. Where the path and the texts are in
// different code pages, or a text taken from the file has no exact form in
// the caller's, every string goes in UTF-8; bytes that are no text of their
// code page are kept as they were given.
ChangeLogRecord RecordOf(Env& env, const EditRequest& request,
                         const PlannedRecord& planned, const CodePage& cp,
                         const CodePage& namesCp, const EditOptions& options,
                         Eol eol, RecordStrings* storage) {
  ChangeLogRecord record{request.confFile, request.line, request.sectionBegin,
                         request.sectionEnd, request.commentMarker};
  EditOptions pinned;
  if (planned.keepsEol) {
    pinned.match = options.match;
    pinned.iniSection = options.iniSection;
  }
  const uint32_t flags =
      RecordFlagsOf(planned.keepsEol ? pinned : options, eol);
  const std::vector<std::string_view>& more = options.match.moreCommentMarkers;
  const bool sameCodePages = namesCp.number() == cp.number();
  if (!request.wideCaller && !request.toolCaller &&
      planned.kind == RecordKind::kInserted &&
      RecordFlagsOf(options, options.match.eol) == 0 && more.empty() &&
      sameCodePages &&
      (options.unmarkedCodePage == 0 ||
       options.unmarkedCodePage == cp.number())) {
    return record;
  }
  record.tagged = true;
  record.kind = planned.kind;
  record.flags =
      flags | (planned.after ? kRecordAfter : 0) |
      (planned.endedLastLine ? kRecordEndedLastLine : 0) |
      (options.anchorPattern != nullptr && planned.kind != RecordKind::kRemoved
           ? kRecordRegex
           : 0);
  record.anchor =
      planned.anchor ? std::string_view(*planned.anchor) : request.anchor;
  record.oldLine = planned.oldLine;
  record.anchorOrdinal = planned.anchorOrdinal;
  record.stringsCodePage = static_cast<uint32_t>(cp.number());
  record.unmarkedCodePage = static_cast<uint32_t>(
      options.unmarkedCodePage != 0 ? options.unmarkedCodePage : cp.number());
  for (std::string_view marker : more) {
    if (!marker.empty()) storage->markers.emplace_back(marker);
  }
  if (!sameCodePages || planned.utf8) {
    std::string_view* const fields[] = {
        &record.confFile,   &record.line,          &record.sectionBegin,
        &record.sectionEnd, &record.commentMarker, &record.anchor,
        &record.oldLine};
    // The texts that came from the file are UTF-8 already.
    const bool fromFile[] = {
        false,       false, false,
        false,       false, planned.utf8 && planned.anchor.has_value(),
        planned.utf8};
    bool exact = true;
    for (size_t i = 0; i < std::size(fields) && exact; ++i) {
      const int from = i == 0 ? namesCp.number() : cp.number();
      exact = fromFile[i] || from == kUtf8CodePage || fields[i]->empty()
                  ? (storage->converted[i].assign(*fields[i]), true)
                  : env.ConvertText(*fields[i], from, kUtf8CodePage,
                                    &storage->converted[i]) == 0;
    }
    for (size_t i = 0; i < storage->markers.size() && exact; ++i) {
      std::string utf8;
      exact = cp.number() == kUtf8CodePage ||
              (env.ConvertText(storage->markers[i], cp.number(), kUtf8CodePage,
                               &utf8) == 0 &&
               (storage->markers[i].swap(utf8), true));
    }
    if (exact) {
      for (size_t i = 0; i < std::size(fields); ++i) {
        *fields[i] = storage->converted[i];
      }
      record.stringsCodePage = kUtf8CodePage;
    }
  }
  for (const std::string& marker : storage->markers) {
    storage->markerViews.push_back(marker);
  }
  record.moreCommentMarkers = storage->markerViews;
  record.utf8 = record.stringsCodePage == kUtf8CodePage;
  return record;
}

// The result of a check of the new content that did not accept it.
int CheckFailure(bool accepted, SysError error) {
  if (accepted) return ADDLINE_OK;
  return error == 0 ? kValidationRefused : ADDLINE_WRITE_FAILED;
}

}  // namespace

MatchOptions EditOptions::MatchFor(std::string_view text,
                                   const CodePage& cp) const {
  MatchOptions options = match;
  if (eolFromText) {
    options.eol = DetectEol(text, cp, eolWithoutBreaks);
  } else if (lfTextAsLf && HoldsOnlyLfBreaks(text, cp)) {
    options.eol = Eol::kLf;
  }
  return options;
}

bool EnvNameOf(Env& env, std::string_view text, const CodePage& cp,
               std::string* name, SysError* error) {
  const int target = env.PathCodePage();
  name->clear();
  if (target == 0 || target == cp.number()) {
    name->assign(text);
    return true;
  }
  *error = text.empty() ? 0 : env.ConvertText(text, cp.number(), target, name);
  return *error == 0;
}

int ConfFileEdit::Load(std::string_view path, SysError* error) {
  return Load(path, nullptr, error);
}

int ConfFileEdit::Load(std::string_view path, const FileLocation* location,
                       SysError* error) {
  *error = 0;
  // Exhausted memory is the one failure that arrives as an exception; each
  // phase turns it into its own result, so that the code always tells what
  // is on disk.
  try {
    path_ = path;
  } catch (const std::bad_alloc&) {
    *error = env_.ErrorCode(ErrorKind::kOutOfMemory);
    return ADDLINE_READ_FAILED;
  }
  const bool loaded =
      location != nullptr
          ? ReadConfFile(env_, &text_, *location, error, &claim_)
          : ReadConfFile(env_, &text_, path_, error, &claim_);
  return loaded ? ADDLINE_OK : ADDLINE_READ_FAILED;
}

int ConfFileEdit::Check(const Edit& edit, const EditOptions& options,
                        EditReport* report, SysError* error) {
  *error = 0;
  const std::string_view text = text_.view();
  bool accepted = false;
  try {
    accepted =
        CheckNewContent(env_, *claim_,
                        {text.substr(0, edit.offset), edit.inserted,
                         text.substr(edit.offset + edit.removed)},
                        path_, options.validate, error, &report->verdict);
  } catch (const std::bad_alloc&) {
    *error = env_.ErrorCode(ErrorKind::kOutOfMemory);
  }
  checked_ = accepted;
  return CheckFailure(accepted, *error);
}

int ConfFileEdit::CheckReplaceable(const EditOptions& options,
                                   EditReport* report, SysError* error) {
  *error = claim_->CheckReplaceable();
  if (*error == env_.ErrorCode(ErrorKind::kMountPoint) && options.inPlace) {
    *error = 0;
    report->inPlace = true;
  }
  return *error == 0 ? ADDLINE_OK : ADDLINE_WRITE_FAILED;
}

int ConfFileEdit::Replace(const Edit& edit, const EditOptions& options,
                          EditReport* report, SysError* error) {
  return Replace(edit, options, options.changeLog, report, error);
}

int ConfFileEdit::Replace(const Edit& edit, const EditOptions& options,
                          HeldChangeLog* changeLog, EditReport* report,
                          SysError* error) {
  *error = 0;
  std::string suffix;
  try {
    suffix = options.backupSuffix;
    if (suffix.empty() && options.chooseBackupSuffix) {
      *error = options.chooseBackupSuffix(*claim_, path_, &suffix);
    }
  } catch (const std::bad_alloc&) {
    *error = env_.ErrorCode(ErrorKind::kOutOfMemory);
  }
  if (*error != 0) {
    claim_.reset();
    return ADDLINE_WRITE_FAILED;
  }
  // The backup is a name beside the file: a suffix with a separator would
  // make it a name somewhere else ("/../passwd").
  if (suffix.find_first_of(kPathSeparators) != std::string::npos) {
    claim_.reset();
    *error = env_.ErrorCode(ErrorKind::kBadArgument);
    return ADDLINE_WRITE_FAILED;
  }
  // A refused change must not cost the earlier backup: with one to make,
  // the check comes first, on a copy of the new content that goes again.
  if (options.validate && !checked_ && !suffix.empty()) {
    if (const int checked = Check(edit, options, report, error)) {
      claim_.reset();
      return checked;
    }
  }
  const NewContentCheck none;
  const NewContentCheck& check = checked_ ? none : options.validate;
  if (!suffix.empty()) {
    bool backedUp = false;
    std::string backupPath;
    try {
      backupPath = path_ + suffix;
      backedUp = BackUpConfFile(env_, *claim_, text_.view(), backupPath, error);
    } catch (const std::bad_alloc&) {
      *error = env_.ErrorCode(ErrorKind::kOutOfMemory);
    }
    if (!backedUp) {
      claim_.reset();
      return ReplacementFailure(*error);
    }
    report->backup.swap(backupPath);
  }
  const std::string_view text = text_.view();
  bool done = false;
  InPlaceRewrite inPlace;
  inPlace.allowed = options.inPlace;
  try {
    done = ReplaceConfFile(env_, *claim_,
                           {text.substr(0, edit.offset), edit.inserted,
                            text.substr(edit.offset + edit.removed)},
                           path_, error, check, &report->verdict, &inPlace);
  } catch (const std::bad_alloc&) {
    *error = env_.ErrorCode(ErrorKind::kOutOfMemory);
  }
  report->inPlace = inPlace.tried;
  claim_.reset();
  replaced_ = done || *error == env_.ErrorCode(ErrorKind::kNotRestored);
  // The change log's prepared value goes in once the file holds the new
  // content, whatever else the replacement reported.
  if (replaced_ && changeLog != nullptr && changeLog->prepared()) {
    SysError commitError = 0;
    if (!changeLog->Commit(&commitError)) {
      *error = commitError;
      return ADDLINE_LOG_FAILED;
    }
  }
  if (done) return ADDLINE_OK;
  if (check && *error == 0) return kValidationRefused;
  return ReplacementFailure(*error);
}

int ConfFileEdit::Replace(const Edit& edit, SysError* error) {
  EditReport report;
  return Replace(edit, EditOptions(), &report, error);
}

int ConfFileEdit::PlanningOutOfMemory(SysError* error) const {
  *error = env_.ErrorCode(ErrorKind::kOutOfMemory);
  return ADDLINE_WRITE_FAILED;
}

int RunEdit(Env& env, const CodePage& cp, const EditRequest& request,
            const EditOptions& options, const EditPlanner& plan,
            EditReport* report, SysError* error) {
  *error = 0;
  *report = EditReport();
  // A field with a NUL byte cannot have come from a caller of the export,
  // whose arguments are NUL-terminated strings; as a path it would name
  // another file.
  if (request.confFile.empty() || request.line.empty() ||
      HasNul(request.confFile) || HasNul(request.line) ||
      HasNul(request.sectionBegin) || HasNul(request.sectionEnd) ||
      HasNul(request.anchor) || HasNul(request.commentMarker) ||
      HasNul(request.oldLine)) {
    return ADDLINE_BAD_ARGUMENT;
  }
  const bool logging = !request.logKey.empty() && !request.logValue.empty();

  // The names in the form that the platform layer takes them in; the
  // change-log record keeps the caller's own strings.
  const CodePage namesCp = request.namesCodePage != 0
                               ? CodePage::FromNumber(request.namesCodePage)
                               : cp;
  std::string path, logKey, logValue;
  try {
    if (!EnvNameOf(env, request.confFile, namesCp, &path, error) ||
        !EnvNameOf(env, request.logKey, namesCp, &logKey, error) ||
        !EnvNameOf(env, request.logValue, namesCp, &logValue, error)) {
      return ADDLINE_BAD_ARGUMENT;
    }
  } catch (const std::bad_alloc&) {
    *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    return ADDLINE_READ_FAILED;
  }

  ConfFileEdit file(env);
  const bool preview = options.dryRun && options.missingFileIsEmpty;
  if (!preview) {
    if (const int result = file.Load(path, options.location, error)) {
      return result;
    }
  }
  const std::string_view text = preview ? std::string_view() : file.text();
  EditPlan planned;
  int result = ADDLINE_OK;
  try {
    result = plan(env, text, request, cp, options, &planned, report, error);
  } catch (const std::bad_alloc&) {
    return file.PlanningOutOfMemory(error);
  }
  // A removal that finds no copy leaves the file as it is, and that is
  // what a preview of it shows.
  const bool removal =
      request.kind == EditKind::kRemove || request.kind == EditKind::kRemoveAll;
  if (result == kLineNotFound && removal && options.showEdit) {
    options.showEdit(text, Edit());
  }
  if (result != ADDLINE_OK) return result;
  if (!planned.changes()) {
    if (options.showEdit) options.showEdit(text, planned.edit);
    return ADDLINE_OK;
  }
  // The records' views point into their strings, which must not move.
  std::vector<RecordStrings> recordStrings;
  std::vector<ChangeLogRecord> records;
  if (logging) {
    try {
      recordStrings.reserve(planned.records.size());
      for (const PlannedRecord& planRecord : planned.records) {
        recordStrings.emplace_back();
        records.push_back(RecordOf(env, request, planRecord, cp, namesCp,
                                   options, report->eol,
                                   &recordStrings.back()));
      }
    } catch (const std::bad_alloc&) {
      return file.PlanningOutOfMemory(error);
    }
  }
  report->offset = planned.edit.offset;
  if (options.dryRun) {
    if (logging && !CanAppendChangeLog(env, records, logKey, logValue, error)) {
      return ADDLINE_LOG_FAILED;
    }
    if (!preview) {
      if (options.validate) {
        if (const int checked =
                file.Check(planned.edit, options, report, error)) {
          return checked;
        }
      }
      if (const int replaceable = file.CheckReplaceable(options, report, error))
        return replaceable;
    }
    report->changed = true;
    if (options.showEdit) options.showEdit(text, planned.edit);
    return ADDLINE_OK;
  }
  HeldChangeLog log;
  if (logging) {
    // The check of the new content comes first, so that the change log's
    // lock is not held while another program runs.
    if (options.validate) {
      if (const int checked = file.Check(planned.edit, options, report, error))
        return checked;
    }
    // One commit: the change log's new value is prepared under its lock
    // before the file is replaced and put in place right after, so that the
    // change never lands without its records. Whatever stops the records
    // (the key, the value, its name, a full disk) stops the call here, the
    // file untouched.
    bool prepared = false;
    try {
      prepared =
          PrepareChangeLogAppend(env, records, logKey, logValue, &log, error);
    } catch (const std::bad_alloc&) {
      *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    }
    if (!prepared) return ADDLINE_LOG_FAILED;
  }
  result = file.Replace(planned.edit, options,
                        logging ? &log : options.changeLog, report, error);
  if (file.replaced()) {
    report->changed = true;
    if (options.showEdit) options.showEdit(text, planned.edit);
  }
  return result;
}

}  // namespace addline
