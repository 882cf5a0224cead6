// Files of other users. The replaced file keeps its owner, group,
// permission bits, ACL and extended attributes; a temporary name that
// another user has taken, in a directory that everybody may write, is never
// used, so that nobody can hand the superuser a file of hers to rename into
// place. Users are numeric ids set with setpriv; ACLs and attributes are set
// and read back with the acl and attr tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "addline.h"
#include "reliability_util.h"
#include "test_util.h"

namespace addline::test {
namespace {

constexpr const char* kOld = "[General]\r\nport=80\r\n";
constexpr const char* kNew = "port2=81\r\n[General]\r\nport=80\r\n";

// The standard output of a shell command, or "<failed>" when it fails.
std::string Output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<failed>";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return pclose(pipe) == 0 ? out : "<failed>";
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

std::string ContentOrNothing(const std::string& path) {
  return Exists(path) ? ReadFile(path) : "";
}

// Everything the replacement must keep, in a form that compares whole.
struct Metadata {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::string acl;         // getfacl, numeric, without the file name
  std::string attributes;  // getfattr of every namespace, hex values
  int flags = 0;           // the inode flags that the tests set (chattr dAS)
};

constexpr int kTestedInodeFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;

// The file's inode flags, or -1 where the file system has none.
int InodeFlags(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int flags = -1;
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) close(fd);
  return flags;
}

// Adds `flags` to the file's inode flags; false where that cannot be done.
bool AddInodeFlags(const std::string& path, int flags) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int now = 0;
  bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
  now |= flags;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
  if (fd >= 0) close(fd);
  return done;
}

Metadata Read(const std::string& path) {
  Metadata m;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    m.uid = st.st_uid;
    m.gid = st.st_gid;
    m.mode = st.st_mode & 07777;
  }
  m.acl = Output("getfacl --omit-header --numeric " + Quoted(path) +
                 " 2>/dev/null");
  m.attributes =
      Output("getfattr --absolute-names --dump --match=- --encoding=hex " +
             Quoted(path) + " 2>/dev/null | tail -n +2");
  m.flags = InodeFlags(path) & kTestedInodeFlags;
  return m;
}

void ExpectSame(const Metadata& before, const Metadata& after,
                const std::string& where) {
  EXPECT_EQ(after.uid, before.uid) << where;
  EXPECT_EQ(after.gid, before.gid) << where;
  EXPECT_EQ(after.mode, before.mode) << std::oct << where;
  EXPECT_EQ(after.acl, before.acl) << where;
  EXPECT_EQ(after.attributes, before.attributes) << where;
  EXPECT_EQ(after.flags, before.flags) << where;
}

bool HaveTools() {
  return !FindProgram("setpriv").empty() && !FindProgram("setfacl").empty() &&
         !FindProgram("getfacl").empty() && !FindProgram("setfattr").empty() &&
         !FindProgram("getfattr").empty();
}

std::vector<std::string> Insert(const std::string& conf) {
  return {ToolPath(), "insert", conf, "port2=81"};
}

class OwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make users' files";
    if (!HaveTools()) GTEST_SKIP() << "needs setpriv, acl and attr";
    // The other users must be able to reach the files.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }

  TempDir dir_;
};

// A file of uid 4001 and gid 4003, mode 0640 (or with set-ID bits), with an
// ACL entry that denies user 4002 everything, one that lets group 4004 read,
// a user attribute and the inode flags no dump, no access time and
// synchronous (chattr +dAS): edited by root, and by its owner, it keeps all
// of that.
TEST_F(OwnershipTest, ReplacedFileKeepsOwnerModeAclAndAttributes) {
  const struct {
    const char* name;
    bool asOwner;
    mode_t mode;
  } cases[] = {
      {"root edits it", false, 0640},
      {"its owner edits it", true, 0640},
      // A write by an ordinary user clears the set-ID bits of the file it
      // writes; the replacement gets them back.
      {"its owner edits it, set-ID bits", true, 06750},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string sub = dir_.File("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(chown(sub.c_str(), 4001, 4003), 0);
    const std::string conf = sub + "/service.ini";
    WriteFile(conf, kOld);
    ASSERT_EQ(chown(conf.c_str(), 4001, 4003), 0);
    ASSERT_EQ(chmod(conf.c_str(), c.mode), 0);
    ASSERT_NE(Output("setfacl -m u:4002:---,g:4004:r " + Quoted(conf) +
                     " && setfattr -n user.origin -v installer " +
                     Quoted(conf) + " && echo ok"),
              "<failed>")
        << c.name;
    if (!AddInodeFlags(conf, kTestedInodeFlags)) {
      std::printf("the file system takes no inode flags: not tested\n");
    }
    const Metadata before = Read(conf);
    ASSERT_NE(before.acl.find("user:4002:---"), std::string::npos) << c.name;
    ASSERT_NE(before.attributes.find("user.origin"), std::string::npos)
        << c.name;
    const ChildStatus status =
        RunProgram(c.asOwner ? AsUser(4001, 4003, Insert(conf)) : Insert(conf));
    EXPECT_TRUE(status.Exited(ADDLINE_OK))
        << c.name << ": result " << status.exitCode;
    EXPECT_EQ(ReadFile(conf), kNew) << c.name;
    ExpectSame(before, Read(conf), c.name);
    EXPECT_FALSE(Exists(conf + ".temp")) << c.name;
  }
}

// A file without write bits is edited as any other program would edit it:
// the access rules for the caller decide, so the superuser may (sudoers is
// 0440) and its ordinary owner may not. What the superuser edits keeps its
// owner, group and mode.
TEST_F(OwnershipTest, FileWithoutWriteBitsIsTheAccessRulesBusiness) {
  const struct {
    const char* name;
    unsigned uid, gid;
    mode_t mode;
    bool asOwner;
    int expected;
  } cases[] = {
      {"root's 0440 file, by root", 0, 0, 0440, false, ADDLINE_OK},
      {"a user's 0444 file, by root", 4001, 4001, 0444, false, ADDLINE_OK},
      {"a user's 0444 file, by her", 4001, 4001, 0444, true,
       ADDLINE_WRITE_FAILED},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string sub = dir_.File("ro" + std::to_string(n++));
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(chown(sub.c_str(), c.uid, c.gid), 0);
    const std::string conf = sub + "/sudoers";
    WriteFile(conf, kOld);
    ASSERT_EQ(chown(conf.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(conf.c_str(), c.mode), 0);
    const Metadata before = Read(conf);
    const ChildStatus status = RunProgram(
        c.asOwner ? AsUser(c.uid, c.gid, Insert(conf)) : Insert(conf));
    EXPECT_TRUE(status.Exited(c.expected))
        << c.name << ": result " << status.exitCode;
    EXPECT_EQ(ReadFile(conf), c.expected == ADDLINE_OK ? kNew : kOld) << c.name;
    ExpectSame(before, Read(conf), c.name);
    EXPECT_EQ(ListDir(sub), std::vector<std::string>{"sudoers"}) << c.name;
  }
}

// User 4002 may write user 4001's file, through her group, an ACL entry or
// a set-group-ID directory that everybody may write; she cannot give a new
// file 4001's owner, nor her group where the directory hands out its own.
// Her call fails with 3 before anything is replaced: the file keeps its
// bytes, inode, owner, group, mode and ACL, and nothing of hers stays
// beside it. Her own file in the set-group-ID directory keeps her group
// rather than taking the directory's.
struct SharedFileCase {
  const char* name;
  unsigned fileUid, fileGid;
  mode_t fileMode;
  unsigned dirGid;
  mode_t dirMode;
  const char* fileAcl;  // for setfacl -m, or empty
  const char* dirAcl;
  unsigned editorGid;  // user 4002's only group
  int expected;
};

void PrintTo(const SharedFileCase& c, std::ostream* os) { *os << c.name; }

class SharedFileTest : public OwnershipTest,
                       public ::testing::WithParamInterface<SharedFileCase> {};

TEST_P(SharedFileTest, OtherUserCannotTakeTheFileOver) {
  const SharedFileCase& c = GetParam();
  const std::string sub = dir_.File("shared");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(chown(sub.c_str(), 4001, c.dirGid), 0);
  ASSERT_EQ(chmod(sub.c_str(), c.dirMode), 0);
  const std::string conf = sub + "/service.ini";
  WriteFile(conf, kOld);
  ASSERT_EQ(chown(conf.c_str(), c.fileUid, c.fileGid), 0);
  ASSERT_EQ(chmod(conf.c_str(), c.fileMode), 0);
  if (c.fileAcl[0] != '\0') {
    ASSERT_NE(Output(std::string("setfacl -m ") + c.fileAcl + " " +
                     Quoted(conf) + " && setfacl -m " + c.dirAcl + " " +
                     Quoted(sub) + " && echo ok"),
              "<failed>");
  }
  const Metadata before = Read(conf);
  struct stat old;
  ASSERT_EQ(stat(conf.c_str(), &old), 0);
  const ChildStatus status =
      RunProgram(AsUser(4002, c.editorGid, Insert(conf)));
  EXPECT_TRUE(status.Exited(c.expected)) << "result " << status.exitCode;
  EXPECT_EQ(ReadFile(conf), c.expected == ADDLINE_OK ? kNew : kOld);
  ExpectSame(before, Read(conf), c.name);
  struct stat now;
  ASSERT_EQ(stat(conf.c_str(), &now), 0);
  if (c.expected != ADDLINE_OK) {
    EXPECT_EQ(now.st_ino, old.st_ino);
  }
  EXPECT_EQ(ListDir(sub), std::vector<std::string>{"service.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    , SharedFileTest,
    ::testing::Values(
        SharedFileCase{"GroupWritable", 4001, 4003, 0664, 4003, 0775, "", "",
                       4003, ADDLINE_WRITE_FAILED},
        SharedFileCase{"AclGrant", 4001, 4001, 0644, 4001, 0755, "u:4002:rw",
                       "u:4002:rwx", 4002, ADDLINE_WRITE_FAILED},
        SharedFileCase{"SetGroupIdDirectory", 4001, 4001, 0666, 4003, 02777, "",
                       "", 4002, ADDLINE_WRITE_FAILED},
        SharedFileCase{"OwnFileInSetGroupIdDirectory", 4002, 4002, 0644, 4003,
                       02777, "", "", 4002, ADDLINE_OK}),
    [](const auto& row) { return std::string(row.param.name); });

// In a sticky directory that everybody may write, user 4002 takes the
// temporary name of root's file before root's call, mode 0666, and may
// keep it open to rewrite whatever gets renamed into place. Root's call
// uses neither her file nor the name: it goes round them and succeeds, and
// root's file stays root's with its owner, mode and ACL; her file keeps
// its inode, owner and bytes.
TEST_F(OwnershipTest, OtherUsersFileAtTheTemporaryNameIsNeverUsed) {
  const std::string shared = dir_.File("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string conf = shared + "/app.ini";
  const std::string temp = conf + ".temp";
  const struct {
    const char* name;
    bool held;
  } cases[] = {{"her file, held open", true}, {"her file, left", false}};
  for (const auto& c : cases) {
    WriteFile(conf, kOld);
    ASSERT_EQ(chmod(conf.c_str(), 0644), 0);
    unlink(temp.c_str());
    // She creates the name and, when held, keeps it open for writing.
    const std::string script =
        std::string("umask 0; printf hers > \"$1\"") +
        (c.held ? "; exec 3>>\"$1\"; exec sleep 60" : "");
    const pid_t holder =
        StartProgram(AsUser(4002, 4002, {"/bin/sh", "-c", script, "sh", temp}));
    for (int i = 0; i < 500 && ContentOrNothing(temp) != "hers"; ++i)
      usleep(10000);
    if (!c.held) WaitFor(holder, 30);
    struct stat planted;
    ASSERT_EQ(lstat(temp.c_str(), &planted), 0) << c.name;
    ASSERT_EQ(planted.st_uid, 4002u) << c.name;

    const Metadata before = Read(conf);
    EXPECT_TRUE(RunProgram(Insert(conf)).Exited(ADDLINE_OK)) << c.name;
    EXPECT_EQ(ReadFile(conf), kNew) << c.name;
    ExpectSame(before, Read(conf), c.name);
    struct stat after;
    ASSERT_EQ(lstat(temp.c_str(), &after), 0) << c.name;
    EXPECT_EQ(after.st_ino, planted.st_ino) << c.name;
    EXPECT_EQ(after.st_uid, 4002u) << c.name;
    EXPECT_EQ(ReadFile(temp), "hers") << c.name;
    if (c.held) {
      kill(holder, SIGKILL);
      WaitFor(holder, 30);
    }
    EXPECT_EQ(ListDir(shared).size(), 2u) << c.name;
    // Once she removes her file, root's calls take the first name again.
    ASSERT_EQ(unlink(temp.c_str()), 0);
    EXPECT_TRUE(RunProgram(Insert(conf)).Exited(ADDLINE_OK)) << c.name;
    EXPECT_EQ(ReadFile(conf), std::string("port2=81\r\n") + kNew) << c.name;
    ExpectSame(before, Read(conf), c.name + std::string(", next call"));
    EXPECT_EQ(ListDir(shared), std::vector<std::string>{"app.ini"}) << c.name;
  }
}

// --create names a file that the call is to make, or to take as it is when
// it is there already. In a directory that others may write, a file there
// that belongs to none of root, the caller and the directory's owner may
// have been put there first by another user, to have root's line written
// into her file (the kernel's protection of regular files in such
// directories refuses the same open): it is refused, with 2 and a message,
// and stays as it was. Without --create, or where only root may write the
// directory, the file that FILE names is edited whoever owns it.
TEST_F(OwnershipTest, CreateTakesNoFileThatAnotherUserMayHavePutThere) {
  // Where the name is a link: to sub/real.ini, her file in her own
  // directory beside it.
  enum At { kFile, kLink, kLinkKept };
  const struct {
    const char* name;
    mode_t dirMode;
    uid_t dirOwner;
    uid_t nameOwner;  // of the file, or of the link
    At at;
    bool create;
    int expected;
  } cases[] = {
      {"her file in a sticky directory", 01777, 0, 4002, kFile, true,
       ADDLINE_READ_FAILED},
      {"her file in a directory its group writes", 0775, 0, 4002, kFile, true,
       ADDLINE_READ_FAILED},
      {"her file in a directory others write, not sticky", 0777, 0, 4002, kFile,
       true, ADDLINE_READ_FAILED},
      {"her link there to her own file", 01777, 0, 4002, kLink, true,
       ADDLINE_READ_FAILED},
      {"her link there, with --no-follow", 01777, 0, 4002, kLinkKept, true,
       ADDLINE_READ_FAILED},
      {"her file without --create", 01777, 0, 4002, kFile, false, ADDLINE_OK},
      {"root's file in a sticky directory", 01777, 0, 0, kFile, true,
       ADDLINE_OK},
      {"root's link there to her file", 01777, 0, 0, kLink, true, ADDLINE_OK},
      {"the directory owner's file", 01777, 4003, 4003, kFile, true,
       ADDLINE_OK},
      {"her file where only root writes", 0755, 0, 4002, kFile, true,
       ADDLINE_OK},
  };
  for (const auto& c : cases) {
    const std::string shared = dir_.File("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0) << c.name;
    ASSERT_EQ(chown(shared.c_str(), c.dirOwner, c.dirOwner), 0) << c.name;
    ASSERT_EQ(chmod(shared.c_str(), c.dirMode), 0) << c.name;
    const std::string conf = shared + "/app.ini";
    const std::string sub = shared + "/sub";
    const std::string real = sub + "/real.ini";
    std::vector<std::string> names = {"app.ini"};
    if (c.at != kFile) {
      ASSERT_EQ(mkdir(sub.c_str(), 0755), 0) << c.name;
      ASSERT_EQ(chown(sub.c_str(), 4002, 4002), 0) << c.name;
      names.push_back("sub");
    }
    const std::string edited = c.at == kFile ? conf : real;
    WriteFile(edited, kOld);
    ASSERT_EQ(chown(edited.c_str(), c.at == kFile ? c.nameOwner : 4002,
                    c.at == kFile ? c.nameOwner : 4002),
              0)
        << c.name;
    ASSERT_EQ(chmod(edited.c_str(), 0666), 0) << c.name;
    if (c.at != kFile) {
      ASSERT_EQ(symlink("sub/real.ini", conf.c_str()), 0) << c.name;
      ASSERT_EQ(lchown(conf.c_str(), c.nameOwner, c.nameOwner), 0) << c.name;
    }
    std::vector<std::string> argv = Insert(conf);
    if (c.create) argv.insert(argv.begin() + 2, "--create");
    if (c.at == kLinkKept) argv.insert(argv.begin() + 2, "--no-follow");
    const std::string out = dir_.File("stderr");
    const ChildStatus status = WaitFor(StartProgram(argv, {}, out));
    EXPECT_TRUE(status.Exited(c.expected))
        << c.name << ": " << status.exitCode << " " << ReadFile(out);
    EXPECT_EQ(ReadFile(edited), c.expected == ADDLINE_OK ? kNew : kOld)
        << c.name;
    if (c.expected != ADDLINE_OK) {
      EXPECT_NE(ReadFile(out).find("cannot create " + conf +
                                   ": a file that is not ours is in the way"),
                std::string::npos)
          << c.name << ": " << ReadFile(out);
      struct stat st;
      ASSERT_EQ(lstat(conf.c_str(), &st), 0) << c.name;
      EXPECT_EQ(st.st_uid, c.nameOwner) << c.name;
    }
    EXPECT_EQ(ListDir(shared), names) << c.name;
    if (c.at != kFile) {
      EXPECT_EQ(ListDir(sub), std::vector<std::string>{"real.ini"}) << c.name;
      ASSERT_EQ(unlink(real.c_str()), 0);
      ASSERT_EQ(rmdir(sub.c_str()), 0);
    }
    ASSERT_EQ(unlink(conf.c_str()), 0);
    ASSERT_EQ(rmdir(shared.c_str()), 0);
  }
}

// The kernel's rule for links in sticky directories that everybody may
// write (fs.protected_symlinks): a link there is followed only by its owner
// or when the directory's owner owns it, root included. Switched on for the
// test where it is off, and back afterwards.
class ProtectedSymlinks {
 public:
  ProtectedSymlinks() : old_(ContentOrNothing(kSetting)) {
    if (old_ != "1\n") Set("1\n");
    on_ = ContentOrNothing(kSetting) == "1\n";
  }
  ~ProtectedSymlinks() {
    if (!old_.empty() && old_ != "1\n") Set(old_);
  }
  bool on() const { return on_; }

 private:
  static constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
  static void Set(const std::string& value) {
    if (FILE* f = std::fopen(kSetting, "w")) {
      std::fputs(value.c_str(), f);
      std::fclose(f);
    }
  }
  std::string old_;
  bool on_ = false;
};

// User 4002 puts a link to root's file into a sticky directory under the
// name that root edits. The kernel would not follow it for root, and
// neither does the tool when it resolves FILE: 2, the target untouched,
// also with --create. Root's own link there is edited through as usual.
TEST_F(OwnershipTest, OtherUsersLinkInAStickyDirectoryIsNotFollowed) {
  const ProtectedSymlinks protection;
  if (!protection.on()) GTEST_SKIP() << "fs.protected_symlinks cannot be set";
  const std::string shared = dir_.File("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string victim = dir_.File("victim.ini");
  const std::string link = shared + "/app.ini";
  WriteFile(victim, kOld);
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  ASSERT_TRUE(RunProgram(AsUser(4002, 4002, {"/bin/ln", "-s", victim, link}))
                  .Exited(0));
  ASSERT_EQ(access(link.c_str(), R_OK), -1) << "the kernel follows her link";
  for (const bool create : {false, true}) {
    const std::string where = create ? "with --create" : "without --create";
    std::vector<std::string> argv = {ToolPath(), "insert", link, "port2=81"};
    if (create) argv.insert(argv.begin() + 2, "--create");
    EXPECT_TRUE(RunProgram(argv).Exited(ADDLINE_READ_FAILED)) << where;
    EXPECT_EQ(ReadFile(victim), kOld) << where;
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0) << where;
    EXPECT_TRUE(S_ISLNK(st.st_mode) && st.st_uid == 4002u) << where;
  }
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_TRUE(RunProgram(Insert(link)).Exited(ADDLINE_OK));
  EXPECT_EQ(ReadFile(victim), kNew);
}

}  // namespace
}  // namespace addline::test

namespace addline::test {
namespace {

// User 4001's directory $dir/user/config, where root edits app.ini, beside
// her own file $dir/user/real.ini, root's private file $dir/secret/app.ini
// and a set-user-ID root binary $dir/bin/app.ini. What she puts at app.ini
// beforehand decides how far root's call may follow it: a link of hers leads
// only to what is hers, so that root's file, the binary and their
// directories are never read, copied, linked or written.
struct LinkCase {
  const char* name;
  // Makes $dir/user/config/app.ini (`conf`) in the tree under `dir`.
  std::function<bool(const std::string& dir, const std::string& conf)> plant;
  int expected;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

struct LinkCommand {
  const char* name;
  std::vector<std::string> options;
  const char* line;
  // FILE given as "app.ini" from her directory, so that the walk starts at
  // the working directory.
  bool relative = false;
};

void PrintTo(const LinkCommand& c, std::ostream* os) { *os << c.name; }

// Her link at `conf` (made as user 4001) leading to `target`.
bool HerLink(const std::string& target, const std::string& conf) {
  return RunProgram(AsUser(4001, 4001, {"/bin/ln", "-s", target, conf}))
      .Exited(0);
}

const LinkCase kLinkCases[] = {
    {"LinkToRootOnlyFile",
     [](const std::string& dir, const std::string& conf) {
       return HerLink(dir + "/secret/app.ini", conf);
     },
     ADDLINE_READ_FAILED},
    {"LinkToSetUserIdBinary",
     [](const std::string& dir, const std::string& conf) {
       return HerLink(dir + "/bin/app.ini", conf);
     },
     ADDLINE_READ_FAILED},
    {"RelativeLinkOutOfHerDirectory",
     [](const std::string&, const std::string& conf) {
       return HerLink("../../secret/app.ini", conf);
     },
     ADDLINE_READ_FAILED},
    // Root's own link put in her directory by root: reached from her
    // directory, it is hers to swap.
    {"RootsLinkInHerDirectory",
     [](const std::string& dir, const std::string& conf) {
       return symlink((dir + "/secret/app.ini").c_str(), conf.c_str()) == 0;
     },
     ADDLINE_READ_FAILED},
    // A second name of root's file in her directory (what protected hard
    // links keep her from making herself).
    {"HardLinkToRootOnlyFile",
     [](const std::string& dir, const std::string& conf) {
       return link((dir + "/secret/app.ini").c_str(), conf.c_str()) == 0;
     },
     ADDLINE_READ_FAILED},
    // An absolute link starts again at "/", which is not hers.
    {"AbsoluteLinkToHerOwnFile",
     [](const std::string& dir, const std::string& conf) {
       return HerLink(dir + "/user/real.ini", conf);
     },
     ADDLINE_READ_FAILED},
    {"RelativeLinkToHerOwnFile",
     [](const std::string&, const std::string& conf) {
       return HerLink("../real.ini", conf);
     },
     ADDLINE_OK},
    {"HerOwnFile",
     [](const std::string&, const std::string& conf) {
       WriteFile(conf, kOld);
       return chown(conf.c_str(), 4001, 4001) == 0;
     },
     ADDLINE_OK},
};

const LinkCommand kLinkCommands[] = {
    {"Insert", {"insert"}, "port2=81"},
    {"InsertNoFollowBackup", {"insert", "--no-follow", "--backup"}, "port2=81"},
    {"Remove", {"remove"}, "port=80"},
    {"InsertFromHerDirectory", {"insert"}, "port2=81", true},
};

class OtherUsersLinkTest
    : public OwnershipTest,
      public ::testing::WithParamInterface<std::tuple<LinkCase, LinkCommand>> {
};

TEST_P(OtherUsersLinkTest, LeadsOnlyToWhatIsHers) {
  const auto& [c, command] = GetParam();
  const std::string user = dir_.File("user");
  const std::string config = user + "/config";
  const std::string secret = dir_.File("secret");
  const std::string bin = dir_.File("bin");
  for (const std::string& d : {user, config, secret, bin}) {
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  }
  ASSERT_EQ(chown(user.c_str(), 4001, 4001), 0);
  ASSERT_EQ(chown(config.c_str(), 4001, 4001), 0);
  ASSERT_EQ(chmod(secret.c_str(), 0700), 0);
  WriteFile(secret + "/app.ini", kOld);
  ASSERT_EQ(chmod((secret + "/app.ini").c_str(), 0600), 0);
  WriteFile(bin + "/app.ini", ReadFile("/bin/true"));
  ASSERT_EQ(chmod((bin + "/app.ini").c_str(), 04755), 0);
  WriteFile(user + "/real.ini", kOld);
  ASSERT_EQ(chown((user + "/real.ini").c_str(), 4001, 4001), 0);
  const std::string conf = config + "/app.ini";
  ASSERT_TRUE(c.plant(dir_.path(), conf)) << c.name;
  const std::string secretBefore = ReadFile(secret + "/app.ini");
  const std::string binBefore = ReadFile(bin + "/app.ini");
  struct stat binStatus;
  ASSERT_EQ(stat((bin + "/app.ini").c_str(), &binStatus), 0);
  const std::vector<std::string> configBefore = ListDir(config);

  std::vector<std::string> argv = {ToolPath()};
  if (command.relative) {
    argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", config, ToolPath()};
  }
  argv.insert(argv.end(), command.options.begin(), command.options.end());
  argv.insert(argv.end(), {command.relative ? "app.ini" : conf, command.line});
  const std::string errors = dir_.File("stderr");
  const ChildStatus status = WaitFor(StartProgram(argv, {}, errors));
  EXPECT_TRUE(status.Exited(c.expected))
      << status.exitCode << ": " << ReadFile(errors);
  // Root's file and the binary are as they were, and nothing beside them.
  EXPECT_EQ(Escaped(ReadFile(secret + "/app.ini")), Escaped(secretBefore));
  EXPECT_EQ(ReadFile(bin + "/app.ini"), binBefore);
  struct stat binNow;
  ASSERT_EQ(stat((bin + "/app.ini").c_str(), &binNow), 0);
  EXPECT_EQ(binNow.st_mode, binStatus.st_mode);
  EXPECT_EQ(binNow.st_nlink, 1u);
  EXPECT_EQ(ListDir(secret), std::vector<std::string>{"app.ini"});
  EXPECT_EQ(ListDir(bin), std::vector<std::string>{"app.ini"});
  if (c.expected != ADDLINE_OK) {
    // Nothing was made in her directory: no copy, no backup.
    EXPECT_EQ(ListDir(config), configBefore);
    EXPECT_NE(ReadFile(errors).find("not safe to follow"), std::string::npos)
        << ReadFile(errors);
  } else {
    // What root made in her directory is hers.
    for (const std::string& name : ListDir(config)) {
      struct stat st;
      ASSERT_EQ(lstat((config + "/" + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 4001u) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, OtherUsersLinkTest,
                         ::testing::Combine(::testing::ValuesIn(kLinkCases),
                                            ::testing::ValuesIn(kLinkCommands)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param).name) +
                                  "_" + std::get<1>(row.param).name;
                         });

// Root inserts into her file with a change-log record; she then puts a link
// to root's private file at the recorded path. Undo walks each recorded
// path by the same rule: her link leads to what is not hers, the record is
// not undone and stays, and root's file keeps its bytes.
TEST_F(OwnershipTest, UndoDoesNotFollowALinkPutAtARecordedPath) {
  TestRegistry registry(dir_.File("registry"));
  for (const std::string& d :
       {registry.root(), registry.root() + "/HKEY_LOCAL_MACHINE",
        registry.root() + "/HKEY_LOCAL_MACHINE/Software", registry.keyDir()}) {
    ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  }
  const std::vector<std::string> env = {"ADDLINE_REGISTRY_ROOT=" +
                                        registry.root()};
  const std::string home = dir_.File("home");
  const std::string secret = dir_.File("secret");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), 4001, 4001), 0);
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  const std::string conf = home + "/app.ini";
  WriteFile(conf, kOld);
  ASSERT_EQ(chown(conf.c_str(), 4001, 4001), 0);
  // The line root's insert adds is in root's file too, for undo to take.
  WriteFile(secret + "/app.ini", kNew);
  ASSERT_EQ(chmod((secret + "/app.ini").c_str(), 0600), 0);
  ASSERT_TRUE(RunProgram({ToolPath(), "insert", "--log-key", TestRegistry::kKey,
                          "--log-value", "Changes", conf, "port2=81"},
                         env)
                  .Exited(ADDLINE_OK));
  const std::optional<std::string> logged = registry.ReadLog("Changes");
  ASSERT_TRUE(logged.has_value());
  ASSERT_TRUE(RunProgram(AsUser(4001, 4001,
                                {"/bin/sh", "-c",
                                 "mv \"$1/app.ini\" \"$1/app.mine\" && ln -s "
                                 "\"$2/app.ini\" \"$1/app.ini\"",
                                 "sh", home, secret}))
                  .Exited(0));
  const std::string errors = dir_.File("stderr");
  const ChildStatus status =
      WaitFor(StartProgram({ToolPath(), "undo", "--log-key", TestRegistry::kKey,
                            "--log-value", "Changes"},
                           env, errors));
  EXPECT_TRUE(status.Exited(ADDLINE_READ_FAILED))
      << status.exitCode << ": " << ReadFile(errors);
  EXPECT_NE(ReadFile(errors).find("not safe to follow"), std::string::npos)
      << ReadFile(errors);
  EXPECT_EQ(ReadFile(secret + "/app.ini"), kNew);
  EXPECT_EQ(Escaped(registry.ReadLog("Changes").value_or("<missing>")),
            Escaped(*logged));
}

}  // namespace
}  // namespace addline::test
