// Reparse points that Wine has on the path of an administrator's call (Wine
// runs its programs as one): a Unix symbolic link to a directory, which Wine
// shows as a reparse point without a tag. The call refuses to go through it
// (2, ERROR_STOPPED_ON_SYMLINK) and changes nothing behind it; the same file
// by its own path is edited. The test's runner makes the link before the run
// and names it in ADDLINE_LINKED_DIR, the directory it leads to in
// ADDLINE_REAL_DIR; without them the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host.h"

namespace addline::wintest {
namespace {

constexpr DWORD kStoppedOnLink = 681;  // ERROR_STOPPED_ON_SYMLINK

TEST(ReparseTest, LinkedDirectoryOnThePathIsRefused) {
  const char* linked = std::getenv("ADDLINE_LINKED_DIR");
  const char* real = std::getenv("ADDLINE_REAL_DIR");
  if (linked == nullptr || real == nullptr) {
    GTEST_SKIP() << "no linked directory made for this run";
  }
  const DWORD attributes = GetFileAttributesA(linked);
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  ASSERT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u)
      << "Wine does not show the link as a reparse point";
  const std::string target = std::string(real) + "\\sub\\app.ini";
  CreateDirectoryA((std::string(real) + "\\sub").c_str(), nullptr);
  WriteFile(target, "[A]\r\na=1\r\n");
  for (const std::string& through :
       {std::string(linked) + "\\sub\\app.ini",
        std::string(linked) + "\\sub\\..\\sub\\app.ini"}) {
    DWORD error = 0;
    EXPECT_EQ(Insert(through.c_str(), {.sectionBegin = "[A]"}, &error), 2)
        << through;
    EXPECT_EQ(error, kStoppedOnLink) << through;
    EXPECT_EQ(ReadFile(target), "[A]\r\na=1\r\n") << through;
  }
  EXPECT_EQ(Insert(target.c_str(), {.sectionBegin = "[A]"}), 0);
  EXPECT_EQ(ReadFile(target), "[A]\r\nnew=1\r\na=1\r\n");
}

}  // namespace
}  // namespace addline::wintest
