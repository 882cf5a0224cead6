// Hostile content: NUL bytes, lone CR and LF, broken double-byte sequences,
// a lead byte at the very end, every byte value, megabyte lines and markers,
// and files past the 2 GiB limit. Each call gives a clear code, nothing
// crashes, and the file afterwards is exactly the old bytes with the new
// line spliced in where the step-by-step algorithm puts it, or the old bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "addline.h"
#include "api/insertion.h"
#include "oracle.h"
#include "platform/env.h"
#include "reliability_util.h"
#include "test_util.h"

namespace addline::test {
namespace {

// One insertion to try: the bytes of the file and the fields of the request that vary. It holds no
// expected result, because the test asks the oracle for it.
struct ContentCase {
  const char* name;
  int codePage;  // 0 for single-byte
  std::string content;
  std::string line;
  std::string sectionBegin;
  std::string sectionEnd;
  std::string anchor;
  bool insertAfter;
  std::string commentMarker;
};

// Returns the 256 byte values in ascending order. LF (0x0A) comes before CR (0x0D), so the string
// holds no CR LF pair, and the rows that join two copies with "\r\n" have exactly one. Those rows
// take their begin marker with substr(1, 20), bytes 0x01 to 0x14: starting at 0 would put a NUL
// first and leave an empty C string.
std::string AllBytes() {
  std::string s;
  // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
  // not end.
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

TEST(HostileContentTest, OddBytesAreKeptAndTheLineGoesWhereTheAlgorithmSays) {
  // In code page 932 the byte 0x81 starts a two-byte character, so in "\x81[s]" the bracket is the
  // second half of a pair and only the next line begins with a real "[s]".
  const ContentCase cases[] = {
      {"NUL bytes around the markers", 0,
       Bytes("a\0b\r\n[s]\0\r\nk=1\0;k=2\r\n[t]\r\n\0"), "k=3", "[s]", "[",
       "k=", true, ";"},
      {"NUL in front of the begin marker", 0, Bytes("x\0[s]\r\nk=1\r\n"), "k=3",
       "[s]", "", "", false, ""},
      {"lone CR and LF are ordinary bytes", 0,
       "a=1\rb=2\nc=3\r\n\n\r[s]\n\rk=1\r\r\n\nk=2", "k=3", "[s]", "",
       "k=", true, ""},
      {"lone CR and LF in the markers", 0, "a\rb\r\n;\nk=1\r\nk=1\n\r\n", "n=1",
       "a\rb", "", "k=1\n", false, ";\n"},
      {"broken double-byte sequences", 932,
       "\x81\r\n\x81\n[s]\x82\r\n\x81;k=1\r\n\x9F\x00k=1\r\n", "k=2", "[s]", "",
       "k=1", true, ";"},
      {"lead byte at the very end", 932, "[s]\r\nk=1\r\n\x81", "k=2", "[s]", "",
       "k=1", true, ""},
      {"lead byte at the end of every marker", 932,
       "[s\x81]\r\n\x81;k=\x81\r\nk=\x81\r\n", "k=2", "[s\x81", "", "k=\x81",
       false, "\x81;"},
      {"a lead byte hides a marker byte", 932,
       "\x81[s]\r\n[s]\r\n\x81\x0d\x0ak=1\r\n", "k=2", "[s]", "", "k=1", true,
       ""},
      {"every byte value", 0, AllBytes() + "\r\n" + AllBytes(), "z=1",
       AllBytes().substr(1, 20), "", "", true, ""},
      {"every byte value, double-byte", 932, AllBytes() + "\r\n" + AllBytes(),
       "z=1", AllBytes().substr(1, 20), "", "", true, ""},
      {"line holding a line break", 0, "[s]\r\nk=1\r\n", "x=1\r\ny=2", "[s]",
       "", "k=1", true, ""},
  };
  for (const ContentCase& c : cases) {
    // A row with 0 uses the default CodePage, so FromNumber only sees real code page numbers.
    const CodePage cp =
        c.codePage != 0 ? CodePage::FromNumber(c.codePage) : CodePage();
    TempDir dir;
    const std::string conf = dir.File("app.ini");
    WriteFile(conf, c.content);
    // The empty third and last fields are the key and the value name of the change log, so nothing
    // is logged here. The c_str() pointers stay valid because conf and c outlive the call.
    const InsertRequest request{
        conf.c_str(),           c.line.c_str(),          "",
        c.sectionBegin.c_str(), c.sectionEnd.c_str(),    c.anchor.c_str(),
        c.insertAfter,          c.commentMarker.c_str(), ""};
    // The markers are C strings: what follows a NUL in them is never seen.
    int expectedResult = -1;
    // The oracle returns the whole expected file and hands back the code through expectedResult.
    // That starts at -1, so an oracle that left it unset could not pass for ADDLINE_OK.
    const std::string expected = oracle::InsertIntoText(
        c.content, c.line, c.sectionBegin.c_str(), c.sectionEnd.c_str(),
        c.anchor.c_str(), c.insertAfter, c.commentMarker.c_str(), cp,
        &expectedResult);
    SysError error = 0;
    const int result = InsertLine(*Env::Default(), cp, request, &error);
    ASSERT_EQ(result, expectedResult) << c.name;
    const std::string after = ReadFile(conf);
    if (result == ADDLINE_OK) {
      EXPECT_EQ(Escaped(after), Escaped(expected)) << c.name;
      // The 2 is the CR LF that goes in with the line. For the last row, 10 bytes of content and a
      // line of 8 give 20; the break inside the line counts as part of it.
      EXPECT_EQ(after.size(), c.content.size() + c.line.size() + 2) << c.name;
    } else {
      EXPECT_EQ(Escaped(after), Escaped(c.content)) << c.name;
    }
    EXPECT_FALSE(Exists(conf + ".temp")) << c.name;
  }
}

TEST(HostileContentTest, MegabyteLinesAndMarkers) {
  constexpr size_t kMegabyte = 1 << 20;
  const std::string big(kMegabyte, 'm');
  // As long as big and different only in the last byte, so a comparison has to get through
  // 1,048,575 equal bytes before it can fail.
  const std::string bigOther = std::string(kMegabyte - 1, 'm') + "!";
  const std::string head = "[General]\r\nport=80\r\n";
  // Unlike ContentCase, each row spells out its result and content by hand.
  struct Case {
    const char* name;
    std::string content;
    std::string line;
    std::string sectionBegin;
    std::string anchor;
    std::string commentMarker;
    int expected;
    std::string expectedContent;  // when it is 0
  };
  // In the last two rows the big marker comments out a "port=" that follows it on the same line.
  // "port=1" is therefore skipped and x=1 lands before "port=2", while in the last row "port=0"
  // stands before the marker, still counts, and x=1 goes to the top.
  const Case cases[] = {
      {"a 1 MB line", head, big, "", "", "", ADDLINE_OK, big + "\r\n" + head},
      {"a 1 MB begin marker that is missing", head + bigOther, "x=1", big, "",
       "", ADDLINE_NO_SECTION_BEGIN, ""},
      {"a 1 MB begin marker that is there", head + big + "\r\nk=1\r\n", "x=1",
       big, "", "", ADDLINE_OK, head + big + "\r\nx=1\r\nk=1\r\n"},
      {"a 1 MB anchor, after", head + big + "\r\n" + big + "\r\nk=1", "x=1", "",
       big, "", ADDLINE_OK, head + big + "\r\n" + big + "\r\nx=1\r\nk=1"},
      {"a 1 MB comment marker in front of the anchor",
       big + "port=1\r\nport=2\r\n", "x=1", "", "port=", big, ADDLINE_OK,
       big + "port=1\r\nx=1\r\nport=2\r\n"},
      {"a 1 MB comment marker after the anchor",
       "port=0\r\n" + big + "port=1\r\n", "x=1", "", "port=", big, ADDLINE_OK,
       "x=1\r\nport=0\r\n" + big + "port=1\r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string conf = dir.File("app.ini");
    WriteFile(conf, c.content);
    // insertAfter is derived from the row: it is true only where the anchor is the big string.
    const InsertRequest request{conf.c_str(),
                                c.line.c_str(),
                                "",
                                c.sectionBegin.c_str(),
                                "",
                                c.anchor.c_str(),
                                c.anchor == big,
                                c.commentMarker.c_str(),
                                ""};
    SysError error = 0;
    EXPECT_EQ(InsertWithDefaultEnv(request, &error), c.expected) << c.name;
    const std::string after = ReadFile(conf);
    // Both operands are const strings of the row, so this binds to one of them without a copy. A
    // refused insertion must leave the original content.
    const std::string& want =
        c.expected == ADDLINE_OK ? c.expectedContent : c.content;
    EXPECT_EQ(after.size(), want.size()) << c.name;
    // EXPECT_EQ would print both megabyte strings on a failure; the size check above gives a short
    // hint instead.
    EXPECT_TRUE(after == want) << c.name;
    EXPECT_FALSE(Exists(conf + ".temp")) << c.name;
  }
}

TEST(HostileContentTest, FilesPastTheSizeLimitAreNotRead) {
  // 2,147,483,647 bytes. The shift is done in 64 bits because the value would not fit a 32-bit
  // int.
  constexpr uint64_t kLimit = (uint64_t{1} << 31) - 1;
  // The sizes catch different narrowing mistakes: kLimit + 1 turns negative as a signed 32-bit
  // number, and 5 GiB cut to 32 bits becomes 1 GiB, which would seem to be under the limit.
  for (const uint64_t size : {kLimit + 1, kLimit + 2, uint64_t{5} << 30}) {
    const std::string where = std::to_string(size) + " bytes";
    TempDir dir;
    const std::string conf = dir.File("big.ini");
    const int fd = open(conf.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Sparse, apart from a line at the start.
    ASSERT_EQ(write(fd, "a=1\r\n", 5), 5);
    // Growing the file this way keeps the five bytes written and makes the rest read as zeros.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0) << where;
    close(fd);
    struct stat before;
    ASSERT_EQ(stat(conf.c_str(), &before), 0);
    const InsertRequest request{conf.c_str(), "b=2", "", "", "",
                                "",           false, "", ""};
    SysError error = 0;
    EXPECT_EQ(InsertWithDefaultEnv(request, &error), ADDLINE_READ_FAILED)
        << where;
    // The result code only says that reading failed; EFBIG shows that the size was the reason.
    EXPECT_EQ(error, EFBIG) << where;
    struct stat after;
    ASSERT_EQ(stat(conf.c_str(), &after), 0);
    EXPECT_EQ(static_cast<uint64_t>(after.st_size), size) << where;
    // A successful insertion puts a new file at the name, so the same inode shows that no
    // replacement took place.
    EXPECT_EQ(after.st_ino, before.st_ino) << where;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << where;
    EXPECT_FALSE(Exists(conf + ".temp")) << where;
  }
}

}  // namespace
}  // namespace addline::test
