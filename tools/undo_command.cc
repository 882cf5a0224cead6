// addline undo: taking out the line of every record of a change log, newest
// first.
#include "undo_command.h"

#include <string>

#include "addline.h"
#include "api/file_encoding.h"
#include "file_command.h"
#include "messages.h"
#include "options.h"
#include "output.h"
#include "platform.h"
#include "removal/undo.h"
#include "result_codes.h"
#include "text_format.h"

namespace addline_tool {
namespace {

constexpr unsigned kUndoTakes = kMatchOptions | kLogOptions | kJsonOption;

// The outcome of an undo as one JSON object: the records, how many were
// undone, and each one that was not.
std::string JsonUndo(int result, const addline::UndoReport& report) {
  std::string out = "{\"changed\": ";
  out += report.undone > 0 ? "true" : "false";
  out += ", \"result\": " + std::to_string(result) +
         ", \"records\": " + std::to_string(report.records) +
         ", \"undone\": " + std::to_string(report.undone) + ", \"failures\": [";
  for (size_t i = 0; i < report.failures.size(); ++i) {
    const addline::UndoFailure& failure = report.failures[i];
    if (i > 0) out += ", ";
    out += "{\"record\": " + std::to_string(failure.record) +
           ", \"result\": " + std::to_string(failure.result) + ", \"file\": " +
           JsonText(failure.fields.confFile, failure.fields.utf8) +
           ", \"line\": " + JsonText(failure.fields.line, failure.fields.utf8);
    if (failure.removal.encoding != 0) {
      out += ", \"encoding\": \"" +
             addline::EncodingName(failure.removal.encoding) + "\"";
    }
    out += "}";
  }
  out += "]}\n";
  return out;
}

}  // namespace

int RunUndo(int argc, char** argv) {
  CommandLine line;
  int status = 0;
  if (!ParseCommandLine("undo", kUndoTakes, argc, argv, &line, &status)) {
    return status;
  }
  if (!line.operands.empty()) return UsageError("undo takes no operands");
  if (line.logKey.empty()) {
    return UsageError("undo needs --log-key and --log-value");
  }
  addline::Env& env = *addline::Env::Default();
  // A record names one comment marker; every -c adds one to it.
  addline::EditOptions options = EditOptionsFor(line);
  options.match.moreCommentMarkers.assign(line.comments.begin(),
                                          line.comments.end());
  addline::UndoReport report;
  addline::SysError error = 0;
  // Each recorded path is located as insert locates FILE, by the same
  // rule, so that the line goes from the file that a link leads to and the
  // link stays, and a link that another user put at the path since leads
  // nowhere that is not hers. A relative path was relative to the
  // inserting program's directory, which the record does not tell: from
  // here it could name another file.
  const auto resolve = [&env](const std::string& recorded,
                              std::unique_ptr<addline::FileLocation>* location,
                              std::string* why) {
    if (!IsAbsolutePath(recorded)) {
      return env.ErrorCode(addline::ErrorKind::kBadArgument);
    }
    return env.LocateFile(recorded, addline::LastLink::kFollow, location, why);
  };
  const int result =
      addline::UndoChangeLog(env, env.AnsiCodePage(), line.logKey,
                             line.logValue, options, resolve, &report, &error);
  const std::string log = ChangeLogName(line.logKey, line.logValue);
  if (!report.writableByOthers.empty()) {
    PrintError("the change log " + log +
               " is not undone: " + report.writableByOthers +
               ", so its records may not be the installer's; nothing was "
               "changed");
  } else if (result == addline::kChangeLogMalformed) {
    PrintError("the change log " + log + " cannot be decoded: " +
               report.defect.message + "; nothing was undone");
  } else if (result == ADDLINE_LOG_FAILED && !report.rewriteFailed &&
             report.failures.empty()) {
    PrintError(ChangeLogFailure("cannot read the change log", line.logKey,
                                line.logValue, error));
  }
  for (const addline::UndoFailure& failure : report.failures) {
    const addline::ChangeLogRecord& r = failure.fields;
    if (failure.removal.changed) {
      PrintError("record " + std::to_string(failure.record) + " of " +
                 std::to_string(report.records) + " undone, but " +
                 Escape(r.confFile) +
                 ": another program that was waiting to write it during the "
                 "call writes the old file instead, which could not be put "
                 "back");
      continue;
    }
    std::string why =
        failure.result == ADDLINE_LOG_FAILED
            ? WithReason("the change log " + log +
                             " cannot be rewritten without it, so its line "
                             "stays",
                         failure.error)
        : IsAbsolutePath(r.confFile)
            ? DescribeFileResult(failure.result,
                                 {r.confFile, r.line, r.sectionBegin,
                                  r.sectionEnd, &failure.removal},
                                 failure.error)
            : "its path " + Escape(r.confFile) +
                  " is relative to a directory that the record does not "
                  "tell, so it may name another file here";
    if (!failure.why.empty()) why += ": " + failure.why;
    PrintError("record " + std::to_string(failure.record) + " of " +
               std::to_string(report.records) +
               " not undone, it stays in the change log: " + why);
  }
  if (report.rewriteFailed) {
    PrintError(
        WithReason("the line of one more record was removed, but the "
                   "change log " +
                       log +
                       " could not be rewritten and still lists it; "
                       "nothing more was undone",
                   report.rewriteError));
  }
  // As after an insertion: a report that stdout refuses leaves the exit
  // status the undo's.
  if (line.json) static_cast<void>(WriteStdout(JsonUndo(result, report)));
  return result;
}

}  // namespace addline_tool
