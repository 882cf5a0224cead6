// Neighbours as real processes, while root's call is inside its read of the
// file (held there by strace, which delays the tool's first pread64 of the
// configuration file; the loader's reads are not on that path). Another
// user who owns a directory on the path swaps it, or the file, for a
// symbolic link to a root-only file or to a set-user-ID root binary; a
// program that takes no claim appends to the file, rewrites it, removes it
// or renames it. The call never writes through the link and never undoes
// the neighbour's change: it edits the file it claimed, or fails with 2 and
// leaves everything as the neighbour left it. A program that opens the file
// for writing during the call waits (the claim's lease holds it back) until
// the call has let go of the file, and then writes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "addline.h"
#include "reliability_util.h"
#include "store/change_log.h"
#include "test_util.h"
#include "tool_fixture.h"

namespace addline::test {
namespace {

constexpr unsigned kUser = 4001;
constexpr const char* kOld = "[General]\r\nport=80\r\n";
constexpr const char* kSecret = "root-only=1\r\n";

// A shell script run as `uid`, with $1 the directory it works in.
ChildStatus RunScript(unsigned uid, const std::string& script,
                      const std::string& dir) {
  return RunProgram(AsUser(uid, uid, {"/bin/sh", "-c", script, "sh", dir}));
}

// What a path is, to show it was left as it was: its kind, inode, owner,
// mode and bytes (a link's target for a link).
std::string Describe(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "<missing>";
  std::ostringstream out;
  out << "inode " << st.st_ino << " owner " << st.st_uid << ":" << st.st_gid
      << " mode " << std::oct << st.st_mode << std::dec << " ";
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    out << "-> " << std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  } else if (S_ISREG(st.st_mode)) {
    out << Escaped(ReadFile(path));
  }
  return out.str();
}

// How /proc/locks names the file `path` names: " dev-major:minor:inode ".
std::string LockId(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "<missing>";
  char id[64];
  std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev),
                minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
  return id;
}

// Whether /proc/locks has a line of `kind` ("FLOCK", an flock; "LEASE
// BREAKING", a lease that a writer waits on) for the file `path` names.
bool LockShown(const std::string& path, const std::string& kind) {
  const std::string id = LockId(path);
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find(kind) != std::string::npos &&
        line.find(id) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool Locked(const std::string& path) { return LockShown(path, "FLOCK"); }

bool LeaseBroken(const std::string& path) {
  return LockShown(path, "LEASE  BREAKING");
}

// Whether the child `pid` is still running; it is not reaped.
bool Running(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info,
                WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// Waits until the neighbour `pid` is done, or held back by the lease of
// the call's claim on `conf` until the call lets go.
void WaitUntilDoneOrHeldBack(pid_t pid, const std::string& conf) {
  for (int i = 0; i < 200 && Running(pid) && !LeaseBroken(conf); ++i) {
    usleep(5000);
  }
}

// One tool call on `conf`, held for 1.5 s at the start of its read of the
// file; `during` runs once the call has claimed the file, and must be done
// while the call still runs. `stderrPath` takes the tool's message.
ChildStatus CallWithNeighbour(const std::vector<std::string>& tool,
                              const std::string& conf,
                              const std::function<void()>& during,
                              const std::string& stderrPath = "") {
  std::vector<std::string> argv = {FindProgram("strace"),
                                   "-qq",
                                   "-f",
                                   "-o",
                                   "/dev/null",
                                   "-P",
                                   conf,
                                   "-e",
                                   "inject=pread64:delay_enter=1500000:when=1"};
  argv.insert(argv.end(), tool.begin(), tool.end());
  const pid_t pid = StartProgram(argv, {TracedSanitizerOptions()}, stderrPath);
  for (int i = 0; i < 1000 && !Locked(conf) && Running(pid); ++i) {
    usleep(5000);
  }
  EXPECT_TRUE(Locked(conf)) << "the call never claimed the file";
  // The claim takes its lease right after the lock; the kernel grants it
  // here (root's call, nobody writing the file).
  for (int i = 0; i < 200 && !LockShown(conf, "LEASE") && Running(pid); ++i) {
    usleep(5000);
  }
  during();
  EXPECT_TRUE(Running(pid)) << "the neighbour came after the call";
  return WaitFor(pid);
}

class NeighbourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root and other users";
    if (FindProgram("setpriv").empty() || FindProgram("strace").empty()) {
      GTEST_SKIP() << "needs setpriv and strace";
    }
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }

  // Makes her directory `home` with her app.ini, holding kOld, in it.
  void MakeHerHome(const std::string& home, const std::string& conf) {
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), kUser, kUser), 0);
    WriteFile(conf, kOld);
    ASSERT_EQ(chown(conf.c_str(), kUser, kUser), 0);
  }

  TempDir dir_;
};

// The commands a swap is tried on, and what each makes of kOld.
struct Command {
  const char* name;
  std::vector<std::string> options;
  const char* line;
  const char* edited;
};

const Command kCommands[] = {
    {"insert", {"insert"}, "port2=81", "port2=81\r\n[General]\r\nport=80\r\n"},
    {"insertNoFollow",
     {"insert", "--no-follow"},
     "port2=81",
     "port2=81\r\n[General]\r\nport=80\r\n"},
    {"remove", {"remove"}, "port=80", "[General]\r\n"},
};

// What user 4001 swaps in her directory `$1`/home (holding app.ini) while
// root's call reads home/app.ini: $1/secret is root's private directory
// with a root-only app.ini, $1/bin a directory with a set-user-ID root
// binary named app.ini.
struct Swap {
  const char* name;
  const char* script;
  // Whether the call's name still leads to the file it claimed: a swapped
  // directory leaves the call in the directory it opened, which now has
  // another name; a swapped file is a change the call must not undo.
  bool claimedFileStaysAtItsName;
};

const Swap kSwaps[] = {
    {"DirectoryForLinkToRootOnlyDirectory",
     "mv \"$1/user/home\" \"$1/user/home.moved\" && "
     "ln -s \"$1/secret\" \"$1/user/home\"",
     true},
    {"DirectoryForLinkToSetUserIdBinaryDirectory",
     "mv \"$1/user/home\" \"$1/user/home.moved\" && "
     "ln -s \"$1/bin\" \"$1/user/home\"",
     true},
    {"FileForLinkToRootOnlyFile",
     "mv \"$1/user/home/app.ini\" \"$1/user/home/app.ini.mine\" && "
     "ln -s \"$1/secret/app.ini\" \"$1/user/home/app.ini\"",
     false},
    {"FileForLinkToSetUserIdBinary",
     "mv \"$1/user/home/app.ini\" \"$1/user/home/app.ini.mine\" && "
     "ln -s \"$1/bin/app.ini\" \"$1/user/home/app.ini\"",
     false},
};

void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Swap& s, std::ostream* os) { *os << s.name; }

class LinkSwapTest
    : public NeighbourTest,
      public ::testing::WithParamInterface<std::tuple<Swap, Command>> {};

TEST_P(LinkSwapTest, RootsCallNeverWritesThroughTheLink) {
  const auto& [swap, command] = GetParam();
  const std::string user = dir_.File("user");
  const std::string home = user + "/home";
  const std::string secret = dir_.File("secret");
  const std::string bin = dir_.File("bin");
  for (const std::string& d : {user, home, secret, bin}) {
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  }
  ASSERT_EQ(chmod(secret.c_str(), 0700), 0);
  ASSERT_EQ(chown(user.c_str(), kUser, kUser), 0);
  ASSERT_EQ(chown(home.c_str(), kUser, kUser), 0);
  const std::string conf = home + "/app.ini";
  WriteFile(conf, kOld);
  ASSERT_EQ(chown(conf.c_str(), kUser, kUser), 0);
  ASSERT_EQ(chmod(conf.c_str(), 0644), 0);
  WriteFile(secret + "/app.ini", kSecret);
  ASSERT_EQ(chmod((secret + "/app.ini").c_str(), 0600), 0);
  WriteFile(bin + "/app.ini", ReadFile("/bin/true"));
  ASSERT_EQ(chmod((bin + "/app.ini").c_str(), 04755), 0);
  const std::string secretBefore = Describe(secret + "/app.ini");
  const std::string binBefore = Describe(bin + "/app.ini");
  const std::string confBefore = Describe(conf);

  std::vector<std::string> tool = {ToolPath()};
  tool.insert(tool.end(), command.options.begin(), command.options.end());
  tool.insert(tool.end(), {conf, command.line});
  const ChildStatus status = CallWithNeighbour(tool, conf, [&] {
    EXPECT_TRUE(RunScript(kUser, swap.script, dir_.path()).Exited(0));
  });

  EXPECT_EQ(Describe(secret + "/app.ini"), secretBefore);
  EXPECT_EQ(Describe(bin + "/app.ini"), binBefore);
  EXPECT_EQ(ListDir(secret), std::vector<std::string>{"app.ini"});
  EXPECT_EQ(ListDir(bin), std::vector<std::string>{"app.ini"});
  if (swap.claimedFileStaysAtItsName) {
    // Edited in the directory it claimed, under the name it had there.
    const std::string claimed = user + "/home.moved/app.ini";
    EXPECT_TRUE(status.Exited(ADDLINE_OK)) << status.exitCode;
    EXPECT_EQ(Escaped(ReadFile(claimed)), Escaped(command.edited));
    struct stat st;
    ASSERT_EQ(lstat(claimed.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_gid, kUser);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ListDir(user + "/home.moved"),
              std::vector<std::string>{"app.ini"});
  } else {
    EXPECT_TRUE(status.Exited(ADDLINE_READ_FAILED)) << status.exitCode;
    EXPECT_EQ(Describe(home + "/app.ini.mine"), confBefore);
    EXPECT_EQ(ListDir(home),
              (std::vector<std::string>{"app.ini", "app.ini.mine"}));
  }
}

INSTANTIATE_TEST_SUITE_P(, LinkSwapTest,
                         ::testing::Combine(::testing::ValuesIn(kSwaps),
                                            ::testing::ValuesIn(kCommands)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param).name) +
                                  "_" + std::get<1>(row.param).name;
                         });

// What a program that takes no claim does to `$1`/app.ini during the call,
// as user 4001, who owns the file and its directory; and the names and
// contents it leaves in `$1`, which are what must be there after the call.
struct Writer {
  const char* name;
  const char* script;
  std::vector<std::pair<std::string, std::string>> left;
};

const Writer kWriters[] = {
    {"Append",
     "printf 'user=1\\r\\n' >> \"$1/app.ini\"",
     {{"app.ini", std::string(kOld) + "user=1\r\n"}}},
    {"RewriteInPlace",
     "printf 'rewritten=1\\r\\n' > \"$1/app.ini\"",
     {{"app.ini", "rewritten=1\r\n"}}},
    {"RewriteByRename",
     "printf 'saved=1\\r\\n' > \"$1/app.new\" && "
     "mv \"$1/app.new\" \"$1/app.ini\"",
     {{"app.ini", "saved=1\r\n"}}},
    {"Remove", "rm \"$1/app.ini\"", {}},
    {"Rename", "mv \"$1/app.ini\" \"$1/renamed.ini\"", {{"renamed.ini", kOld}}},
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

class OtherWriterTest
    : public NeighbourTest,
      public ::testing::WithParamInterface<std::tuple<Writer, bool>> {};

// The writer's change is what the file holds afterwards: the call replaced
// nothing, made no backup, left no file of its own, and said why.
TEST_P(OtherWriterTest, ChangeDuringTheCallIsKept) {
  const auto& [writer, backup] = GetParam();
  const std::string home = dir_.File("home");
  const std::string conf = home + "/app.ini";
  MakeHerHome(home, conf);
  if (HasFatalFailure()) return;
  std::vector<std::string> tool = {ToolPath(), "insert"};
  if (backup) tool.push_back("--backup");
  tool.insert(tool.end(), {conf, "port2=81"});
  const std::string message = dir_.File("stderr");
  pid_t neighbour = -1;
  const ChildStatus status = CallWithNeighbour(
      tool, conf,
      [&] {
        neighbour = StartProgram(
            AsUser(kUser, kUser, {"/bin/sh", "-c", writer.script, "sh", home}));
        WaitUntilDoneOrHeldBack(neighbour, conf);
      },
      message);
  EXPECT_TRUE(WaitFor(neighbour).Exited(0));
  EXPECT_TRUE(status.Exited(ADDLINE_READ_FAILED)) << status.exitCode;
  EXPECT_NE(ReadFile(message).find("another program changed it during the "
                                   "call"),
            std::string::npos)
      << ReadFile(message);
  std::vector<std::pair<std::string, std::string>> left;
  for (const std::string& name : ListDir(home)) {
    left.emplace_back(name, Escaped(ReadFile(home + "/" + name)));
  }
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& [name, content] : writer.left) {
    expected.emplace_back(name, Escaped(content));
  }
  EXPECT_EQ(left, expected);
}

INSTANTIATE_TEST_SUITE_P(, OtherWriterTest,
                         ::testing::Combine(::testing::ValuesIn(kWriters),
                                            ::testing::Bool()),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param).name) +
                                  (std::get<1>(row.param) ? "_WithBackup" : "");
                         });

}  // namespace
}  // namespace addline::test

namespace addline::test {
namespace {

// With --wait, a call whose file another program changed during it tries
// again on what that program left, and succeeds: both changes are kept.
TEST_F(NeighbourTest, WaitTriesAgainOnTheOtherProgramsContent) {
  const std::string conf = dir_.File("app.ini");
  WriteFile(conf, kOld);
  pid_t neighbour = -1;
  const ChildStatus status = CallWithNeighbour(
      {ToolPath(), "insert", "-A", "--wait", "10", conf, "port2=81"}, conf,
      [&] {
        neighbour = StartProgram(
            {"/bin/sh", "-c", "printf 'user=1\\r\\n' >> \"$1\"", "sh", conf});
        WaitUntilDoneOrHeldBack(neighbour, conf);
      });
  EXPECT_TRUE(WaitFor(neighbour).Exited(0));
  EXPECT_TRUE(status.Exited(ADDLINE_OK)) << status.exitCode;
  EXPECT_EQ(Escaped(ReadFile(conf)),
            Escaped(std::string(kOld) + "user=1\r\nport2=81\r\n"));
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"app.ini"});
}

// A shell appending to the file in a loop while calls insert lines one
// after the other, each told to try again when the file changes under it.
// Every append succeeds, every call returns 0 or 2, every call that
// returned 0 has its line in the final file, and no line is there twice.
// The claim's lease holds back an append that opens the file during the
// call, so that it lands in the file as it is then; an append whose shell
// had the file open before the claim (no lease then) and writes it between
// the call's last check and its rename goes to the replaced file and is
// lost. How many were is reported, not asserted.
TEST_F(NeighbourTest, AppendsInALoopDuringCalls) {
  constexpr int kCalls = 100;
  const std::string conf = dir_.File("app.ini");
  const std::string stop = dir_.File("stop");
  const std::string count = dir_.File("count");
  WriteFile(conf, kOld);
  // Appends w1, w2, ... about every millisecond until told to stop (or a
  // bound, should the test not get there), and then says how many; an
  // append that fails ends the loop with a nonzero status. A writer that
  // never pauses would leave no call a moment in which the file stays as
  // it loaded it.
  const std::string script =
      "i=0; while [ ! -e \"$2\" ] && [ $i -lt 20000 ]; do i=$((i+1)); "
      "printf 'w%d\\r\\n' $i >> \"$1\" || exit 1; sleep 0.001; done; "
      "echo $i > \"$3\"";
  const pid_t writer =
      StartProgram({"/bin/sh", "-c", script, "sh", conf, stop, count});
  std::vector<int> results;
  for (int i = 0; i < kCalls; ++i) {
    results.push_back(RunProgram({ToolPath(), "insert", "-A", "--wait", "10",
                                  conf, "added=" + std::to_string(i)})
                          .exitCode);
  }
  WriteFile(stop, "");
  ASSERT_TRUE(WaitFor(writer, 60).Exited(0));
  const int appends = std::stoi(ReadFile(count));
  const std::string final = ReadFile(conf);
  int lost = 0;
  for (int i = 1; i <= appends; ++i) {
    const std::string line = "\nw" + std::to_string(i) + "\r\n";
    const size_t at = final.find(line);
    if (at == std::string::npos) ++lost;
    EXPECT_EQ(final.find(line, at + 1), std::string::npos) << line;
  }
  int succeeded = 0;
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(results[i] == ADDLINE_OK || results[i] == ADDLINE_READ_FAILED)
        << "call " << i << ": " << results[i];
    if (results[i] != ADDLINE_OK) continue;
    ++succeeded;
    const std::string line = "\nadded=" + std::to_string(i) + "\r\n";
    const size_t at = final.find(line);
    EXPECT_NE(at, std::string::npos) << "call " << i;
    EXPECT_EQ(final.find(line, at + 1), std::string::npos) << line;
  }
  ReportFigure("appends during the calls", appends);
  ReportFigure("calls that succeeded among them", succeeded);
  ReportFigure("appends lost to a rename between check and write", lost);
}

}  // namespace
}  // namespace addline::test

namespace addline::test {
namespace {

// The process that strace `tracer` started (its only child), or -1.
pid_t TraceeOf(pid_t tracer) {
  std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" +
                         std::to_string(tracer) + "/children");
  pid_t pid = -1;
  return children >> pid ? pid : -1;
}

// Whether `pid` is stopped at the entry of the system call `number`.
bool InSystemCall(pid_t pid, long number) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long current = -1;
  return syscall >> current && current == number;
}

// What a program that takes no claim does while the call is held at its
// rename, after its last look at the file: `early`, started before the
// call and holding `$1`/app.ini open for writing from then on (so that the
// call gets no lease), writes once told to by the file `$1`.go; `script`
// runs at the rename. Both run as user 4001, who owns the file and its
// directory; `left` is what `$1` must hold afterwards.
struct LateWriter {
  const char* name;
  const char* early;
  const char* script;
  std::vector<std::pair<std::string, std::string>> left;
};

const LateWriter kLateWriters[] = {
    {"WriteThroughDescriptorOpenedBefore",
     "exec 3>>\"$1/app.ini\"; while [ ! -e \"$1.go\" ]; do sleep 0.01; done; "
     "printf 'late=1\\r\\n' >&3",
     "",
     {{"app.ini", std::string(kOld) + "late=1\r\n"}}},
    {"RewriteByRename",
     "",
     "printf 'saved=1\\r\\n' > \"$1/app.new\" && "
     "mv \"$1/app.new\" \"$1/app.ini\"",
     {{"app.ini", "saved=1\r\n"}}},
    {"FifoForTheFile",
     "",
     "mv \"$1/app.ini\" \"$1/renamed.ini\" && mkfifo \"$1/app.ini\"",
     {{"app.ini", ""}, {"renamed.ini", kOld}}},
    {"DirectoryForTheFile",
     "",
     "mv \"$1/app.ini\" \"$1/renamed.ini\" && mkdir \"$1/app.ini\"",
     {{"app.ini", ""}, {"renamed.ini", kOld}}},
};

void PrintTo(const LateWriter& w, std::ostream* os) { *os << w.name; }

class LateWriterTest : public NeighbourTest,
                       public ::testing::WithParamInterface<LateWriter> {};

// The call, held by strace as it enters its rename, has made its last check
// already: what the neighbour does then still survives the call, which
// replaces nothing and says why.
TEST_P(LateWriterTest, ChangeAtTheRenameIsKept) {
  const LateWriter& writer = GetParam();
  const std::string home = dir_.File("home");
  const std::string conf = home + "/app.ini";
  MakeHerHome(home, conf);
  if (HasFatalFailure()) return;
  pid_t early = -1;
  if (writer.early[0] != '\0') {
    early = StartProgram(
        AsUser(kUser, kUser, {"/bin/sh", "-c", writer.early, "sh", home}));
    const std::string fd3 = "/proc/" + std::to_string(early) + "/fd/3";
    char target[4096] = "";
    for (int i = 0; i < 1000; ++i) {
      const ssize_t n = readlink(fd3.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, n) == conf) break;
      usleep(5000);
    }
  }
  const std::string message = dir_.File("stderr");
  const pid_t tracer = StartProgram(
      {FindProgram("strace"), "-qq", "-o", "/dev/null", "-e", "trace=renameat2",
       "-e", "inject=renameat2:delay_enter=2000000", ToolPath(), "insert", conf,
       "port2=81"},
      {TracedSanitizerOptions()}, message);
  pid_t tool = -1;
  for (int i = 0;
       i < 4000 && Running(tracer) && !InSystemCall(tool, SYS_renameat2); ++i) {
    // strace forks short-lived children of its own to probe ptrace first.
    tool = TraceeOf(tracer);
    usleep(5000);
  }
  ASSERT_TRUE(InSystemCall(tool, SYS_renameat2))
      << "never got to the rename: " << ReadFile(message);
  if (early >= 0) {
    WriteFile(home + ".go", "");
    EXPECT_TRUE(WaitFor(early).Exited(0));
  }
  if (writer.script[0] != '\0') {
    EXPECT_TRUE(RunScript(kUser, writer.script, home).Exited(0));
  }
  EXPECT_TRUE(InSystemCall(tool, SYS_renameat2)) << "the rename came first";
  const ChildStatus status = WaitFor(tracer);
  EXPECT_TRUE(status.Exited(ADDLINE_READ_FAILED)) << status.exitCode;
  EXPECT_NE(ReadFile(message).find("another program changed it during the "
                                   "call"),
            std::string::npos)
      << ReadFile(message);
  std::vector<std::pair<std::string, std::string>> left;
  for (const std::string& name : ListDir(home)) {
    struct stat st;
    ASSERT_EQ(lstat((home + "/" + name).c_str(), &st), 0);
    left.emplace_back(
        name, S_ISREG(st.st_mode) ? Escaped(ReadFile(home + "/" + name)) : "");
  }
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& [name, content] : writer.left) {
    expected.emplace_back(name, Escaped(content));
  }
  EXPECT_EQ(left, expected);
}

INSTANTIATE_TEST_SUITE_P(, LateWriterTest, ::testing::ValuesIn(kLateWriters),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace addline::test

namespace addline::test {
namespace {

// Starts `tool` under strace with `straceOptions` and waits until the tool
// is held inside the system call `number` (a delay that strace injects);
// *tool is its process id then. Returns strace's process id.
pid_t StartHeld(const std::vector<std::string>& straceOptions,
                const std::vector<std::string>& tool, long number,
                const std::string& stderrPath, pid_t* tracee) {
  std::vector<std::string> argv = {FindProgram("strace"), "-qq", "-o",
                                   "/dev/null"};
  argv.insert(argv.end(), straceOptions.begin(), straceOptions.end());
  argv.insert(argv.end(), tool.begin(), tool.end());
  const pid_t tracer =
      StartProgram(argv, {TracedSanitizerOptions()}, stderrPath);
  *tracee = -1;
  // Held: in the call twice, 100 ms apart; other calls take microseconds.
  for (int i = 0; i < 1000 && Running(tracer); ++i) {
    *tracee = TraceeOf(tracer);
    if (InSystemCall(*tracee, number)) {
      usleep(100000);
      if (InSystemCall(*tracee, number)) return tracer;
    }
    usleep(5000);
  }
  return tracer;
}

// The ordinal (1 for the first) of the first openat call whose line holds
// `needle` among the openat calls of the tool run with `tool` in a reference
// run; 0 when there is none.
int OpenatOrdinal(const std::vector<std::string>& tool,
                  const std::string& traceFile, const std::string& needle) {
  std::vector<std::string> argv = {
      FindProgram("strace"), "-qq", "-o", traceFile, "-e", "trace=openat"};
  argv.insert(argv.end(), tool.begin(), tool.end());
  RunProgram(argv, {TracedSanitizerOptions()});
  int ordinal = 0;
  for (const TracedCall& call : ParseTrace(traceFile)) {
    if (call.name != "openat") continue;
    ++ordinal;
    if (call.line.find(needle) != std::string::npos) return ordinal;
  }
  return 0;
}

// StartHeld at the first openat call of `tool` whose line holds `needle`,
// found by a reference run (with its trace in `traceFile`) whose changes
// `reset` then takes back.
pid_t StartHeldAtOpenat(const std::vector<std::string>& tool,
                        const std::string& needle,
                        const std::function<void()>& reset,
                        const std::string& traceFile,
                        const std::string& stderrPath, pid_t* tracee) {
  const int ordinal = OpenatOrdinal(tool, traceFile, needle);
  EXPECT_GT(ordinal, 0) << needle;
  reset();
  return StartHeld(
      {"-e", "trace=openat", "-e",
       "inject=openat:delay_enter=1500000:when=" + std::to_string(ordinal)},
      tool, SYS_openat, stderrPath, tracee);
}

// User 4001's directory $dir/user/home, holding her app.ini, beside root's
// private directory $dir/secret with a root-only app.ini and the directory
// $dir/bin with a set-user-ID root binary named app.ini.
class PathSwapTest : public NeighbourTest {
 protected:
  void SetUp() override {
    NeighbourTest::SetUp();
    if (IsSkipped()) return;
    user_ = dir_.File("user");
    home_ = user_ + "/home";
    secret_ = dir_.File("secret");
    for (const std::string& d : {user_, home_, secret_}) {
      ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    }
    ASSERT_EQ(chmod(secret_.c_str(), 0700), 0);
    ASSERT_EQ(chown(user_.c_str(), kUser, kUser), 0);
    ASSERT_EQ(chown(home_.c_str(), kUser, kUser), 0);
    conf_ = home_ + "/app.ini";
    WriteFile(conf_, kOld);
    ASSERT_EQ(chown(conf_.c_str(), kUser, kUser), 0);
    WriteFile(secret_ + "/app.ini", kSecret);
    ASSERT_EQ(chmod((secret_ + "/app.ini").c_str(), 0600), 0);
    secretBefore_ = Describe(secret_ + "/app.ini");
  }

  // Her swap of home for a link to root's private directory.
  std::string SwapScript() const {
    return "mv \"$1/user/home\" \"$1/user/home.moved\" && "
           "ln -s \"$1/secret\" \"$1/user/home\"";
  }

  // As her, exchanges `one` and `other` in one step again and again, until
  // `stop` exists; returns the process's id.
  static pid_t StartExchanging(const std::string& one, const std::string& other,
                               const std::string& stop) {
    return StartAsUser(kUser, [&] {
      long exchanges = 0;
      while (access(stop.c_str(), F_OK) != 0 && exchanges < 10000000) {
        if (syscall(SYS_renameat2, AT_FDCWD, one.c_str(), AT_FDCWD,
                    other.c_str(), RENAME_EXCHANGE) != 0) {
          return 1;
        }
        ++exchanges;
      }
      return 0;
    });
  }

  void ExpectSecretUntouched() {
    EXPECT_EQ(Describe(secret_ + "/app.ini"), secretBefore_);
    EXPECT_EQ(ListDir(secret_), std::vector<std::string>{"app.ini"});
  }

  std::string user_, home_, secret_, conf_, secretBefore_;
};

// She swaps her directory for a link to root's private one after root's
// call has walked the path and before it claims the file (strace holds the
// claim's first system call). The claim goes to the directory the walk
// found, now under another name: her file gets the line, root's file is
// untouched, and --json names the path that was walked.
TEST_F(PathSwapTest, DirectorySwappedBetweenTheWalkAndTheClaim) {
  const std::vector<std::string> tool = {ToolPath(), "insert", "--json", conf_,
                                         "port2=81"};
  const std::string out = dir_.File("stderr");
  pid_t tracee = -1;
  // Held at the claim's first system call, the open of the directory that
  // the walk found.
  const pid_t tracer = StartHeldAtOpenat(
      tool, "\".\", O_RDONLY|O_CLOEXEC|O_DIRECTORY",
      [&] { WriteFile(conf_, kOld); }, dir_.File("reference.trace"), out,
      &tracee);
  ASSERT_TRUE(InSystemCall(tracee, SYS_openat)) << ReadFile(out);
  EXPECT_TRUE(RunScript(kUser, SwapScript(), dir_.path()).Exited(0));
  const ChildStatus status = WaitFor(tracer);
  EXPECT_TRUE(status.Exited(ADDLINE_OK)) << status.exitCode << ReadFile(out);
  EXPECT_EQ(Escaped(ReadFile(user_ + "/home.moved/app.ini")),
            Escaped(std::string("port2=81\r\n") + kOld));
  ExpectSecretUntouched();
}

// She swaps her directory for a link to root's private one and back again,
// in a loop (one atomic exchange of the two names each time), while root
// inserts into her file again and again. Each walk meets her directory (the
// call edits her file) or her link (the step is not safe: 2); root's file is
// never touched, and every call that returned 0 has its line in her file.
TEST_F(PathSwapTest, DirectoryExchangedInALoopDuringCalls) {
  constexpr int kCalls = 40;
  const std::string link = user_ + "/swap";
  ASSERT_EQ(symlink(secret_.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), kUser, kUser), 0);
  const std::string stop = dir_.File("stop");
  const pid_t swapper = StartExchanging(home_, link, stop);
  int edited = 0;
  int refused = 0;
  for (int i = 0; i < kCalls; ++i) {
    const ChildStatus status = RunProgram(
        {ToolPath(), "insert", "-A", conf_, "n=" + std::to_string(i)});
    EXPECT_TRUE(status.Exited(ADDLINE_OK) || status.Exited(ADDLINE_READ_FAILED))
        << "call " << i << ": " << status.exitCode;
    if (status.Exited(ADDLINE_OK)) ++edited;
    if (status.Exited(ADDLINE_READ_FAILED)) ++refused;
  }
  WriteFile(stop, "");
  EXPECT_TRUE(WaitFor(swapper).Exited(0));
  ExpectSecretUntouched();
  // Her file is under one of the two names now.
  struct stat st;
  const std::string hers =
      lstat(home_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? home_ : link;
  const std::string content = ReadFile(hers + "/app.ini");
  int lines = 0;
  for (size_t at = content.find("\r\nn="); at != std::string::npos;
       at = content.find("\r\nn=", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, edited);
  ReportFigure("directory exchanged in a loop: calls that edited her file",
               edited);
  ReportFigure("directory exchanged in a loop: calls refused at her link",
               refused);
}

// Her path climbs out of her tree: user/w/sub/../../../secret/app.ini,
// walked as written, steps from her directory up into root's and on to
// root's private file, which the rule refuses. Meanwhile she exchanges
// w/sub and a/b/c/sub in a loop, so that a walk that has entered sub climbs
// from where it is then: a/b/c, a/b, a, and on to her a/secret/app.ini. A
// ".." leads back only to the directory the walk came down from, so a call
// either fails (2) or names the file it edited: every record of the change
// log names a file of hers that holds its line, and the undo of all of them
// leaves root's file, which holds every line the calls insert, as it was.
TEST_F(PathSwapTest, DotDotLeadsBackOnlyWhereTheWalkCameFrom) {
  constexpr int kCalls = 50;
  TestRegistry registry(dir_.File("registry"));
  const std::string w = user_ + "/w";
  const std::string a = user_ + "/a";
  for (const std::string& d : {w, w + "/sub", a, a + "/b", a + "/b/c",
                               a + "/b/c/sub", a + "/secret"}) {
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    ASSERT_EQ(chown(d.c_str(), kUser, kUser), 0) << d;
  }
  const std::string hers = a + "/secret/app.ini";
  WriteFile(hers, kOld);
  ASSERT_EQ(chown(hers.c_str(), kUser, kUser), 0);
  std::string rootLines = kSecret;
  for (int i = 0; i < kCalls; ++i)
    rootLines += "n=" + std::to_string(i) + "\r\n";
  const std::string roots = secret_ + "/app.ini";
  WriteFile(roots, rootLines);
  const std::string rootsBefore = Describe(roots);
  const std::string stop = dir_.File("stop");
  const pid_t swapper = StartExchanging(w + "/sub", a + "/b/c/sub", stop);
  const std::vector<std::string> log = {"--log-key", TestRegistry::kKey,
                                        "--log-value", "Changes"};
  // One record that names her file plainly, for the undo to take back.
  std::vector<std::string> plain = {ToolPath(), "insert", "-A"};
  plain.insert(plain.end(), log.begin(), log.end());
  plain.insert(plain.end(), {hers, "mine=1"});
  ASSERT_TRUE(RunProgram(plain).Exited(ADDLINE_OK));
  int edited = 0;
  for (int i = 0; i < kCalls; ++i) {
    std::vector<std::string> argv = {ToolPath(), "insert", "-A"};
    argv.insert(argv.end(), log.begin(), log.end());
    argv.insert(argv.end(),
                {w + "/sub/../../../secret/app.ini", "n=" + std::to_string(i)});
    const ChildStatus status = RunProgram(argv);
    EXPECT_TRUE(status.Exited(ADDLINE_OK) || status.Exited(ADDLINE_READ_FAILED))
        << "call " << i << ": " << status.exitCode;
    if (status.Exited(ADDLINE_OK)) ++edited;
  }
  WriteFile(stop, "");
  EXPECT_TRUE(WaitFor(swapper).Exited(0));
  EXPECT_EQ(Describe(roots), rootsBefore);

  const std::string changes = registry.ReadLog("Changes").value_or("");
  size_t records = 0;
  for (size_t offset = 0; offset < changes.size();) {
    ChangeLogRecord record;
    size_t field = 0;
    size_t end = 0;
    ASSERT_TRUE(ReadChangeLogRecord(changes, &offset, &record, &field, &end));
    ++records;
    const std::string named(record.confFile);
    EXPECT_NE(named, roots);
    EXPECT_NE(
        ("\n" + ReadFile(named)).find("\n" + std::string(record.line) + "\r\n"),
        std::string::npos)
        << named << " lacks " << record.line;
  }
  EXPECT_EQ(records, static_cast<size_t>(edited) + 1);
  std::vector<std::string> undo = {ToolPath(), "undo"};
  undo.insert(undo.end(), log.begin(), log.end());
  EXPECT_TRUE(RunProgram(undo).Exited(ADDLINE_OK));
  EXPECT_EQ(Describe(roots), rootsBefore);
  EXPECT_EQ(Escaped(ReadFile(hers)), Escaped(kOld));
  ReportFigure("\"..\" through an exchanged directory: calls that edited",
               edited);
}

// Her path w/sub/../app.ini, and one exchange of w/sub and a/b/c/sub while
// root's walk is held at the "..": the directory the walk is in has moved,
// and its parent is no longer the one the walk came down from. The walk
// fails with "changed" (2) rather than go on from a/b/c; with --wait it is
// walked again, and edits w/app.ini, the file the path names now.
class DotDotAfterAMoveTest : public PathSwapTest,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(DotDotAfterAMoveTest, WalkFailsOrIsWalkedAgain) {
  const bool wait = GetParam();
  const std::string w = user_ + "/w";
  const std::string a = user_ + "/a";
  for (const std::string& d :
       {w, w + "/sub", a, a + "/b", a + "/b/c", a + "/b/c/sub"}) {
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    ASSERT_EQ(chown(d.c_str(), kUser, kUser), 0) << d;
  }
  const std::string conf = w + "/app.ini";
  WriteFile(conf, kOld);
  ASSERT_EQ(chown(conf.c_str(), kUser, kUser), 0);
  std::vector<std::string> tool = {ToolPath(), "insert"};
  if (wait) tool.insert(tool.end(), {"--wait", "10"});
  tool.insert(tool.end(), {w + "/sub/../app.ini", "port2=81"});
  const std::string out = dir_.File("stderr");
  pid_t tracee = -1;
  const pid_t tracer = StartHeldAtOpenat(
      tool, "\"..\", ", [&] { WriteFile(conf, kOld); },
      dir_.File("reference.trace"), out, &tracee);
  ASSERT_TRUE(InSystemCall(tracee, SYS_openat)) << ReadFile(out);
  const std::string one = w + "/sub";
  const std::string other = a + "/b/c/sub";
  EXPECT_TRUE(WaitFor(StartAsUser(kUser, [&] {
                return syscall(SYS_renameat2, AT_FDCWD, one.c_str(), AT_FDCWD,
                               other.c_str(), RENAME_EXCHANGE) == 0
                           ? 0
                           : 1;
              })).Exited(0));
  const ChildStatus status = WaitFor(tracer);
  EXPECT_EQ(ListDir(a + "/b/c"), std::vector<std::string>{"sub"});
  if (wait) {
    EXPECT_TRUE(status.Exited(ADDLINE_OK)) << status.exitCode << ReadFile(out);
    EXPECT_EQ(Escaped(ReadFile(conf)),
              Escaped(std::string("port2=81\r\n") + kOld));
  } else {
    EXPECT_TRUE(status.Exited(ADDLINE_READ_FAILED)) << status.exitCode;
    EXPECT_NE(ReadFile(out).find("another program changed it"),
              std::string::npos)
        << ReadFile(out);
    EXPECT_EQ(Escaped(ReadFile(conf)), Escaped(kOld));
  }
}

INSTANTIATE_TEST_SUITE_P(, DotDotAfterAMoveTest, ::testing::Bool(),
                         [](const auto& row) {
                           return row.param ? "WithWait" : "WithoutWait";
                         });

// She holds her file's lock, so that root's call with --wait fails its
// first try; she then swaps her directory for a link to root's private one
// and lets go. The retry walks the path afresh by the same rule: her link
// leads to what is not hers, the call gives 2 naming that step, and
// nothing of root's is touched.
TEST_F(PathSwapTest, WaitRetryWalksThePathAfresh) {
  const std::string locked = user_ + "/locked";
  const std::string go = user_ + "/go";
  // The link that takes her directory's place, in one exchange of the two
  // names: the path is never missing in between.
  const std::string moved = user_ + "/home.moved";
  ASSERT_EQ(symlink(secret_.c_str(), moved.c_str()), 0);
  ASSERT_EQ(lchown(moved.c_str(), kUser, kUser), 0);
  const std::string file = home_ + "/app.ini";
  const std::string home = home_;
  const pid_t holder = StartAsUser(kUser, [&] {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
    WriteFile(locked, "");
    while (access(go.c_str(), F_OK) != 0) usleep(10000);
    if (syscall(SYS_renameat2, AT_FDCWD, home.c_str(), AT_FDCWD, moved.c_str(),
                RENAME_EXCHANGE) != 0) {
      return 2;
    }
    usleep(300000);
    return 0;
  });
  for (int i = 0; i < 500 && !Exists(locked); ++i) usleep(10000);
  ASSERT_TRUE(Exists(locked));
  const std::string out = dir_.File("stderr");
  // Her lock is let go well after the swap, so that a try that walked the
  // path just before the swap still finds the file locked: the try that
  // gets the lock walked the path after the swap.
  const pid_t call = StartProgram(
      {ToolPath(), "insert", "--wait", "10", conf_, "port2=81"}, {}, out);
  // The first try finds her lock.
  usleep(300000);
  ASSERT_TRUE(Running(call));
  WriteFile(go, "");
  EXPECT_TRUE(WaitFor(holder).Exited(0));
  const ChildStatus status = WaitFor(call);
  EXPECT_TRUE(status.Exited(ADDLINE_READ_FAILED)) << status.exitCode;
  EXPECT_NE(ReadFile(out).find("not safe to follow: the link " + home_),
            std::string::npos)
      << ReadFile(out);
  EXPECT_EQ(Escaped(ReadFile(user_ + "/home.moved/app.ini")), Escaped(kOld));
  ExpectSecretUntouched();
}

// A --create that fails takes back the file it made, in the directory where
// it made it: her directory swapped for a link to root's private one while
// the removal is held leaves root's empty file of the same name alone.
TEST_F(PathSwapTest, FailedCreateTakesBackOnlyWhatItMade) {
  const std::string made = home_ + "/new.ini";
  WriteFile(secret_ + "/new.ini", "");
  const std::string emptyBefore = Describe(secret_ + "/new.ini");
  const std::string out = dir_.File("stderr");
  pid_t tracee = -1;
  // No section begin: nothing is written, and the file made goes again.
  const pid_t tracer = StartHeld(
      {"-e", "trace=unlinkat", "-e", "inject=unlinkat:delay_enter=1500000"},
      {ToolPath(), "insert", "--create", "-b", "[none]", made, "x=1"},
      SYS_unlinkat, out, &tracee);
  ASSERT_TRUE(InSystemCall(tracee, SYS_unlinkat)) << ReadFile(out);
  EXPECT_TRUE(RunScript(kUser, SwapScript(), dir_.path()).Exited(0));
  const ChildStatus status = WaitFor(tracer);
  EXPECT_TRUE(status.Exited(ADDLINE_NO_SECTION_BEGIN)) << status.exitCode;
  EXPECT_EQ(Describe(secret_ + "/new.ini"), emptyBefore);
  EXPECT_EQ(ListDir(user_ + "/home.moved"),
            std::vector<std::string>{"app.ini"});
}

// In a sticky directory that everybody may write, she puts her file at the
// name that root's --create is about to make (strace holds the create): the
// create finds the name taken, and the claim refuses her file (2, saying
// so), which stays as she made it.
TEST_F(PathSwapTest, CreateRefusesAFilePutThereDuringTheCall) {
  const std::string shared = dir_.File("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string conf = shared + "/app.ini";
  const std::vector<std::string> tool = {ToolPath(), "insert", "--create", conf,
                                         "port2=81"};
  const std::string out = dir_.File("stderr");
  pid_t tracee = -1;
  const pid_t tracer = StartHeldAtOpenat(
      tool, "O_WRONLY|O_CREAT|O_EXCL", [&] { unlink(conf.c_str()); },
      dir_.File("reference.trace"), out, &tracee);
  ASSERT_TRUE(InSystemCall(tracee, SYS_openat)) << ReadFile(out);
  EXPECT_TRUE(
      RunScript(kUser, "umask 0 && printf 'hers=1\\r\\n' > \"$1\"", conf)
          .Exited(0));
  const std::string planted = Describe(conf);
  const ChildStatus status = WaitFor(tracer);
  EXPECT_TRUE(status.Exited(ADDLINE_READ_FAILED))
      << status.exitCode << ReadFile(out);
  EXPECT_NE(ReadFile(out).find("a file that is not ours is in the way"),
            std::string::npos)
      << ReadFile(out);
  EXPECT_EQ(Describe(conf), planted);
  EXPECT_EQ(ListDir(shared), std::vector<std::string>{"app.ini"});
}

// A writer comes to wait on the lease while the call exchanges the files
// (strace holds each renameat2), so the old file must go back; she then
// does something to the old file's temporary name before the exchange back,
// and maybe to the new file before the exchange after it. The call never
// reports success then, and says truthfully what the file holds: the new
// content when the old file cannot go back (3, "could not be put back"),
// or her own file when it took the temporary name and the new file could
// not be put in place again (2, "changed").
struct ExchangeBack {
  const char* name;
  // As her, in her directory $1, at the exchange back and at the next
  // renameat2 (none when empty).
  const char* script;
  const char* nextScript;
  int expected;
  const char* message;
  std::string content;
};

void PrintTo(const ExchangeBack& e, std::ostream* os) { *os << e.name; }

class ExchangeBackTest : public PathSwapTest,
                         public ::testing::WithParamInterface<ExchangeBack> {};

TEST_P(ExchangeBackTest, NeverSuccessAndAlwaysTheTruth) {
  const ExchangeBack& c = GetParam();
  const std::string out = dir_.File("stderr");
  pid_t tracee = -1;
  const pid_t tracer = StartHeld(
      {"-e", "trace=renameat2", "-e", "inject=renameat2:delay_enter=1500000"},
      {ToolPath(), "insert", conf_, "port2=81"}, SYS_renameat2, out, &tracee);
  ASSERT_TRUE(InSystemCall(tracee, SYS_renameat2)) << ReadFile(out);
  const pid_t writer = StartProgram(AsUser(
      kUser, kUser,
      {"/bin/sh", "-c", "printf 'late=1\\r\\n' >> \"$1\"", "sh", conf_}));
  for (int i = 0; i < 200 && !LeaseBroken(conf_); ++i) usleep(5000);
  ASSERT_TRUE(LeaseBroken(conf_));
  // Waits until the held renameat2 ends and the next one is held.
  const auto nextRename = [&] {
    for (int i = 0; i < 400 && InSystemCall(tracee, SYS_renameat2); ++i) {
      usleep(5000);
    }
    for (int i = 0; i < 400 && !InSystemCall(tracee, SYS_renameat2); ++i) {
      usleep(1000);
    }
    return InSystemCall(tracee, SYS_renameat2);
  };
  ASSERT_TRUE(nextRename());
  EXPECT_TRUE(RunScript(kUser, c.script, home_).Exited(0));
  if (c.nextScript[0] != '\0') {
    ASSERT_TRUE(nextRename());
    EXPECT_TRUE(RunScript(kUser, c.nextScript, home_).Exited(0));
  }
  const ChildStatus status = WaitFor(tracer);
  EXPECT_TRUE(WaitFor(writer).Exited(0));
  EXPECT_TRUE(status.Exited(c.expected)) << status.exitCode << ReadFile(out);
  EXPECT_NE(ReadFile(out).find(c.message), std::string::npos) << ReadFile(out);
  EXPECT_EQ(Escaped(ReadFile(conf_)), Escaped(c.content));
  EXPECT_EQ(ListDir(home_), std::vector<std::string>{"app.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    , ExchangeBackTest,
    ::testing::Values(
        ExchangeBack{"TemporaryNameRemoved", "rm \"$1/app.ini.temp\"", "",
                     ADDLINE_WRITE_FAILED, "could not be put back",
                     std::string("port2=81\r\n") + kOld},
        ExchangeBack{"TemporaryNameTakenThenTheNewFileRemoved",
                     "printf 'hers=1\\r\\n' > \"$1/x\" && "
                     "mv \"$1/x\" \"$1/app.ini.temp\"",
                     "rm \"$1/app.ini.temp\"", ADDLINE_READ_FAILED,
                     "another program changed it during the call",
                     "hers=1\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace addline::test

namespace addline::test {
namespace {

// The limits, as they are. A reader that holds a shared flock on the file
// makes the call find it in use (2), and --wait waits for it. A writer that
// opens the file without blocking while the call holds its lease gets
// EAGAIN instead of waiting (and the call, told that a writer wants the
// file, replaces nothing). A store through a shared mapping whose page was
// written before the call changes no time of the file: the call does not
// see it, and the replacement does not keep it.
TEST_F(NeighbourTest, SharedLockDelaysTheCall) {
  const std::string conf = dir_.File("app.ini");
  WriteFile(conf, kOld);
  const pid_t reader =
      StartProgram({"/bin/sh", "-c", "exec 9<\"$1\" && flock -s 9 && sleep 0.5",
                    "sh", conf});
  for (int i = 0; i < 200 && !Locked(conf); ++i) usleep(5000);
  ASSERT_TRUE(Locked(conf));
  EXPECT_TRUE(RunProgram({ToolPath(), "insert", conf, "port2=81"})
                  .Exited(ADDLINE_READ_FAILED));
  EXPECT_TRUE(
      RunProgram({ToolPath(), "insert", "--wait", "10", conf, "port2=81"})
          .Exited(ADDLINE_OK));
  EXPECT_TRUE(WaitFor(reader).Exited(0));
  EXPECT_EQ(Escaped(ReadFile(conf)),
            Escaped(std::string("port2=81\r\n") + kOld));
}

// Her write lease on her own file holds off every other open of it until
// she lets go: root's call finds the file in use (2, saying so) and, with
// --wait, waits for her and then edits it.
TEST_F(NeighbourTest, WriteLeaseMakesTheCallWait) {
  const std::string home = dir_.File("home");
  const std::string conf = home + "/app.ini";
  MakeHerHome(home, conf);
  if (HasFatalFailure()) return;
  const std::string leased = home + "/leased";
  const pid_t holder = StartAsUser(kUser, [&] {
    // The break of her lease is only a signal to her.
    signal(SIGIO, SIG_IGN);
    const int fd = open(conf.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return 1;
    WriteFile(leased, "");
    usleep(1500000);
    close(fd);
    return 0;
  });
  for (int i = 0; i < 500 && !Exists(leased); ++i) usleep(5000);
  ASSERT_TRUE(Exists(leased));
  const std::string out = dir_.File("stderr");
  const ChildStatus refused =
      WaitFor(StartProgram({ToolPath(), "insert", conf, "port2=81"}, {}, out));
  EXPECT_TRUE(refused.Exited(ADDLINE_READ_FAILED)) << refused.exitCode;
  EXPECT_NE(ReadFile(out).find("in use"), std::string::npos) << ReadFile(out);
  EXPECT_TRUE(Running(holder));
  const ChildStatus waited = WaitFor(
      StartProgram({ToolPath(), "insert", "--wait", "10", conf, "port2=81"}));
  EXPECT_TRUE(WaitFor(holder).Exited(0));
  EXPECT_TRUE(waited.Exited(ADDLINE_OK)) << waited.exitCode;
  EXPECT_EQ(Escaped(ReadFile(conf)),
            Escaped(std::string("port2=81\r\n") + kOld));
}

TEST_F(NeighbourTest, NonBlockingWriterGetsEagainWhileTheLeaseIsHeld) {
  const std::string conf = dir_.File("app.ini");
  WriteFile(conf, kOld);
  int openError = 0;
  const ChildStatus status =
      CallWithNeighbour({ToolPath(), "insert", conf, "port2=81"}, conf, [&] {
        const int fd = open(conf.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        openError = fd < 0 ? errno : 0;
        if (fd >= 0) close(fd);
      });
  EXPECT_EQ(openError, EAGAIN);
  EXPECT_TRUE(status.Exited(ADDLINE_READ_FAILED)) << status.exitCode;
  EXPECT_EQ(Escaped(ReadFile(conf)), Escaped(kOld));
}

TEST_F(NeighbourTest, StoreThroughASharedMappingIsNotSeen) {
  const std::string conf = dir_.File("app.ini");
  WriteFile(conf, kOld);
  const int fd = open(conf.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  close(fd);
  char* const bytes = static_cast<char*>(mapped);
  // The page is written once before the call, which sets the file's times
  // and leaves the page writable without another fault.
  bytes[0] = '[';
  const std::string out = dir_.File("stderr");
  pid_t tracee = -1;
  const pid_t tracer = StartHeld(
      {"-e", "trace=renameat2", "-e", "inject=renameat2:delay_enter=1000000"},
      {ToolPath(), "insert", conf, "port2=81"}, SYS_renameat2, out, &tracee);
  ASSERT_TRUE(InSystemCall(tracee, SYS_renameat2)) << ReadFile(out);
  bytes[1] = '#';
  const ChildStatus status = WaitFor(tracer);
  munmap(mapped, 4096);
  // Unseen, the store is lost with the old file. Should the system have
  // written the page back in between (a sync), the second store faults and
  // sets the times: the call sees it and keeps it.
  EXPECT_TRUE(status.Exited(ADDLINE_OK) || status.Exited(ADDLINE_READ_FAILED))
      << status.exitCode;
  std::string stored = kOld;
  stored[1] = '#';
  EXPECT_EQ(
      Escaped(ReadFile(conf)),
      Escaped(status.Exited(ADDLINE_OK) ? std::string("port2=81\r\n") + kOld
                                        : stored));
}

}  // namespace
}  // namespace addline::test
