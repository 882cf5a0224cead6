// The strict UTF-16 and UTF-8 conversions of the wide exports: every
// well-formed string round-trips exactly, every ill-formed one is refused
// instead of repaired.
#include "api/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace addline {
namespace {

// Both texts are counted strings, so a row can hold a NUL: EmbeddedNul passes the length 3, as a
// bare literal would end after "a".
struct Pair {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

class WellFormedTest : public ::testing::TestWithParam<Pair> {};

// Each direction starts from the row's own literal, not from the other's output, so two errors
// that cancel out still fail.
TEST_P(WellFormedTest, ConvertsBothWays) {
  const Pair& c = GetParam();
  std::string utf8;
  ASSERT_TRUE(Utf16ToUtf8(c.utf16, &utf8));
  EXPECT_EQ(utf8, c.utf8);
  std::u16string utf16;
  ASSERT_TRUE(Utf8ToUtf16(c.utf8, &utf16));
  EXPECT_EQ(utf16, c.utf16);
}

// GoogleTest builds the test's name from this, so row names must be unique and free of spaces.
std::string PairName(const ::testing::TestParamInfo<Pair>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Utf16, WellFormedTest,
    ::testing::Values(
        Pair{"Empty", u"", ""}, Pair{"Ascii", u"a=1\r\n", "a=1\r\n"},
        Pair{"TwoByteForm", u"\u0141ukasz", "\xC5\x81ukasz"},
        Pair{"ThreeByteForm", u"\u5F20\u4E09", "\xE5\xBC\xA0\xE4\xB8\x89"},
        Pair{"LastBeforeSurrogates", u"\uD7FF", "\xED\x9F\xBF"},
        Pair{"FirstAfterSurrogates", u"\uE000", "\xEE\x80\x80"},
        Pair{"SurrogatePair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        Pair{"HighestCodePoint", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        Pair{"EmbeddedNul", std::u16string(u"a\0b", 3),
             std::string("a\0b", 3)}),
    PairName);

TEST(Utf16Test, IllFormedUtf16IsRefused) {
  const struct {
    const char* name;
    std::u16string text;
  } cases[] = {
      {"lone high at the end", u"a\xD83D"},
      {"high before a non-surrogate", u"\xD83Dx"},
      {"lone low", u"\xDE00"},
      {"low before high", u"\xDE00\xD83D"},
      {"two highs", u"\xD83D\xD83D\xDE00"},
  };
  for (const auto& c : cases) {
    std::string utf8;
    EXPECT_FALSE(Utf16ToUtf8(c.text, &utf8)) << c.name;
  }
}

// Decoded loosely, C0 AF and E0 80 AF would both give 2F, the slash; ED A0 80 would give U+D800,
// and F4 90 80 80 would give 0x110000, one past the limit.
TEST(Utf16Test, IllFormedUtf8IsRefused) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"overlong slash", "\xC0\xAF"},
      {"overlong three-byte", "\xE0\x80\xAF"},
      {"encoded surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"lone continuation", "\x80"},
      {"cut short", "\xE5\xBC"},
      {"lead before ASCII", "\xC5x"},
      {"ANSI byte", "caf\xE9"},
  };
  for (const auto& c : cases) {
    std::u16string utf16;
    EXPECT_FALSE(Utf8ToUtf16(c.text, &utf16)) << c.name;
  }
}

}  // namespace
}  // namespace addline
