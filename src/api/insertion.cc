#include "api/insertion.h"

#include <new>
#include <string>
#include <string_view>
#include <utility>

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

// The change-log record of `request`, whose strings are in `cp`. A caller
// that hands in UTF-8 where the ANSI code page is another one (the wide
// exports) gets the record that a byte-string call with the same
// characters would write when every string has an exact ANSI form, and the
// UTF-8 form otherwise. `ansi` keeps the converted strings.
ChangeLogRecord RecordOf(Env& env, const InsertRequest& request,
                         const CodePage& cp, int namesCp,
                         std::string (&converted)[5]) {
  ChangeLogRecord record{request.confFile, request.line,
                         OrEmpty(request.sectionBegin),
                         OrEmpty(request.sectionEnd), request.commentMarker};
  const int ansiNumber = env.AnsiCodePage().number();
  if (ansiNumber == kUtf8CodePage ||
      (cp.number() != kUtf8CodePage && namesCp == cp.number())) {
    return record;
  }
  std::string_view* const fields[] = {&record.confFile, &record.line,
                                      &record.sectionBegin, &record.sectionEnd,
                                      &record.commentMarker};
  const int from[] = {namesCp, cp.number(), cp.number(), cp.number(),
                      cp.number()};
  // Every string in ANSI, or else every string in UTF-8.
  for (const int to : {ansiNumber, kUtf8CodePage}) {
    bool exact = true;
    for (size_t i = 0; i < 5 && exact; ++i) {
      converted[i].clear();
      exact = from[i] == to ? (converted[i].assign(*fields[i]), true)
                            : env.ConvertText(*fields[i], from[i], to,
                                              &converted[i]) == 0;
    }
    if (exact) {
      for (size_t i = 0; i < 5; ++i) *fields[i] = converted[i];
      record.utf8 = to == kUtf8CodePage;
      return record;
    }
  }
  // Bytes that are no text of their code page: kept as they were given.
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
  if (logging) {
    std::string ansi[5];
    bool prepared = false;
    try {
      logged = options;
      logged.changeLog = &log;
      const ChangeLogRecord record =
          RecordOf(env, request, cp, namesCp.number(), ansi);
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
