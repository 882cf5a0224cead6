// The steps that the commands of FILE and LINE share: the command line
// checked and FILE located, then one edit of the file, tried again while
// another program holds it.
#ifndef ADDLINE_TOOLS_FILE_COMMAND_H_
#define ADDLINE_TOOLS_FILE_COMMAND_H_

#include <functional>
#include <memory>
#include <string>

#include "api/edit.h"
#include "options.h"
#include "platform/env.h"

namespace addline_tool {

// FILE as a command works on it: where the platform's one lookup of the
// path found it (Env::LocateFile, links followed unless --no-follow), and
// whether --create made it there.
struct FileTarget {
  std::shared_ptr<addline::FileLocation> location;
  // The location's absolute path, which messages, --json and the change log
  // name.
  std::string path;
  // Where --create made the file, which a call that fails takes back; null
  // when it made none.
  std::shared_ptr<addline::FileLocation> created;
};

// ParseCommandLine for a command of FILE and LINE; then checks the operands
// and locates FILE into *target: with --create a missing file is created
// there first (a dry run only notes in line->previewMissingFile that it
// would be). False, with the failure reported (with --json under FILE's
// absolute name) and *status set to the exit status, when the command
// cannot go on.
bool ParseFileCommand(const char* command, unsigned allowed, int argc,
                      char** argv, CommandLine* line, FileTarget* target,
                      int* status);

// One edit of the file by `edit`, with the command line's choices, tried
// again while another program holds the file, as long as --wait allows.
// The first try edits the file at target's location; each further try
// locates FILE afresh by the same rule, and `path` is then the path that
// this walk found (the one to record). What went wrong is printed, and the
// outcome with --json; a file that --create made is removed again when the
// call fails. Returns the result.
using FileEditCall =
    std::function<int(addline::Env& env, const addline::EditOptions& options,
                      const std::string& path, addline::EditReport* report,
                      addline::SysError* error)>;
// What a command adds to the outcome: the words for a result of its own
// (an empty string: the shared words), and for --json --diff the diff.
struct EditOutput {
  std::function<std::string(int result, const addline::EditReport& report)>
      describe;
  const std::string* diff = nullptr;
};
int RunFileEdit(const CommandLine& line, FileTarget* target,
                const FileEditCall& edit, const EditOutput& output = {});

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_FILE_COMMAND_H_
