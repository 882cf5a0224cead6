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
// there first. False, with the failure reported (with --json under FILE's
// absolute name) and *status set to the exit status, when the command
// cannot go on.
bool ParseFileCommand(const char* command, unsigned allowed, int argc,
                      char** argv, CommandLine* line, FileTarget* target,
                      int* status);

// One edit of the file by `edit`, with the command line's choices: first
// `check` (which prints why it fails), and only when it passes the edit,
// tried again while another program holds the file, as long as --wait
// allows. The first try edits the file at target's location; each further
// try locates FILE afresh by the same rule, and `path` is then the path
// that this walk found (the one to record). What went wrong is printed,
// and the outcome with --json; a file that --create made is removed again
// when the call fails. Returns the result.
using FileEditCall =
    std::function<int(addline::Env& env, const addline::EditOptions& options,
                      const std::string& path, addline::EditReport* report,
                      addline::SysError* error)>;
int RunFileEdit(const CommandLine& line, FileTarget* target,
                const std::function<int()>& check, const FileEditCall& edit);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_FILE_COMMAND_H_
