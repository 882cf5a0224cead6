// Hostile paths and leftovers. Something planted at the temporary name (a
// link to a victim, a FIFO, a directory, a second name of another file, a
// socket, a device or another user's file) is never written through,
// truncated or removed, and the call fails with 3 without hanging; at the
// change log's temporary name, with 6. A configuration file that is not a
// plain readable and writable file gets a clear code and nothing changes.
// Every call runs in a child process with a time limit, so that a hang shows
// as a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "addline.h"
#include "api/edit.h"
#include "reliability_util.h"
#include "test_util.h"

namespace addline::test {
namespace {

constexpr const char* kOld = "[General]\r\nport=80\r\n";
constexpr const char* kLine = "port2=81";

// What lstat tells about a path, to show it was left as it was.
struct Snapshot {
  bool exists = false;
  mode_t mode = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  std::string content;  // of a regular file or the target of a link
};

Snapshot Take(const std::string& path) {
  Snapshot s;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.mode = st.st_mode;
  s.inode = st.st_ino;
  s.links = st.st_nlink;
  if (S_ISREG(st.st_mode)) s.content = ReadFile(path);
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    s.content.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
  }
  return s;
}

void ExpectSame(const Snapshot& before, const Snapshot& after,
                const std::string& where) {
  EXPECT_EQ(after.exists, before.exists) << where;
  EXPECT_EQ(after.mode, before.mode) << where;
  EXPECT_EQ(after.inode, before.inode) << where;
  EXPECT_EQ(after.links, before.links) << where;
  EXPECT_EQ(Escaped(after.content), Escaped(before.content)) << where;
}

// Runs one insertion into `conf` in a child process, logged to the value
// Changes of the test registry when `logging`, and returns its result (or -1
// when the child did not exit by itself).
int InsertInChild(const std::string& conf, bool unprivileged,
                  bool logging = false) {
  const ChildStatus status = RunInChild(
      [&] {
        const InsertRequest request{
            conf.c_str(), kLine, logging ? TestRegistry::kKey : "", "", "", "",
            false,        "",    logging ? "Changes" : ""};
        SysError error = 0;
        return InsertWithDefaultEnv(request, &error);
      },
      unprivileged, 20);
  return status.signal == 0 && !status.timedOut ? status.exitCode : -1;
}

bool MakeSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const bool ok =
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

struct PlantCase {
  const char* name;
  // Plants something at `temp`; the victim it may lead to is `victim`.
  // Returns false when the system does not allow it here.
  std::function<bool(const std::string& temp, const std::string& victim)> plant;
};

// Everything that may stand at a temporary name without being a dead
// temporary file of the caller's own.
std::vector<PlantCase> HostileThings() {
  return {
      {"symlink to a victim",
       [](const std::string& t, const std::string& v) {
         return symlink(v.c_str(), t.c_str()) == 0;
       }},
      {"dangling symlink",
       [](const std::string& t, const std::string& v) {
         unlink(v.c_str());
         return symlink(v.c_str(), t.c_str()) == 0;
       }},
      {"hard link to another file",
       [](const std::string& t, const std::string& v) {
         return link(v.c_str(), t.c_str()) == 0;
       }},
      {"FIFO", [](const std::string& t,
                  const std::string&) { return mkfifo(t.c_str(), 0644) == 0; }},
      {"directory with a file in it",
       [](const std::string& t, const std::string&) {
         if (mkdir(t.c_str(), 0755) != 0) return false;
         WriteFile(t + "/inside", "keep me");
         return true;
       }},
      {"socket",
       [](const std::string& t, const std::string&) { return MakeSocket(t); }},
      {"character device",
       [](const std::string& t, const std::string&) {
         return mknod(t.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       }},
      {"another user's plain file",
       [](const std::string& t, const std::string&) {
         if (geteuid() != 0) return false;
         WriteFile(t, "hers");
         return chown(t.c_str(), 4002, 4002) == 0 &&
                chmod(t.c_str(), 0666) == 0;
       }},
  };
}

// At either temporary name the call goes round what it finds there: it takes
// another name beside it and succeeds, and what was planted stays exactly as
// it was.
TEST(HostilePathTest, ForeignThingAtATemporaryNameIsLeftAlone) {
  const struct {
    const char* name;
    bool logTemp;
  } places[] = {{"the file's temporary name", false},
                {"the change log's temporary name", true}};
  for (const auto& place : places) {
    for (const PlantCase& c : HostileThings()) {
      const std::string where = std::string(c.name) + " at " + place.name;
      TempDir dir;
      TestRegistry registry(dir.File("registry"));
      const std::string conf = dir.File("app.ini");
      const std::string temp =
          place.logTemp ? registry.keyDir() + "/.Changes.tmp" : conf + ".temp";
      const std::string victim = dir.File("victim");
      WriteFile(conf, kOld);
      WriteFile(victim, "the victim's own bytes");
      const std::string oldLog = RecordBytes("old.ini", "x=1");
      registry.WriteValue("Changes", 3, oldLog);
      if (!c.plant(temp, victim)) {
        std::printf("skipped: cannot plant a %s here\n", c.name);
        continue;
      }
      const Snapshot tempBefore = Take(temp);
      const Snapshot victimBefore = Take(victim);
      const Snapshot insideBefore = Take(temp + "/inside");
      EXPECT_EQ(InsertInChild(conf, false, true), ADDLINE_OK) << where;
      EXPECT_EQ(ReadFile(conf), std::string(kLine) + "\r\n" + kOld) << where;
      EXPECT_EQ(Escaped(registry.ReadLog("Changes").value_or("<missing>")),
                Escaped(oldLog + RecordBytes(conf, kLine)))
          << where;
      // Nothing of the call's own stays beside the file.
      for (const std::string& name : ListDir(dir.path())) {
        EXPECT_TRUE(name == "app.ini" || name == "app.ini.temp" ||
                    name == "victim" || name == "registry")
            << where << ": " << name << " left";
      }
      ExpectSame(tempBefore, Take(temp), where + ": planted");
      ExpectSame(victimBefore, Take(victim), where + ": victim");
      ExpectSame(insideBefore, Take(temp + "/inside"), where + ": inside");
    }
  }
}

// A tmpfs that can be made read-only, unmounted when the test ends.
class ScratchMount {
 public:
  explicit ScratchMount(const std::string& path) : path_(path) {
    mkdir(path.c_str(), 0755);
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~ScratchMount() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool MakeReadOnly() {
    return mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                 "size=1m") == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST(HostilePathTest, ConfigurationFileThatCannotBeReplacedStaysAsItIs) {
  struct Case {
    const char* name;
    // Makes the configuration file at `conf` in the directory `home`, which
    // belongs to the unprivileged user. False when that is not possible here.
    std::function<bool(const std::string& home, const std::string& conf)> setUp;
    bool unprivileged;
    int expected;
  };
  const uid_t uid = UnprivilegedUid();
  const gid_t gid = UnprivilegedGid();
  auto ownedFile = [=](const std::string& path, mode_t mode) {
    WriteFile(path, kOld);
    return chown(path.c_str(), uid, gid) == 0 && chmod(path.c_str(), mode) == 0;
  };
  const Case cases[] = {
      {"missing", [](const std::string&, const std::string&) { return true; },
       false, ADDLINE_READ_FAILED},
      {"in a missing directory",
       [](const std::string& home, const std::string&) {
         return rmdir(home.c_str()) == 0;
       },
       false, ADDLINE_READ_FAILED},
      {"a directory",
       [](const std::string&, const std::string& conf) {
         return mkdir(conf.c_str(), 0755) == 0;
       },
       false, ADDLINE_READ_FAILED},
      {"a FIFO",
       [](const std::string&, const std::string& conf) {
         return mkfifo(conf.c_str(), 0644) == 0;
       },
       false, ADDLINE_READ_FAILED},
      {"a character device",
       [](const std::string&, const std::string& conf) {
         return mknod(conf.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       },
       false, ADDLINE_READ_FAILED},
      {"a symlink to a directory",
       [](const std::string& home, const std::string& conf) {
         return symlink(home.c_str(), conf.c_str()) == 0;
       },
       false, ADDLINE_READ_FAILED},
      {"unreadable",
       [&](const std::string&, const std::string& conf) {
         return ownedFile(conf, 0200);
       },
       true, ADDLINE_READ_FAILED},
      {"read-only",
       [&](const std::string&, const std::string& conf) {
         return ownedFile(conf, 0444);
       },
       true, ADDLINE_WRITE_FAILED},
      {"writable but not the caller's",
       [&](const std::string&, const std::string& conf) {
         WriteFile(conf, kOld);
         return chown(conf.c_str(), 0, 0) == 0 &&
                chmod(conf.c_str(), 0644) == 0;
       },
       true, ADDLINE_WRITE_FAILED},
      {"in a read-only directory",
       [&](const std::string& home, const std::string& conf) {
         return ownedFile(conf, 0644) && chmod(home.c_str(), 0555) == 0;
       },
       true, ADDLINE_WRITE_FAILED},
  };
  for (const Case& c : cases) {
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string home = dir.File("home");
    mkdir(home.c_str(), 0755);
    if (chown(home.c_str(), uid, gid) != 0 && c.unprivileged) {
      std::printf("skipped: %s needs a second user\n", c.name);
      continue;
    }
    const std::string conf = home + "/app.ini";
    if (!c.setUp(home, conf)) {
      std::printf("skipped: cannot make a configuration file %s here\n",
                  c.name);
      continue;
    }
    const Snapshot before = Take(conf);
    EXPECT_EQ(InsertInChild(conf, c.unprivileged), c.expected) << c.name;
    chmod(home.c_str(), 0755);
    ExpectSame(before, Take(conf), c.name);
    EXPECT_FALSE(Exists(conf + ".temp")) << c.name;
  }
}

TEST(HostilePathTest, ConfigurationFileOnAReadOnlyFileSystemStaysAsItIs) {
  TempDir dir;
  ScratchMount scratch(dir.File("ro"));
  if (!scratch.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string conf = dir.File("ro/app.ini");
  WriteFile(conf, kOld);
  ASSERT_TRUE(scratch.MakeReadOnly());
  EXPECT_EQ(InsertInChild(conf, false), ADDLINE_WRITE_FAILED);
  EXPECT_EQ(ReadFile(conf), kOld);
  EXPECT_FALSE(Exists(conf + ".temp"));
}

// A configuration file reached through a symlink is read through it, and the
// symlink itself is then replaced by a regular file with the new content:
// the file it pointed to keeps its old content. A second hard link likewise
// keeps the old content, since the name is given a new file.
TEST(HostilePathTest, LinkedConfigurationFileGetsANewFileOfItsOwn) {
  struct Case {
    const char* name;
    int (*makeLink)(const char* existing, const char* name);
  };
  for (const Case& c : {Case{"symlink", symlink}, Case{"hard link", link}}) {
    TempDir dir;
    const std::string target = dir.File("target.ini");
    const std::string conf = dir.File("app.ini");
    WriteFile(target, kOld);
    ASSERT_EQ(c.makeLink(target.c_str(), conf.c_str()), 0) << c.name;
    EXPECT_EQ(InsertInChild(conf, false), ADDLINE_OK) << c.name;
    struct stat st;
    ASSERT_EQ(lstat(conf.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_nlink, 1u) << c.name;
    EXPECT_EQ(ReadFile(conf), kLine + std::string("\r\n") + kOld) << c.name;
    EXPECT_EQ(ReadFile(target), kOld) << c.name;
  }
}

}  // namespace
}  // namespace addline::test

namespace addline::test {
namespace {

// A link to a FIFO or a device, with and without --no-follow: the call gives
// 2 without opening what the link leads to. The type is looked at through
// a descriptor that opens nothing: a writer blocked on the FIFO finds no
// reader, and no open of the claimed file (the only one goes through
// /proc/self/fd, once the type is known) is in the trace.
TEST(HostilePathTest, LinkToAFifoOrADeviceIsNeverOpened) {
  const std::string strace = FindProgram("strace");
  if (strace.empty() || geteuid() != 0) GTEST_SKIP() << "needs strace, root";
  for (const bool fifo : {true, false}) {
    for (const bool noFollow : {false, true}) {
      const std::string where = std::string(fifo ? "FIFO" : "device") +
                                (noFollow ? ", --no-follow" : "");
      TempDir dir;
      const std::string node = dir.File("node");
      const std::string link = dir.File("app.ini");
      ASSERT_EQ(fifo ? mkfifo(node.c_str(), 0666)
                     : mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)),
                0);
      ASSERT_EQ(symlink(node.c_str(), link.c_str()), 0);
      const std::string opened = dir.File("opened");
      pid_t writer = -1;
      if (fifo) {
        writer = StartProgram(
            {"/bin/sh", "-c", "exec 3>\"$1\"; : > \"$2\"", "sh", node, opened});
      }
      const std::string trace = dir.File("trace");
      std::vector<std::string> argv = {
          strace,     "-qq",   "-f", "-o", trace, "-e", "trace=open,openat",
          ToolPath(), "insert"};
      if (noFollow) argv.push_back("--no-follow");
      argv.insert(argv.end(), {link, kLine});
      EXPECT_TRUE(RunProgram(argv, {TracedSanitizerOptions()})
                      .Exited(ADDLINE_READ_FAILED))
          << where;
      usleep(100000);
      EXPECT_FALSE(Exists(opened)) << where << ": the FIFO was opened";
      const std::string calls = ReadFile(trace);
      EXPECT_EQ(calls.find("/proc/self/fd"), std::string::npos) << where;
      std::istringstream lines(calls);
      for (std::string line; std::getline(lines, line);) {
        if (line.find("\"app.ini\"") != std::string::npos ||
            line.find("\"node\"") != std::string::npos ||
            line.find(node) != std::string::npos) {
          EXPECT_NE(line.find("O_PATH"), std::string::npos)
              << where << ": " << line;
        }
      }
      if (writer > 0) {
        // Let the writer go.
        const int reader = open(node.c_str(), O_RDONLY | O_NONBLOCK);
        WaitFor(writer, 10);
        if (reader >= 0) close(reader);
      }
    }
  }
}

// A process's root in /proc leads to where the kernel keeps it, not to
// where its text ("/") says: the file behind a tmpfs that another mount
// namespace put over a directory is edited through /proc/PID/root, and the
// directory as this process sees it stays empty.
TEST(HostilePathTest, ProcessRootLeadsIntoItsMountNamespace) {
  const std::string unshare = FindProgram("unshare");
  if (unshare.empty() || geteuid() != 0) GTEST_SKIP() << "needs unshare, root";
  TempDir dir;
  const std::string hidden = dir.File("hidden");
  ASSERT_EQ(mkdir(hidden.c_str(), 0755), 0);
  const std::string ready = dir.File("ready");
  const pid_t holder = StartProgram(
      {unshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
       "mount -t tmpfs -o mode=0755 addline-test \"$1\" && "
       "printf '[General]\\r\\nport=80\\r\\n' > \"$1/app.ini\" && "
       ": > \"$2\" && exec sleep 30",
       "sh", hidden, ready});
  for (int i = 0; i < 500 && !Exists(ready); ++i) usleep(10000);
  ASSERT_TRUE(Exists(ready));
  const std::string conf =
      "/proc/" + std::to_string(holder) + "/root" + hidden + "/app.ini";
  EXPECT_TRUE(
      RunProgram({ToolPath(), "insert", conf, kLine}).Exited(ADDLINE_OK));
  EXPECT_EQ(Escaped(ReadFile(conf)),
            Escaped(std::string(kLine) + "\r\n" + kOld));
  EXPECT_EQ(ListDir(hidden), std::vector<std::string>{});
  kill(holder, SIGKILL);
  WaitFor(holder);
}

// On POSIX a backslash is a byte of a file name like any other: the file
// "site\x.conf" has its temporary file and its backup beside it under its
// own name, and "x.conf.bak" in the same directory is never touched. A
// backup suffix with a slash names no file beside it and is refused with
// the file as it was.
TEST(HostilePathTest, BackslashIsAByteOfTheName) {
  TempDir dir;
  const std::string conf = dir.File("site\\x.conf");
  const std::string other = dir.File("x.conf.bak");
  WriteFile(conf, kOld);
  WriteFile(other, "another file's backup");
  const InsertRequest request{conf.c_str(), kLine, "", "", "",
                              "",           false, "", ""};
  EditOptions options;
  options.backupSuffix = ".bak";
  EditReport report;
  SysError error = 0;
  ASSERT_EQ(InsertLine(*Env::Default(), CodePage(), request, options, &report,
                       &error),
            ADDLINE_OK);
  EXPECT_EQ(ReadFile(conf), std::string(kLine) + "\r\n" + kOld);
  EXPECT_EQ(ReadFile(conf + ".bak"), kOld);
  EXPECT_EQ(ReadFile(other), "another file's backup");
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"site\\x.conf", "site\\x.conf.bak",
                                      "x.conf.bak"}));

  options.backupSuffix = "/../escaped";
  EXPECT_EQ(InsertLine(*Env::Default(), CodePage(), request, options, &report,
                       &error),
            ADDLINE_WRITE_FAILED);
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(ReadFile(conf), std::string(kLine) + "\r\n" + kOld);
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"site\\x.conf", "site\\x.conf.bak",
                                      "x.conf.bak"}));
}

}  // namespace
}  // namespace addline::test
