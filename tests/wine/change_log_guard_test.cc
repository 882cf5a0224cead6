// A change-log value that does not decode as whole records is not appended
// to: a record behind its broken end could never be read back. The call
// gives 6 with ERROR_INVALID_DATA, the value keeps its bytes, and the file
// stays changed, as 6 always means.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host.h"

namespace addline::wintest {
namespace {

struct GuardCase {
  const char* name;
  std::string value;
};

void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

class ChangeLogGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(ChangeLogGuardTest, UndecodableValueGivesSixAndKeepsItsBytes) {
  const GuardCase& c = GetParam();
  TempDir dir;
  TestKey key;
  const std::string file = dir.File("setup.ini");
  WriteFile(file, "a=1\r\n");
  key.SetValue("log", REG_BINARY, c.value);
  DWORD lastError = 0;
  EXPECT_EQ(
      Insert(file.c_str(), {.logKey = key.name().c_str(), .logValue = "log"},
             &lastError),
      6)
      << c.name;
  EXPECT_EQ(lastError, DWORD{ERROR_INVALID_DATA}) << c.name;
  const auto value = key.Value("log");
  ASSERT_TRUE(value.has_value()) << c.name;
  EXPECT_EQ(value->first, DWORD{REG_BINARY}) << c.name;
  EXPECT_EQ(Escaped(value->second), Escaped(c.value)) << c.name;
  EXPECT_EQ(ReadFile(file), "new=1\r\na=1\r\n") << c.name;
}

// The record of file "a", line "b", no markers.
const std::string kRecord =
    Bytes("\x01\0\0\0a\x01\0\0\0b\0\0\0\0\0\0\0\0\0\0\0\0");

INSTANTIATE_TEST_SUITE_P(
    Values, ChangeLogGuardTest,
    ::testing::Values(
        GuardCase{"a count that runs past the end", Bytes("\xff\0\0\0abc")},
        GuardCase{"three bytes, less than a count", Bytes("\x01\0\0")},
        GuardCase{"a whole record and two bytes more", kRecord + "xy"},
        GuardCase{"a record cut in its last field", kRecord.substr(0, 20)}),
    [](const ::testing::TestParamInfo<GuardCase>& row) {
      return "value" + std::to_string(row.index);
    });

}  // namespace
}  // namespace addline::wintest
