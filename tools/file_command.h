// The steps that the commands of FILE and LINE share: the command line
// checked and FILE resolved, then one edit of the file, tried again while
// another program holds it.
#ifndef ADDLINE_TOOLS_FILE_COMMAND_H_
#define ADDLINE_TOOLS_FILE_COMMAND_H_

#include <functional>
#include <string>

#include "api/edit.h"
#include "options.h"
#include "platform/env.h"

namespace addline_tool {

// ParseCommandLine for a command of FILE and LINE; then checks the
// operands and turns FILE into the absolute path `path` that the library
// gets: with --create a missing file is created first (and noted in
// line->createdFile); symbolic links are followed unless --no-follow. False,
// with the failure reported (with --json under FILE's absolute name) and
// *status set to the exit status, when the command cannot go on.
bool ParseFileCommand(const char* command, unsigned allowed, int argc,
                      char** argv, CommandLine* line, std::string* path,
                      int* status);

// One edit of `file` by `edit`, with the command line's choices: first
// `check` (which prints why it fails and says it in *message), and only
// when it passes the edit,
// tried again while another program holds the file, as long as --wait
// allows. What went wrong is printed, and the outcome with --json; a file
// that --create made is removed again when the call fails. Returns the
// result.
using FileEditCall =
    std::function<int(addline::Env& env, const addline::EditOptions& options,
                      addline::EditReport* report, addline::SysError* error)>;
// What a command adds to the outcome: the words for a result of its own
// (an empty string: the shared words), and for --json --diff the diff.
struct EditOutput {
  std::function<std::string(int result, const addline::EditReport& report)>
      describe;
  const std::string* diff = nullptr;
};
int RunFileEdit(const CommandLine& line, const std::string& file,
                const std::function<int(std::string* message)>& check,
                const FileEditCall& edit, const EditOutput& output = {});

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_FILE_COMMAND_H_
