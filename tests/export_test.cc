// The shared library as a host sees it: one exported symbol, callable with
// the insertAfter slot wider than a byte.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_util.h"

namespace {

using addline::testing::ReadFile;
using addline::testing::TempDir;
using addline::testing::WriteFile;

// The export as a host that passes insertAfter in a full int would call it.
using WideInsert = int (*)(const char*, const char*, const char*, const char*,
                           const char*, const char*, int, const char*,
                           const char*);

TEST(ExportTest, OnlyAddLineToConfFileIsExported) {
  const std::string command =
      "nm -D --defined-only '" ADDLINE_LIBRARY_PATH "' | awk '{print $3}'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string symbols;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) symbols += buffer;
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(symbols, "AddLineToConfFile\n");
}

TEST(ExportTest, OnlyTheLowestByteOfInsertAfterCounts) {
  void* library = dlopen(ADDLINE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto insert =
      reinterpret_cast<WideInsert>(dlsym(library, "AddLineToConfFile"));
  ASSERT_NE(insert, nullptr);
  const struct {
    int insertAfter;
    const char* after;
  } cases[] = {
      {0, "new=1\r\na=1\r\n"},
      {1, "a=1\r\nnew=1\r\n"},
      {256, "new=1\r\na=1\r\n"},
      {0x102, "a=1\r\nnew=1\r\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    WriteFile(path, "a=1\r\n");
    EXPECT_EQ(
        insert(path.c_str(), "new=1", "", "", "", "", c.insertAfter, ";", ""),
        0)
        << c.insertAfter;
    EXPECT_EQ(ReadFile(path), c.after) << c.insertAfter;
  }
  dlclose(library);
}

}  // namespace
