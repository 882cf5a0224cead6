// The tool's entry: the command named by the first argument, run.
#ifndef ADDLINE_TOOLS_MAIN_H_
#define ADDLINE_TOOLS_MAIN_H_

namespace addline_tool {

// The tool with its command line as bytes in ArgumentCodePage(); the
// platform's entry point calls it.
int Main(int argc, char** argv);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_MAIN_H_
