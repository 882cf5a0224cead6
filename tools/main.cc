// The addline command-line tool: insert calls the library's export like any
// host; remove, undo, log and the dry run use the library's internals.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli.h"

#ifndef ADDLINE_VERSION
#define ADDLINE_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  using addline_tool::UsageError;
  if (argc < 2) return UsageError("a command is needed");
  const std::string_view command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(addline_tool::kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("addline %s\n", ADDLINE_VERSION);
    return 0;
  }
  if (command == "insert") return addline_tool::RunInsert(argc - 2, argv + 2);
  if (command == "remove") return addline_tool::RunRemove(argc - 2, argv + 2);
  if (command == "undo") return addline_tool::RunUndo(argc - 2, argv + 2);
  if (command == "log") return addline_tool::RunLog(argc - 2, argv + 2);
  return UsageError("unknown command '" + std::string(command) + "'");
}
