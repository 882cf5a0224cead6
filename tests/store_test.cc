// Loading and replacing configuration files on a real file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/env.h"
#include "store/conf_file.h"
#include "test_util.h"

namespace addline {
namespace {

using testing::Bytes;
using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

bool Replace(const std::string& path, const std::string& content,
             SysError* error) {
  return ReplaceConfFile(*Env::Default(), {content}, path, error);
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ReadConfFileTest, LoadsEveryByte) {
  const std::string contents[] = {"", Bytes("a\0b\rc\nd\r\n\xff\x80"),
                                  std::string(100000, '\n')};
  for (const std::string& content : contents) {
    TempDir dir;
    const std::string path = dir.File("c.ini");
    WriteFile(path, content);
    std::string text = "stale";
    SysError error = -1;
    ASSERT_TRUE(ReadConfFile(*Env::Default(), &text, path, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(text, content);
  }
}

TEST(ReadConfFileTest, RefusesWhatCannotBeLoaded) {
  TempDir dir;
  const std::string held = dir.File("held.ini");
  WriteFile(held, "a=1\r\n");
  const int holder = open(held.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const std::string fifo = dir.File("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
    SysError error;
  } cases[] = {
      {"missing", dir.File("missing.ini"), ENOENT},
      {"held open by another user", held, EBUSY},
      {"a directory", dir.path(), EISDIR},
      {"a FIFO (must not hang)", fifo, EINVAL},
  };
  for (const auto& c : cases) {
    std::string text = "unchanged";
    SysError error = 0;
    EXPECT_FALSE(ReadConfFile(*Env::Default(), &text, c.path, &error))
        << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(text, "unchanged") << c.name;
  }
  close(holder);
  EXPECT_FALSE(Exists(dir.File("missing.ini")));
}

TEST(ReplaceConfFileTest, WritesExactlyTheNewContent) {
  TempDir dir;
  const std::string path = dir.File("c.ini");
  WriteFile(path, "old\r\n");
  const std::string content = Bytes("new\0\r\n\xfe\n");
  SysError error = -1;
  ASSERT_TRUE(ReplaceConfFile(
      *Env::Default(), {"ne", "w", Bytes("\0\r\n\xfe\n")}, path, &error));
  EXPECT_EQ(ReadFile(path), content);
  EXPECT_FALSE(Exists(path + ".temp"));
}

TEST(ReplaceConfFileTest, ReusesALeftoverTemporaryFile) {
  TempDir dir;
  const std::string path = dir.File("c.ini");
  WriteFile(path, "old\r\n");
  WriteFile(path + ".temp", std::string(5000, 'x'));
  SysError error = 0;
  ASSERT_TRUE(Replace(path, "new\r\n", &error));
  EXPECT_EQ(ReadFile(path), "new\r\n");
  EXPECT_FALSE(Exists(path + ".temp"));
}

TEST(ReplaceConfFileTest, RelativePathKeepsTheTemporaryFileBeside) {
  TempDir dir;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  WriteFile("setup.ini", "old\r\n");
  WriteFile("setup.ini.temp", "leftover");
  SysError error = 0;
  const bool replaced = Replace("setup.ini", "new\r\n", &error);
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(ReadFile(dir.File("setup.ini")), "new\r\n");
  EXPECT_FALSE(Exists(dir.File("setup.ini.temp")));
}

TEST(ReplaceConfFileTest, KeepsThePermissionBits) {
  for (mode_t mode : {0600, 0640, 0644, 0755}) {
    TempDir dir;
    const std::string path = dir.File("c.ini");
    WriteFile(path, "old\r\n");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    // A leftover readable by everybody must not pass its bits on.
    WriteFile(path + ".temp", "leftover");
    ASSERT_EQ(chmod((path + ".temp").c_str(), 0666), 0);
    SysError error = 0;
    ASSERT_TRUE(Replace(path, "new\r\n", &error)) << std::oct << mode;
    EXPECT_EQ(ModeOf(path), mode) << std::oct << mode;
  }
}

// The temporary name is the path with ".temp", unless that would make the
// file name longer than 255 bytes: then a shorter name in the same
// directory, its own for each file name.
TEST(ReplaceConfFileTest, LongNamesGetATemporaryNameThatFits) {
  const struct {
    const char* name;
    std::string file;
    bool suffixed;  // the temporary name is the file name plus ".temp"
  } cases[] = {
      {"250 bytes, exactly fits", std::string(246, 'n') + ".ini", true},
      {"251 bytes", std::string(247, 'n') + ".ini", false},
      {"255 bytes", std::string(251, 'n') + ".ini", false},
      {"255 bytes, not ASCII", "\xe9" + std::string(250, 'n') + ".ini", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.File(c.file);
    const std::string temp = TempPathFor(path);
    ASSERT_EQ(temp.compare(0, dir.path().size() + 1, dir.path() + "/"), 0)
        << c.name;
    const std::string tempName = temp.substr(dir.path().size() + 1);
    EXPECT_EQ(tempName.find('/'), std::string::npos) << c.name;
    EXPECT_LE(tempName.size(), 255u) << c.name;
    EXPECT_EQ(temp == path + ".temp", c.suffixed) << c.name;
    // Another file whose name differs only in its last byte.
    std::string sibling = path;
    sibling.back() = 'x';
    EXPECT_NE(TempPathFor(sibling), temp) << c.name;

    WriteFile(path, "old\r\n");
    WriteFile(temp, "dead leftover of ours");
    SysError error = 0;
    ASSERT_TRUE(Replace(path, "new\r\n", &error)) << c.name << ": " << error;
    EXPECT_EQ(ReadFile(path), "new\r\n") << c.name;
    EXPECT_FALSE(Exists(temp)) << c.name;
    ASSERT_EQ(unlink(path.c_str()), 0) << c.name;
  }
}

// A leftover of the caller's own is a dead temporary file: it is removed and
// the name made anew, so whoever still holds the old one open writes into a
// file that nobody will ever rename into place.
TEST(ReplaceConfFileTest, HeldLeftoverOfOurOwnNeverReachesTheFile) {
  TempDir dir;
  const std::string path = dir.File("c.ini");
  WriteFile(path, "old\r\n");
  WriteFile(path + ".temp", "theirs");
  const int holder = open((path + ".temp").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(holder, 0);
  SysError error = 0;
  EXPECT_TRUE(Replace(path, "new\r\n", &error));
  ASSERT_EQ(write(holder, "late", 4), 4);
  close(holder);
  EXPECT_EQ(ReadFile(path), "new\r\n");
  EXPECT_FALSE(Exists(path + ".temp"));
}

TEST(ReplaceConfFileTest, ReadOnlyDirectoryLeavesTheFileAsItWas) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempDir dir;
  const std::string path = dir.File("c.ini");
  WriteFile(path, "old\r\n");
  ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
  SysError error = 0;
  EXPECT_FALSE(Replace(path, "new\r\n", &error));
  EXPECT_EQ(error, EACCES);
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  EXPECT_EQ(ReadFile(path), "old\r\n");
}

}  // namespace
}  // namespace addline
