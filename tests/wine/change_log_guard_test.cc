// A value that is not a change log is not appended to, and keeps its type
// and bytes: one of another type is another program's data (an install
// directory, a version number), and a REG_BINARY one that does not decode
// as whole records would hide a record behind its broken end. The call gives
// 6 with ERROR_DATATYPE_MISMATCH or ERROR_INVALID_DATA before the file is
// replaced, so the file stays as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "host.h"

namespace addline::wintest {
namespace {

struct GuardCase {
  const char* name;
  std::string value;
  DWORD type = REG_BINARY;
  DWORD error = ERROR_INVALID_DATA;
};

void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

class ChangeLogGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(ChangeLogGuardTest, ValueThatIsNoChangeLogGivesSixAndKeepsItsBytes) {
  const GuardCase& c = GetParam();
  TempDir dir;
  TestKey key;
  const std::string file = dir.File("setup.ini");
  WriteFile(file, "a=1\r\n");
  key.SetValue("log", c.type, c.value);
  DWORD lastError = 0;
  EXPECT_EQ(
      Insert(file.c_str(), {.logKey = key.name().c_str(), .logValue = "log"},
             &lastError),
      6)
      << c.name;
  EXPECT_EQ(lastError, c.error) << c.name;
  const auto value = key.Value("log");
  ASSERT_TRUE(value.has_value()) << c.name;
  EXPECT_EQ(value->first, c.type) << c.name;
  EXPECT_EQ(Escaped(value->second), Escaped(c.value)) << c.name;
  EXPECT_EQ(ReadFile(file), "a=1\r\n") << c.name;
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
        GuardCase{"a record cut in its last field", kRecord.substr(0, 20)},
        GuardCase{"a string", Bytes("C:\\Demo\0"), REG_SZ,
                  ERROR_DATATYPE_MISMATCH},
        GuardCase{"a 32-bit number", Bytes("\x2a\0\0\0"), REG_DWORD,
                  ERROR_DATATYPE_MISMATCH},
        GuardCase{"a string with a record's bytes", kRecord, REG_SZ,
                  ERROR_DATATYPE_MISMATCH}),
    [](const ::testing::TestParamInfo<GuardCase>& row) {
      std::string name;
      for (const char* p = row.param.name; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

}  // namespace
}  // namespace addline::wintest
