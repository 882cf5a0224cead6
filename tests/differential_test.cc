// The production routines against the step-by-step oracle on random inputs
// rich in the bytes that matter: markers, CR and LF apart and together, NUL
// bytes and, in the 932 code page, lead bytes everywhere.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "addline.h"
#include "api/insertion.h"
#include "locate/search.h"
#include "oracle.h"

namespace addline {
namespace {

std::string Escaped(const std::string& s) {
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class Generator {
 public:
  Generator(uint32_t seed, bool doubleByte)
      : random_(seed), doubleByte_(doubleByte) {}

  std::string Text(size_t maxLength, bool allowNul) {
    static constexpr char kBytes[] = {'a',  'k',  '=', ';', '#',
                                      '\r', '\n', '[', ']', 'x'};
    static constexpr unsigned char kLead[] = {0x81, 0x9F, 0xE0};
    const size_t n = Pick(maxLength + 1);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      const size_t roll = Pick(20);
      if (roll == 0 && allowNul) {
        out += '\0';
      } else if (roll <= 3 && doubleByte_) {
        out += static_cast<char>(kLead[Pick(3)]);
      } else if (roll == 4) {
        out += "\r\n";
      } else {
        out += kBytes[Pick(sizeof kBytes)];
      }
    }
    return out;
  }

  std::string Marker() {
    static const char* const kMarkers[] = {"",     ";",  "#",  "\r",  "\n",
                                           "\r\n", "//", ";;", "\n;", "a;"};
    if (Pick(3) == 0) return Text(3, false);
    return kMarkers[Pick(sizeof kMarkers / sizeof kMarkers[0])];
  }

  size_t Pick(size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random_);
  }

 private:
  std::mt19937 random_;
  bool doubleByte_;
};

void RunDifferential(const CodePage& cp, uint32_t seed, int cases) {
  Generator gen(seed, cp.IsDoubleByte());
  for (int i = 0; i < cases; ++i) {
    const std::string text = gen.Text(24, true);
    const std::string pattern = gen.Text(3, false);
    const std::string marker = gen.Marker();
    const std::string where = "case " + std::to_string(i) + ": text \"" +
                              Escaped(text) + "\" pattern \"" +
                              Escaped(pattern) + "\" marker \"" +
                              Escaped(marker) + "\"";
    const oracle::Text t(text, cp);
    const oracle::Text p(pattern, cp);
    ASSERT_EQ(FindUncommented(text, pattern, marker, cp),
              oracle::FindUncommented(t, p, marker))
        << "FindUncommented " << where;
    ASSERT_EQ(FindLastUncommented(text, pattern, marker, cp),
              oracle::FindLastUncommented(t, p, marker))
        << "FindLastUncommented " << where;
    ASSERT_EQ(FindSectionBegin(text, pattern, marker, cp),
              oracle::FindSectionBegin(t, pattern, marker))
        << "FindSectionBegin " << where;
    ASSERT_EQ(FindSectionLength(text, pattern, marker, cp),
              oracle::FindSectionLength(t, pattern, marker))
        << "FindSectionLength " << where;
    for (bool after : {false, true}) {
      ASSERT_EQ(FindInsertOffset(text, pattern, marker, after, cp),
                oracle::FindInsertOffset(t, pattern, marker, after))
          << "FindInsertOffset after=" << after << " " << where;
    }
    // The whole placement, with the pattern as anchor and fresh markers.
    const std::string begin = gen.Pick(2) ? gen.Text(2, false) : "";
    const std::string end = gen.Pick(2) ? gen.Text(2, false) : "";
    const bool after = gen.Pick(2) == 1;
    int expectedResult = 0;
    const std::string expected = oracle::InsertIntoText(
        text, "N", begin, end, pattern, after, marker, cp, &expectedResult);
    const Insertion plan =
        PlanInsertion(text, "N", begin, end, pattern, after, marker, cp);
    const std::string planWhere = where + " begin \"" + Escaped(begin) +
                                  "\" end \"" + Escaped(end) + "\" after " +
                                  std::to_string(after);
    ASSERT_EQ(plan.result, expectedResult) << planWhere;
    if (plan.result == ADDLINE_OK) {
      const std::string actual = text.substr(0, plan.offset) + plan.inserted +
                                 text.substr(plan.offset);
      ASSERT_EQ(Escaped(actual), Escaped(expected)) << planWhere;
    }
  }
}

constexpr int kCasesPerCodePage = 100000;

TEST(DifferentialTest, SingleByteAgreesWithOracle) {
  RunDifferential(CodePage(), 20261231, kCasesPerCodePage);
}

TEST(DifferentialTest, CodePage932AgreesWithOracle) {
  RunDifferential(CodePage::FromNumber(932), 932, kCasesPerCodePage);
}

}  // namespace
}  // namespace addline
