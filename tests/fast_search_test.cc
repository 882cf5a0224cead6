// The searches (whose fast forms serve real files) against the oracle and
// the generic engine on inputs the short random cases of the differential
// test never reach: line-structured texts long enough that a candidate's
// line, a skipped line or a widened window matters, and pathological inputs
// on which the fast forms must give up and hand over to the generic engine.
#include "locate/fast_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "locate/search.h"
#include "oracle.h"
#include "random_input.h"

namespace addline {
namespace {

using testing::Escaped;

// Texts made of the pieces of configuration lines, with a line break rate
// drawn per text so that some texts have short lines and some one long one.
class LineGenerator {
 public:
  LineGenerator(uint32_t seed, bool doubleByte)
      : random_(seed), doubleByte_(doubleByte) {}

  std::string Text(size_t maxLength) {
    static const char* const kPieces[] = {"key=", "k",  "=",      ";",   "#",
                                          "//",   "\n", "\r",     "[s]", "a",
                                          "aa",   " ",  "\r\r\n", "\n;", "x"};
    static const char* const kLeads[] = {"\x81", "\x9f", "\xe0", "\x81\x81",
                                         "\x82\xa0"};
    const size_t target = Pick(maxLength + 1);
    const size_t breakRate = 2 + Pick(30);
    const size_t leadRate = doubleByte_ ? Pick(60) : 0;
    std::string out;
    while (out.size() < target) {
      const size_t roll = Pick(100);
      if (roll == 0) {
        out += '\0';
      } else if (roll < 1 + breakRate) {
        out += "\r\n";
      } else if (roll < 1 + breakRate + leadRate) {
        out += kLeads[Pick(sizeof kLeads / sizeof kLeads[0])];
      } else {
        out += kPieces[Pick(sizeof kPieces / sizeof kPieces[0])];
      }
    }
    return out;
  }

  // A pattern or marker without NUL bytes: a piece of the text, a fixed
  // marker, or random pieces.
  std::string Needle(const std::string& text, bool marker) {
    static const char* const kFixed[] = {";",  "#",   "//",   "\r\n", "\n",
                                         "\r", "\n;", ";\r",  "a;",   "key",
                                         "k=", "[s]", "\x81", "\x81;"};
    std::string out;
    const size_t roll = Pick(4);
    if (roll == 0 && !text.empty()) {
      const size_t at = Pick(text.size());
      out = text.substr(at, 1 + Pick(6));
    } else if (roll == 1 || (marker && roll == 2)) {
      out = kFixed[Pick(sizeof kFixed / sizeof kFixed[0])];
    } else {
      out = Text(5);
    }
    out = out.substr(0, out.find('\0'));
    if (marker && Pick(8) == 0) out.clear();
    return out.empty() && !marker ? "k" : out;
  }

  size_t Pick(size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random_);
  }

 private:
  std::mt19937 random_;
  bool doubleByte_;
};

// Short enough for the oracle, long enough for several lines per text.
void RunAgainstOracle(const CodePage& cp, uint32_t seed, int cases) {
  LineGenerator gen(seed, cp.IsDoubleByte());
  for (int i = 0; i < cases; ++i) {
    const std::string text = gen.Text(160);
    const std::string pattern = gen.Needle(text, false);
    const std::string marker = gen.Needle(text, true);
    const std::string where = "case " + std::to_string(i) + ": text \"" +
                              Escaped(text) + "\" pattern \"" +
                              Escaped(pattern) + "\" marker \"" +
                              Escaped(marker) + "\"";
    const oracle::Text t(text, cp);
    const oracle::Text p(pattern, cp);
    const int first = oracle::FindUncommented(t, p, marker);
    const int last = oracle::FindLastUncommented(t, p, marker);
    ASSERT_EQ(FindUncommented(text, pattern, marker, cp, MatchOptions()), first)
        << "FindUncommented " << where;
    ASSERT_EQ(GenericFindUncommented(text, pattern, marker, cp), first)
        << "GenericFindUncommented " << where;
    ASSERT_EQ(FindLastUncommented(text, pattern, marker, cp, MatchOptions()),
              last)
        << "FindLastUncommented " << where;
    ASSERT_EQ(GenericFindLastUncommented(text, pattern, marker, cp), last)
        << "GenericFindLastUncommented " << where;
    if (cp.IsDoubleByte()) {
      // Windows from a single byte on, so that every widening is tried, and
      // the reversed text built a few bytes at a time.
      ASSERT_EQ(DoubleByteFindUncommented(text, pattern, marker, cp, 0)
                    .value_or(first),
                first)
          << "DoubleByteFindUncommented, small windows " << where;
      const size_t chunk = 1 + static_cast<size_t>(i % 7);
      ASSERT_EQ(
          DoubleByteFindLastUncommented(text, pattern, marker, cp, 0, chunk)
              .value_or(last),
          last)
          << "DoubleByteFindLastUncommented, chunks of " << chunk << " "
          << where;
    }
  }
}

// Long texts, with the generic engine (itself held to the oracle above and
// in the differential test) as the reference.
void RunAgainstGeneric(const CodePage& cp, uint32_t seed, int cases) {
  LineGenerator gen(seed, cp.IsDoubleByte());
  for (int i = 0; i < cases; ++i) {
    const std::string text = gen.Text(3000);
    const std::string pattern = gen.Needle(text, false);
    const std::string marker = gen.Needle(text, true);
    const std::string where =
        "case " + std::to_string(i) + ": pattern \"" + Escaped(pattern) +
        "\" marker \"" + Escaped(marker) + "\" text \"" + Escaped(text) + "\"";
    ASSERT_EQ(FindUncommented(text, pattern, marker, cp, MatchOptions()),
              GenericFindUncommented(text, pattern, marker, cp))
        << "FindUncommented " << where;
    ASSERT_EQ(FindLastUncommented(text, pattern, marker, cp, MatchOptions()),
              GenericFindLastUncommented(text, pattern, marker, cp))
        << "FindLastUncommented " << where;
  }
}

TEST(FastSearchTest, SingleByteLinesAgreeWithOracle) {
  RunAgainstOracle(CodePage(), 1252, 30000);
}

TEST(FastSearchTest, CodePage932LinesAgreeWithOracle) {
  RunAgainstOracle(CodePage::FromNumber(932), 9320, 30000);
}

TEST(FastSearchTest, SingleByteLongTextsAgreeWithGenericEngine) {
  RunAgainstGeneric(CodePage(), 64, 3000);
}

TEST(FastSearchTest, CodePage932LongTextsAgreeWithGenericEngine) {
  RunAgainstGeneric(CodePage::FromNumber(932), 932064, 3000);
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Inputs that cost the fast forms more than their budget, so that the
// result comes from the generic engine after a failed attempt; and inputs
// just inside it.
TEST(FastSearchTest, PathologicalInputsAgreeWithGenericEngine) {
  const std::string as = Repeat("a", 200000);
  const std::string period = Repeat("ab", 2000);
  struct Case {
    std::string name, text, pattern, marker;
  };
  const Case cases[] = {
      {"long periodic pattern, no marker", as, Repeat("a", 3000) + "b", ""},
      {"long periodic pattern, marker", as, Repeat("a", 3000), ";"},
      {"every offset a rejected candidate", ";" + as, "aa", ";"},
      {"long periodic marker", Repeat(period + "\r\nkey=1\r\n", 40), "key",
       period.substr(1)},
      {"marker with a line break inside", Repeat("x;\r\n;key\r\n", 20000),
       "key", ";\r\n;"},
      {"candidates by the thousand per line",
       Repeat(Repeat("k=1 ", 1000) + "; k=2\r\n", 50), "k=", ";"},
      {"lead bytes throughout", Repeat("\x82\xa0", 100000), "\xa0\x82", ";"},
      {"commented lead-byte lines", Repeat(";\x82\xa0\x82\xa0\r\n", 30000),
       "\xa0\x82", ";"},
  };
  for (const CodePage& cp : {CodePage(), CodePage::FromNumber(932)}) {
    for (const Case& c : cases) {
      const std::string where = c.name + (cp.IsDoubleByte() ? " (932)" : "");
      EXPECT_EQ(
          FindUncommented(c.text, c.pattern, c.marker, cp, MatchOptions()),
          GenericFindUncommented(c.text, c.pattern, c.marker, cp))
          << where;
      EXPECT_EQ(
          FindLastUncommented(c.text, c.pattern, c.marker, cp, MatchOptions()),
          GenericFindLastUncommented(c.text, c.pattern, c.marker, cp))
          << where;
    }
  }
}

}  // namespace
}  // namespace addline
