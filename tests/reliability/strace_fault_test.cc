// Real system-call faults, without the fake platform layer: the tool runs
// under strace, which makes chosen system calls fail with a real error code.
// Every call that touches the configuration file, its temporary file, their
// directory or the registry stand-in fails in turn, once and from then on;
// the result and the disk must be what the failing step's phase promises.
// A small file system of our own that runs full gives 3 with the old file
// intact.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace addline::testing {
namespace {

// The results a failure of one traced call may give: one code, or, in the
// change-log phase where some cleanup results are ignored, 0 or 6.
using Results = std::set<int>;

class StraceFaultTest : public ToolFixture {
 protected:
  // The results for a failure of trace[i] alone.
  Results ResultsFor(const std::vector<TracedCall>& trace, size_t i) const {
    size_t modelStat = trace.size();
    size_t rename = trace.size();
    size_t registryStart = trace.size();
    int confStats = 0;
    for (size_t k = 0; k < trace.size(); ++k) {
      const std::string& line = trace[k].line;
      // The first look at the path by name checks that the claim holds the
      // file that the path names; the second reads what the replacement is
      // to keep of it.
      if (modelStat == trace.size() &&
          line.rfind("newfstatat(AT_FDCWD, \"" + conf_ + "\"", 0) == 0 &&
          ++confStats == 2) {
        modelStat = k;
      }
      if (rename == trace.size() &&
          line.rfind("rename(\"" + temp_ + "\"", 0) == 0) {
        rename = k;
      }
      if (rename < k && registryStart == trace.size() &&
          line.find(registry_.root()) != std::string::npos) {
        registryStart = k;
      }
    }
    // The check of the change log before the edit fails with 6, except
    // where it only closes what it looked at, which is best effort. The
    // claim and the load fail with 2, everything from reading what the
    // replacement keeps of the old file up to the rename with 3. Syncing the
    // directory after the rename is best effort, and so is closing a
    // descriptor that only looked at where a path leads (O_PATH).
    if (InLogCheck(trace, i)) {
      return trace[i].name == "close" ? Results{0} : Results{6};
    }
    if (ClosesAPathDescriptor(trace, i)) return {0};
    if (i < modelStat) return {2};
    if (i <= rename) return {3};
    if (i < registryStart) return {0};
    return {0, 6};
  }

  // Whether trace[i] belongs to the check that a record can be appended,
  // which the tool makes before it claims the file: from its first look at
  // the registry up to the claim's open of the file.
  bool InLogCheck(const std::vector<TracedCall>& trace, size_t i) const {
    size_t start = trace.size();
    for (size_t k = 0; k < trace.size(); ++k) {
      const std::string& line = trace[k].line;
      if (start == trace.size()) {
        if (line.find(registry_.root()) != std::string::npos) start = k;
      } else if (line.find("\"" + conf_ + "\"") != std::string::npos) {
        return start <= i && i < k;
      }
    }
    return false;
  }

  // The call whose failure decides the result when trace[i] and, with
  // `persistent`, every later call of the same name fail.
  size_t EffectiveCall(const std::vector<TracedCall>& trace, size_t i,
                       bool persistent) const {
    if (!persistent) return i;
    for (size_t k = i; k < trace.size(); ++k) {
      if (trace[k].name == trace[i].name &&
          ResultsFor(trace, k) != Results{0}) {
        return k;
      }
    }
    return i;
  }

  // Whether trace[i] closes a descriptor opened with O_PATH.
  static bool ClosesAPathDescriptor(const std::vector<TracedCall>& trace,
                                    size_t i) {
    if (trace[i].name != "close") return false;
    const std::string& line = trace[i].line;
    const std::string fd = line.substr(6, line.find(')') - 6);
    for (size_t k = i; k-- > 0;) {
      const std::string& earlier = trace[k].line;
      const size_t equals = earlier.rfind("= ");
      if (equals == std::string::npos || earlier.substr(equals + 2) != fd) {
        continue;
      }
      return trace[k].name == "openat" &&
             earlier.find("O_PATH") != std::string::npos;
    }
    return false;
  }

  // The results when trace[i] and every later call of the same name fail.
  Results PersistentResultsFor(const std::vector<TracedCall>& trace,
                               size_t i) const {
    for (size_t k = i; k < trace.size(); ++k) {
      if (trace[k].name != trace[i].name) continue;
      const Results results = ResultsFor(trace, k);
      if (results != Results{0}) return results;
    }
    return {0};
  }
};

TEST_F(StraceFaultTest, EverySystemCallFailsInTurnWithRealErrors) {
  RequireStrace();
  long long injected = 0;
  for (bool logging : {false, true}) {
    const std::string traceFile = dir_.File("reference.trace");
    ResetState();
    ASSERT_TRUE(RunTraced(PathFilter(logging), logging, traceFile).Exited(0));
    const std::vector<TracedCall> trace = ParseTrace(traceFile);
    ASSERT_GT(trace.size(), 10u);
    for (size_t i = 0; i < trace.size(); ++i) {
      for (const char* error : {"EIO", "ENOSPC", "EACCES"}) {
        for (bool persistent : {false, true}) {
          const std::string where = std::string(logging ? "logging, " : "") +
                                    error + (persistent ? " from " : " at ") +
                                    trace[i].line;
          ResetState();
          std::vector<std::string> options = PathFilter(logging);
          options.insert(
              options.end(),
              {"-e", "inject=" + trace[i].name + ":error=" + error +
                         ":when=" + std::to_string(trace[i].ordinal) +
                         (persistent ? "+" : "")});
          const ChildStatus status = RunTraced(options, logging);
          ++injected;
          ASSERT_EQ(status.signal, 0) << where;
          Results allowed = persistent ? PersistentResultsFor(trace, i)
                                       : ResultsFor(trace, i);
          // strace fails a close without closing the descriptor. When that
          // is the lock that the check of the change log took, the tool
          // keeps holding it itself, and the append after the edit waits
          // for it in vain.
          const bool checkClose =
              InLogCheck(trace, i) && trace[i].name == "close";
          if (!persistent && checkClose) allowed.insert(6);
          EXPECT_TRUE(allowed.count(status.exitCode))
              << where << ": result " << status.exitCode;
          const size_t effective = EffectiveCall(trace, i, persistent);
          ExpectStateForResult(
              status.exitCode, logging, where,
              InLogCheck(trace, effective) && trace[effective].name != "close");
        }
      }
    }
  }
  ReportFigure("strace errors injected", injected);
}

// When the temporary file can be neither completed nor removed, it is the
// one thing left behind, and the next call takes it over.
TEST_F(StraceFaultTest, UndeletableTemporaryFileIsTakenOverByTheNextCall) {
  RequireStrace();
  std::vector<std::string> options = PathFilter(true);
  options.insert(options.end(), {"-e", "inject=write:error=ENOSPC", "-e",
                                 "inject=unlink:error=EACCES"});
  const ChildStatus status = RunTraced(options, true);
  EXPECT_TRUE(status.Exited(3));
  EXPECT_EQ(Escaped(ConfContent()), Escaped(oldContent_));
  EXPECT_TRUE(TempExists());
  EXPECT_EQ(Escaped(LogContent()), Escaped(oldLog_));
  EXPECT_TRUE(RunTool(true).Exited(0));
  ExpectStateForResult(0, true, "next call");
}

// A tmpfs of our own, unmounted when the test ends.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, const std::string& options)
      : path_(path) {
    mkdir(path.c_str(), 0755);
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

uint64_t FreeBytes(const std::string& path) {
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

using FullFileSystemTest = ToolFixture;

TEST_F(FullFileSystemTest, WriteFailsAndTheOldFileStays) {
  struct Case {
    const char* name;
    const char* options;  // mount options
    bool fillBlocks;      // leave less room than the new content needs
  };
  const Case cases[] = {
      {"no room for the data", "size=256k,nr_inodes=64", true},
      {"no inode for the temporary file", "size=1m,nr_inodes=2", false},
  };
  for (const Case& c : cases) {
    const std::string mountPoint = dir_.File(std::string("fs-") + c.name);
    SmallFileSystem fs(mountPoint, c.options);
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    conf_ = mountPoint + "/app.ini";
    temp_ = conf_ + ".temp";
    oldContent_ = std::string(64 * 1024, 'x') + "\r\nend=1";
    newContent_ = oldContent_ + "\r\n" + kLine;
    newLog_ = oldLog_ + RecordBytes(conf_, kLine);
    ResetState();
    if (c.fillBlocks) {
      const uint64_t free = FreeBytes(mountPoint);
      ASSERT_GT(free, 16u * 1024) << c.name;
      WriteFile(mountPoint + "/filler", std::string(free - 16 * 1024, 'f'));
    }
    const uint64_t freeBefore = FreeBytes(mountPoint);
    const ChildStatus status = RunTool(true);
    EXPECT_TRUE(status.Exited(3)) << c.name << ": " << status.exitCode;
    ExpectStateForResult(3, true, c.name);
    EXPECT_EQ(FreeBytes(mountPoint), freeBefore) << c.name;
    // Once there is room again the same call goes through.
    unlink((mountPoint + "/filler").c_str());
    if (!c.fillBlocks) {
      continue;
    }
    EXPECT_TRUE(RunTool(true).Exited(0)) << c.name;
    ExpectStateForResult(0, true, std::string(c.name) + ", with room");
  }
}

}  // namespace
}  // namespace addline::testing
