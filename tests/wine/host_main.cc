// The test host: loads the DLL named by --dll and runs the tests against its
// export. --code-page names the ANSI code page that the run must have.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string dllPath;
  UINT expectedCodePage = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dll=", 6) == 0) {
      dllPath = argv[i] + 6;
    } else if (std::strncmp(argv[i], "--code-page=", 12) == 0) {
      expectedCodePage =
          static_cast<UINT>(std::strtoul(argv[i] + 12, nullptr, 10));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (!addline::wintest::LoadHost(dllPath, expectedCodePage)) return 2;
  const int status = RUN_ALL_TESTS();
  addline::wintest::UnloadHost();
  return status;
}
