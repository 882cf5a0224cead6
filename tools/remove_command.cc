// addline remove and addline undo: taking inserted lines out again.
#include <cstdio>
#include <string>
#include <vector>

#include "addline.h"
#include "api/removal.h"
#include "api/undo.h"
#include "cli.h"

namespace addline_tool {
namespace {

struct RemoveOptions {
  std::string sectionBegin, sectionEnd, comment;
  bool escapes = false;
  std::vector<std::string> operands;
};

int ParseRemove(int argc, char** argv, RemoveOptions* options) {
  const TextOption texts[] = {
      {"-b", "--section-begin", &options->sectionBegin},
      {"-e", "--section-end", &options->sectionEnd},
      {"-c", "--comment", &options->comment},
  };
  const FlagOption flags[] = {{"-x", "--escapes", &options->escapes}};
  if (const int status =
          ParseOptions(argc, argv, texts, flags, &options->operands)) {
    return status;
  }
  if (options->operands.size() != 2) {
    return UsageError("remove takes FILE and LINE");
  }
  std::string* const escaped[] = {&options->operands[1], &options->sectionBegin,
                                  &options->sectionEnd, &options->comment};
  if (options->escapes && !UnescapeAll(escaped)) return kUsageError;
  return 0;
}

}  // namespace

int RunRemove(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  RemoveOptions options;
  if (const int status = ParseRemove(argc, argv, &options)) return status;
  addline::Env& env = *addline::Env::Default();
  const addline::RemoveRequest request{options.operands[0], options.operands[1],
                                       options.sectionBegin, options.sectionEnd,
                                       options.comment};
  addline::SysError error = 0;
  const int result =
      addline::RemoveLine(env, env.AnsiCodePage(), request, &error);
  if (result != ADDLINE_OK) {
    PrintError(DescribeFileResult(result,
                                  {request.confFile, request.line,
                                   request.sectionBegin, request.sectionEnd},
                                  &error));
  }
  return result;
}

int RunUndo(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string logKey, logValue;
  if (const int status = ParseChangeLogOptions("undo", argc, argv, &logKey,
                                               &logValue, nullptr)) {
    return status;
  }
  addline::Env& env = *addline::Env::Default();
  addline::UndoReport report;
  addline::SysError error = 0;
  const int result = addline::UndoChangeLog(env, env.AnsiCodePage(), logKey,
                                            logValue, &report, &error);
  const std::string log = ChangeLogName(logKey, logValue);
  if (result == addline::kChangeLogMalformed) {
    PrintError("the change log " + log + " cannot be decoded: " +
               report.defect.message + "; nothing was undone");
    return result;
  }
  if (result == ADDLINE_LOG_FAILED && !report.rewriteFailed) {
    PrintError(WithReason("cannot read the change log " + log, &error));
    return result;
  }
  for (const addline::UndoFailure& failure : report.failures) {
    const addline::ChangeLogRecord& r = failure.fields;
    PrintError(
        "record " + std::to_string(failure.record) + " of " +
        std::to_string(report.records) +
        " not undone, it stays in the change log: " +
        DescribeFileResult(failure.result,
                           {r.confFile, r.line, r.sectionBegin, r.sectionEnd},
                           &failure.error));
  }
  if (report.rewriteFailed) {
    PrintError(WithReason("the lines of " + std::to_string(report.undone) +
                              " of " + std::to_string(report.records) +
                              " records were removed, but the change log " +
                              log +
                              " could not be rewritten and still lists them",
                          &report.rewriteError));
  }
  return result;
}

}  // namespace addline_tool
