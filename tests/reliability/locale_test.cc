// The code page comes from the locale the tool runs in, named the way users
// name it: with a codeset, or without one, where the C library's default
// codeset for the locale is double-byte.
#include <gtest/gtest.h>

#include <string>

#include "addline.h"
#include "reliability_util.h"
#include "test_util.h"

namespace addline::test {
namespace {

// In a double-byte code page "\x81[" is one character, so the "[e]" inside
// the first line is no end marker and the section ends at the line "[e]"; in
// a single-byte one the section ends at the first line.
constexpr const char* kBefore = "[s]\r\nx=\x81[e]\r\ny=1\r\n[e]\r\n";
constexpr const char* kDoubleByte =
    "[s]\r\nx=\x81[e]\r\ny=1\r\nnew=1\r\n[e]\r\n";
constexpr const char* kSingleByte =
    "[s]\r\nnew=1\r\nx=\x81[e]\r\ny=1\r\n[e]\r\n";

TEST(LocaleTest, ToolTakesTheCodePageOfItsLocale) {
  const struct {
    const char* locale;
    bool doubleByte;
  } cases[] = {
      {"zh_CN.GB18030", true},
      {"zh_CN.GBK", true},
      {"zh_HK.BIG5-HKSCS", true},
      {"zh_TW.Big5", true},
      {"ko_KR.EUC-KR", true},
      {"ja_JP.SJIS", true},
      {"zh_TW", true},
      {"zh_CN", true},
      {"zh_HK", true},
      {"ko_KR", true},
      {"en_US.UTF-8", false},
      {"C", false},
      {"POSIX", false},
      {"de_DE", false},
      {"zh_CN.UTF-8", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string conf = dir.File("app.ini");
    WriteFile(conf, kBefore);
    const ChildStatus status = RunProgram(
        {ToolPath(), "insert", "-b", "[s]", "-e", "[e]", "-A", conf, "new=1"},
        {std::string("LC_ALL=") + c.locale});
    EXPECT_TRUE(status.Exited(ADDLINE_OK)) << c.locale;
    EXPECT_EQ(Escaped(ReadFile(conf)),
              Escaped(c.doubleByte ? kDoubleByte : kSingleByte))
        << c.locale;
  }
}

}  // namespace
}  // namespace addline::test
