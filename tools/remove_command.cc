// addline remove: taking an inserted line out again.
#include "remove_command.h"

#include <string>

#include "addline.h"
#include "api/file_encoding.h"
#include "file_command.h"
#include "locate/placement.h"
#include "messages.h"
#include "options.h"
#include "output.h"
#include "platform.h"
#include "removal/removal.h"

namespace addline_tool {
namespace {

constexpr unsigned kRemoveTakes = kSectionOptions | kMatchOptions |
                                  kPreviewOptions | kFileOptions | kJsonOption |
                                  kWaitOption;

}  // namespace

int RunRemove(int argc, char** argv) {
  CommandLine line;
  std::string file;
  int status = 0;
  if (!ParseFileCommand("remove", kRemoveTakes, argc, argv, &line, &file,
                        &status)) {
    return status;
  }
  const std::string& text = line.operands[1];
  const addline::RemoveRequest request{file, text, line.sectionBegin,
                                       line.sectionEnd, line.comment()};
  if (line.dryRun) {
    return Preview(
        line, file,
        [&](std::string_view loaded, addline::Edit* edit,
            addline::EditReport* report, addline::SysError* error) {
          addline::Env& env = *addline::Env::Default();
          return addline::PlanLineRemoval(
              env, loaded, request, TextCodePage(line), EditOptionsFor(line),
              edit, report, error);
        },
        [] { return ADDLINE_OK; });
  }
  return RunFileEdit(
      line, file, [] { return ADDLINE_OK; },
      [&](addline::Env& env, const addline::EditOptions& options,
          addline::EditReport* report, addline::SysError* e) {
        return addline::RemoveLine(env, TextCodePage(line), request, options,
                                   report, e);
      });
}

}  // namespace addline_tool
