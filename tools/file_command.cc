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
  if (file.empty() || operation.line.empty()) {
    PrintError(DescribeFileResult(*status, operation, 0));
  } else if (const addline::SysError error =
                 line.create && !line.dryRun
                     ? CreateFileIfMissing(file, &line.createdFile)
                     : 0) {
    *status = ADDLINE_READ_FAILED;
    PrintError(WithReason("cannot create " + Escape(file), error));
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
    PrintError(DescribeFileResult(*status, operation, failed));
  } else {
    *status = 0;
    return true;
  }
  RemoveCreatedFile(file, line.createdFile);
  if (line.json) {
    Finish(line, {*status, false, AbsoluteName(file, line.noFollow), 0, 0});
  }
  return false;
}

int RunFileEdit(const CommandLine& line, const std::string& file,
                const std::function<int()>& check, const FileEditCall& edit) {
  constexpr int kPollMilliseconds = 50;
  if (const int result = check()) {
    RemoveCreatedFile(line.operands[0], line.createdFile);
    return Finish(line, {result, false, file, 0, 0});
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
  if (result == ADDLINE_LOG_FAILED) {
    PrintError(Escape(file) + " was changed, but " +
               ChangeLogFailure("no change-log record could be appended to",
                                line.logKey, line.logValue, error));
  } else if (result == ADDLINE_WRITE_FAILED && line.backupSuffix) {
    PrintError(WithReason("cannot back up " + Escape(file) + " as " +
                              Escape(file + *line.backupSuffix) +
                              " or replace it (it keeps its old content)",
                          error));
  } else if (result != ADDLINE_OK) {
    PrintError(DescribeFileResult(
        result,
        {file, line.operands[1], line.sectionBegin, line.sectionEnd, &report},
        error));
  }
  // All or nothing: a file that this call created and then could not put
  // the line into goes again. One that holds content now is no longer the
  // empty file made here, and stays.
  if (result != ADDLINE_OK)
    RemoveCreatedFile(line.operands[0], line.createdFile);
  return Finish(line,
                {result, report.changed, file, report.offset, report.encoding});
}

}  // namespace addline_tool
