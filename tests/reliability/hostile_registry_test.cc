// The registry stand-in as another user meets it: a user who owns a key's
// parent directory swaps the key for a link while the superuser's tool is
// appending to it. The append goes to the key that was opened, or to none;
// never into the directory that the link leads to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "reliability_util.h"
#include "test_util.h"
#include "tool_fixture.h"

namespace addline::test {
namespace {

struct KeySwapCase {
  const char* name;
  // The directory that the link leads to already holds a change log of
  // the same name (another program's, the superuser's own).
  bool targetHoldsAValue;
};

class KeySwapTest : public ToolFixture,
                    public ::testing::WithParamInterface<KeySwapCase> {};

// The superuser's append holds the key's lock for two seconds between the
// file's replacement and the commit of the value it prepared (strace delays
// the first renameat, that commit; the file itself is replaced by
// renameat2). Meanwhile the user who owns Software renames the key away and
// puts a link to a private directory of the superuser's in its place.
TEST_P(KeySwapTest, AppendStaysInTheKeyItOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  RequireStrace();
  const std::string software =
      registry_.root() + "/HKEY_LOCAL_MACHINE/Software";
  const std::string key = registry_.keyDir();
  const std::string moved = software + "/Moved";
  const std::string privateDir = dir_.File("private");
  ASSERT_EQ(mkdir(privateDir.c_str(), 0700), 0);
  const std::string othersLog =
      BinaryValueFile(RecordBytes("other.ini", "o=1"));
  if (GetParam().targetHoldsAValue) {
    WriteFile(privateDir + "/" + kLogValue, othersLog);
  }
  for (const std::string& d : {dir_.path(), registry_.root(),
                               registry_.root() + "/HKEY_LOCAL_MACHINE"}) {
    ASSERT_EQ(chmod(d.c_str(), 0755), 0) << d;
  }
  const unsigned uid = UnprivilegedUid();
  const unsigned gid = UnprivilegedGid();
  for (const std::string& d : {software, key}) {
    ASSERT_EQ(chown(d.c_str(), uid, gid), 0) << d;
    ASSERT_EQ(chmod(d.c_str(), 0755), 0) << d;
  }

  std::vector<std::string> argv = {
      strace_,     "-qq", "-o",
      "/dev/null", "-e",  "inject=renameat:delay_enter=2000000:when=1"};
  const std::vector<std::string> tool = ToolArgs(true);
  argv.insert(argv.end(), tool.begin(), tool.end());
  const pid_t call = StartProgram(
      argv,
      {"ADDLINE_REGISTRY_ROOT=" + registry_.root(), TracedSanitizerOptions()});
  const std::string conf = conf_;
  const std::string expectedConf = newContent_;
  const ChildStatus swapper = RunInChild(
      [&] {
        // The file is changed before the append commits the value.
        for (int i = 0; i < 400 && ReadFile(conf) != expectedConf; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ReadFile(conf) != expectedConf) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (rename(key.c_str(), moved.c_str()) != 0) return 3;
        return symlink(privateDir.c_str(), key.c_str()) == 0 ? 0 : 4;
      },
      true);
  const ChildStatus status = WaitFor(call);
  ASSERT_TRUE(swapper.Exited(0)) << swapper.exitCode;

  EXPECT_EQ(ListDir(privateDir), GetParam().targetHoldsAValue
                                     ? std::vector<std::string>{kLogValue}
                                     : std::vector<std::string>{});
  if (GetParam().targetHoldsAValue) {
    EXPECT_EQ(Escaped(ReadFile(privateDir + "/" + kLogValue)),
              Escaped(othersLog));
  }
  // The record went to the key that the call opened, now named Moved.
  EXPECT_TRUE(status.Exited(0)) << status.exitCode;
  EXPECT_EQ(Escaped(ReadFile(moved + "/" + kLogValue)),
            Escaped(BinaryValueFile(newLog_)));
  EXPECT_EQ(ListKey(moved), std::vector<std::string>{kLogValue});
}

INSTANTIATE_TEST_SUITE_P(
    Targets, KeySwapTest,
    ::testing::Values(KeySwapCase{"LinkToAnEmptyPrivateDirectory", false},
                      KeySwapCase{"LinkToAPrivateDirectoryWithAValue", true}),
    [](const ::testing::TestParamInfo<KeySwapCase>& row) {
      return std::string(row.param.name);
    });

}  // namespace
}  // namespace addline::test
