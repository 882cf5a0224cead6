// Files of other users. The replaced file keeps its owner, group,
// permission bits, ACL and extended attributes; a temporary name that
// another user has taken, in a directory that everybody may write, is never
// used, so that nobody can hand the superuser a file of hers to rename into
// place. Users are numeric ids set with setpriv; ACLs and attributes are set
// and read back with the acl and attr tools.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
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
};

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
  return m;
}

void ExpectSame(const Metadata& before, const Metadata& after,
                const std::string& where) {
  EXPECT_EQ(after.uid, before.uid) << where;
  EXPECT_EQ(after.gid, before.gid) << where;
  EXPECT_EQ(after.mode, before.mode) << std::oct << where;
  EXPECT_EQ(after.acl, before.acl) << where;
  EXPECT_EQ(after.attributes, before.attributes) << where;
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
// and a user attribute: edited by root, and by its owner, it keeps all of
// that.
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
