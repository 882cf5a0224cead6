// addline insert, set and remove: one edit of FILE each, through the
// library's shared edit step, with the checks that the tool adds (--validate,
// -E's pattern, the backups of --backup) and its report.
#ifndef ADDLINE_TOOLS_EDIT_COMMAND_H_
#define ADDLINE_TOOLS_EDIT_COMMAND_H_

namespace addline_tool {

// Each runs its command with its arguments, argv[0] the command's name, and
// returns the exit status.
int RunInsert(int argc, char** argv);
int RunSet(int argc, char** argv);
int RunRemove(int argc, char** argv);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_EDIT_COMMAND_H_
