// The production routines against the step-by-step oracle on random inputs
// rich in the bytes that matter: markers, CR and LF apart and together, NUL
// bytes, letters of both cases, blanks at line starts and, in the double-byte
// code pages, lead bytes everywhere; with the default options and with every
// combination of the match options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addline.h"
#include "api/edit_outcome.h"
#include "locate/placement.h"
#include "locate/search.h"
#include "locate_agreement.h"
#include "oracle.h"
#include "random_input.h"
#include "random_options.h"

namespace addline {
namespace {

using test::Escaped;
using test::RandomInput;
using test::RandomOptions;

// Some letters in upper case and some bytes blanks, so that case folding and
// the line-start rule have something to decide.
std::string Vary(RandomInput& gen, std::string s) {
  for (char& c : s) {
    const size_t roll = gen.Pick(12);
    if (roll == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (roll == 1) c = gen.Pick(2) ? ' ' : '\t';
  }
  return s;
}

// The random texts, patterns and markers are made as bytes; in UTF-16 they
// are widened, with lookalike units and incomplete units at the end mixed in.
// A text of many lines and 64-byte blocks, for the block-wise walks' block
// edges and the backward search's growing windows: short random pieces,
// line breaks, blanks, the marker and the pattern (as it is, or with its
// bytes varied) strung together up to about `size` bytes.
std::string LongText(RandomInput& gen, const std::string& pattern,
                     const std::string& marker, size_t size) {
  std::string text;
  while (text.size() < size) {
    switch (gen.Pick(8)) {
      case 0:
        text += gen.Pick(2) ? "\r\n" : "\n";
        break;
      case 1:
        text += marker;
        break;
      case 2:
        text += pattern;
        break;
      case 3:
        text += Vary(gen, pattern);
        break;
      case 4:
        text += std::string(gen.Pick(70), gen.Pick(2) ? ' ' : 'x');
        break;
      default:
        text += gen.Text(6, false);
        break;
    }
  }
  return text;
}

void RunDifferential(const CodePage& cp, uint32_t seed, int cases,
                     bool withOptions, size_t longText = 0) {
  RandomInput gen(seed, cp.IsDoubleByte());
  const bool wide = cp.UnitWidth() == 2;
  auto encode = [&](const std::string& s, bool text = false) {
    return wide ? test::Widen(s, cp.IsBigEndian(), &gen, text) : s;
  };
  for (int i = 0; i < cases; ++i) {
    const RandomOptions random = test::EncodedOptions(
        withOptions ? MakeRandomOptions(gen) : RandomOptions(),
        [&](const std::string& m) { return encode(m); });
    const MatchOptions& options = random.options;
    std::string text, pattern, marker;
    if (longText > 0) {
      const std::string narrowPattern = gen.Text(3, false);
      const std::string narrowMarker = gen.Marker();
      text = encode(
          LongText(gen, narrowPattern, narrowMarker, gen.Pick(longText)), true);
      pattern = encode(withOptions ? Vary(gen, narrowPattern) : narrowPattern);
      marker = encode(narrowMarker);
    } else {
      text = encode(
          withOptions ? Vary(gen, gen.Text(24, true)) : gen.Text(24, true),
          true);
      pattern = encode(withOptions ? Vary(gen, gen.Text(3, false))
                                   : gen.Text(3, false));
      marker = encode(gen.Marker());
    }
    const std::string where =
        "cp " + std::to_string(cp.number()) + " case " + std::to_string(i) +
        ": text \"" + Escaped(text) + "\" pattern \"" + Escaped(pattern) +
        "\" marker \"" + Escaped(marker) + "\"" + random.Describe();
    ASSERT_NO_FATAL_FAILURE(
        test::ExpectLocateAgreement(text, pattern, marker, cp, options, where));
    const oracle::Text t(text, cp);
    // The whole placement, with the pattern as anchor and fresh markers.
    const std::string begin = encode(gen.Pick(2) ? gen.Text(2, false) : "");
    const std::string end = encode(gen.Pick(2) ? gen.Text(2, false) : "");
    const std::string line = encode("N");
    const bool after = gen.Pick(2) == 1;
    const SectionBounds bounds =
        FindSection(text, begin, end, marker, cp, options);
    const int expectedStart =
        oracle::FindSectionBegin(t, begin, marker, options);
    ASSERT_EQ(bounds.start, expectedStart) << "FindSection " << where;
    if (expectedStart >= 0) {
      ASSERT_EQ(bounds.length,
                oracle::FindSectionLength(t.right(t.len() - expectedStart), end,
                                          marker, options))
          << "FindSection " << where;
    }
    int expectedResult = 0;
    const std::string expected =
        oracle::InsertIntoText(text, line, begin, end, pattern, after, marker,
                               cp, &expectedResult, options);
    const Edit plan = PlanInsertion(text, line, begin, end, pattern, after,
                                    marker, cp, options);
    const std::string planWhere = where + " begin \"" + Escaped(begin) +
                                  "\" end \"" + Escaped(end) + "\" after " +
                                  std::to_string(after);
    ASSERT_EQ(ResultCodeOf(plan.outcome), expectedResult) << planWhere;
    if (plan.outcome == EditOutcome::kEdit) {
      const std::string actual = ApplyEdit(text, plan);
      ASSERT_EQ(Escaped(actual), Escaped(expected)) << planWhere;
    }
  }
}

constexpr int kCasesPerCodePage = 100000;

TEST(DifferentialTest, EveryCodePageAgreesWithOracle) {
  for (const CodePage& cp : test::kAllCodePages) {
    RunDifferential(cp, 20261231 + static_cast<uint32_t>(cp.number()),
                    kCasesPerCodePage, false);
  }
}

TEST(DifferentialTest, EveryOptionAgreesWithOracle) {
  for (const CodePage& cp : test::kAllCodePages) {
    RunDifferential(cp, 1010 + static_cast<uint32_t>(cp.number()),
                    kCasesPerCodePage, true);
  }
}

TEST(DifferentialTest, Utf16AgreesWithOracle) {
  for (const CodePage& cp : test::kUtf16CodePages) {
    RunDifferential(cp, 16 + static_cast<uint32_t>(cp.number()),
                    kCasesPerCodePage, false);
    RunDifferential(cp, 1616 + static_cast<uint32_t>(cp.number()),
                    kCasesPerCodePage, true);
  }
}

// Long texts of many lines, where the searches decide lines 64 bytes at a
// time and the backward search looks at windows of growing size.
TEST(DifferentialTest, LongTextsAgreeWithOracle) {
  for (const CodePage& cp : test::kAllCodePages) {
    RunDifferential(cp, 6464 + static_cast<uint32_t>(cp.number()), 1500, false,
                    1200);
    RunDifferential(cp, 646 + static_cast<uint32_t>(cp.number()), 1500, true,
                    1200);
  }
  for (const CodePage& cp : test::kUtf16CodePages) {
    RunDifferential(cp, 6416 + static_cast<uint32_t>(cp.number()), 1500, true,
                    700);
  }
}

}  // namespace
}  // namespace addline
