// addline insert: one insertion through the library's insertion flow, or,
// with --dry-run, the same placement shown without writing.
#include "insert_command.h"

#include <string>

#include "addline.h"
#include "api/insertion.h"
#include "file_command.h"
#include "locate/placement.h"
#include "messages.h"
#include "options.h"
#include "output.h"
#include "platform.h"
#include "store/change_log.h"

namespace addline_tool {
namespace {

constexpr unsigned kInsertTakes =
    kSectionOptions | kMatchOptions | kInsertOptions | kPreviewOptions |
    kFileOptions | kLogOptions | kJsonOption | kWaitOption;

// Whether the record of the insertion could be appended to the change log
// now; prints why not.
bool CheckChangeLog(const CommandLine& line, const std::string& file) {
  const addline::ChangeLogRecord record{file, line.operands[1],
                                        line.sectionBegin, line.sectionEnd,
                                        line.comment()};
  addline::SysError error = 0;
  if (addline::CanAppendChangeLog(*addline::Env::Default(), record, line.logKey,
                                  line.logValue, &error)) {
    return true;
  }
  PrintError(ChangeLogFailure("no change-log record could be appended to",
                              line.logKey, line.logValue, error));
  return false;
}

}  // namespace

int RunInsert(int argc, char** argv) {
  CommandLine line;
  FileTarget target;
  int status = 0;
  if (!ParseFileCommand("insert", kInsertTakes, argc, argv, &line, &target,
                        &status)) {
    return status;
  }
  const std::string comment(line.comment());
  // The request of one try: FILE as the walk of that try found it, which
  // the change-log record names.
  const auto requestFor = [&](const std::string& file) {
    addline::InsertRequest request{file.c_str(),
                                   line.operands[1].c_str(),
                                   line.logKey.c_str(),
                                   line.sectionBegin.c_str(),
                                   line.sectionEnd.c_str(),
                                   line.anchor.c_str(),
                                   line.after,
                                   comment.c_str(),
                                   line.logValue.c_str(),
                                   ArgumentCodePage().number()};
    request.wideCaller = ArgumentsAreWide();
    request.toolCaller = true;
    return request;
  };
  if (line.dryRun) {
    return Preview(
        line, target.path, target.location.get(),
        [&](std::string_view loaded, addline::Edit* edit,
            addline::EditReport* report, addline::SysError* error) {
          addline::Env& env = *addline::Env::Default();
          return addline::PlanLineInsertion(
              env, loaded, requestFor(target.path), TextCodePage(line),
              EditOptionsFor(line), edit, report, error);
        },
        [&] {
          return line.logKey.empty() || CheckChangeLog(line, target.path)
                     ? ADDLINE_OK
                     : ADDLINE_LOG_FAILED;
        });
  }
  // The record is prepared under the change log's lock before the file is
  // replaced and put in place right after: an insertion whose record cannot
  // be appended fails before the file is touched.
  return RunFileEdit(
      line, &target, [] { return ADDLINE_OK; },
      [&](addline::Env& env, const addline::EditOptions& options,
          const std::string& file, addline::EditReport* report,
          addline::SysError* e) {
        return addline::InsertLine(env, TextCodePage(line), requestFor(file),
                                   options, report, e);
      });
}

}  // namespace addline_tool
