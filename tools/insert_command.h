// addline insert FILE LINE: the line put into FILE.
#ifndef ADDLINE_TOOLS_INSERT_COMMAND_H_
#define ADDLINE_TOOLS_INSERT_COMMAND_H_

namespace addline_tool {

// Runs the command with its arguments, argv[0] the command's name; returns
// the exit status.
int RunInsert(int argc, char** argv);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_INSERT_COMMAND_H_
