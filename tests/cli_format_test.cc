// The tool's output formats: the unified diff of a dry run (the expected
// texts are what diff -u prints for the same files), and the escapes of the
// log table, of messages and of JSON.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "random_input.h"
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

// A backslash alone does not bring on quoting, but inside a quoted name it is doubled. Bytes
// without a short escape become three octal digits, so the two UTF-8 bytes of the last name give
// \303\251.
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

// The diff of two whole texts, step by step: split both after each LF, take
// the common leading and trailing lines, one hunk for the rest.
std::string ReferenceDiff(const std::string& a, const std::string& b) {
  // Each line keeps its LF, so "a" and "a\n" count as different lines. A rest without LF is a line
  // of its own, and an empty text has no lines at all.
  auto split = [](const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
      const size_t lf = text.find('\n', start);
      const size_t end = lf == std::string::npos ? text.size() : lf + 1;
      lines.push_back(text.substr(start, end - start));
      start = end;
    }
    return lines;
  };
  const std::vector<std::string> x = split(a), y = split(b);
  const size_t shorter = std::min(x.size(), y.size());
  size_t prefix = 0;
  while (prefix < shorter && x[prefix] == y[prefix]) ++prefix;
  size_t suffix = 0;
  // The bound keeps a line from counting as both leading and trailing. From "a\n" to "a\na\n" the
  // prefix is 1 and the suffix must stay 0; a suffix of 1 would leave no line to show as added.
  while (suffix < shorter - prefix &&
         x[x.size() - 1 - suffix] == y[y.size() - 1 - suffix]) {
    ++suffix;
  }
  // Both sizes must be reached: when one text merely continues the other, the prefix covers just
  // the shorter one and there is still a hunk to print.
  if (prefix == x.size() && prefix == y.size()) return "";
  // Takes a zero-based first line. A count of 1 is left out, and an empty range names the line in
  // front of it: range(1, 6) gives "2,6", range(0, 1) gives "1" and range(0, 0) gives "0,0".
  auto range = [](size_t first, size_t count) {
    if (count == 1) return std::to_string(first + 1);
    return std::to_string(count == 0 ? first : first + 1) + "," +
           std::to_string(count);
  };
  const size_t first = prefix - std::min<size_t>(prefix, 3);
  const size_t after = std::min<size_t>(suffix, 3);
  std::string out = "--- f\n+++ f\n@@ -" +
                    range(first, x.size() - suffix + after - first) + " +" +
                    range(first, y.size() - suffix + after - first) + " @@\n";
  // split never yields an empty line, so back() has a byte to read. A line without LF gets one
  // here, so that the note starts on its own line.
  auto line = [&](char marker, const std::string& l) {
    out += marker + l;
    if (l.back() != '\n') out += "\n\\ No newline at end of file\n";
  };
  for (size_t i = first; i < prefix; ++i) line(' ', x[i]);
  for (size_t i = prefix; i < x.size() - suffix; ++i) line('-', x[i]);
  for (size_t i = prefix; i < y.size() - suffix; ++i) line('+', y[i]);
  // The trailing context is read from x alone, since these lines are equal in y.
  for (size_t i = x.size() - suffix; i < x.size() - suffix + after; ++i) {
    line(' ', x[i]);
  }
  return out;
}

// The diff of an edit, worked out on the old text and the edit alone, is
// the diff of the two whole texts: on random texts of few distinct lines
// (so that lines repeat and the common parts run past the edit), with
// random edits, as bytes and as UTF-16 units in both byte orders shown as
// bytes again.
TEST(UnifiedDiffTest, EditDiffIsTheWholeTextsDiff) {
  // The fixed seed repeats the same 20000 rounds on every run, so a failure can be reproduced.
  std::mt19937 random(1);
  const char kBytes[] = {'a', 'b', '\n', '\r'};
  auto text = [&](size_t most) {
    std::string out(random() % (most + 1), 'a');
    for (char& c : out) c = kBytes[random() % 4];
    return out;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string before = text(40);
    const size_t offset = random() % (before.size() + 1);
    // The remainder is taken before the halving, so at most half of what follows the offset is
    // removed: with 10 bytes and offset 4 the result is 0 to 3. The end of the removal thus stays
    // within the text.
    const size_t removed = random() % (before.size() - offset + 1) / 2;
    const std::string inserted = text(6);
    const std::string after =
        before.substr(0, offset) + inserted + before.substr(offset + removed);
    const std::string expected = ReferenceDiff(before, after);
    const std::string where = "before \"" + addline::test::Escaped(before) +
                              "\" after \"" + addline::test::Escaped(after) +
                              "\"";
    for (int width : {1, 2}) {
      for (bool bigEndian : {false, true}) {
        // Byte order means nothing for single bytes, so three forms remain per round, all held to
        // the same expected diff.
        if (width == 1 && bigEndian) continue;
        // The braces build a string of exactly two chars, which keeps the NUL half of each unit.
        auto widen = [&](const std::string& s) {
          if (width == 1) return s;
          std::string out;
          for (char c : s)
            out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
          return out;
        };
        std::string out;
        DiffFormat format;
        format.unitWidth = static_cast<size_t>(width);
        format.bigEndian = bigEndian;
        format.write = [&](std::string_view bytes) {
          out.append(bytes);
          return true;
        };
        if (width == 2) {
          // Undoes widen by taking the half of each unit that is not NUL: the second byte in
          // big-endian order, the first otherwise.
          format.show = [&](std::string_view units, std::string* shown) {
            shown->clear();
            for (size_t i = 0; i < units.size(); i += 2) {
              *shown += units[bigEndian ? i + 1 : i];
            }
            return true;
          };
        }
        // Offset and length were drawn in characters and are passed in bytes: offset 3 becomes 6
        // at width 2.
        ASSERT_TRUE(WriteEditDiff(widen(before), offset * width,
                                  removed * width, widen(inserted), "f", "f",
                                  format));
        ASSERT_EQ(out, expected) << where << " width " << width;
      }
    }
  }
}

// Backslashes are not doubled, so the byte 0x01 and the four characters \x01 look the same when
// shown.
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
  // Refused are a backslash at the end, an unknown letter, a single hex digit, the NUL byte and a
  // digit that is not hex.
  for (const char* bad : {"\\", "\\q", "\\x4", "\\x00", "\\xg1"}) {
    EXPECT_FALSE(Unescape(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace addline_tool
