// Whole insertions on real files: the example table, the argument tests and
// every result code with the disk state it promises.
#include "api/insertion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "addline.h"
#include "fault_env.h"
#include "store/conf_file.h"
#include "test_util.h"

namespace addline {
namespace {

using testing::Bytes;
using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

struct Call {
  const char* sectionBegin = "";
  const char* sectionEnd = "";
  const char* anchor = "";
  bool insertAfter = false;
  const char* commentMarker = ";";
  const char* line = "new=1";
};

int Insert(Env& env, const std::string& path, const Call& call,
           const char* logKey = "", const char* logValue = "") {
  const InsertRequest request{
      path.c_str(),      call.line,          logKey,
      call.sectionBegin, call.sectionEnd,    call.anchor,
      call.insertAfter,  call.commentMarker, logValue};
  SysError error = 0;
  return InsertLine(env, CodePage(), request, &error);
}

struct FlowCase {
  std::string name;
  std::string before;
  Call call;
  int result;
  std::string after;  // the file afterwards; equal to `before` on failure
};

Call Section(Call call = {}) {
  call.sectionBegin = "[a]";
  call.sectionEnd = "[b]";
  return call;
}
Call After(Call call) {
  call.insertAfter = true;
  return call;
}
Call WithAnchor(Call call, const char* anchor) {
  call.anchor = anchor;
  return call;
}

TEST(InsertLineTest, ExampleTable) {
  const std::string s15 = "[a]\r\nx=1\r\ny=2\r\n[b]\r\n";
  Call beginA;
  beginA.sectionBegin = "[a]";
  Call endB;
  endB.sectionEnd = "[b]";
  Call noComment = beginA;
  noComment.commentMarker = "";
  Call lineA1;
  lineA1.line = "a=1";
  const FlowCase cases[] = {
      {"1 empty file", "", {}, 0, "new=1\r\n"},
      {"1 empty file, after", "", After({}), 0, "new=1\r\n"},
      {"2 empty file, begin", "", beginA, 4, ""},
      {"3 empty file, end", "", endB, 5, ""},
      {"4 before", "a=1\r\n", {}, 0, "new=1\r\na=1\r\n"},
      {"5 after", "a=1\r\n", After({}), 0, "a=1\r\n\r\nnew=1"},
      {"6 before, no break", "a=1", {}, 0, "new=1\r\na=1"},
      {"7 after, no break", "a=1", After({}), 0, "a=1\r\nnew=1"},
      {"8 section start", "[a]\r\nx=1\r\n[b]\r\n", Section(), 0,
       "[a]\r\nnew=1\r\nx=1\r\n[b]\r\n"},
      {"9 section end", "[a]\r\nx=1\r\n[b]\r\n", After(Section()), 0,
       "[a]\r\nx=1\r\nnew=1\r\n[b]\r\n"},
      {"10 empty section", "[a]\r\n[b]\r\n", Section(), 0,
       "[a]\r\nnew=1\r\n[b]\r\n"},
      {"10 empty section, after", "[a]\r\n[b]\r\n", After(Section()), 0,
       "[a]\r\nnew=1\r\n[b]\r\n"},
      // The new line is not glued to a last marker line without a break.
      {"11 begin on the last line", "x=1\r\n[a]", beginA, 0,
       "x=1\r\n[a]\r\nnew=1"},
      {"11 begin on the last line, after", "x=1\r\n[a]", After(beginA), 0,
       "x=1\r\n[a]\r\nnew=1"},
      {"12 begin line last", "x=1\r\n[a]\r\n", beginA, 0,
       "x=1\r\n[a]\r\nnew=1\r\n"},
      {"12 begin line last, after", "x=1\r\n[a]\r\n", After(beginA), 0,
       "x=1\r\n[a]\r\nnew=1\r\n"},
      {"13 no end after begin", "x=1\r\n[a]\r\n", Section(), 5,
       "x=1\r\n[a]\r\n"},
      {"14 begin inside its line", "p=[a]q\r\nx=1\r\n", beginA, 0,
       "p=[a]q\r\nnew=1\r\nx=1\r\n"},
      {"15 after anchor", s15 + "", After(WithAnchor(Section(), "x=")), 0,
       "[a]\r\nx=1\r\nnew=1\r\ny=2\r\n[b]\r\n"},
      {"16 before anchor", s15, WithAnchor(Section(), "y="), 0,
       "[a]\r\nx=1\r\nnew=1\r\ny=2\r\n[b]\r\n"},
      {"17 absent anchor, after", s15, After(WithAnchor(Section(), "z=")), 0,
       "[a]\r\nx=1\r\ny=2\r\nnew=1\r\n[b]\r\n"},
      {"18 absent anchor", s15, WithAnchor(Section(), "z="), 0,
       "[a]\r\nnew=1\r\nx=1\r\ny=2\r\n[b]\r\n"},
      {"19 commented begin", ";[a]\r\nx=1\r\n", beginA, 4, ";[a]\r\nx=1\r\n"},
      {"20 no comment marker", ";[a]\r\nx=1\r\n", noComment, 0,
       ";[a]\r\nnew=1\r\nx=1\r\n"},
      {"21 commented anchor skipped", "a=1\r\n;b=2\r\nb=3\r\n",
       WithAnchor({}, "b="), 0, "a=1\r\n;b=2\r\nnew=1\r\nb=3\r\n"},
      {"22 after last line", "x=1\r\nk=2\r\n", After(WithAnchor({}, "k=")), 0,
       "x=1\r\nk=2\r\nnew=1\r\n"},
      {"23 after last line, no break", "x=1\r\nk=2",
       After(WithAnchor({}, "k=")), 0, "x=1\r\nk=2\r\nnew=1"},
      {"24 existing copy not looked for", "a=1\r\n", lineA1, 0,
       "a=1\r\na=1\r\n"},
      {"25 end marker inside a line", "[a]\r\nx=1 [b]\r\n", After(Section()), 0,
       "[a]\r\nnew=1\r\nx=1 [b]\r\n"},
      {"commented anchor after", "key=1\r\n;key=2\r\nb=3\r\n",
       After(WithAnchor({}, "key")), 0, "key=1\r\nnew=1\r\n;key=2\r\nb=3\r\n"},
  };
  for (const FlowCase& c : cases) {
    TempDir dir;
    const std::string path = dir.File("example.ini");
    WriteFile(path, c.before);
    EXPECT_EQ(Insert(*Env::Default(), path, c.call), c.result) << c.name;
    EXPECT_EQ(ReadFile(path), c.after) << c.name;
    EXPECT_FALSE(Exists(TempPathFor(path))) << c.name;
    if (c.result == ADDLINE_OK) {
      EXPECT_EQ(c.after.size(),
                c.before.size() + std::string(c.call.line).size() + 2)
          << c.name;
    }
  }
}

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
  EXPECT_EQ(ReadFile(path), "a=1\r\n\r\nnew=1");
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

// Every failure of a file operation during one call, at each position in
// turn: the result tells what is on disk, and no temporary file remains.
TEST(InsertLineTest, FailingEachFileOperation) {
  const std::string before = "[a]\r\nx=1\r\n";
  const std::string after = "[a]\r\nnew=1\r\nx=1\r\n";
  Call call;
  call.sectionBegin = "[a]";
  FaultEnv env(Env::Default());
  int failed = 0;
  for (int nth = 1;; ++nth) {
    for (FaultEnv::Fault fault :
         {FaultEnv::Fault::kError, FaultEnv::Fault::kShortWrite,
          FaultEnv::Fault::kShortRead}) {
      TempDir dir;
      const std::string path = dir.File("f.ini");
      WriteFile(path, before);
      env.Arm(nth, fault, ENOSPC);
      const int result = Insert(env, path, call);
      const std::string name = "operation " + std::to_string(nth) + " (" +
                               (nth <= static_cast<int>(env.operations().size())
                                    ? env.operations()[nth - 1]
                                    : std::string("none")) +
                               ") fault " +
                               std::to_string(static_cast<int>(fault));
      EXPECT_FALSE(Exists(TempPathFor(path))) << name;
      if (!env.fired() || fault == FaultEnv::Fault::kNone) {
        EXPECT_EQ(result, ADDLINE_OK) << name;
      }
      if (result == ADDLINE_OK) {
        EXPECT_EQ(ReadFile(path), after) << name;
      } else {
        ++failed;
        // Failures up to the end of the load are read failures; from the
        // creation of the temporary file on, write failures.
        bool replacing = false;
        for (int i = 0; i < nth - 1; ++i) {
          replacing = replacing || env.operations()[i] == "create";
        }
        replacing = replacing || env.operations()[nth - 1] == "create";
        EXPECT_EQ(result,
                  replacing ? ADDLINE_WRITE_FAILED : ADDLINE_READ_FAILED)
            << name;
        EXPECT_EQ(ReadFile(path), before) << name;
      }
    }
    if (!env.fired()) break;
  }
  EXPECT_GT(failed, 5);
}

}  // namespace
}  // namespace addline
