#include "file_command.h"

#include <chrono>
#include <string>

#include "addline.h"
#include "messages.h"
#include "output.h"
#include "platform.h"
#include "text_format.h"

namespace addline_tool {

namespace {

// FILE as an absolute name for the outcome of a call that stopped before FILE
// was resolved or could not resolve it: resolved as far as it can be, or
// with the current directory put in front. An empty FILE stays empty.
std::string AbsoluteName(const std::string& file, bool noFollow) {
  std::string absolute;
  if (file.empty() || ResolvePath(file, !noFollow, &absolute) == 0 ||
      ResolvePath(file, false, &absolute) == 0 ||
      MakeAbsolute(file, &absolute) == 0) {
    return file.empty() ? file : absolute;
  }
  return file;
}

}  // namespace

bool ParseFileCommand(const char* command, unsigned allowed, int argc,
                      char** argv, CommandLine* parsed, std::string* path,
                      int* status) {
  if (!ParseCommandLine(command, allowed, argc, argv, parsed, status)) {
    return false;
  }
  CommandLine& line = *parsed;
  if (line.operands.size() != 2) {
    *status = UsageError(std::string(command) + " takes FILE and LINE");
    return false;
  }
  const std::string& file = line.operands[0];
  const FileOperation operation{file, line.operands[1], {}, {}};
  *status = ADDLINE_BAD_ARGUMENT;
  std::string message;
  if (file.empty() || operation.line.empty()) {
    message = DescribeFileResult(*status, operation, 0);
  } else if (line.command != "insert" &&
             operation.line.find_first_of("\r\n") != std::string::npos) {
    // No whole line holds a line break.
    message = "LINE '" + Escape(operation.line) +
              "' holds a line break, so no line can be it";
  } else if (const addline::SysError error =
                 line.create && !line.dryRun
                     ? CreateFileIfMissing(file, &line.createdFile)
                     : 0) {
    *status = ADDLINE_READ_FAILED;
    message = WithReason("cannot create " + Escape(file), error);
  } else if (const addline::SysError failed =
                 ResolvePath(file, !line.noFollow, path)) {
    if (line.create && line.dryRun && ResolvePath(file, false, path) == 0 &&
        !NameExists(*path)) {
      // A dry run creates nothing: the file that --create would make is
      // shown as the empty file it would be. A dangling link is no such
      // file: the real run does not create behind it, and neither is it
      // previewed.
      line.previewMissingFile = true;
      *status = 0;
      return true;
    }
    *status = ADDLINE_READ_FAILED;
    message = DescribeFileResult(*status, operation, failed);
  } else {
    *status = 0;
    return true;
  }
  PrintError(message);
  RemoveCreatedFile(file, line.createdFile);
  if (line.json) {
    Finish(line,
           {*status, AbsoluteName(file, line.noFollow), nullptr, message});
  }
  return false;
}

int RunFileEdit(const CommandLine& line, const std::string& file,
                const std::function<int(std::string* message)>& check,
                const FileEditCall& edit, const EditOutput& output) {
  constexpr int kPollMilliseconds = 50;
  std::string message;
  if (const int result = check(&message)) {
    RemoveCreatedFile(line.operands[0], line.createdFile);
    return Finish(line, {result, file, nullptr, message});
  }
  addline::Env& env = *addline::Env::Default();
  const addline::EditOptions options = EditOptionsFor(line);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(line.waitMilliseconds);
  addline::EditReport report;
  addline::SysError error = 0;
  int result = edit(env, options, &report, &error);
  const addline::SysError inUse = env.ErrorCode(addline::ErrorKind::kInUse);
  const addline::SysError changed = env.ErrorCode(addline::ErrorKind::kChanged);
  // A file in use, or changed by another program during the call (which
  // then replaced nothing), is tried again on what is there by then.
  while (result == ADDLINE_READ_FAILED &&
         (error == inUse || error == changed) &&
         std::chrono::steady_clock::now() < deadline) {
    SleepFor(kPollMilliseconds);
    result = edit(env, options, &report, &error);
  }
  if (result != ADDLINE_OK && output.describe) {
    message = output.describe(result, report);
  }
  if (result == ADDLINE_OK || !message.empty()) {
    // Said already, or nothing to say.
  } else if (result == ADDLINE_LOG_FAILED) {
    const std::string failure =
        ChangeLogFailure("no change-log record could be appended to",
                         line.logKey, line.logValue, error);
    message = report.changed
                  ? Escape(file) + " was changed, but " + failure
                  : failure + "; " + Escape(file) + " was not changed";
  } else if (result == ADDLINE_WRITE_FAILED && line.backup &&
             *line.backup != BackupControl::kNone) {
    message = WithReason("cannot back up " + Escape(file) +
                             " or replace it (it keeps its old content)",
                         error);
  } else if (result != ADDLINE_OK) {
    message = DescribeFileResult(
        result,
        {file, line.operands[1], line.sectionBegin, line.sectionEnd, &report},
        error);
  }
  if (!message.empty()) PrintError(message);
  // All or nothing: a file that this call created and then could not put
  // the line into goes again. One that holds content now is no longer the
  // empty file made here, and stays.
  if (result != ADDLINE_OK)
    RemoveCreatedFile(line.operands[0], line.createdFile);
  return Finish(line, {result, file, &report, message, output.diff});
}

}  // namespace addline_tool
