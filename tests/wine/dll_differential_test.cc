// The DLL's file result against the step-by-step oracle on random files rich
// in the bytes that matter: markers, CR and LF apart and together, NUL bytes
// and, in a double-byte code page, lead bytes everywhere.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host.h"
#include "oracle.h"

namespace addline::wintest {
namespace {

class Generator {
 public:
  Generator(uint32_t seed, bool doubleByte)
      : random_(seed), doubleByte_(doubleByte) {}

  // A text of up to maxLength bytes; NUL bytes only where allowed, since
  // the markers are C strings.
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

// Enough cases to meet every shape of the small alphabet many times over,
// few enough to keep a run under Wine short.
constexpr int kCases = 3000;

TEST(DifferentialTest, FileResultAgreesWithOracle) {
  const UINT number = GetACP();
  const CodePage cp = CodePage::FromNumber(static_cast<int>(number));
  Generator gen(number, cp.IsDoubleByte());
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
    int expectedResult = 0;
    const std::string expected = oracle::InsertIntoText(
        text, "N", begin, end, anchor, after, marker, cp, &expectedResult);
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
