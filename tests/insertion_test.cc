// Whole insertions on real files: the example table, the argument tests and
// every result code with the disk state it promises.
#include "api/insertion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "addline.h"
#include "example_table.h"
#include "fault_env.h"
#include "row_name.h"
#include "store/conf_file.h"
#include "test_util.h"

namespace addline {
namespace {

using test::Bytes;
using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

using Call = test::ExampleCall;

int Insert(Env& env, const std::string& path, const Call& call,
           const char* logKey = "", const char* logValue = "") {
  const InsertRequest request{
      path.c_str(),      call.line,          logKey,
      call.sectionBegin, call.sectionEnd,    call.anchor,
      call.insertAfter,  call.commentMarker, logValue};
  SysError error = 0;
  return InsertLine(env, CodePage(), request, &error);
}

class ExampleTest : public ::testing::TestWithParam<test::Example> {};

TEST_P(ExampleTest, FileAfterwards) {
  const test::Example& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("example.ini");
  WriteFile(path, c.before);
  EXPECT_EQ(Insert(*Env::Default(), path, c.call), c.result);
  const std::string after = c.result == ADDLINE_OK ? c.after : c.before;
  EXPECT_EQ(ReadFile(path), after);
  EXPECT_FALSE(Exists(TempPathFor(path)));
  if (c.result == ADDLINE_OK) {
    // Every success lengthens the file by the line and one line break.
    EXPECT_EQ(after.size(), std::string(c.before).size() +
                                std::string(c.call.line).size() + 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest,
                         ::testing::ValuesIn(test::kExamples),
                         test::RowName<test::Example>);

TEST(InsertLineTest, ArgumentsAreTestedBeforeAnyAccess) {
  TempDir dir;
  const std::string missing = dir.File("missing.ini");
  FaultEnv env(Env::Default());
  const struct {
    const char* name;
    const char* confFile;
    const char* line;
    const char* logKey;
    const char* commentMarker;
    const char* logValue;
  } cases[] = {
      {"null file", nullptr, "x", "", ";", ""},
      {"empty file", "", "x", "", ";", ""},
      {"null line", missing.c_str(), nullptr, "", ";", ""},
      {"empty line", missing.c_str(), "", "", ";", ""},
      {"null log key", missing.c_str(), "x", nullptr, ";", ""},
      {"null comment marker", missing.c_str(), "x", "", nullptr, ""},
      {"null log value", missing.c_str(), "x", "", ";", nullptr},
  };
  for (const auto& c : cases) {
    env.Arm(0, FaultEnv::Fault::kNone);
    const InsertRequest request{c.confFile, c.line, c.logKey, "",
                                "",         "",     false,    c.commentMarker,
                                c.logValue};
    SysError error = 0;
    EXPECT_EQ(InsertLine(env, CodePage(), request, &error),
              ADDLINE_BAD_ARGUMENT)
        << c.name;
    EXPECT_TRUE(env.operations().empty()) << c.name;
  }
  EXPECT_FALSE(Exists(missing));
}

TEST(InsertLineTest, NullMarkersAndAnchorAreEmpty) {
  TempDir dir;
  const std::string path = dir.File("a.ini");
  WriteFile(path, "a=1\r\n");
  const InsertRequest request{path.c_str(), "new=1", "",  nullptr, nullptr,
                              nullptr,      true,    ";", ""};
  SysError error = 0;
  EXPECT_EQ(InsertLine(*Env::Default(), CodePage(), request, &error),
            ADDLINE_OK);
  EXPECT_EQ(ReadFile(path), "a=1\r\nnew=1\r\n");
}

TEST(InsertLineTest, MissingFileGivesReadFailedAndCreatesNothing) {
  TempDir dir;
  const std::string path = dir.File("missing.ini");
  SysError error = 0;
  const InsertRequest request{path.c_str(), "x", "", "", "", "", false, "", ""};
  EXPECT_EQ(InsertLine(*Env::Default(), CodePage(), request, &error),
            ADDLINE_READ_FAILED);
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(TempPathFor(path)));
}

TEST(InsertLineTest, BytesTravelUnchanged) {
  TempDir dir;
  const std::string path = dir.File("bytes.ini");
  const std::string before = Bytes("\xff\x00z\rA\nB\r\n\x80\x81\x00");
  WriteFile(path, before);
  Call call;
  call.line = "\xe9t\xe9";
  ASSERT_EQ(Insert(*Env::Default(), path, call), ADDLINE_OK);
  EXPECT_EQ(ReadFile(path), "\xe9t\xe9\r\n" + before);
}

}  // namespace
}  // namespace addline
