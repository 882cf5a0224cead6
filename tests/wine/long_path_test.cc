// Paths near MAX_PATH: where "<file>.temp" would be longer than the plain
// form of a path takes, the temporary file still goes in the same directory,
// the call succeeds and no temporary name stays behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"

namespace addline::wintest {
namespace {

// The names in `directory`, "." and ".." left out.
std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((directory + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = entry.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return names;
}

struct LongPathCase {
  const char* name;
  size_t pathLength;  // of the whole path
  size_t nameLength;  // of its last part
  bool relative;      // given relative to the current directory
};

void PrintTo(const LongPathCase& c, std::ostream* out) { *out << c.name; }

class LongPathTest : public ::testing::TestWithParam<LongPathCase> {};

TEST_P(LongPathTest, InsertsAndLeavesNoTemporaryFile) {
  const LongPathCase& c = GetParam();
  TempDir dir;
  // A directory that makes the path as long as the row asks.
  const size_t fill = c.pathLength - dir.path().size() - 2 - c.nameLength;
  ASSERT_LT(fill, size_t{256}) << c.name;
  const std::string deep = dir.File(std::string(fill, 'd'));
  ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr)) << c.name;
  const std::string name = std::string(c.nameLength - 4, 'n') + ".ini";
  const std::string file = deep + "\\" + name;
  ASSERT_EQ(file.size(), c.pathLength) << c.name;
  WriteFile(file, "a=1\r\n");

  char previous[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(sizeof previous, previous), 0u) << c.name;
  if (c.relative) {
    ASSERT_TRUE(SetCurrentDirectoryA(deep.c_str())) << c.name;
  }
  DWORD lastError = 0;
  const int result =
      Insert(c.relative ? name.c_str() : file.c_str(), {}, &lastError);
  SetCurrentDirectoryA(previous);

  EXPECT_EQ(result, 0) << c.name << ": error " << lastError;
  EXPECT_EQ(ReadFile(file), "new=1\r\na=1\r\n") << c.name;
  EXPECT_EQ(NamesIn(deep), std::vector<std::string>{name}) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LongPathTest,
    ::testing::Values(
        LongPathCase{"the longest path, a long name", MAX_PATH - 1, 120, false},
        LongPathCase{"the longest path, an 11-byte name", MAX_PATH - 1, 11,
                     false},
        LongPathCase{"four bytes short of the longest path", MAX_PATH - 5, 40,
                     false},
        LongPathCase{"the longest path, given relative to the current "
                     "directory",
                     MAX_PATH - 1, 40, true},
        LongPathCase{"room for the plain temporary name", MAX_PATH - 6, 40,
                     false}),
    [](const ::testing::TestParamInfo<LongPathCase>& row) {
      return "path" + std::to_string(row.index);
    });

}  // namespace
}  // namespace addline::wintest
