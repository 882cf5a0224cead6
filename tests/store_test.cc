// Loading and replacing configuration files on a real file system.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "store/conf_file.h"
#include "test_util.h"

namespace addline {
namespace {

using test::Bytes;
using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

bool Replace(const std::string& path, const std::string& content,
             SysError* error) {
  std::unique_ptr<FileClaim> claim;
  *error = Env::Default()->ClaimFile(path, &claim);
  if (*error != 0) return false;
  return ReplaceConfFile(*Env::Default(), *claim, {content}, path, error);
}

// The names in `dir`, sorted.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

struct stat StatusOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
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

// Files of several large pages and a part of one load into the memory that
// the system may back with large pages; the last bytes, on small pages
// behind the last large one, arrive too.
TEST(ReadConfFileTest, LoadsLargeFilesIntoTheirOwnMemory) {
  const size_t kLargePage = size_t{2} << 20;
  for (const size_t size : {kLargePage, 2 * kLargePage + 4099}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) {
      content[i] = static_cast<char>((i * 131) ^ (i >> 12));
    }
    TempDir dir;
    const std::string path = dir.File("large.ini");
    WriteFile(path, content);
    FileText text;
    SysError error = -1;
    ASSERT_TRUE(ReadConfFile(*Env::Default(), &text, path, &error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(text.view() == content) << size;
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
      // The error that says "not a regular file" and nothing else.
      {"a FIFO (must not hang)", fifo, EISNAM},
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
  std::unique_ptr<FileClaim> claim;
  ASSERT_EQ(Env::Default()->ClaimFile(path, &claim), 0);
  SysError error = -1;
  ASSERT_TRUE(ReplaceConfFile(*Env::Default(), *claim,
                              {"ne", "w", Bytes("\0\r\n\xfe\n")}, path,
                              &error));
  EXPECT_EQ(ReadFile(path), content);
  EXPECT_FALSE(Exists(path + ".temp"));
}

// Whatever is at the temporary file's first name (a leftover of a killed
// call, a user's own "c.ini.temp", one held open by a writer, one readable
// by everybody) is nobody's to reuse: the call takes another name beside
// it, and the file there keeps its inode, bytes and mode.
TEST(ReplaceConfFileTest, FileAtTheTemporaryNameStaysAsItIs) {
  const struct {
    const char* name;
    std::string content;
    mode_t mode;
    bool held;
  } cases[] = {
      {"leftover of a killed call", std::string(5000, 'x'), 0600, false},
      {"notes of the user", "my notes\r\n", 0644, false},
      {"readable by everybody", "leftover", 0666, false},
      {"held open by a writer", "theirs", 0600, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File("c.ini");
    const std::string temp = path + ".temp";
    WriteFile(path, "old\r\n");
    WriteFile(temp, c.content);
    ASSERT_EQ(chmod(temp.c_str(), c.mode), 0) << c.name;
    const int holder = c.held ? open(temp.c_str(), O_WRONLY | O_APPEND) : -1;
    const struct stat before = StatusOf(temp);
    SysError error = 0;
    ASSERT_TRUE(Replace(path, "new\r\n", &error)) << c.name << ": " << error;
    std::string expected = c.content;
    if (c.held) {
      ASSERT_EQ(write(holder, "late", 4), 4) << c.name;
      close(holder);
      expected += "late";
    }
    EXPECT_EQ(ReadFile(path), "new\r\n") << c.name;
    EXPECT_EQ(ReadFile(temp), expected) << c.name;
    const struct stat after = StatusOf(temp);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(NamesIn(dir.path()),
              (std::vector<std::string>{"c.ini", "c.ini.temp"}))
        << c.name;
  }
}

// The second and later names are the file's own and fit where the first
// one does; they are taken in turn while something is in the way.
TEST(ReplaceConfFileTest, OtherTemporaryNamesStayBesideAndFit) {
  const std::string path = "/some/dir/c.ini";
  for (const size_t longest : {size_t{SIZE_MAX}, path.size() + 5}) {
    const std::string first = TempPathFor(path, longest);
    const std::string second = TempPathFor(path, longest, 1);
    const std::string third = TempPathFor(path, longest, 2);
    EXPECT_EQ(first, path + ".temp") << longest;
    EXPECT_NE(second, first) << longest;
    EXPECT_NE(third, second) << longest;
    for (const std::string& other : {second, third}) {
      EXPECT_EQ(other.compare(0, 10, "/some/dir/"), 0) << other;
      EXPECT_EQ(other.find('/', 10), std::string::npos) << other;
      EXPECT_LE(other.size(), longest) << other;
      EXPECT_EQ(other.substr(other.size() - 5), ".temp") << other;
    }
  }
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
  EXPECT_EQ(ReadFile(dir.File("setup.ini.temp")), "leftover");
  EXPECT_EQ(NamesIn(dir.path()),
            (std::vector<std::string>{"setup.ini", "setup.ini.temp"}));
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
    EXPECT_EQ(ReadFile(temp), "dead leftover of ours") << c.name;
    EXPECT_EQ(NamesIn(dir.path()).size(), 2u) << c.name;
    ASSERT_EQ(unlink(path.c_str()), 0) << c.name;
    ASSERT_EQ(unlink(temp.c_str()), 0) << c.name;
  }
}

// Another program (one that takes no claim) changes, removes, renames or
// relinks the file between the claim and the replacement: nothing is put in
// its place, the other program's change is what stays, the call fails with
// the "changed" error and leaves no file of its own. The program has the
// file open for writing from before the claim, as an editor or the
// application itself may: one that opens it during the claim waits for the
// call's end instead (see the neighbour tests).
TEST(ReplaceConfFileTest, ChangeByAnotherProgramIsNeverUndone) {
  struct Case {
    const char* name;
    // Changes the file at `path` in directory `dir`, where `writer` has
    // been open for writing since before the claim; its content after.
    std::string (*change)(const std::string& dir, const std::string& path,
                          int writer);
  };
  const Case cases[] = {
      {"appended to",
       [](const std::string&, const std::string&, int writer) {
         EXPECT_EQ(pwrite(writer, "b=2\r\n", 5, 5), 5);
         return std::string("a=1\r\nb=2\r\n");
       }},
      {"rewritten in place, same size",
       [](const std::string&, const std::string&, int writer) {
         EXPECT_EQ(pwrite(writer, "a=9\r\n", 5, 0), 5);
         return std::string("a=9\r\n");
       }},
      {"replaced by a new file",
       [](const std::string& dir, const std::string& path, int) {
         WriteFile(dir + "/other", "a=2\r\n");
         EXPECT_EQ(rename((dir + "/other").c_str(), path.c_str()), 0);
         return std::string("a=2\r\n");
       }},
      {"made a symbolic link",
       [](const std::string& dir, const std::string& path, int) {
         WriteFile(dir + "/elsewhere", "a=3\r\n");
         EXPECT_EQ(unlink(path.c_str()), 0);
         EXPECT_EQ(symlink("elsewhere", path.c_str()), 0);
         return std::string("a=3\r\n");
       }},
      {"permissions changed",
       [](const std::string&, const std::string& path, int) {
         EXPECT_EQ(chmod(path.c_str(), 0600), 0);
         return std::string("a=1\r\n");
       }},
      {"removed",
       [](const std::string&, const std::string& path, int) {
         EXPECT_EQ(unlink(path.c_str()), 0);
         return std::string();
       }},
      {"renamed",
       [](const std::string& dir, const std::string& path, int) {
         EXPECT_EQ(rename(path.c_str(), (dir + "/moved").c_str()), 0);
         return std::string();
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("c.ini");
    WriteFile(path, "a=1\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0) << c.name;
    std::unique_ptr<FileClaim> claim;
    ASSERT_EQ(Env::Default()->ClaimFile(path, &claim), 0) << c.name;
    const std::string expected = c.change(dir.path(), path, writer);
    const std::vector<std::string> names = NamesIn(dir.path());
    SysError error = 0;
    EXPECT_FALSE(
        ReplaceConfFile(*Env::Default(), *claim, {"new\r\n"}, path, &error))
        << c.name;
    EXPECT_EQ(error, Env::ErrorCode(ErrorKind::kChanged)) << c.name;
    close(writer);
    if (expected.empty()) {
      EXPECT_FALSE(Exists(path)) << c.name;
    } else {
      EXPECT_EQ(ReadFile(path), expected) << c.name;
    }
    EXPECT_EQ(NamesIn(dir.path()), names) << c.name;
  }
}

// A second name of the claimed file, as a backup makes it, leaves the
// replacement free to go ahead; a change before it does not.
TEST(ReplaceConfFileTest, BackupByASecondNameIsNoChange) {
  TempDir dir;
  const std::string path = dir.File("c.ini");
  WriteFile(path, "old\r\n");
  std::unique_ptr<FileClaim> claim;
  ASSERT_EQ(Env::Default()->ClaimFile(path, &claim), 0);
  SysError error = 0;
  ASSERT_TRUE(
      BackUpConfFile(*Env::Default(), *claim, "old\r\n", path + ".bak", &error))
      << error;
  ASSERT_TRUE(
      ReplaceConfFile(*Env::Default(), *claim, {"new\r\n"}, path, &error))
      << error;
  EXPECT_EQ(ReadFile(path), "new\r\n");
  EXPECT_EQ(ReadFile(path + ".bak"), "old\r\n");
  EXPECT_EQ(NamesIn(dir.path()),
            (std::vector<std::string>{"c.ini", "c.ini.bak"}));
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
