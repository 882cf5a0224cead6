// Shared pieces of the reliability suites: a registry stand-in in a
// temporary tree, the expected change-log bytes, child processes (the tool,
// strace, a call run under another user) and the figures the suites report.
#ifndef ADDLINE_TESTS_RELIABILITY_RELIABILITY_UTIL_H_
#define ADDLINE_TESTS_RELIABILITY_RELIABILITY_UTIL_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/insertion.h"
#include "random_input.h"

namespace addline::test {

// A registry stand-in below a directory of its own, with one key,
// HKEY_LOCAL_MACHINE\Software\Addline. Construction points
// ADDLINE_REGISTRY_ROOT of this process at it.
class TestRegistry {
 public:
  static constexpr const char* kKey = "Software\\Addline";

  explicit TestRegistry(const std::string& root);
  const std::string& root() const { return root_; }
  const std::string& keyDir() const { return keyDir_; }
  std::string ValuePath(const std::string& value) const;
  // The data of a REG_BINARY value file (without its type field); nullopt
  // when the file is missing.
  std::optional<std::string> ReadLog(const std::string& value) const;
  // The whole value file, type field included; nullopt when it is missing.
  std::optional<std::string> ReadRaw(const std::string& value) const;
  // Makes the value file hold `raw`, or removes it for nullopt.
  void WriteRaw(const std::string& value,
                const std::optional<std::string>& raw) const;
  // Writes a value file of the given type and data.
  void WriteValue(const std::string& value, uint32_t type,
                  const std::string& data) const;
  // Every directory and value file of the tree, for strace's path filter.
  std::vector<std::string> TracedPaths(const std::string& value) const;
  // The names in the key's directory, sorted, without the values' lock
  // files, which stay there from the first append on.
  std::vector<std::string> KeyEntries() const;

 private:
  std::string root_;
  std::string keyDir_;
};

// A REG_BINARY value file holding `data`.
std::string BinaryValueFile(const std::string& data);

// The change-log bytes of one record.
std::string RecordBytes(const std::string& confFile, const std::string& line,
                        const std::string& sectionBegin = "",
                        const std::string& sectionEnd = "",
                        const std::string& commentMarker = "");

// The names in a directory, sorted; empty when it cannot be read.
std::vector<std::string> ListDir(const std::string& dir);
// The same for a key's directory of the registry stand-in, without the
// values' lock files, which stay there from the first append on.
std::vector<std::string> ListKey(const std::string& dir);

// The number of descriptors this process has open, the one that lists them
// included.
size_t OpenDescriptors();

// How a child process ended.
struct ChildStatus {
  int exitCode = -1;  // when it exited
  int signal = 0;     // when a signal ended it
  bool timedOut = false;
  bool Exited(int code) const { return signal == 0 && exitCode == code; }
};

// Starts `argv` with `extraEnv` ("NAME=value") added to this process's
// environment, its standard output discarded and its standard error written
// to `stderrPath` (discarded when empty); returns its process id.
pid_t StartProgram(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extraEnv = {},
                   const std::string& stderrPath = "");

// The ASAN_OPTIONS entry for a program run under strace: this process's
// options without the leak check, whose checker cannot run inside a traced
// process.
std::string TracedSanitizerOptions();

// Waits for the child `pid`, killing it once `timeoutSeconds` have passed.
ChildStatus WaitFor(pid_t pid, int timeoutSeconds = 30);

// Runs `argv` with `extraEnv` ("NAME=value") added to this process's
// environment, its output discarded, killing it after `timeoutSeconds`.
ChildStatus RunProgram(const std::vector<std::string>& argv,
                       const std::vector<std::string>& extraEnv = {},
                       int timeoutSeconds = 30);

// Runs `body` in a forked child (as the unprivileged user nobody when
// `unprivileged` and this process is root); the child's exit code is what
// `body` returns.
ChildStatus RunInChild(const std::function<int()>& body, bool unprivileged,
                       int timeoutSeconds = 30);

// Starts `body` in a forked child that runs as user `uid` with `uid` as its
// only group (this process must be root); the child's exit code is what
// `body` returns. Returns its process id.
pid_t StartAsUser(unsigned uid, const std::function<int()>& body);

// The uid and gid that RunInChild(..., true) runs as.
unsigned UnprivilegedUid();
unsigned UnprivilegedGid();

// `command` run through setpriv as user `uid` with `gid` as its only group.
std::vector<std::string> AsUser(unsigned uid, unsigned gid,
                                const std::vector<std::string>& command);

// The full path of a program on PATH, or empty.
std::string FindProgram(const std::string& name);

// The command-line tool of this build.
std::string ToolPath();

// One insertion through the in-process entry on the real platform layer.
int InsertWithDefaultEnv(const InsertRequest& request, SysError* error);

// Prints a figure that the README's reliability section quotes, in a form a
// script can collect ("[figure] name = value").
void ReportFigure(const std::string& name, long long value);

}  // namespace addline::test

#endif  // ADDLINE_TESTS_RELIABILITY_RELIABILITY_UTIL_H_
