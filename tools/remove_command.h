// addline remove FILE LINE: the line taken out of FILE again.
#ifndef ADDLINE_TOOLS_REMOVE_COMMAND_H_
#define ADDLINE_TOOLS_REMOVE_COMMAND_H_

namespace addline_tool {

// Runs the command with its arguments, argv[0] the command's name; returns
// the exit status.
int RunRemove(int argc, char** argv);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_REMOVE_COMMAND_H_
