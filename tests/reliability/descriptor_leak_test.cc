// No call keeps a descriptor open, whichever way it ends: ten thousand calls
// that succeed, fail at every operation with every kind of fault, or stop at
// a bad argument, a missing file, a missing marker or a foreign leftover,
// and the process has exactly the descriptors it had before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "addline.h"
#include "api/insertion.h"
#include "fault_env.h"
#include "reliability_util.h"
#include "test_util.h"

namespace addline::test {
namespace {

// A directory on a memory file system where there is one, since the test
// flushes thousands of files and only their descriptors matter here.
class ScratchDir {
 public:
  ScratchDir() {
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    if (access("/dev/shm", W_OK | X_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    dir_ = std::make_unique<TempDir>();
    if (old != nullptr) {
      setenv("TMPDIR", saved.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  const TempDir& dir() const { return *dir_; }

 private:
  std::unique_ptr<TempDir> dir_;
};

TEST(DescriptorLeakTest, TenThousandCallsLeaveNoDescriptorOpen) {
  if (!Exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd here";
  ScratchDir scratch;
  const TempDir& dir = scratch.dir();
  TestRegistry registry(dir.File("registry"));
  const std::string conf = dir.File("app.ini");
  const std::string fifoConf = dir.File("fifo.ini");
  const std::string missing = dir.File("missing.ini");
  ASSERT_EQ(mkfifo((fifoConf + ".temp").c_str(), 0644), 0);
  const std::string content = "[s]\r\nk=1\r\n[t]\r\n";
  WriteFile(fifoConf, content);
  const CodePage cp;
  FaultEnv env(Env::Default());
  const FaultEnv::Fault faults[] = {FaultEnv::Fault::kError,
                                    FaultEnv::Fault::kShortWrite,
                                    FaultEnv::Fault::kShortRead};
  constexpr int kCalls = 10000;
  constexpr int kOperations = 16;  // a little more than one call has

  const size_t before = OpenDescriptors();
  int results[7] = {};
  for (int i = 0; i < kCalls; ++i) {
    if (i % 50 == 0) WriteFile(conf, content);
    InsertRequest request{
        conf.c_str(), "k=2", TestRegistry::kKey, "[s]", "[", "k=", true,
        ";",          "Log"};
    switch (i % 10) {
      case 0:
        request.line = "";  // 1
        break;
      case 1:
        request.confFile = missing.c_str();  // 2
        break;
      case 2:
        request.confFile = fifoConf.c_str();  // 3, leftover not ours
        break;
      case 3:
        request.sectionBegin = "[none]";  // 4
        break;
      case 4:
        request.sectionEnd = "[none]";  // 5
        break;
      default:
        break;
    }
    const int nth = 1 + (i / 10) % kOperations;
    const bool persistent = (i / 10 / kOperations) % 2 == 1;
    env.Arm(nth, faults[(i / 20) % 3], EIO, persistent);
    SysError error = 0;
    const int result = InsertLine(env, cp, request, &error);
    ASSERT_GE(result, 0);
    ASSERT_LE(result, 6);
    ++results[result];
    // Only a delete that fails too may leave a temporary file; one left
    // is never taken back by a later call, so it is cleared here.
    for (const std::string& name : ListDir(dir.path())) {
      if (name == "app.ini" || name == "registry" || name == "fifo.ini" ||
          name == "fifo.ini.temp") {
        continue;
      }
      ASSERT_TRUE(persistent) << "call " << i << ": " << name << " left";
      unlink(dir.File(name).c_str());
    }
  }
  EXPECT_EQ(OpenDescriptors(), before);
  for (int r = 0; r <= 6; ++r) {
    EXPECT_GT(results[r], 0) << "no call gave " << r;
  }
  ReportFigure("descriptor check calls", kCalls);
}

}  // namespace
}  // namespace addline::test
