// The locate routines against the step-by-step oracle on one input: every
// search and section routine must give the oracle's result, in every code
// page.
#ifndef ADDLINE_TESTS_LOCATE_AGREEMENT_H_
#define ADDLINE_TESTS_LOCATE_AGREEMENT_H_

#include <gtest/gtest.h>

#include <string>

#include "locate/search.h"
#include "oracle.h"

namespace addline::test {

// The code pages that every comparison with the oracle runs in: the
// single-byte one and each double-byte one.
inline const CodePage kAllCodePages[] = {
    CodePage(), CodePage::FromNumber(932), CodePage::FromNumber(936),
    CodePage::FromNumber(949), CodePage::FromNumber(950)};

// UTF-16 little-endian and big-endian, whose texts the comparisons build by
// widening those of the other code pages.
inline const CodePage kUtf16CodePages[] = {
    CodePage::FromNumber(addline::kUtf16LeCodePage),
    CodePage::FromNumber(addline::kUtf16BeCodePage)};

// Fails the calling test, naming the routine and `where`, at the first
// routine whose result differs from the oracle's; a test goes on only while
// !::testing::Test::HasFatalFailure().
inline void ExpectLocateAgreement(const std::string& text,
                                  const std::string& pattern,
                                  const std::string& marker, const CodePage& cp,
                                  const MatchOptions& options,
                                  const std::string& where) {
  const oracle::Text t(text, cp);
  const oracle::Text p(pattern, cp);
  ASSERT_EQ(FindUncommented(text, pattern, marker, cp, options),
            oracle::FindUncommented(t, p, marker, options))
      << "FindUncommented " << where;
  ASSERT_EQ(FindLastUncommented(text, pattern, marker, cp, options),
            oracle::FindLastUncommented(t, p, marker, options))
      << "FindLastUncommented " << where;
  ASSERT_EQ(FindSectionBegin(text, pattern, marker, cp, options),
            oracle::FindSectionBegin(t, pattern, marker, options))
      << "FindSectionBegin " << where;
  ASSERT_EQ(FindSectionLength(text, pattern, marker, cp, options),
            oracle::FindSectionLength(t, pattern, marker, options))
      << "FindSectionLength " << where;
  for (bool after : {false, true}) {
    ASSERT_EQ(FindInsertOffset(text, pattern, marker, after, cp, options),
              oracle::FindInsertOffset(t, pattern, marker, after, options))
        << "FindInsertOffset after=" << after << " " << where;
  }
}

}  // namespace addline::test

#endif  // ADDLINE_TESTS_LOCATE_AGREEMENT_H_
