// The shared library as a host sees it: the exported symbols, callable with
// the insertAfter slot wider than a byte, the flags of the extended export
// and the errno that every failure leaves.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "addline.h"
#include "test_util.h"

namespace {

using addline::test::Exists;
using addline::test::ReadFile;
using addline::test::TempDir;
using addline::test::WriteFile;

// The export as a host that passes insertAfter in a full int would call it.
using WideInsert = int (*)(const char*, const char*, const char*, const char*,
                           const char*, const char*, int, const char*,
                           const char*);
using ExtendedInsert = int (*)(const char*, const char*, const char*,
                               const char*, const char*, const char*,
                               unsigned char, const char*, const char*,
                               unsigned int);

// The library loaded as a host loads it, unloaded when the object goes.
class Library {
 public:
  Library() : handle_(dlopen(ADDLINE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  template <typename Fn>
  Fn Get(const char* name) const {
    return handle_ == nullptr ? nullptr
                              : reinterpret_cast<Fn>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

TEST(ExportTest, OnlyTheTwoByteStringExportsAreExported) {
  const std::string command =
      "nm -D --defined-only '" ADDLINE_LIBRARY_PATH "' | awk '{print $3}'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string symbols;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) symbols += buffer;
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(symbols, "AddLineToConfFile\nAddLineToConfFileExA\n");
}

TEST(ExportTest, OnlyTheLowestByteOfInsertAfterCounts) {
  const Library library;
  const auto insert = library.Get<WideInsert>("AddLineToConfFile");
  ASSERT_NE(insert, nullptr) << dlerror();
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
}

// One call of the extended export on a small file, and what it must give.
struct FlagCase {
  const char* name;
  unsigned flags;
  const char* before;
  const char* begin;
  const char* end;
  const char* anchor;
  unsigned char after;
  int result;
  int error;  // errno after a failure
  const char* expected;
};

const char kValueFile[] =
    "[Notes]\r\ntext=see [General] below\r\n[General]\r\nname=demo\r\n";

const FlagCase kFlagCases[] = {
    {"MarkerInAValueWithoutLineStart", 0, kValueFile, "[General]", "", "", 0, 0,
     0,
     "[Notes]\r\ntext=see [General] below\r\nnew=1\r\n[General]\r\n"
     "name=demo\r\n"},
    {"MarkerInAValueSkippedAtLineStart", ADDLINE_AT_LINE_START, kValueFile,
     "[General]", "", "", 0, 0, 0,
     "[Notes]\r\ntext=see [General] below\r\n[General]\r\nnew=1\r\n"
     "name=demo\r\n"},
    {"CaseDiffersWithoutIgnoreCase", 0, "[General]\r\na=1\r\n", "[general]", "",
     "", 0, ADDLINE_NO_SECTION_BEGIN, ENOENT, "[General]\r\na=1\r\n"},
    {"CaseDiffersWithIgnoreCase", ADDLINE_IGNORE_CASE, "[General]\r\na=1\r\n",
     "[general]", "", "", 0, 0, 0, "[General]\r\nnew=1\r\na=1\r\n"},
    {"LastSectionWithoutEndOptional", 0, "[A]\r\na=1\r\n[B]\r\nb=1\r\n", "[B]",
     "[", "", 1, ADDLINE_NO_SECTION_END, ENOENT,
     "[A]\r\na=1\r\n[B]\r\nb=1\r\n"},
    {"LastSectionWithEndOptional", ADDLINE_END_OPTIONAL,
     "[A]\r\na=1\r\n[B]\r\nb=1\r\n", "[B]", "[", "", 1, 0, 0,
     "[A]\r\na=1\r\n[B]\r\nb=1\r\nnew=1\r\n"},
    {"EndOptionalStillEndsAtAnEndMarker", ADDLINE_END_OPTIONAL,
     "[A]\r\na=1\r\n[B]\r\nb=1\r\n", "[A]", "[", "", 1, 0, 0,
     "[A]\r\na=1\r\nnew=1\r\n[B]\r\nb=1\r\n"},
    {"LineThereAlreadyWithoutOnce", 0, "[A]\r\nnew=1\r\n", "[A]", "", "", 1, 0,
     0, "[A]\r\nnew=1\r\nnew=1\r\n"},
    {"LineThereAlreadyWithOnce", ADDLINE_ONCE, "[A]\r\nnew=1\r\n", "[A]", "",
     "", 1, 0, 0, "[A]\r\nnew=1\r\n"},
    {"OnceLooksOnlyInTheSection", ADDLINE_ONCE, "[A]\r\nnew=1\r\n[B]\r\n",
     "[B]", "", "", 1, 0, 0, "[A]\r\nnew=1\r\n[B]\r\nnew=1\r\n"},
    {"OnceSkipsACommentedOutCopy", ADDLINE_ONCE, "[A]\r\n;new=1\r\n", "[A]", "",
     "", 1, 0, 0, "[A]\r\n;new=1\r\nnew=1\r\n"},
    {"LfFileWithoutEolAuto", 0, "[A]\na=1\n[B]\nb=1\n", "[A]", "[B]", "", 1,
     ADDLINE_NO_SECTION_END, ENOENT, "[A]\na=1\n[B]\nb=1\n"},
    {"LfFileWithEolAuto", ADDLINE_EOL_AUTO, "[A]\na=1\n[B]\nb=1\n", "[A]",
     "[B]", "", 1, 0, 0, "[A]\na=1\nnew=1\n[B]\nb=1\n"},
    {"CrLfFileWithEolAuto", ADDLINE_EOL_AUTO, "[A]\r\na=1\r\n", "[A]", "", "",
     1, 0, 0, "[A]\r\na=1\r\nnew=1\r\n"},
    {"AllMatchFlagsTogether",
     ADDLINE_AT_LINE_START | ADDLINE_IGNORE_CASE | ADDLINE_END_OPTIONAL |
         ADDLINE_EOL_AUTO,
     "x=[b]\n[A]\na=1\n  [b]\nb=1\n", "[B]", "[", "", 1, 0, 0,
     "x=[b]\n[A]\na=1\n  [b]\nb=1\nnew=1\n"},
    {"UnknownFlagBit", 0x40, "a=1\r\n", "", "", "", 0, ADDLINE_BAD_ARGUMENT,
     EINVAL, "a=1\r\n"},
    {"HighFlagBit", 0x80000000u | ADDLINE_ONCE, "a=1\r\n", "", "", "", 0,
     ADDLINE_BAD_ARGUMENT, EINVAL, "a=1\r\n"},
    {"InsertAfterTwo", 0, "a=1\r\n", "", "", "", 2, ADDLINE_BAD_ARGUMENT,
     EINVAL, "a=1\r\n"},
    {"InsertAfterAllOnes", 0, "a=1\r\n", "", "", "", 0xFF, ADDLINE_BAD_ARGUMENT,
     EINVAL, "a=1\r\n"},
};

class FlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagTest, FileAfterwards) {
  const FlagCase& c = GetParam();
  const Library library;
  const auto insert = library.Get<ExtendedInsert>("AddLineToConfFileExA");
  ASSERT_NE(insert, nullptr);
  TempDir dir;
  const std::string path = dir.File("a.ini");
  WriteFile(path, c.before);
  errno = 0;
  const int result = insert(path.c_str(), "new=1", "", c.begin, c.end, c.anchor,
                            c.after, ";", "", c.flags);
  const int error = errno;
  EXPECT_EQ(result, c.result);
  if (c.result != ADDLINE_OK) {
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(ReadFile(path), c.expected);
  EXPECT_FALSE(Exists(path + ".temp"));
}

std::string CaseName(const ::testing::TestParamInfo<FlagCase>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(ExtendedExport, FlagTest,
                         ::testing::ValuesIn(kFlagCases), CaseName);

// A stand-in registry root of its own with HKEY_LOCAL_MACHINE\Software\Demo,
// and a file to insert into.
class LoggedCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(addline::test::MakeDemoRegistry(root_.path()));
    WriteFile(path_, "[A]\r\na=1\r\n");
  }
  void TearDown() override { unsetenv("ADDLINE_REGISTRY_ROOT"); }

  int Insert(const char* logKey, unsigned flags, int* error) {
    const auto insert = library_.Get<ExtendedInsert>("AddLineToConfFileExA");
    if (insert == nullptr) return -1;
    errno = 0;
    const int result = insert(path_.c_str(), "new=1", logKey, "[A]", "", "", 1,
                              ";", "Log", flags);
    *error = errno;
    return result;
  }

  const Library library_;
  TempDir root_;
  TempDir dir_;
  const std::string path_ = dir_.File("a.ini");
};

TEST_F(LoggedCallTest, MissingKeyChangesTheFileWithoutLogFirst) {
  int error = 0;
  EXPECT_EQ(Insert("Software\\Missing", 0, &error), ADDLINE_LOG_FAILED);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(ReadFile(path_), "[A]\r\na=1\r\nnew=1\r\n");
}

TEST_F(LoggedCallTest, MissingKeyLeavesTheFileWithLogFirst) {
  int error = 0;
  EXPECT_EQ(Insert("Software\\Missing", ADDLINE_LOG_FIRST, &error),
            ADDLINE_LOG_FAILED);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(ReadFile(path_), "[A]\r\na=1\r\n");
  EXPECT_FALSE(Exists(path_ + ".temp"));
}

TEST_F(LoggedCallTest, BrokenChangeLogLeavesTheFileWithLogFirst) {
  // Two bytes: a count cut short, which no append may build on.
  WriteFile(root_.path() + "/HKEY_LOCAL_MACHINE/Software/Demo/Log",
            std::string("\x03\0\0\0\x01\x02", 6));
  int error = 0;
  EXPECT_EQ(Insert("Software\\Demo", ADDLINE_LOG_FIRST, &error),
            ADDLINE_LOG_FAILED);
  EXPECT_EQ(error, EBADMSG);
  EXPECT_EQ(ReadFile(path_), "[A]\r\na=1\r\n");
}

TEST_F(LoggedCallTest, LogFirstWithAWorkingKeyLogs) {
  int error = 0;
  EXPECT_EQ(Insert("Software\\Demo", ADDLINE_LOG_FIRST, &error), ADDLINE_OK);
  EXPECT_EQ(ReadFile(path_), "[A]\r\na=1\r\nnew=1\r\n");
  EXPECT_TRUE(Exists(root_.path() + "/HKEY_LOCAL_MACHINE/Software/Demo/Log"));
}

// Every failure leaves an errno that tells why, also where the call found
// the reason itself; errno is set to a decoy first, so that a call that
// leaves it alone fails the test.
TEST(LastErrorTest, EveryFailureLeavesItsErrno) {
  const Library library;
  const auto plain = library.Get<WideInsert>("AddLineToConfFile");
  ASSERT_NE(plain, nullptr);
  TempDir dir;
  const std::string path = dir.File("a.ini");
  const std::string missing = dir.File("missing.ini");
  WriteFile(path, "[A]\r\na=1\r\n");
  const struct {
    const char* name;
    const char* file;
    const char* line;
    const char* begin;
    const char* end;
    int result;
    int error;
  } cases[] = {
      {"empty line", path.c_str(), "", "", "", ADDLINE_BAD_ARGUMENT, EINVAL},
      {"null file", nullptr, "x", "", "", ADDLINE_BAD_ARGUMENT, EINVAL},
      {"missing file", missing.c_str(), "x", "", "", ADDLINE_READ_FAILED,
       ENOENT},
      {"directory", dir.path().c_str(), "x", "", "", ADDLINE_READ_FAILED, 0},
      {"no begin", path.c_str(), "x", "[B]", "", ADDLINE_NO_SECTION_BEGIN,
       ENOENT},
      {"no end", path.c_str(), "x", "[A]", "[B]", ADDLINE_NO_SECTION_END,
       ENOENT},
  };
  for (const auto& c : cases) {
    errno = EXDEV;
    EXPECT_EQ(plain(c.file, c.line, "", c.begin, c.end, "", 0, ";", ""),
              c.result)
        << c.name;
    const int error = errno;
    EXPECT_NE(error, 0) << c.name;
    EXPECT_NE(error, EXDEV) << c.name;
    if (c.error != 0) {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
  EXPECT_EQ(ReadFile(path), "[A]\r\na=1\r\n");
}

}  // namespace
