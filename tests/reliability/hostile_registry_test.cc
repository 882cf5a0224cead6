// The registry stand-in as other programs meet it: the key is swapped for a
// link while the superuser's tool is appending to it. The append goes to the
// key that was opened, or to none; never into the directory that the link
// leads to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "addline.h"
#include "base/bytes.h"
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
// renameat2). Meanwhile another program renames the key away and puts a link
// to a private directory in its place. It runs as root: a change log on a
// path that another user may write is refused before anything is touched
// (StickyKeyTest).
TEST_P(KeySwapTest, AppendStaysInTheKeyItOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "swaps root's key as root";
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
  for (const std::string& d : {software, key}) {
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
      false);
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

namespace addline::test {
namespace {

// What the entry `name` of `dir` is, to show it was left as it was: its
// kind, owner, inode and bytes (a link's target for a link).
std::string Describe(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "<missing>";
  std::string out = std::to_string(st.st_mode) + " " +
                    std::to_string(st.st_uid) + " " + std::to_string(st.st_ino);
  if (S_ISREG(st.st_mode)) out += " " + Escaped(ReadFile(path));
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    out += " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  }
  return out;
}

// What another user who may only read the change log holds while root's
// call runs. None of it is the value's lock, which only the value's owner
// and root can take: a lock on the key's directory (the lock of earlier
// versions), shared flock and read locks on the value's file, and the lock
// file itself, which she cannot open.
struct ReaderHold {
  const char* name;
  // Takes the hold as the reader; false when it cannot.
  std::function<bool(const std::string& keyDir, const std::string& value)> take;
};

void PrintTo(const ReaderHold& h, std::ostream* os) { *os << h.name; }

bool HoldFile(const std::string& path, int flags, int how) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  return fd >= 0 && flock(fd, how) == 0;
}

bool HoldRecordLock(const std::string& path, int command) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  return fd >= 0 && fcntl(fd, command, &lock) == 0;
}

const ReaderHold kReaderHolds[] = {
    {"FlockOnTheKeyDirectory",
     [](const std::string& keyDir, const std::string&) {
       return HoldFile(keyDir, O_RDONLY | O_DIRECTORY, LOCK_EX);
     }},
    {"SharedFlockOnTheValue",
     [](const std::string&, const std::string& value) {
       return HoldFile(value, O_RDONLY, LOCK_SH);
     }},
    {"ReadLockOnTheValue",
     [](const std::string&, const std::string& value) {
       return HoldRecordLock(value, F_OFD_SETLK);
     }},
    {"ProcessReadLockOnTheValue",
     [](const std::string&, const std::string& value) {
       return HoldRecordLock(value, F_SETLK);
     }},
    {"EveryLockFileOfTheKey",
     [](const std::string& keyDir, const std::string&) {
       // She may see the lock files but open none of them.
       for (const std::string& name : ListDir(keyDir)) {
         if (name.ends_with(".lock") &&
             open((keyDir + "/" + name).c_str(), O_RDONLY) >= 0) {
           return false;
         }
       }
       return true;
     }},
};

class ReaderLockTest : public ToolFixture,
                       public ::testing::WithParamInterface<ReaderHold> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root and another user";
    for (const std::string& d :
         {dir_.path(), registry_.root(),
          registry_.root() + "/HKEY_LOCAL_MACHINE",
          registry_.root() + "/HKEY_LOCAL_MACHINE/Software",
          registry_.keyDir()}) {
      ASSERT_EQ(chmod(d.c_str(), 0755), 0) << d;
    }
    ASSERT_EQ(chmod(registry_.ValuePath(kLogValue).c_str(), 0644), 0);
  }

  // Starts user 4001 holding `hold` until she is killed; false when she
  // could not take it.
  bool StartReader(const ReaderHold& hold, pid_t* reader) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    const std::string keyDir = registry_.keyDir();
    const std::string value = registry_.ValuePath(kLogValue);
    *reader = StartAsUser(4001, [&] {
      close(ready[0]);
      const char held = hold.take(keyDir, value) ? '1' : '0';
      static_cast<void>(write(ready[1], &held, 1));
      for (;;) pause();
      return 0;
    });
    close(ready[1]);
    char held = 0;
    const bool got = read(ready[0], &held, 1) == 1 && held == '1';
    close(ready[0]);
    return got;
  }

  void StopReader(pid_t reader) {
    kill(reader, SIGKILL);
    WaitFor(reader);
  }
};

// A logged insert and then the undo of the log, each while she holds what
// the row says (the lock file exists from the first append on): both finish
// at once, the insert with its record, the undo with the line out and the
// record gone.
TEST_P(ReaderLockTest, ReaderHoldsOffNeitherInsertNorUndo) {
  // A first append makes the value's lock file, which she then meets.
  ASSERT_TRUE(RunTool(true).Exited(0));
  ResetState();
  ASSERT_EQ(chmod(registry_.ValuePath(kLogValue).c_str(), 0644), 0);
  pid_t reader = -1;
  ASSERT_TRUE(StartReader(GetParam(), &reader));
  const auto start = std::chrono::steady_clock::now();
  const ChildStatus inserted = RunTool(true);
  const ChildStatus undone =
      RunProgram({ToolPath(), "undo", "--log-key", TestRegistry::kKey,
                  "--log-value", kLogValue},
                 {"ADDLINE_REGISTRY_ROOT=" + registry_.root()});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  StopReader(reader);
  EXPECT_TRUE(inserted.Exited(0)) << inserted.exitCode;
  // The earlier record names a file that is not there: it stays.
  EXPECT_TRUE(undone.Exited(ADDLINE_READ_FAILED)) << undone.exitCode;
  EXPECT_LT(seconds, 5) << "a lock wait ran out";
  EXPECT_EQ(Escaped(ConfContent()), Escaped(oldContent_));
  EXPECT_EQ(Escaped(LogContent()), Escaped(oldLog_));
  EXPECT_FALSE(RegistryLeftovers());
}

INSTANTIATE_TEST_SUITE_P(, ReaderLockTest, ::testing::ValuesIn(kReaderHolds),
                         [](const auto& row) { return row.param.name; });

// Value names that a file name cannot hold as they are: long ones, and
// non-ASCII ones, whose bytes the stand-in writes as %XX. Whatever the name,
// a logged insert lands with its record, or gives 6 with the file as it was:
// never a change without its record.
TEST(ValueNameTest, ChangeNeverLandsWithoutItsRecord) {
  const struct {
    const char* name;
    std::string value;
    int expected;
  } cases[] = {
      {"250 ASCII bytes", std::string(250, 'v'), ADDLINE_OK},
      {"300 ASCII bytes", std::string(300, 'v'), ADDLINE_LOG_FAILED},
      {"non-ASCII", "\xc3\x84nderungen", ADDLINE_OK},
      {"42 non-ASCII characters, 252 bytes once written as %XX",
       [] {
         std::string s;
         for (int i = 0; i < 42; ++i) s += "\xc3\xa9";
         return s;
       }(),
       ADDLINE_OK},
      {"43 non-ASCII characters, 258 bytes once written as %XX",
       [] {
         std::string s;
         for (int i = 0; i < 43; ++i) s += "\xc3\xa9";
         return s;
       }(),
       ADDLINE_LOG_FAILED},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TestRegistry registry(dir.File("registry"));
    const std::string conf = dir.File("app.ini");
    WriteFile(conf, "a=1\r\n");
    const ChildStatus status = RunProgram(
        {ToolPath(), "insert", "--log-key", TestRegistry::kKey, "--log-value",
         c.value, conf, "x=1"},
        {"ADDLINE_REGISTRY_ROOT=" + registry.root(), "LC_ALL=C.UTF-8"});
    EXPECT_TRUE(status.Exited(c.expected)) << c.name << ": " << status.exitCode;
    const std::vector<std::string> entries = registry.KeyEntries();
    if (c.expected == ADDLINE_OK) {
      EXPECT_EQ(ReadFile(conf), "x=1\r\na=1\r\n") << c.name;
      ASSERT_EQ(entries.size(), 1u) << c.name;
      EXPECT_EQ(Escaped(ReadFile(registry.keyDir() + "/" + entries[0])),
                Escaped(BinaryValueFile(RecordBytes(conf, "x=1"))))
          << c.name;
    } else {
      EXPECT_EQ(ReadFile(conf), "a=1\r\n") << c.name;
      EXPECT_TRUE(entries.empty()) << c.name;
    }
  }
}

// A change log that another user can write, or could have written, is
// never appended to: root's key directory that everybody may write
// (sticky), with or without what user 4002 plants there first (her value
// under another case of the name, which the value's name matches, the names
// of earlier versions' temporary files, the value's lock file name), and a
// key directory of her own or in one of hers. Root's logged insert gives 6
// before anything is
// touched: the file as it was, the key holding exactly what it held, no
// lock or temporary file made, let alone handed to her.
TEST(StickyKeyTest, KeyThatOthersMayWriteIsNeverAppendedTo) {
  if (geteuid() != 0 || FindProgram("setpriv").empty()) {
    GTEST_SKIP() << "needs root and another user";
  }
  std::string lower = "changes";
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx",
                static_cast<unsigned long long>(Fnv1a64(lower)));
  const std::string lockName = "." + lower + ".~" + digest + ".lock";
  const std::string herValue = "printf '\\003\\000\\000\\000' > \"$1/changes\"";
  const struct {
    const char* name;
    mode_t keyMode;
    // A directory of hers below HKEY_LOCAL_MACHINE, or none.
    const char* herDirectory;
    bool rootsValue;
    std::string script;  // as user 4002 in the key directory $1
  } cases[] = {
      {"root's sticky key", 01777, nullptr, true, ""},
      {"her value, another case of the name", 01777, nullptr, false, herValue},
      {"old temporary names", 01777, nullptr, true,
       "printf hers > \"$1/.Changes.tmp\" && "
       "for i in 1 2 3 4 5; do ln -s /etc/passwd \"$1/.Changes.tmp.$i\"; done "
       "&& mkfifo \"$1/.Changes.~0000000000000000.tmp\""},
      {"the lock file's name", 01777, nullptr, true,
       "umask 077 && printf hers > \"$1/" + lockName + "\""},
      {"her own key, her value", 0755, "Software/Addline", false, herValue},
      {"root's key in her directory", 0755, "Software", true, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    TestRegistry registry(dir.File("registry"));
    const std::string key = registry.keyDir();
    ASSERT_EQ(chmod(key.c_str(), c.keyMode), 0);
    if (c.herDirectory != nullptr) {
      const std::string hers =
          registry.root() + "/HKEY_LOCAL_MACHINE/" + c.herDirectory;
      ASSERT_EQ(chown(hers.c_str(), 4002, 4002), 0);
    }
    if (c.rootsValue) {
      registry.WriteValue("Changes", 3, RecordBytes("old.ini", "o=1"));
    }
    const std::string conf = dir.File("app.ini");
    WriteFile(conf, "a=1\r\n");
    if (!c.script.empty()) {
      ASSERT_TRUE(
          RunProgram(AsUser(4002, 4002, {"/bin/sh", "-c", c.script, "sh", key}))
              .Exited(0))
          << c.name;
    }
    std::map<std::string, std::string> before;
    for (const std::string& name : ListDir(key)) {
      before[name] = Describe(key, name);
    }
    const std::string message = dir.File("stderr");
    const ChildStatus status = WaitFor(
        StartProgram({ToolPath(), "insert", "--log-key", TestRegistry::kKey,
                      "--log-value", "Changes", conf, "x=1"},
                     {"ADDLINE_REGISTRY_ROOT=" + registry.root()}, message));
    EXPECT_TRUE(status.Exited(ADDLINE_LOG_FAILED))
        << c.name << ": " << status.exitCode;
    EXPECT_NE(ReadFile(message).find("was not changed"), std::string::npos)
        << c.name << ": " << ReadFile(message);
    EXPECT_EQ(ReadFile(conf), "a=1\r\n") << c.name;
    std::map<std::string, std::string> after;
    for (const std::string& name : ListDir(key)) {
      after[name] = Describe(key, name);
    }
    EXPECT_EQ(after, before) << c.name;
  }
}

}  // namespace
}  // namespace addline::test
