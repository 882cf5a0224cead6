// The DLL as a host sees it: loaded with LoadLibraryA, the export resolved
// by name and by ordinal.
#ifndef ADDLINE_TESTS_WINE_HOST_H_
#define ADDLINE_TESTS_WINE_HOST_H_

#include <string>

#include "win_util.h"

namespace addline::wintest {

using AddLineFn = int(__cdecl*)(const char* confFile, const char* line,
                                const char* logKey, const char* sectionBegin,
                                const char* sectionEnd, const char* anchor,
                                unsigned char insertAfter,
                                const char* commentMarker,
                                const char* logValue);

// The same export as a host that pushes insertAfter as a 32-bit int.
using AddLineIntFn = int(__cdecl*)(const char* confFile, const char* line,
                                   const char* logKey, const char* sectionBegin,
                                   const char* sectionEnd, const char* anchor,
                                   int insertAfter, const char* commentMarker,
                                   const char* logValue);

struct Host {
  std::string dllPath;
  HMODULE module = nullptr;
  FARPROC byName = nullptr;
  FARPROC byOrdinal = nullptr;
  // The ANSI code page that this run is meant to have.
  UINT expectedCodePage = 0;

  // Through void*, since FARPROC's own signature says nothing.
  AddLineFn AddLine() const {
    return reinterpret_cast<AddLineFn>(reinterpret_cast<void*>(byName));
  }
  AddLineIntFn AddLineInt() const {
    return reinterpret_cast<AddLineIntFn>(reinterpret_cast<void*>(byName));
  }
};

const Host& TheHost();

// Loads the DLL at `dllPath` (slashes or backslashes) as the host of this
// program; false, with the reason on stderr, when it cannot be loaded or
// lacks the export. `expectedCodePage` is the ANSI code page that the run is
// meant to have, 0 for any.
bool LoadHost(const std::string& dllPath, UINT expectedCodePage = 0);
void UnloadHost();

// The arguments of one call apart from confFile, defaulting to the line
// new=1, the semicolon as comment marker and everything else empty.
struct Call {
  const char* line = "new=1";
  const char* logKey = "";
  const char* sectionBegin = "";
  const char* sectionEnd = "";
  const char* anchor = "";
  bool insertAfter = false;
  const char* commentMarker = ";";
  const char* logValue = "";
};

// Calls the export by name; *lastError is GetLastError() right after it.
int Insert(const char* confFile, const Call& call, DWORD* lastError = nullptr);

}  // namespace addline::wintest

#endif  // ADDLINE_TESTS_WINE_HOST_H_
