#include "reliability_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/env.h"
#include "store/change_log.h"
#include "test_util.h"

extern char** environ;

namespace addline::test {
namespace {

// Creates one level only, so parents must be made first. An existing path is accepted, which lets
// a second registry be built on the same root.
void MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error("mkdir " + path);
  }
}

// The stand-in's file of a value: its type, 4 bytes little-endian, then its
// bytes.
std::string ValueFileBytes(uint32_t type, const std::string& data) {
  std::string content(4, '\0');
  // Shifting picks the bytes from the lowest up: type 0x01020304 is stored as 04 03 02 01,
  // whatever the host's byte order.
  for (int i = 0; i < 4; ++i) content[i] = static_cast<char>(type >> (8 * i));
  return content + data;
}

}  // namespace

// Polls with WNOHANG instead of blocking, so that the deadline can be checked between looks. A
// child ended by a signal keeps exitCode at -1, and Exited() is then false for it.
ChildStatus WaitFor(pid_t pid, int timeoutSeconds) {
  ChildStatus status;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  long pauseMicros = 50;
  for (;;) {
    int raw = 0;
    const pid_t done = waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(raw)) status.exitCode = WEXITSTATUS(raw);
      if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
      return status;
    }
    // An error such as ECHILD, when pid is no child of this process, returns the default status:
    // exitCode -1 and signal 0.
    if (done < 0 && errno != EINTR) return status;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // After the kill the loop goes on until waitpid has reaped the child, so no zombie stays
    // behind. The timedOut test keeps the signal from being sent again.
    if (now.tv_sec - start.tv_sec >= timeoutSeconds && !status.timedOut) {
      status.timedOut = true;
      kill(pid, SIGKILL);
    }
    usleep(static_cast<useconds_t>(pauseMicros));
    // The pause grows 50, 100, 200 and so on up to 1600, then stays at 2000 microseconds: short
    // children are noticed quickly and long ones cost little polling.
    pauseMicros = std::min(pauseMicros * 2, 2000L);
  }
}

TestRegistry::TestRegistry(const std::string& root) : root_(root) {
  MakeDir(root_);
  MakeDir(root_ + "/HKEY_LOCAL_MACHINE");
  MakeDir(root_ + "/HKEY_LOCAL_MACHINE/Software");
  keyDir_ = root_ + "/HKEY_LOCAL_MACHINE/Software/Addline";
  MakeDir(keyDir_);
  setenv("ADDLINE_REGISTRY_ROOT", root_.c_str(), 1);
}

std::string TestRegistry::ValuePath(const std::string& value) const {
  return keyDir_ + "/" + value;
}

std::optional<std::string> TestRegistry::ReadLog(
    const std::string& value) const {
  if (!Exists(ValuePath(value))) return std::nullopt;
  const std::string content = ReadFile(ValuePath(value));
  // A file too short for its type field is returned whole, since substr(4) would throw on it. A
  // file of exactly 4 bytes gives an empty string, which differs from nullopt.
  if (content.size() < 4) return content;
  return content.substr(4);
}

std::optional<std::string> TestRegistry::ReadRaw(
    const std::string& value) const {
  if (!Exists(ValuePath(value))) return std::nullopt;
  return ReadFile(ValuePath(value));
}

void TestRegistry::WriteRaw(const std::string& value,
                            const std::optional<std::string>& raw) const {
  if (raw) {
    WriteFile(ValuePath(value), *raw);
  } else {
    // The result is ignored, so removing a value that is already absent is fine.
    unlink(ValuePath(value).c_str());
  }
}

void TestRegistry::WriteValue(const std::string& value, uint32_t type,
                              const std::string& data) const {
  WriteFile(ValuePath(value), ValueFileBytes(type, data));
}

std::vector<std::string> TestRegistry::TracedPaths(
    const std::string& value) const {
  // The last entry is a dot-prefixed sibling of the value file: value "Log" gives ".Log.tmp" in
  // the key's directory.
  return {root_ + "/HKEY_LOCAL_MACHINE", root_ + "/HKEY_LOCAL_MACHINE/Software",
          keyDir_, ValuePath(value), keyDir_ + "/." + value + ".tmp"};
}

std::vector<std::string> TestRegistry::KeyEntries() const {
  return ListKey(keyDir_);
}

std::string BinaryValueFile(const std::string& data) {
  return ValueFileBytes(kRegBinary, data);
}

std::string RecordBytes(const std::string& confFile, const std::string& line,
                        const std::string& sectionBegin,
                        const std::string& sectionEnd,
                        const std::string& commentMarker) {
  std::string out;
  // The tests' strings are far below the 4 GiB that a record's sizes hold.
  static_cast<void>(EncodeChangeLogRecord(
      {confFile, line, sectionBegin, sectionEnd, commentMarker}, &out));
  return out;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ListKey(const std::string& dir) {
  std::vector<std::string> names = ListDir(dir);
  // Both ends of the name must match, so a leftover ".Log.tmp" still shows up in the list.
  std::erase_if(names, [](const std::string& name) {
    return name.starts_with(".") && name.ends_with(".lock");
  });
  return names;
}

size_t OpenDescriptors() { return ListDir("/proc/self/fd").size(); }

pid_t StartProgram(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extraEnv,
                   const std::string& stderrPath) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool overridden =
        std::any_of(extraEnv.begin(), extraEnv.end(), [&](const auto& x) {
          // Comparing the "=" too keeps a longer name from matching: "PATHEXT=1" does not override
          // "PATH=/bin", because "PATHE" differs from "PATH=".
          return x.compare(0, name.size() + 1, name + "=") == 0;
        });
    if (!overridden) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // The pointers borrow from argv and env, which must stay unchanged until execve. Both arrays are
  // built before the fork, leaving the child only system calls to make.
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    const int errors =
        stderrPath.empty()
            ? devNull
            : open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(errors, STDERR_FILENO);
    // execve does not search PATH, so argv[0] must be a path, such as one from FindProgram. If it
    // fails, the parent sees exit code 127.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

std::string TracedSanitizerOptions() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The leak option goes last so that it wins over an earlier setting: "a=1" becomes
  // "ASAN_OPTIONS=a=1:detect_leaks=0".
  return "ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : "") +
         "detect_leaks=0";
}

ChildStatus RunProgram(const std::vector<std::string>& argv,
                       const std::vector<std::string>& extraEnv,
                       int timeoutSeconds) {
  return WaitFor(StartProgram(argv, extraEnv), timeoutSeconds);
}

unsigned UnprivilegedUid() {
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
}

unsigned UnprivilegedGid() {
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_gid : 65534;
}

ChildStatus RunInChild(const std::function<int()>& body, bool unprivileged,
                       int timeoutSeconds) {
  const unsigned uid = UnprivilegedUid();
  const unsigned gid = UnprivilegedGid();
  // Output still buffered here would be copied into the child and could be printed twice if body
  // flushes.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (unprivileged && geteuid() == 0) {
      // The order matters: once setuid has given up root, the groups can no longer be changed.
      // Exit code 125 reports a failed switch, so body should not use it.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        _exit(125);
      }
    }
    // Only the low 8 bits reach the parent, so a body returning 256 looks like 0. Text that body
    // leaves in stdio buffers is lost.
    _exit(body());
  }
  return WaitFor(pid, timeoutSeconds);
}

pid_t StartAsUser(unsigned uid, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
      _exit(125);
    }
    _exit(body());
  }
  return pid;
}

std::vector<std::string> AsUser(unsigned uid, unsigned gid,
                                const std::vector<std::string>& command) {
  std::vector<std::string> argv = {
      FindProgram("setpriv"), "--reuid=" + std::to_string(uid),
      "--regid=" + std::to_string(gid), "--clear-groups"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t begin = 0;
  // For "/usr/bin:/bin" the pieces start at 0 and 9, and begin = 14 then ends the loop. Empty
  // pieces are skipped below, not taken as the current directory.
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
    if (end > begin && access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return std::string();
}

std::string ToolPath() { return ADDLINE_TOOL_PATH; }

int InsertWithDefaultEnv(const InsertRequest& request, SysError* error) {
  Env& env = *Env::Default();
  return InsertLine(env, env.AnsiCodePage(), request, error);
}

void ReportFigure(const std::string& name, long long value) {
  std::printf("[figure] %s = %lld\n", name.c_str(), value);
  std::fflush(stdout);
}

}  // namespace addline::test
