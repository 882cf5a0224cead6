#include "api/insertion.h"

#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addline.h"
#include "api/edit.h"
#include "api/edit_outcome.h"
#include "api/file_encoding.h"
#include "locate/placement.h"
#include "store/change_log.h"

namespace addline {
namespace {

bool IsEmpty(const char* s) { return s == nullptr || s[0] == '\0'; }

std::string_view OrEmpty(const char* s) {
  return s == nullptr ? std::string_view() : std::string_view(s);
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
  return flags;
}

// The strings of a record that had to be converted, and the record's list of
// further comment markers.
struct RecordStrings {
  std::string converted[6];
  std::vector<std::string> markers;
  std::vector<std::string_view> markerViews;
};

// The change-log record of `request`, whose strings are in `cp` (the path in
// `namesCp`), made with `options` on a file read with the line breaks `eol`.
//
// A byte-string call that reads the file as a record without flags is read
// (the export without flags; for the tool, its defaults) writes the ANSI
// record, its strings as given. Every other call writes the
// tagged record, which carries the choices that undo needs and the code
// pages of its strings and of a file without a mark: a wide caller's strings
// in UTF-8, so that a later change of the ANSI code page cannot make undo
// read them as other characters. A text of LF lines that the exports read
// as one needs no tagged record for that alone: undo of a record without
// flags takes the line breaks from the text, and finds LF lines there.
// Where the path and the texts are in
// different code pages, every string goes in UTF-8; bytes that are no text of
// their code page are kept as they were given.
ChangeLogRecord RecordOf(Env& env, const InsertRequest& request,
                         const CodePage& cp, const CodePage& namesCp,
                         const EditOptions& options, Eol eol,
                         RecordStrings* storage) {
  ChangeLogRecord record{request.confFile, request.line,
                         OrEmpty(request.sectionBegin),
                         OrEmpty(request.sectionEnd), request.commentMarker};
  const uint32_t flags = RecordFlagsOf(options, eol);
  const std::vector<std::string_view>& more = options.match.moreCommentMarkers;
  const bool sameCodePages = namesCp.number() == cp.number();
  const uint32_t baseline = request.toolCaller ? kRecordEolFromText : 0;
  if (!request.wideCaller &&
      RecordFlagsOf(options, options.match.eol) == baseline && more.empty() &&
      sameCodePages &&
      (options.unmarkedCodePage == 0 ||
       options.unmarkedCodePage == cp.number())) {
    return record;
  }
  record.tagged = true;
  record.flags = flags | (request.insertAfter ? kRecordAfter : 0);
  record.anchor = OrEmpty(request.anchor);
  record.stringsCodePage = static_cast<uint32_t>(cp.number());
  record.unmarkedCodePage = static_cast<uint32_t>(
      options.unmarkedCodePage != 0 ? options.unmarkedCodePage : cp.number());
  for (std::string_view marker : more) {
    if (!marker.empty()) storage->markers.emplace_back(marker);
  }
  if (!sameCodePages) {
    std::string_view* const fields[] = {
        &record.confFile,   &record.line,          &record.sectionBegin,
        &record.sectionEnd, &record.commentMarker, &record.anchor};
    bool exact = true;
    for (size_t i = 0; i < std::size(fields) && exact; ++i) {
      const int from = i == 0 ? namesCp.number() : cp.number();
      exact = from == kUtf8CodePage || fields[i]->empty()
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

}  // namespace

int PlanLineInsertion(Env& env, std::string_view fileText,
                      const InsertRequest& request, const CodePage& cp,
                      const EditOptions& options, Edit* edit,
                      EditReport* report, SysError* error) {
  *error = 0;
  *edit = Edit{};
  EncodedEdit encoded(env, fileText, cp, options);
  std::string_view line, begin, end, anchor, comment;
  MatchOptions match;
  const bool fits =
      encoded.Encode(request.line, "line", &line) &&
      encoded.Encode(OrEmpty(request.sectionBegin), "section begin", &begin) &&
      encoded.Encode(OrEmpty(request.sectionEnd), "section end", &end) &&
      encoded.Encode(OrEmpty(request.anchor), "anchor", &anchor) &&
      encoded.Encode(request.commentMarker, "comment marker", &comment) &&
      encoded.EncodeMatch(options, &match);
  encoded.Report(report);
  report->eol = match.eol;
  if (!fits) {
    *error = encoded.error();
    return ADDLINE_BAD_ARGUMENT;
  }
  const std::string_view text = encoded.body();
  const CodePage& textCp = encoded.codePage();
  Edit planned = PlanInsertion(text, line, begin, end, anchor,
                               request.insertAfter, comment, textCp, match);
  if (planned.outcome != EditOutcome::kEdit) {
    return ResultCodeOf(planned.outcome);
  }
  // With `once`, a live copy of the line in its section leaves nothing to
  // insert: the empty edit.
  if (options.once &&
      SectionHoldsLine(text, line, begin, end, comment, textCp, match)) {
    return ADDLINE_OK;
  }
  *edit = encoded.OfFile(std::move(planned));
  return ADDLINE_OK;
}

int InsertLine(Env& env, const CodePage& cp, const InsertRequest& request,
               SysError* error) {
  EditReport report;
  return InsertLine(env, cp, request, EditOptions(), &report, error);
}

int InsertLine(Env& env, const CodePage& cp, const InsertRequest& request,
               const EditOptions& options, EditReport* report,
               SysError* error) {
  *error = 0;
  *report = EditReport();
  if (request.confFile == nullptr || request.line == nullptr ||
      request.logKey == nullptr || request.logValue == nullptr ||
      request.commentMarker == nullptr || IsEmpty(request.confFile) ||
      IsEmpty(request.line)) {
    return ADDLINE_BAD_ARGUMENT;
  }
  const bool logging = !IsEmpty(request.logKey) && !IsEmpty(request.logValue);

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
  if (const int result = file.Load(path, options.location, error)) {
    return result;
  }
  Edit edit;
  int planned = ADDLINE_OK;
  try {
    planned = PlanLineInsertion(env, file.text(), request, cp, options, &edit,
                                report, error);
  } catch (const std::bad_alloc&) {
    return file.PlanningOutOfMemory(error);
  }
  // A planned insertion always inserts the line and a line break.
  if (planned != ADDLINE_OK || edit.inserted.empty()) return planned;
  // One commit: the change log's new value is prepared under its lock
  // before the file is replaced and put in place right after, so that the
  // line never lands without its record. Whatever stops the record (the
  // key, the value, its name, a full disk) stops the call here, the file
  // untouched.
  HeldChangeLog log;
  EditOptions logged;
  RecordStrings recordStrings;
  if (logging) {
    bool prepared = false;
    try {
      logged = options;
      logged.changeLog = &log;
      const ChangeLogRecord record = RecordOf(
          env, request, cp, namesCp, options, report->eol, &recordStrings);
      prepared =
          PrepareChangeLogAppend(env, record, logKey, logValue, &log, error);
    } catch (const std::bad_alloc&) {
      *error = env.ErrorCode(ErrorKind::kOutOfMemory);
    }
    if (!prepared) return ADDLINE_LOG_FAILED;
  }
  const int result = file.Replace(edit, logging ? logged : options, error);
  if (file.replaced()) {
    report->changed = true;
    report->offset = edit.offset;
  }
  return result;
}

}  // namespace addline
