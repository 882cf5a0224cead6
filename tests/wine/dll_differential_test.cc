// The DLL's file result against the step-by-step oracle on random files rich
// in the bytes that matter: markers, CR and LF apart and together, NUL bytes
// and, in a double-byte code page, lead bytes everywhere; files of LF lines
// among them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host.h"
#include "oracle.h"
#include "random_input.h"

namespace addline::wintest {
namespace {

using ::addline::test::RandomInput;

// Enough cases to meet every shape of the small alphabet many times over,
// few enough to keep a run under Wine short.
constexpr int kCases = 3000;

TEST(DifferentialTest, FileResultAgreesWithOracle) {
  const UINT number = GetACP();
  const CodePage cp = CodePage::FromNumber(static_cast<int>(number));
  RandomInput gen(number, cp.IsDoubleByte());
  TempDir dir;
  const std::string file = dir.File("random.ini");
  for (int i = 0; i < kCases; ++i) {
    const std::string text = gen.Text(24, true);
    const std::string begin = gen.Pick(2) ? gen.Text(2, false) : "";
    const std::string end = gen.Pick(2) ? gen.Text(2, false) : "";
    const std::string anchor = gen.Text(3, false);
    const std::string marker = gen.Marker();
    const bool after = gen.Pick(2) == 1;
    const std::string where =
        "case " + std::to_string(i) + " in code page " +
        std::to_string(number) + ": text \"" + Escaped(text) + "\" begin \"" +
        Escaped(begin) + "\" end \"" + Escaped(end) + "\" anchor \"" +
        Escaped(anchor) + "\" marker \"" + Escaped(marker) + "\" after " +
        std::to_string(after);
    // The export reads a file of LF lines (an LF, no CR LF) by its lines,
    // any other by its CR LF lines.
    MatchOptions options;
    if (text.find("\r\n") == std::string::npos &&
        text.find('\n') != std::string::npos) {
      options.eol = Eol::kLf;
    }
    int expectedResult = 0;
    const std::string expected =
        oracle::InsertIntoText(text, "N", begin, end, anchor, after, marker, cp,
                               &expectedResult, options);
    WriteFile(file, text);
    const int result = Insert(file.c_str(), {.line = "N",
                                             .sectionBegin = begin.c_str(),
                                             .sectionEnd = end.c_str(),
                                             .anchor = anchor.c_str(),
                                             .insertAfter = after,
                                             .commentMarker = marker.c_str()});
    ASSERT_EQ(result, expectedResult) << where;
    ASSERT_EQ(Escaped(ReadFile(file)), Escaped(result == 0 ? expected : text))
        << where;
  }
}

}  // namespace
}  // namespace addline::wintest
