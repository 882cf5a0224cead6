// The test host: loads the DLL named by --dll and runs the tests against its
// export. --code-page names the ANSI code page that the run must have.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"

namespace addline::wintest {
namespace {

Host host;

}  // namespace

const Host& TheHost() { return host; }

int Insert(const char* confFile, const Call& call, DWORD* lastError) {
  SetLastError(12345);
  const int result = host.AddLine()(
      confFile, call.line, call.logKey, call.sectionBegin, call.sectionEnd,
      call.anchor, call.insertAfter ? 1 : 0, call.commentMarker, call.logValue);
  if (lastError != nullptr) *lastError = GetLastError();
  return result;
}

}  // namespace addline::wintest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  addline::wintest::Host& host = addline::wintest::host;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dll=", 6) == 0) {
      host.dllPath = argv[i] + 6;
    } else if (std::strncmp(argv[i], "--code-page=", 12) == 0) {
      host.expectedCodePage =
          static_cast<UINT>(std::strtoul(argv[i] + 12, nullptr, 10));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  for (char& c : host.dllPath) {
    if (c == '/') c = '\\';
  }
  host.module = LoadLibraryA(host.dllPath.c_str());
  if (host.module == nullptr) {
    std::fprintf(stderr, "cannot load %s: error %lu\n", host.dllPath.c_str(),
                 GetLastError());
    return 2;
  }
  host.byName = GetProcAddress(host.module, "AddLineToConfFile");
  host.byOrdinal = GetProcAddress(host.module, MAKEINTRESOURCEA(1));
  if (host.byName == nullptr) {
    std::fprintf(stderr, "%s exports no AddLineToConfFile\n",
                 host.dllPath.c_str());
    return 2;
  }
  const int status = RUN_ALL_TESTS();
  FreeLibrary(host.module);
  return status;
}
