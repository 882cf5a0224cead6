// The production routines against the step-by-step oracle on random inputs
// rich in the bytes that matter: markers, CR and LF apart and together, NUL
// bytes and, in the 932 code page, lead bytes everywhere.
#include <gtest/gtest.h>

#include <string>

#include "addline.h"
#include "locate/placement.h"
#include "locate/search.h"
#include "oracle.h"
#include "random_input.h"

namespace addline {
namespace {

using testing::Escaped;
using testing::RandomInput;

void RunDifferential(const CodePage& cp, uint32_t seed, int cases) {
  RandomInput gen(seed, cp.IsDoubleByte());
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
    ASSERT_EQ(FindUncommented(text, pattern, marker, cp, MatchOptions()),
              oracle::FindUncommented(t, p, marker))
        << "FindUncommented " << where;
    ASSERT_EQ(FindLastUncommented(text, pattern, marker, cp, MatchOptions()),
              oracle::FindLastUncommented(t, p, marker))
        << "FindLastUncommented " << where;
    ASSERT_EQ(FindSectionBegin(text, pattern, marker, cp, MatchOptions()),
              oracle::FindSectionBegin(t, pattern, marker))
        << "FindSectionBegin " << where;
    ASSERT_EQ(FindSectionLength(text, pattern, marker, cp, MatchOptions()),
              oracle::FindSectionLength(t, pattern, marker))
        << "FindSectionLength " << where;
    for (bool after : {false, true}) {
      ASSERT_EQ(
          FindInsertOffset(text, pattern, marker, after, cp, MatchOptions()),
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
    const Edit plan =
        PlanInsertion(text, "N", begin, end, pattern, after, marker, cp, {});
    const std::string planWhere = where + " begin \"" + Escaped(begin) +
                                  "\" end \"" + Escaped(end) + "\" after " +
                                  std::to_string(after);
    ASSERT_EQ(plan.result, expectedResult) << planWhere;
    if (plan.result == ADDLINE_OK) {
      const std::string actual = ApplyEdit(text, plan);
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
