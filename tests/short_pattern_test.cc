// The byte-by-byte search for short patterns against the Two-Way matcher on
// random texts of a small alphabet (letters of both cases, bytes from 0x80
// on, line breaks), forwards and backwards, with ignore case, bytes that
// compare exactly, and skips between the calls; and across the text's ends
// and the 16-window blocks.
#include "locate/short_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "locate/byte_scan.h"
#include "locate/substring_matcher.h"
#include "random_input.h"

namespace addline {
namespace {

using test::Escaped;

// Every occurrence both report, with a random skip after some of them.
std::vector<size_t> Walk(auto& occurrences, bool backward, size_t n,
                         uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<size_t> found;
  for (size_t at = occurrences.Next(); at != kNotFound;
       at = occurrences.Next()) {
    found.push_back(at);
    if (random() % 4 == 0) {
      const size_t jump = random() % 40;
      if (!backward) {
        occurrences.SkipTo(at + jump);
      } else {
        occurrences.SkipTo(at > jump ? at - jump : 0);
      }
    }
    if (found.size() > 4 * n + 8) break;
  }
  return found;
}

TEST(ShortPatternTest, AgreesWithTheTwoWayMatcher) {
  std::mt19937 random(20);
  const char kBytes[] = {'a', 'A', 'b', 'B', '\x82', '\xa0', '\n', ';'};
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    const size_t m = 2 + random() % (ShortPattern::kMaxLength - 1);
    const size_t kinds = 2 + random() % 7;
    while (pattern.size() < m) pattern += kBytes[random() % kinds];
    std::string exact(m, '\0');
    for (char& e : exact) e = random() % 3 == 0 ? 1 : 0;
    std::string text;
    const size_t n = random() % 120;
    while (text.size() < n) {
      // Copies of the pattern, some of them changed in one byte.
      if (random() % 3 == 0) {
        text += pattern;
        if (random() % 2 == 0) {
          text[text.size() - 1 - random() % m] = kBytes[random() % kinds];
        }
      } else {
        text += kBytes[random() % kinds];
      }
    }
    const bool ignoreCase = random() % 2 == 0;
    const bool backward = random() % 2 == 0;
    const SubstringMatcher matcher(pattern, ignoreCase, backward, exact);
    Occurrences expected(matcher, text);
    const ShortPattern shortPattern(pattern, exact, ignoreCase, backward);
    ShortPatternOccurrences actual(shortPattern, text);
    const uint32_t seed = static_cast<uint32_t>(round);
    ASSERT_EQ(Walk(actual, backward, text.size(), seed),
              Walk(expected, backward, text.size(), seed))
        << "pattern " << Escaped(pattern) << " text " << Escaped(text)
        << (ignoreCase ? " ignore case" : "") << (backward ? " backward" : "");
  }
}

}  // namespace
}  // namespace addline
