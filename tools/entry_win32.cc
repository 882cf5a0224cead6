// The tool's entry point on Windows: the arguments arrive as UTF-16, so
// that any path reaches the tool whatever the ANSI code page holds, and go
// on as UTF-8. Messages go out as UTF-8, which the console is set to show.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/utf16.h"
#include "main.h"
#include "options.h"

extern "C" int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments(static_cast<size_t>(argc));
  std::vector<char*> pointers;
  for (int i = 0; i < argc; ++i) {
    if (!addline::Utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i]),
                              &arguments[static_cast<size_t>(i)])) {
      std::fputs("addline: an argument is not valid UTF-16\n", stderr);
      return addline_tool::kUsageError;
    }
    pointers.push_back(arguments[static_cast<size_t>(i)].data());
  }
  pointers.push_back(nullptr);
  SetConsoleOutputCP(CP_UTF8);
  return addline_tool::Main(argc, pointers.data());
}
