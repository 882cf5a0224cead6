// addline insert: a thin host of the library's export, or, with --dry-run,
// the same placement shown without writing.
#include <cstdio>
#include <string>
#include <vector>

#include "addline.h"
#include "cli.h"
#include "locate/placement.h"
#include "store/conf_file.h"
#include "text_format.h"
#include "unified_diff.h"

namespace addline_tool {
namespace {

struct InsertOptions {
  std::string sectionBegin, sectionEnd, anchor, comment, logKey, logValue;
  bool after = false;
  bool escapes = false;
  bool dryRun = false;
  bool diff = false;
  std::vector<std::string> operands;
};

int ParseInsert(int argc, char** argv, InsertOptions* options) {
  const TextOption texts[] = {
      {"-b", "--section-begin", &options->sectionBegin},
      {"-e", "--section-end", &options->sectionEnd},
      {"-a", "--anchor", &options->anchor},
      {"-c", "--comment", &options->comment},
      {nullptr, "--log-key", &options->logKey},
      {nullptr, "--log-value", &options->logValue},
  };
  const FlagOption flags[] = {
      {"-A", "--after", &options->after},
      {"-x", "--escapes", &options->escapes},
      {"-n", "--dry-run", &options->dryRun},
      {nullptr, "--diff", &options->diff},
  };
  if (const int status =
          ParseOptions(argc, argv, texts, flags, &options->operands)) {
    return status;
  }
  if (options->operands.size() != 2) {
    return UsageError("insert takes FILE and LINE");
  }
  if (options->diff && !options->dryRun) {
    return UsageError("--diff needs --dry-run");
  }
  std::string* const escaped[] = {&options->operands[1], &options->sectionBegin,
                                  &options->sectionEnd, &options->anchor,
                                  &options->comment};
  if (options->escapes && !UnescapeAll(escaped)) return kUsageError;
  return 0;
}

// Places the line as the export would and prints the result; the file is
// only read.
int DryRun(const InsertOptions& options) {
  const std::string& file = options.operands[0];
  const std::string& line = options.operands[1];
  const FileOperation operation{file, line, options.sectionBegin,
                                options.sectionEnd};
  if (file.empty() || line.empty()) {
    PrintError(DescribeFileResult(ADDLINE_BAD_ARGUMENT, operation, nullptr));
    return ADDLINE_BAD_ARGUMENT;
  }
  addline::Env& env = *addline::Env::Default();
  std::string text;
  addline::SysError error = 0;
  if (!addline::ReadConfFile(env, &text, file, &error)) {
    PrintError(DescribeFileResult(ADDLINE_READ_FAILED, operation, &error));
    return ADDLINE_READ_FAILED;
  }
  const addline::Edit edit = addline::PlanInsertion(
      text, line, options.sectionBegin, options.sectionEnd, options.anchor,
      options.after, options.comment, env.AnsiCodePage(),
      addline::MatchOptions());
  if (edit.result != ADDLINE_OK) {
    PrintError(DescribeFileResult(edit.result, operation, nullptr));
    return edit.result;
  }
  const std::string newText = addline::ApplyEdit(text, edit);
  const bool written = WriteStdout(
      options.diff ? UnifiedDiff(text, newText, file, file) : newText);
  if (!written) {
    PrintError("cannot write to the standard output");
    return ADDLINE_WRITE_FAILED;
  }
  return ADDLINE_OK;
}

}  // namespace

int RunInsert(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  InsertOptions options;
  if (const int status = ParseInsert(argc, argv, &options)) return status;
  if (options.dryRun) return DryRun(options);
  const std::string& file = options.operands[0];
  const std::string& line = options.operands[1];
  const int result = AddLineToConfFile(
      file.c_str(), line.c_str(), options.logKey.c_str(),
      options.sectionBegin.c_str(), options.sectionEnd.c_str(),
      options.anchor.c_str(), options.after ? 1 : 0, options.comment.c_str(),
      options.logValue.c_str());
  if (result == ADDLINE_OK) return 0;
  std::string message;
  if (result == ADDLINE_LOG_FAILED) {
    message = WithReason(Escape(file) +
                             " was changed, but no change-log record could be "
                             "appended to " +
                             ChangeLogName(options.logKey, options.logValue),
                         nullptr);
  } else {
    message = DescribeFileResult(
        result, {file, line, options.sectionBegin, options.sectionEnd},
        nullptr);
  }
  PrintError(message);
  return result;
}

}  // namespace addline_tool
