// The Win32 backend under the whole insertion flow, with each of its
// operations failed in turn: every failure after the open of the
// configuration file gives 2, every failure of the replacement 3 with the
// temporary file gone and the file untouched, every registry failure 6 with
// the change log as before; the error reported is the failing operation's.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "addline.h"
#include "api/insertion.h"
#include "fault_env.h"
#include "win_util.h"

namespace addline {
namespace {

using wintest::Escaped;

constexpr SysError kInjected = ERROR_DISK_FULL;

class BackendTest : public ::testing::Test {
 protected:
  const std::string kBefore = "[a]\r\nx=1\r\n";
  const std::string kAfter = "[a]\r\nnew=1\r\nx=1\r\n";
  // One record of five empty fields.
  const std::string kOldLog = std::string(20, '\0');

  void SetUp() override {
    wintest::WriteFile(file_, kBefore);
    key_.SetValue("log", REG_BINARY, kOldLog);
  }

  int Run(FaultEnv& env, SysError* error) {
    const InsertRequest request{file_.c_str(), "new=1", key_.name().c_str(),
                                "[a]",         "",      "",
                                false,         ";",     "log"};
    return InsertLine(env, CodePage(), request, error);
  }

  wintest::TempDir dir_;
  wintest::TestKey key_;
  const std::string file_ = dir_.File("setup.ini");
};

// The result of a failure of the operation at `index`: reading up to the
// open of the key, then the change log's preparation up to the create of the
// temporary file (the file untouched), replacing up to the commit, then the
// commit itself (the file changed).
int ResultFor(size_t index, size_t openKey, size_t create, size_t commit) {
  if (index >= commit) return ADDLINE_LOG_FAILED;
  if (index >= create) return ADDLINE_WRITE_FAILED;
  if (index >= openKey) return ADDLINE_LOG_FAILED;
  return ADDLINE_READ_FAILED;
}

TEST_F(BackendTest, EachFailingOperationGivesItsResultAndError) {
  FaultEnv env(Env::Default());
  SysError error = 0;
  env.Disarm();
  ASSERT_EQ(Run(env, &error), ADDLINE_OK);
  const std::vector<std::string> operations = env.operations();
  const std::vector<std::string> expected = {
      "claim",    "open",       "size",    "read",        "close",
      "open-key", "lock-value", "query",   "read-value",  "prepare-value",
      "create",   "write",      "write",   "write",       "sync",
      "size",     "close",      "replace", "commit-value"};
  ASSERT_EQ(operations, expected);
  size_t openKey = 0;
  size_t create = 0;
  size_t commit = 0;
  for (size_t i = 0; i < operations.size(); ++i) {
    if (operations[i] == "open-key") openKey = i;
    if (operations[i] == "create") create = i;
    if (operations[i] == "commit-value") commit = i;
  }

  for (size_t i = 0; i < operations.size(); ++i) {
    const std::string name =
        "operation " + std::to_string(i + 1) + " (" + operations[i] + ")";
    wintest::WriteFile(file_, kBefore);
    key_.SetValue("log", REG_BINARY, kOldLog);
    env.Arm(static_cast<int>(i + 1), FaultEnv::Fault::kError, kInjected);
    const int result = ResultFor(i, openKey, create, commit);
    EXPECT_EQ(Run(env, &error), result) << name;
    EXPECT_EQ(error, kInjected) << name;
    EXPECT_EQ(Escaped(wintest::ReadFile(file_)),
              Escaped(i >= commit ? kAfter : kBefore))
        << name;
    EXPECT_FALSE(wintest::Exists(file_ + ".temp")) << name;
    const auto log = key_.Value("log");
    ASSERT_TRUE(log.has_value()) << name;
    EXPECT_EQ(log->second, kOldLog) << name;
  }
}

TEST_F(BackendTest, ShortReadGivesTwo) {
  FaultEnv env(Env::Default());
  env.Arm(4, FaultEnv::Fault::kShortRead);
  SysError error = 0;
  EXPECT_EQ(Run(env, &error), ADDLINE_READ_FAILED);
  EXPECT_EQ(env.operations()[3], "read");
  // Fewer bytes than the size measured at the claim: the file changed.
  EXPECT_EQ(error, SysError{ERROR_FILE_INVALID});
  EXPECT_EQ(wintest::ReadFile(file_), kBefore);
}

TEST_F(BackendTest, ShortWriteGivesThreeWithoutTemporaryFile) {
  FaultEnv env(Env::Default());
  SysError error = 0;
  env.Disarm();
  ASSERT_EQ(Run(env, &error), ADDLINE_OK);
  const std::vector<std::string>& reference = env.operations();
  const size_t write = std::find(reference.begin(), reference.end(), "write") -
                       reference.begin();
  ASSERT_LT(write, reference.size());
  wintest::WriteFile(file_, kBefore);
  key_.SetValue("log", REG_BINARY, kOldLog);
  env.Arm(static_cast<int>(write + 1), FaultEnv::Fault::kShortWrite);
  EXPECT_EQ(Run(env, &error), ADDLINE_WRITE_FAILED);
  EXPECT_EQ(env.operations()[write], "write");
  EXPECT_EQ(error, SysError{ERROR_HANDLE_EOF});
  EXPECT_EQ(wintest::ReadFile(file_), kBefore);
  EXPECT_FALSE(wintest::Exists(file_ + ".temp"));
}

// While a call holds the file, before its replacement, another program can
// neither write it, nor delete it (a save that deletes first would find the
// name pending deletion and lose the file), nor rename it; and, for an
// administrator's call (every Wine program is one), it can rename no
// directory of the path either. After the claim all of it works again.
TEST(ClaimTest, FileAndPathStayPutWhileClaimed) {
  wintest::TempDir dir;
  const std::string sub = dir.File("sub");
  ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
  const std::string file = sub + "\\app.ini";
  wintest::WriteFile(file, "a=1\r\n");
  std::unique_ptr<FileClaim> claim;
  ASSERT_EQ(Env::Default()->ClaimFile(file, &claim), 0);
  const HANDLE writer =
      CreateFileA(file.c_str(), FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_FALSE(DeleteFileA(file.c_str()));
  EXPECT_FALSE(MoveFileExA(file.c_str(), (file + ".away").c_str(), 0));
  EXPECT_FALSE(MoveFileExA(sub.c_str(), (sub + ".away").c_str(), 0));
  // A reader that shares everything is no obstacle.
  const HANDLE reader =
      CreateFileA(file.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  claim.reset();
  EXPECT_EQ(wintest::ReadFile(file), "a=1\r\n");
  EXPECT_TRUE(MoveFileExA(sub.c_str(), (sub + ".away").c_str(), 0));
  EXPECT_TRUE(DeleteFileA((sub + ".away\\app.ini").c_str()));
}

}  // namespace
}  // namespace addline
