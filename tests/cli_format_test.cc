// The tool's output formats: the unified diff of a dry run (the expected
// texts are what diff -u prints for the same files), and the escapes of the
// log table, of messages and of JSON.
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "text_format.h"
#include "unified_diff.h"

namespace addline_tool {
namespace {

using addline::test::Bytes;

TEST(UnifiedDiffTest, MatchesDiff) {
  const struct {
    const char* name;
    std::string before, after, diff;
  } cases[] = {
      {"context is cut to three lines",
       "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6\r\nl7\r\nl8\r\n",
       "l1\r\nl2\r\nl3\r\nl4\r\nN\r\nl5\r\nl6\r\nl7\r\nl8\r\n",
       "--- f.ini\n+++ f.ini\n@@ -2,6 +2,7 @@\n l2\r\n l3\r\n l4\r\n+N\r\n "
       "l5\r\n l6\r\n l7\r\n"},
      {"a last line without line break", "a=1", "a=1\r\nnew=1",
       "--- f.ini\n+++ f.ini\n@@ -1 +1,2 @@\n-a=1\n\\ No newline at end of "
       "file\n+a=1\r\n+new=1\n\\ No newline at end of file\n"},
      {"an empty file", "", "new=1\r\n",
       "--- f.ini\n+++ f.ini\n@@ -0,0 +1 @@\n+new=1\r\n"},
      {"equal texts", "a\r\n", "a\r\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnifiedDiff(c.before, c.after, "f.ini", "f.ini"), c.diff)
        << c.name;
  }
}

TEST(UnifiedDiffTest, QuotesNamesAsDiffDoes) {
  const struct {
    const char* name;
    std::string file, header;
  } cases[] = {
      {"printable ASCII stays", "dir/plain name.ini", "dir/plain name.ini"},
      {"a Windows path stays", "C:\\conf\\app.ini", "C:\\conf\\app.ini"},
      {"a tab", "t\tx", "\"t\\tx\""},
      {"a quote and a backslash", "q\"x\\s", "\"q\\\"x\\\\s\""},
      {"a terminal's escape, a line break and UTF-8", "a\x1b[2J\nb \xc3\xa9",
       "\"a\\033[2J\\nb \\303\\251\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        UnifiedDiff("a\n", "b\n", c.file, c.file),
        "--- " + c.header + "\n+++ " + c.header + "\n@@ -1 +1 @@\n-a\n+b\n")
        << c.name;
  }
}

TEST(TextFormatTest, EscapesShowEveryByte) {
  const struct {
    const char* name;
    std::string bytes, shown;
  } cases[] = {
      {"printable ASCII and backslashes stay", "C:\\a b\\x=\"1\"",
       "C:\\a b\\x=\"1\""},
      {"line-break bytes", "a\r\n\tb", "a\\r\\n\\tb"},
      {"control and high bytes", Bytes("\x01\x7f\xe4\0"),
       "\\x01\\x7f\\xe4\\x00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Escape(c.bytes), c.shown) << c.name;
  }
}

TEST(TextFormatTest, JsonStringsAreUtf8WithEscapes) {
  const struct {
    const char* name;
    std::u32string text;
    std::string json;
  } cases[] = {
      {"quotes and backslashes", U"C:\\a \"1\"", "\"C:\\\\a \\\"1\\\"\""},
      {"line-break and control characters",
       std::u32string(U"a\r\n\t\x01\x7f") + U'\0',
       "\"a\\r\\n\\t\\u0001\\u007f\\u0000\""},
      {"characters of two, three and four bytes",
       U"caf\u00e9 \u65e5 \U0001F600",
       "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
      {"an undecodable byte stays an escape",
       U"a\xdce9"
       U"b",
       "\"a\\udce9b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.text), c.json) << c.name;
  }
}

TEST(TextFormatTest, UnescapeTakesTheOptionEscapes) {
  EXPECT_EQ(Unescape("a\\r\\n\\t\\\\\\x41\\xe4"), "a\r\n\t\\A\xe4");
  for (const char* bad : {"\\", "\\q", "\\x4", "\\x00", "\\xg1"}) {
    EXPECT_FALSE(Unescape(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace addline_tool
