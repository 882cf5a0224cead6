/*
 * Keeps the loaded DLL in one file-local record: LoadHost fills it, Insert calls the export
 * through it, and tests read it through TheHost. Insert needs a LoadHost that returned true, and
 * no call may follow UnloadHost, since the record keeps its addresses.
 */
#include "host.h"

#include <cstdio>

namespace addline::wintest {
namespace {

Host host;

}  // namespace

const Host& TheHost() { return host; }

bool LoadHost(const std::string& dllPath, UINT expectedCodePage) {
  host.dllPath = dllPath;
  for (char& c : host.dllPath) {
    if (c == '/') c = '\\';
  }
  host.expectedCodePage = expectedCodePage;
  host.module = LoadLibraryA(host.dllPath.c_str());
  if (host.module == nullptr) {
    std::fprintf(stderr, "cannot load %s: error %lu\n", host.dllPath.c_str(),
                 GetLastError());
    return false;
  }
  host.byName = GetProcAddress(host.module, "AddLineToConfFile");
  // A missing ordinal leaves null here and does not fail the load.
  host.byOrdinal = GetProcAddress(host.module, MAKEINTRESOURCEA(1));
  if (host.byName == nullptr) {
    std::fprintf(stderr, "%s exports no AddLineToConfFile\n",
                 host.dllPath.c_str());
    return false;
  }
  return true;
}

void UnloadHost() { FreeLibrary(host.module); }

int Insert(const char* confFile, const Call& call, DWORD* lastError) {
  // A call that leaves the last error alone shows up as 12345.
  SetLastError(12345);
  const int result = host.AddLine()(
      confFile, call.line, call.logKey, call.sectionBegin, call.sectionEnd,
      call.anchor, call.insertAfter ? 1 : 0, call.commentMarker, call.logValue);
  if (lastError != nullptr) *lastError = GetLastError();
  return result;
}

}  // namespace addline::wintest
