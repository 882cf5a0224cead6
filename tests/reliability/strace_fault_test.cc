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

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace addline::test {
namespace {

// The results a failure of one traced call may give: one code, or, in the
// change-log phase where some cleanup results are ignored, 0 or 6.
using Results = std::set<int>;

class StraceFaultTest : public ToolFixture {
 protected:
  // Where the phases of a traced call begin and end (indices into the
  // trace): the claim's open of the file's directory for syncing, the close
  // that ends the load, the first call of the temporary file's creation and
  // its close once written, the last look after the exchange, and the first
  // call of the change log's commit (none without a change log).
  struct Phases {
    size_t claimDir, loadEnd, createStart, tempClose, exchangeChecked,
        commitStart;
  };

  Phases PhasesOf(const std::vector<TracedCall>& trace) const {
    const size_t none = trace.size();
    Phases at{none, none, none, none, none, none};
    std::string lockedFd;
    std::string readFd;
    std::string tempFd;
    size_t rename = none;
    for (size_t k = 0; k < trace.size(); ++k) {
      const std::string& line = trace[k].line;
      const std::string& name = trace[k].name;
      const std::string result = line.substr(line.rfind("= ") + 2);
      if (at.claimDir == none && name == "openat" &&
          line.find("\".\", O_RDONLY|O_CLOEXEC|O_DIRECTORY") !=
              std::string::npos) {
        at.claimDir = k;
      }
      if (lockedFd.empty() && name == "flock") {
        lockedFd = line.substr(6, line.find(',') - 6);
      }
      if (!lockedFd.empty() && readFd.empty() &&
          line.rfind("fcntl(" + lockedFd + ", F_DUPFD_CLOEXEC", 0) == 0) {
        readFd = result;
      }
      if (!readFd.empty() && at.loadEnd == none &&
          line.rfind("close(" + readFd + ")", 0) == 0) {
        at.loadEnd = k;
      }
      if (at.createStart == none && name == "openat" &&
          line.find("\"app.ini.temp\"") != std::string::npos &&
          line.find("O_CREAT") != std::string::npos) {
        // The claimed file's status, its model, is read just before.
        at.createStart =
            k > 0 && trace[k - 1].line.rfind(
                         "newfstatat(" + lockedFd + ", \"\"", 0) == 0
                ? k - 1
                : k;
        tempFd = result;
      }
      if (!tempFd.empty() && at.tempClose == none &&
          line.rfind("close(" + tempFd + ")", 0) == 0) {
        at.tempClose = k;
      }
      if (rename == none && name.starts_with("rename") &&
          line.find("\"app.ini.temp\"") != std::string::npos) {
        rename = k;
      }
      if (rename < k && at.commitStart == none &&
          line.find(".tmp\"") != std::string::npos) {
        at.commitStart = k;
      }
    }
    // Right after the rename the call looks at what the exchange left at
    // the temporary name; where it cannot, the old file goes back and the
    // call fails as before the rename.
    at.exchangeChecked = rename;
    while (at.exchangeChecked + 1 < trace.size() &&
           (trace[at.exchangeChecked + 1].name == "newfstatat" ||
            trace[at.exchangeChecked + 1].name == "fstat")) {
      ++at.exchangeChecked;
    }
    return at;
  }

  // The results for a failure of trace[i] alone. The walk, the claim and
  // the load fail with 2; the change log's preparation, between the load
  // and the temporary file, with 6, the file untouched; everything from the
  // temporary file up to the exchange with 3; the commit of the change log
  // after it with 6, the file changed. A directory that may not be read is
  // still used for the claim's lookups (only not synced); syncing a
  // directory is best effort, and so is closing a descriptor whose close
  // the call does not need to succeed, and so is the claim's lease.
  Results ResultsFor(const std::vector<TracedCall>& trace, size_t i) const {
    const Phases at = PhasesOf(trace);
    const std::string& name = trace[i].name;
    if (IsALeaseCall(trace[i]) || (name == "fsync" && i > at.tempClose)) {
      return {0};
    }
    if (name == "close" && i != at.loadEnd && i != at.tempClose) return {0};
    if (i == at.claimDir) return {0, 2};
    if (i <= at.loadEnd) return {2};
    if (i < at.createStart) return {6};
    if (i <= at.exchangeChecked) return {3};
    if (i < at.commitStart) return {0};
    return {6};
  }

  // Whether a 6 from trace[i] leaves the file untouched: it came from the
  // change log's preparation, before the file was replaced.
  bool BeforeTheEdit(const std::vector<TracedCall>& trace, size_t i) const {
    const Phases at = PhasesOf(trace);
    return at.loadEnd < i && i < at.createStart;
  }

  // Whether `call` takes, asks after or sets up the claim's lease, which the
  // call does without where the system refuses it.
  static bool IsALeaseCall(const TracedCall& call) {
    if (call.name != "fcntl") return false;
    for (const char* command :
         {"F_SETSIG", "F_SETLEASE", "F_SETOWN", "F_GETLEASE"}) {
      if (call.line.find(command) != std::string::npos) return true;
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
          const Results allowed = persistent ? PersistentResultsFor(trace, i)
                                             : ResultsFor(trace, i);
          EXPECT_TRUE(allowed.count(status.exitCode))
              << where << ": result " << status.exitCode;
          // A file's status that cannot be read from then on leaves the
          // call unable to tell its temporary file from another one, and
          // a delete that fails from then on cannot remove it.
          const bool leftoverAllowed =
              persistent &&
              (trace[i].name == "newfstatat" || trace[i].name == "fstat" ||
               trace[i].name == "unlinkat");
          const size_t effective = EffectiveCall(trace, i, persistent);
          ExpectStateForResult(status.exitCode, logging, where,
                               BeforeTheEdit(trace, effective),
                               leftoverAllowed);
        }
      }
    }
  }
  ReportFigure("strace errors injected", injected);
}

// When the temporary file can be neither completed nor removed, it is the
// one thing left behind; the next call, which cannot tell it from a file
// of the user's, goes round it and leaves it as it is.
TEST_F(StraceFaultTest, UndeletableTemporaryFileDoesNotBlockTheNextCall) {
  RequireStrace();
  std::vector<std::string> options = PathFilter(true);
  options.insert(options.end(), {"-e", "inject=write:error=ENOSPC", "-e",
                                 "inject=unlinkat:error=EACCES"});
  const ChildStatus status = RunTraced(options, true);
  EXPECT_TRUE(status.Exited(3));
  EXPECT_EQ(Escaped(ConfContent()), Escaped(oldContent_));
  const std::map<std::string, std::string> left = Leftovers();
  EXPECT_EQ(left.size(), 1u);
  EXPECT_TRUE(TempExists());
  EXPECT_EQ(Escaped(LogContent()), Escaped(oldLog_));
  EXPECT_TRUE(RunTool(true).Exited(0));
  EXPECT_EQ(Escaped(ConfContent()), Escaped(newContent_));
  EXPECT_EQ(Leftovers(), left);
  EXPECT_EQ(Escaped(LogContent()), Escaped(newLog_));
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
}  // namespace addline::test
