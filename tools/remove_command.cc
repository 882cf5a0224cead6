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

// The option groups that remove accepts, passed to ParseFileCommand as one bit mask.
constexpr unsigned kRemoveTakes = kSectionOptions | kMatchOptions |
                                  kPreviewOptions | kFileOptions | kJsonOption |
                                  kWaitOption;

}  // namespace

// Parses the arguments, then takes one of two routes with the same request: a dry run plans the
// removal on the loaded text and hands the edit to Preview, while a real run removes the line
// through RunFileEdit.
int RunRemove(int argc, char** argv) {
  CommandLine line;
  FileTarget target;
  int status = 0;
  // On false, `status` already holds the exit status, so it is returned as it is.
  if (!ParseFileCommand("remove", kRemoveTakes, argc, argv, &line, &target,
                        &status)) {
    return status;
  }
  const std::string& text = line.operands[1];
  // The file is a parameter because the routes name it differently: the preview uses target.path,
  // the real edit the path that RunFileEdit passes in. The captures are references, so the lambda
  // must not outlive this call.
  const auto requestFor = [&](const std::string& file) {
    return addline::RemoveRequest{file, text, line.sectionBegin,
                                  line.sectionEnd, line.comment()};
  };
  if (line.dryRun) {
    return Preview(
        line, target.path, target.location.get(),
        [&](std::string_view loaded, addline::Edit* edit,
            addline::EditReport* report, addline::SysError* error) {
          addline::Env& env = *addline::Env::Default();
          return addline::PlanLineRemoval(
              env, loaded, requestFor(target.path), TextCodePage(line),
              EditOptionsFor(line), edit, report, error);
        },
        [] { return ADDLINE_OK; });
  }
  return RunFileEdit(
      line, &target, [] { return ADDLINE_OK; },
      [&](addline::Env& env, const addline::EditOptions& options,
          const std::string& file, addline::EditReport* report,
          addline::SysError* e) {
        return addline::RemoveLine(env, TextCodePage(line), requestFor(file),
                                   options, report, e);
      });
}

}  // namespace addline_tool
