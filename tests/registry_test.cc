// The change log on the POSIX registry stand-in, and through whole calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>

#include "addline.h"
#include "api/insertion.h"
#include "store/change_log.h"
#include "test_util.h"

namespace addline {
namespace {

using test::Bytes;
using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A value file's bytes: the type, little-endian, and the data.
std::string Typed(uint32_t type, const std::string& data) {
  // The cast keeps the low byte of each shifted value, so type 4 gives 04 00 00 00. The type comes
  // out little-endian whatever the byte order of the machine.
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(type >> (8 * i));
  return out + data;
}

// A registry root of its own, with HKEY_LOCAL_MACHINE\Software\Demo.
class RegistryTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a registry
  // that was not set up.
  void SetUp() override {
    ASSERT_TRUE(addline::test::MakeDemoRegistry(root_.path()));
  }
  // Environment variables belong to the whole process; left set, this one would carry over into
  // the next test.
  void TearDown() override { unsetenv("ADDLINE_REGISTRY_ROOT"); }

  // Takes the name as it appears on disk: a value name with special characters must be passed in
  // its encoded form.
  std::string ValueFile(const std::string& encoded) const {
    return root_.path() + "/HKEY_LOCAL_MACHINE/Software/Demo/" + encoded;
  }
  // Drops the error code; a test that checks it calls AppendChangeLog itself.
  bool Append(const ChangeLogRecord& record, const char* key = "Software\\Demo",
              const char* value = "Log") {
    SysError error = 0;
    return AppendChangeLog(*Env::Default(), record, key, value, &error);
  }

  TempDir root_;
};

// The smallest worked record. Each of the five fields is stored as a four-byte little-endian count
// and then its bytes, so "a" and "b" take 5 bytes each and the three empty fields 4 each, 22 in
// all.
const ChangeLogRecord kWorked{"a", "b", "", "", ""};
const std::string kWorkedBytes =
    Bytes("\x01\0\0\0a\x01\0\0\0b\0\0\0\0\0\0\0\0\0\0\0\0");

// Holds the fields 0xFF, empty, "*z", empty and a single NUL byte. It can only be split by its
// counts, since a field may itself contain NUL.
const std::string kBinaryRecord =
    Bytes("\x01\0\0\0\xff\0\0\0\0\x02\0\0\0*z\0\0\0\0\x01\0\0\0\0");

struct StartingValueCase {
  const char* name;
  bool exists;
  // Written only when `exists` is true.
  std::string before;  // type and data
  SysError error;      // of the append, 0 when it appends
  std::string after;   // the value file afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of a dump
// of the struct's bytes.
void PrintTo(const StartingValueCase& c, std::ostream* out) { *out << c.name; }

// RegistryTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StartingValueTest
    : public RegistryTest,
      public ::testing::WithParamInterface<StartingValueCase> {};

// The result must be true exactly when the row expects error 0. In the rows that expect an error,
// `after` equals `before`, so a refused append has to leave the type and data byte for byte as
// they were.
TEST_P(StartingValueTest, AppendsOrKeepsTheValue) {
  const StartingValueCase& c = GetParam();
  const std::string file = ValueFile("Log");
  if (c.exists) WriteFile(file, c.before);
  SysError error = 0;
  EXPECT_EQ(AppendChangeLog(*Env::Default(), kWorked, "Software\\Demo", "Log",
                            &error),
            c.error == 0);
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(ReadFile(file), c.after);
}

// A value of another type gives EMEDIUMTYPE, and a binary value that does not split into whole
// records gives EBADMSG. The broken rows fail in different places: a count of 9 with 3 bytes
// behind it, 3 bytes where a count needs 4, and 18 of the 22 worked bytes, which end cleanly after
// the fourth field but lack the fifth.
INSTANTIATE_TEST_SUITE_P(
    Values, StartingValueTest,
    ::testing::Values(
        StartingValueCase{"MissingValue", false, "", 0,
                          Typed(kRegBinary, kWorkedBytes)},
        StartingValueCase{"EmptyBinaryValue", true, Typed(kRegBinary, ""), 0,
                          Typed(kRegBinary, kWorkedBytes)},
        // Another program's string or number is not a change log: it keeps
        // its type and bytes.
        StartingValueCase{"StringValueKept", true, Typed(1, Bytes("text\0")),
                          EMEDIUMTYPE, Typed(1, Bytes("text\0"))},
        StartingValueCase{"NumberValueKept", true,
                          Typed(4, Bytes("\x2a\0\0\0")), EMEDIUMTYPE,
                          Typed(4, Bytes("\x2a\0\0\0"))},
        StartingValueCase{
            "BinaryValueOfWholeRecords", true,
            Typed(kRegBinary, kBinaryRecord + kWorkedBytes), 0,
            Typed(kRegBinary, kBinaryRecord + kWorkedBytes + kWorkedBytes)},
        // A record appended behind a broken one could never be read back.
        StartingValueCase{
            "CountRunningPastTheEnd", true,
            Typed(kRegBinary, kWorkedBytes + Bytes("\x09\0\0\0abc")), EBADMSG,
            Typed(kRegBinary, kWorkedBytes + Bytes("\x09\0\0\0abc"))},
        StartingValueCase{"CountCutShort", true,
                          Typed(kRegBinary, Bytes("\x00*z")), EBADMSG,
                          Typed(kRegBinary, Bytes("\x00*z"))},
        StartingValueCase{
            "RecordMissingItsLastField", true,
            Typed(kRegBinary, kWorkedBytes.substr(0, kWorkedBytes.size() - 4)),
            EBADMSG,
            Typed(kRegBinary,
                  kWorkedBytes.substr(0, kWorkedBytes.size() - 4))}),
    [](const ::testing::TestParamInfo<StartingValueCase>& row) {
      // Becomes the last part of the test's name, so row names must be unique and made of letters,
      // digits and underscores.
      return std::string(row.param.name);
    });

// The byte 0xE9 must be stored as the one byte it is, with a count of 3 for "k=\xe9". The second,
// identical call must add a second record, as equal records are not merged.
TEST_F(RegistryTest, RecordsEveryFieldUnconverted) {
  ASSERT_TRUE(Append({"C:\\x.ini", "k=\xe9", "[s]", "[e]", ";"}));
  ASSERT_TRUE(Append({"C:\\x.ini", "k=\xe9", "[s]", "[e]", ";"}));
  const std::string record = Bytes(
      "\x08\0\0\0C:\\x.ini\x03\0\0\0k=\xe9\x03\0\0\0[s]\x03\0\0\0[e]"
      "\x01\0\0\0;");
  EXPECT_EQ(ReadFile(ValueFile("Log")), Typed(kRegBinary, record + record));
}

TEST_F(RegistryTest, KeysAndValuesAreFoundWithoutRegardToCase) {
  WriteFile(ValueFile("Log"), Typed(kRegBinary, kWorkedBytes));
  ASSERT_TRUE(Append(kWorked, "SOFTWARE\\demo", "LOG"));
  EXPECT_EQ(ReadFile(ValueFile("Log")),
            Typed(kRegBinary, kWorkedBytes + kWorkedBytes));
  // A separate LOG file would mean that the append had created a new value instead of finding the
  // old one.
  EXPECT_FALSE(Exists(ValueFile("LOG")));
}

// A dot is encoded only at the start of a name, so ".." becomes "%2E." and cannot name the parent
// directory; an encoded slash cannot split the path.
TEST_F(RegistryTest, ValueNamesAreEncoded) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"plain.name_1-2", "plain.name_1-2"},
      {"with space/slash", "with%20space%2Fslash"},
      {".hidden", "%2Ehidden"},
      {"..", "%2E."},
      {"caf\xe9", "caf%E9"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Append(kWorked, "Software\\Demo", c.name)) << c.name;
    EXPECT_EQ(ReadFile(ValueFile(c.file)), Typed(kRegBinary, kWorkedBytes))
        << c.name;
  }
}

TEST_F(RegistryTest, KeysAreNeverCreatedNorLeft) {
  const char* keys[] = {"Software\\Missing", "Software\\..\\..",
                        "Software\\Demo\\..", "..\\HKEY_LOCAL_MACHINE"};
  for (const char* key : keys) {
    EXPECT_FALSE(Append(kWorked, key)) << key;
  }
  EXPECT_FALSE(Exists(root_.path() + "/HKEY_LOCAL_MACHINE/Software/Missing"));
  // Where "Software\..\.." would lead if its dots were followed as a path; the next check does the
  // same for "..\HKEY_LOCAL_MACHINE".
  EXPECT_FALSE(Exists(root_.path() + "/Log"));
  EXPECT_FALSE(Exists(root_.path() + "/HKEY_LOCAL_MACHINE/Log"));
}

TEST_F(RegistryTest, WholeCallsWithAndWithoutLog) {
  TempDir dir;
  const std::string path = dir.File("c.ini");
  std::string record;
  ASSERT_TRUE(EncodeChangeLogRecord({path, "n=2", "", "", ";"}, &record));
  // The rows run in order on one log, so each expected log includes what earlier rows appended,
  // and reordering them breaks the expectations. An empty key or value name turns logging off: the
  // call succeeds and the log stays at two records.
  const struct {
    const char* name;
    const char* key;
    const char* value;
    int result;
    std::string log;  // the value file afterwards, empty when absent
  } cases[] = {
      {"logged", "Software\\Demo", "Log", ADDLINE_OK,
       Typed(kRegBinary, record)},
      {"logged again", "Software\\Demo", "Log", ADDLINE_OK,
       Typed(kRegBinary, record + record)},
      {"missing key", "Software\\Gone", "Log", ADDLINE_LOG_FAILED,
       Typed(kRegBinary, record + record)},
      {"no value name", "Software\\Demo", "", ADDLINE_OK,
       Typed(kRegBinary, record + record)},
      {"no key", "", "Log", ADDLINE_OK, Typed(kRegBinary, record + record)},
  };
  for (const auto& c : cases) {
    // Restores the file for each row, while the log is left to grow.
    WriteFile(path, "a=1\r\n");
    const InsertRequest request{path.c_str(), "n=2", c.key, "",     "",
                                "",           true,  ";",   c.value};
    SysError error = 0;
    EXPECT_EQ(InsertLine(*Env::Default(), CodePage(), request, &error),
              c.result)
        << c.name;
    // The record is prepared before the file is replaced: one that cannot
    // be appended leaves the file as it was.
    EXPECT_EQ(ReadFile(path),
              c.result == ADDLINE_OK ? "a=1\r\nn=2\r\n" : "a=1\r\n")
        << c.name;
    EXPECT_EQ(ReadFile(ValueFile("Log")), c.log) << c.name;
  }
}

}  // namespace
}  // namespace addline
