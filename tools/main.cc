// The addline command-line tool: the library's insertion, removal and undo
// flows with every choice on the command line, and the change log listed.
#include "main.h"

#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>

#include "edit_command.h"
#include "log_command.h"
#include "options.h"
#include "undo_command.h"

#ifndef ADDLINE_VERSION
#define ADDLINE_VERSION "unknown"
#endif
#ifndef ADDLINE_COPYRIGHT
#define ADDLINE_COPYRIGHT "Copyright (c) The addline developers"
#endif

int addline_tool::Main(int argc, char** argv) {
  // The locale's code page decides how JSON output reads the bytes.
  std::setlocale(LC_CTYPE, "");
  using addline_tool::UsageError;
  if (argc < 2) return UsageError("a command is needed");
  const std::string_view command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(addline_tool::UsageText().c_str(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf(
        "addline %s\n%s\n"
        "License MIT: <https://opensource.org/license/mit>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n",
        ADDLINE_VERSION, ADDLINE_COPYRIGHT);
    return 0;
  }
  // Each command parses its own arguments, with its name as argv[0].
  if (command == "insert") return addline_tool::RunInsert(argc - 1, argv + 1);
  if (command == "set") return addline_tool::RunSet(argc - 1, argv + 1);
  if (command == "remove") return addline_tool::RunRemove(argc - 1, argv + 1);
  if (command == "undo") return addline_tool::RunUndo(argc - 1, argv + 1);
  if (command == "log") return addline_tool::RunLog(argc - 1, argv + 1);
  return UsageError("unknown command '" + std::string(command) + "'");
}
