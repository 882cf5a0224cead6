// addline insert: one insertion through the library's insertion flow, or,
// with --dry-run, the same placement shown without writing.
#include <cstdio>
#include <string>

#include "addline.h"
#include "api/insertion.h"
#include "cli.h"
#include "locate/placement.h"
#include "store/change_log.h"
#include "text_format.h"

namespace addline_tool {
namespace {

constexpr unsigned kInsertTakes =
    kSectionOptions | kMatchOptions | kInsertOptions | kPreviewOptions |
    kFileOptions | kLogOptions | kJsonOption | kWaitOption;

// Whether a record could be appended to the change log now: its key exists
// and the value, if there is one, can be read.
bool CheckChangeLog(const CommandLine& line) {
  addline::Env& env = *addline::Env::Default();
  uint32_t type = 0;
  std::string log;
  addline::SysError error = 0;
  if (addline::ReadChangeLog(env, line.logKey, line.logValue, &type, &log,
                             &error) ||
      error == env.ErrorCode(addline::ErrorKind::kValueNotFound)) {
    // A missing value is created by the append, but only in a key that
    // exists; the read cannot tell a missing key from a missing value.
    std::unique_ptr<addline::RegistryKey> key;
    error = env.OpenMachineKey(line.logKey, &key);
    if (error == 0) return true;
  }
  PrintError("no change-log record could be appended to " +
             ChangeLogName(line.logKey, line.logValue) + ": " +
             DescribeChangeLogError(line.logKey, error));
  return false;
}

}  // namespace

int RunInsert(int argc, char** argv) {
  CommandLine line;
  int status = 0;
  if (!ParseCommandLine("insert", kInsertTakes, argc, argv, &line, &status)) {
    return status;
  }
  if (line.operands.size() != 2) {
    return UsageError("insert takes FILE and LINE");
  }
  const std::string& text = line.operands[1];
  std::string file = line.operands[0];
  if (file.empty() || text.empty()) {
    PrintError(DescribeFileResult(ADDLINE_BAD_ARGUMENT, {}, 0));
    return Finish(line, {ADDLINE_BAD_ARGUMENT, false, file, 0});
  }
  if (!PrepareFile(line, &file, &status)) {
    return Finish(line, {status, false, line.operands[0], 0});
  }
  if (line.dryRun) {
    std::string fileText;
    addline::Edit edit;
    const int result = PlanPreview(
        {file, text, line.sectionBegin, line.sectionEnd},
        [&](std::string_view loaded) {
          const addline::CodePage cp = addline::Env::Default()->AnsiCodePage();
          const addline::MatchOptions options =
              EditOptionsFor(line).MatchFor(loaded);
          addline::Edit planned = addline::PlanInsertion(
              loaded, text, line.sectionBegin, line.sectionEnd, line.anchor,
              line.after, line.comment(), cp, options);
          if (planned.result == ADDLINE_OK && line.once &&
              addline::SectionHoldsLine(loaded, text, line.sectionBegin,
                                        line.sectionEnd, line.comment(), cp,
                                        options)) {
            planned = addline::Edit{};
          }
          return planned;
        },
        &fileText, &edit);
    if (result != ADDLINE_OK) return result;
    if (!line.logKey.empty() && !CheckChangeLog(line)) {
      return ADDLINE_LOG_FAILED;
    }
    return PrintPreview(line, file, fileText, edit);
  }

  const std::string comment(line.comment());
  const addline::InsertRequest request{file.c_str(),
                                       text.c_str(),
                                       line.logKey.c_str(),
                                       line.sectionBegin.c_str(),
                                       line.sectionEnd.c_str(),
                                       line.anchor.c_str(),
                                       line.after,
                                       comment.c_str(),
                                       line.logValue.c_str()};
  addline::Env& env = *addline::Env::Default();
  const addline::EditOptions options = EditOptionsFor(line);
  addline::EditReport report;
  addline::SysError error = 0;
  const int result = RetryWhileInUse(
      line,
      [&](addline::SysError* e) {
        return addline::InsertLine(env, env.AnsiCodePage(), request, options,
                                   &report, e);
      },
      &error);
  if (result == ADDLINE_LOG_FAILED) {
    PrintError(Escape(file) +
               " was changed, but no change-log record could be appended to " +
               ChangeLogName(line.logKey, line.logValue) + ": " +
               DescribeChangeLogError(line.logKey, error));
  } else if (result != ADDLINE_OK) {
    PrintError(DescribeFileResult(
        result, {file, text, line.sectionBegin, line.sectionEnd}, error));
  }
  return Finish(line, {result, report.changed, file, report.offset});
}

}  // namespace addline_tool
