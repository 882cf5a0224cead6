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
#include <tuple>

#include "addline.h"
#include "export_table.h"
#include "test_util.h"

namespace {

using addline::test::Exists;
using addline::test::Failure;
using addline::test::FailureCase;
using addline::test::FlagCase;
using addline::test::kFailureCases;
using addline::test::kFlagCases;
using addline::test::kSlotCases;
using addline::test::LogKey;
using addline::test::ReadFile;
using addline::test::SlotCase;
using addline::test::TempDir;
using addline::test::TestName;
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

std::string SlotName(const ::testing::TestParamInfo<SlotCase>& row) {
  return TestName(row.param.name);
}

class SlotTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotTest, OnlyTheLowestByteOfInsertAfterCounts) {
  const SlotCase& c = GetParam();
  const Library library;
  const auto insert = library.Get<WideInsert>("AddLineToConfFile");
  ASSERT_NE(insert, nullptr) << dlerror();
  TempDir dir;
  const std::string path = dir.File("a.ini");
  WriteFile(path, "a=1\r\n");
  EXPECT_EQ(insert(path.c_str(), "new=1", "", "", "", "", c.slot, ";", ""), 0);
  EXPECT_EQ(ReadFile(path), c.after ? "a=1\r\nnew=1\r\n" : "new=1\r\na=1\r\n");
}

INSTANTIATE_TEST_SUITE_P(PlainExport, SlotTest, ::testing::ValuesIn(kSlotCases),
                         SlotName);

// The errno that a failure with `result` leaves.
int ErrnoOf(int result) {
  return result == ADDLINE_BAD_ARGUMENT ? EINVAL : ENOENT;
}

// A stand-in registry root of its own with HKEY_LOCAL_MACHINE\Software\Demo,
// and a file to insert into.
class RegistryRootTest {
 protected:
  RegistryRootTest() : made_(addline::test::MakeDemoRegistry(root_.path())) {}
  ~RegistryRootTest() { unsetenv("ADDLINE_REGISTRY_ROOT"); }

  const char* LogKeyName(LogKey log) const {
    return log == LogKey::kExisting  ? "Software\\Demo"
           : log == LogKey::kMissing ? "Software\\Missing"
                                     : "";
  }
  std::string LogValuePath() const {
    return root_.path() + "/HKEY_LOCAL_MACHINE/Software/Demo/Log";
  }

  TempDir root_;
  const bool made_;
  const Library library_;
  TempDir dir_;
  const std::string path_ = dir_.File("a.ini");
};

class FlagTest : public RegistryRootTest,
                 public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagTest, FileAfterwards) {
  const FlagCase& c = GetParam();
  ASSERT_TRUE(made_);
  const auto insert = library_.Get<ExtendedInsert>("AddLineToConfFileExA");
  ASSERT_NE(insert, nullptr);
  WriteFile(path_, std::string(c.before));
  errno = 0;
  const int result =
      insert(path_.c_str(), "new=1", LogKeyName(c.log), c.begin, c.end, "",
             c.after, ";", c.log == LogKey::kNone ? "" : "Log", c.flags);
  const int error = errno;
  EXPECT_EQ(result, c.result);
  if (c.result != ADDLINE_OK) {
    EXPECT_EQ(error, ErrnoOf(c.result));
  }
  EXPECT_EQ(ReadFile(path_), c.expected);
  EXPECT_FALSE(Exists(path_ + ".temp"));
  EXPECT_EQ(Exists(LogValuePath()),
            c.log == LogKey::kExisting && c.result == ADDLINE_OK);
}

std::string FlagName(const ::testing::TestParamInfo<FlagCase>& row) {
  return TestName(row.param.name);
}

INSTANTIATE_TEST_SUITE_P(ExtendedExport, FlagTest,
                         ::testing::ValuesIn(kFlagCases), FlagName);

class LoggedCallTest : public RegistryRootTest, public ::testing::Test {};

TEST_F(LoggedCallTest, BrokenChangeLogLeavesTheFileWithLogFirst) {
  ASSERT_TRUE(made_);
  WriteFile(path_, "[A]\r\na=1\r\n");
  // Two bytes: a count cut short, which no append may build on.
  WriteFile(LogValuePath(), std::string("\x03\0\0\0\x01\x02", 6));
  const auto insert = library_.Get<ExtendedInsert>("AddLineToConfFileExA");
  ASSERT_NE(insert, nullptr);
  errno = 0;
  EXPECT_EQ(insert(path_.c_str(), "new=1", "Software\\Demo", "[A]", "", "", 1,
                   ";", "Log", ADDLINE_LOG_FIRST),
            ADDLINE_LOG_FAILED);
  EXPECT_EQ(errno, EBADMSG);
  EXPECT_EQ(ReadFile(path_), "[A]\r\na=1\r\n");
}

// The export called as the plain or as the extended form.
enum class Entry { kPlain, kExtended };

class LastErrorTest
    : public RegistryRootTest,
      public ::testing::TestWithParam<std::tuple<FailureCase, Entry>> {};

// errno is set to a decoy first, so that a call that leaves it alone fails
// the test.
TEST_P(LastErrorTest, EveryFailureLeavesItsErrno) {
  const FailureCase& c = std::get<0>(GetParam());
  const Entry entry = std::get<1>(GetParam());
  ASSERT_TRUE(made_);
  const auto plain = library_.Get<WideInsert>("AddLineToConfFile");
  const auto extended = library_.Get<ExtendedInsert>("AddLineToConfFileExA");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(extended, nullptr);
  const std::string missing = dir_.File("missing.ini");
  WriteFile(path_, "[A]\r\na=1\r\n");
  const char* file = path_.c_str();
  const char* line = "x";
  const char* begin = "";
  const char* end = "";
  LogKey log = LogKey::kNone;
  int error = 0;  // 0: any error but the decoy
  switch (c.failure) {
    case Failure::kEmptyLine:
      line = "";
      error = EINVAL;
      break;
    case Failure::kLineWithCr:
      line = "x=1\ry=2";
      error = EINVAL;
      break;
    case Failure::kLineWithLf:
      line = "x=1\n";
      error = EINVAL;
      break;
    case Failure::kNullFile:
      file = nullptr;
      error = EINVAL;
      break;
    case Failure::kMissingFile:
      file = missing.c_str();
      error = ENOENT;
      break;
    case Failure::kDirectory:
      file = dir_.path().c_str();
      break;
    case Failure::kNoSectionBegin:
      begin = "[B]";
      error = ENOENT;
      break;
    case Failure::kNoSectionEnd:
      begin = "[A]";
      end = "[B]";
      error = ENOENT;
      break;
    case Failure::kMissingLogKey:
      log = LogKey::kMissing;
      error = ENOENT;
      break;
  }
  const char* logValue = log == LogKey::kNone ? "" : "Log";
  errno = EXDEV;
  const int result =
      entry == Entry::kPlain
          ? plain(file, line, LogKeyName(log), begin, end, "", 0, ";", logValue)
          : extended(file, line, LogKeyName(log), begin, end, "", 0, ";",
                     logValue, 0);
  const int left = errno;
  EXPECT_EQ(result, c.result);
  EXPECT_NE(left, 0);
  EXPECT_NE(left, EXDEV);
  if (error != 0) {
    EXPECT_EQ(left, error);
  }
  if (c.failure != Failure::kMissingLogKey) {
    EXPECT_EQ(ReadFile(path_), "[A]\r\na=1\r\n");
  }
}

std::string FailureName(
    const ::testing::TestParamInfo<std::tuple<FailureCase, Entry>>& row) {
  return TestName(std::get<0>(row.param).name) +
         (std::get<1>(row.param) == Entry::kPlain ? "_Plain" : "_ExA");
}

INSTANTIATE_TEST_SUITE_P(
    ResultCodes, LastErrorTest,
    ::testing::Combine(::testing::ValuesIn(kFailureCases),
                       ::testing::Values(Entry::kPlain, Entry::kExtended)),
    FailureName);

}  // namespace
