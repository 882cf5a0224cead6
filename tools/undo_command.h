// addline undo: the line of every record of a change log taken out again.
#ifndef ADDLINE_TOOLS_UNDO_COMMAND_H_
#define ADDLINE_TOOLS_UNDO_COMMAND_H_

namespace addline_tool {

// Runs the command with its arguments, argv[0] the command's name; returns
// the exit status.
int RunUndo(int argc, char** argv);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_UNDO_COMMAND_H_
