// The searches against the oracle on inputs the short random cases of the
// differential test never reach: line-structured texts long enough that a
// candidate's line, a skipped line or a long run of lead bytes matters, and
// adversarial inputs (periodic patterns and markers, candidates by the
// hundred on one line, lead bytes throughout).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "cost_families.h"
#include "locate/byte_scan.h"
#include "locate/double_byte.h"
#include "locate/live_lines.h"
#include "locate/search.h"
#include "locate/substring_matcher.h"
#include "locate_agreement.h"
#include "oracle.h"
#include "random_input.h"
#include "random_options.h"
#include "row_name.h"

namespace addline {
namespace {

using test::Escaped;

// Texts made of the pieces of configuration lines, with a line break rate
// drawn per text so that some texts have short lines and some one long one.
class LineGenerator {
 public:
  LineGenerator(uint32_t seed, bool doubleByte)
      : random_(seed), doubleByte_(doubleByte) {}

  std::string Text(size_t maxLength) {
    static const char* const kPieces[] = {
        "key=", "k",  "=", ";",      "#",   "//", "\n",   "\r", "[s]",
        "a",    "aa", " ", "\r\r\n", "\n;", "x",  "Key=", "\t"};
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

std::string CodePageName(const CodePage& cp) {
  return cp.IsDoubleByte() || cp.UnitWidth() == 2
             ? "cp" + std::to_string(cp.number())
             : "single-byte";
}

// The code pages the line-structured comparisons run in; UTF-16 texts are
// those of the single-byte code page widened.
std::vector<CodePage> LineCodePages() {
  std::vector<CodePage> all(std::begin(test::kAllCodePages),
                            std::end(test::kAllCodePages));
  all.insert(all.end(), std::begin(test::kUtf16CodePages),
             std::end(test::kUtf16CodePages));
  return all;
}

// `s` in the code units of `cp`.
std::string InUnits(const std::string& s, const CodePage& cp) {
  return cp.UnitWidth() == 2 ? test::Widen(s, cp.IsBigEndian()) : s;
}

// Line-structured texts of up to maxLength bytes in every code page, every
// other case with random match options.
void RunAgainstOracle(uint32_t seed, int cases, size_t maxLength) {
  for (const CodePage& cp : LineCodePages()) {
    LineGenerator gen(seed + static_cast<uint32_t>(cp.number()),
                      cp.IsDoubleByte());
    test::RandomInput optionGen(seed, cp.IsDoubleByte());
    for (int i = 0; i < cases; ++i) {
      const test::RandomOptions random =
          i % 2 == 0 ? test::RandomOptions()
                     : test::MakeRandomOptions(optionGen);
      const test::RandomOptions options = test::EncodedOptions(
          random, [&](const std::string& m) { return InUnits(m, cp); });
      const std::string narrow = gen.Text(maxLength);
      const std::string pattern = InUnits(gen.Needle(narrow, false), cp);
      const std::string marker = InUnits(gen.Needle(narrow, true), cp);
      const std::string text = InUnits(narrow, cp);
      ASSERT_NO_FATAL_FAILURE(test::ExpectLocateAgreement(
          text, pattern, marker, cp, options.options,
          CodePageName(cp) + " case " + std::to_string(i) + ": text \"" +
              Escaped(text) + "\" pattern \"" + Escaped(pattern) +
              "\" marker \"" + Escaped(marker) + "\"" + random.Describe()));
    }
  }
}

TEST(LineSearchTest, ShortLinesAgreeWithOracle) {
  RunAgainstOracle(1252, 12000, 160);
}

TEST(LineSearchTest, LongerTextsAgreeWithOracle) {
  RunAgainstOracle(64, 400, 1500);
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The inputs that make a search slow if it repeats work over the same
// bytes, at a size the oracle can still follow.
TEST(LineSearchTest, AdversarialInputsAgreeWithOracle) {
  const std::string as = Repeat("a", 1500);
  const std::string period = Repeat("ab", 40);
  struct Case {
    std::string name, text, pattern, marker;
    Eol eol = Eol::kCrLf;
    std::string moreMarker = "";
  };
  const Case cases[] = {
      {"long periodic pattern, no marker", as, Repeat("a", 300) + "b", ""},
      {"long periodic pattern, marker", as, Repeat("a", 300), ";"},
      {"every offset a rejected candidate", ";" + as, "aa", ";"},
      {"self-similar anchor", Repeat(Repeat("a", 60) + "\r\n", 20),
       Repeat("a", 30) + "b", ";"},
      {"long periodic marker", Repeat(period + "\r\nkey=1\r\n", 10), "key",
       period.substr(1)},
      {"marker with a line break inside", Repeat("x;\r\n;key\r\n", 100), "key",
       ";\r\n;"},
      {"candidates by the hundred per line",
       Repeat(Repeat("k=1 ", 100) + "; k=2\r\n", 4), "k=", ";"},
      {"lines of markers and anchors", Repeat(Repeat(";k=1", 100) + "\r\n", 3),
       "k=", ";"},
      {"lead bytes throughout", Repeat("\x82\xa0", 700), "\xa0\x82", ";"},
      {"commented lead-byte lines", Repeat(";\x82\xa0\x82\xa0\r\n", 150),
       "\xa0\x82", ";"},
      {"commented double-byte anchors",
       Repeat("\x82\xa0;\x82\xa0key=1\r\n", 100), "key", ";"},
      {"a live line among commented ones",
       Repeat(";key=1\r\n", 100) + "x key=2\r\n" + Repeat(";key=1\r\n", 100),
       "key", ";"},
      {"a live double-byte line among commented ones",
       Repeat("\x82\xa0;key=1\r\n", 90) + "\x82\xa0key=2;\r\n" +
           Repeat("\x82\xa0;key=1\r\n", 90),
       "key", ";"},
      {"run of lead bytes", Repeat("\x81", 1001) + "k", "\x81\x81", "\x81"},
      {"lead-byte marker in a lead run", ";" + Repeat("\x81", 901) + "\r\n",
       "\x81", "\x81\x81"},
      {"double-byte self-similar anchor", Repeat("\x82\xa0", 300),
       Repeat("\x82\xa0", 40) + "\x82\xa1", ";"},
      {"lead-byte anchors behind a lead-byte marker on one long line",
       Repeat("x=1 \x82\xa0", 50) + Repeat("\x81;\x82\xa0k \x82\xa0", 300),
       "\x82\xa0k", "\x81;"},
      // Read from the trail byte of its second lead byte, the last run starts
      // a line behind the LF that trails a lead byte: live, though the
      // candidates on the character starts of the line are commented out.
      {"an LF trail byte ends a line for a candidate off the starts",
       ";\x81\x81;\x81\n\x81\x81\x81", "\x81\x81", ";", Eol::kLf},
      // The candidate at a character start behind the second line break
      // looks at one marker's ends from its line start on; the candidate at
      // the trail byte behind it then asks for the line in front, whose CR
      // the other marker must still find.
      {"two markers, a trail-byte candidate asks for the line in front",
       "\r\xf7\xf7\xf7\xf7\n\r\n\xf7\xf7\xf7\xf7\xf7", "\xf7\xf7\xf7\xf7",
       "\r\n", Eol::kLf, "\r"},
      // The last live candidate lies behind CRs that trail lead bytes at the
      // ends of two 64-byte blocks, with an LF at the start of the block
      // behind each, and behind a lone LF at the start of the last, short
      // block: none of them ends the line, so the search back from the
      // commented candidate must not end the first candidate's line there.
      // The marker that reaches over the third line start begins at the
      // second line's first byte, that line commented out from its start by
      // the same marker: the scan that passes over the rest of that line,
      // standing on a trail byte, must go on reading from there, not from
      // the next character start.
      {"a marker over a line start from a commented-out line",
       "\xe0\xe0\xe0\r\n\xe0\xe0\xe0\r\n\r\n", "\r\n", "\xe0\xe0\xe0\r\n",
       Eol::kLf},
      {"no CR LF across block edges behind the last live candidate",
       "k" + Repeat("x", 61) + "\x82\r\n" + Repeat("x", 61) + "\x82\r\n" +
           Repeat("x", 63) + "\nxxxxxk" + Repeat("x", 10) + ";k",
       "k", ";"},
  };
  for (const CodePage& cp : LineCodePages()) {
    for (const Case& c : cases) {
      MatchOptions options;
      options.eol = c.eol;
      const std::string moreMarker = InUnits(c.moreMarker, cp);
      if (!moreMarker.empty()) options.moreCommentMarkers.push_back(moreMarker);
      ASSERT_NO_FATAL_FAILURE(test::ExpectLocateAgreement(
          InUnits(c.text, cp), InUnits(c.pattern, cp), InUnits(c.marker, cp),
          cp, options, c.name + " (" + CodePageName(cp) + ")"));
    }
  }
}

// The families of inputs that have made searches slow, at sizes the oracle
// can follow: the searches must still give its answers there.
// The forward rows only: a family's forward and backward rows share their
// inputs, and the comparison runs every search on them.
std::vector<test::CostFamily> ForwardCostFamilies() {
  std::vector<test::CostFamily> forward;
  for (const test::CostFamily& family : test::CostFamilies()) {
    if (family.search == test::CostFamily::Search::kFirst) {
      forward.push_back(family);
    }
  }
  return forward;
}

class CostFamilyAgreementTest
    : public ::testing::TestWithParam<test::CostFamily> {};

TEST_P(CostFamilyAgreementTest, AgreesWithOracle) {
  const test::CostFamily& family = GetParam();
  const CodePage cp = CodePage::FromNumber(family.codePage);
  // Past one backward window of 4 KiB, with two windows of lines.
  const size_t size = std::max<size_t>(9000, 3 * family.pattern.size());
  MatchOptions options = family.options;
  std::vector<std::string> markers;
  for (const std::string& m : family.markers) markers.push_back(InUnits(m, cp));
  for (size_t i = 1; i < markers.size(); ++i) {
    options.moreCommentMarkers.push_back(markers[i]);
  }
  test::ExpectLocateAgreement(
      InUnits(family.text(size), cp), InUnits(family.pattern, cp),
      markers.empty() ? "" : markers[0], cp, options, family.name);
}

INSTANTIATE_TEST_SUITE_P(
    CostFamilies, CostFamilyAgreementTest,
    ::testing::ValuesIn(ForwardCostFamilies()),
    [](const ::testing::TestParamInfo<test::CostFamily>& row) {
      return test::TestName(row.param.name.c_str());
    });

// The live part of each line: a candidate at every character start in front
// of it survives the oracle's comment test, none behind it does; the lines
// follow one another and cover the text. On line-structured texts in every
// code page, with random options.
TEST(LineSearchTest, LivePartsAreWhatTheCommentTestAccepts) {
  for (const CodePage& cp : LineCodePages()) {
    LineGenerator gen(77 + static_cast<uint32_t>(cp.number()),
                      cp.IsDoubleByte());
    test::RandomInput optionGen(78, cp.IsDoubleByte());
    for (int i = 0; i < 1500; ++i) {
      const test::RandomOptions options = test::EncodedOptions(
          test::MakeRandomOptions(optionGen),
          [&](const std::string& m) { return InUnits(m, cp); });
      const std::string narrow = gen.Text(120);
      const std::string text =
          std::string(SearchedPart(InUnits(narrow, cp), cp));
      const std::string marker = InUnits(gen.Needle(narrow, true), cp);
      const oracle::Text t(text, cp);
      CharStarts starts(text, cp);
      const size_t w = static_cast<size_t>(cp.UnitWidth());
      size_t next = 0;
      const std::string where = CodePageName(cp) + " case " +
                                std::to_string(i) + ": text \"" +
                                Escaped(text) + "\" marker \"" +
                                Escaped(marker) + "\"" + options.Describe();
      ForEachLivePart(
          text, marker, cp, options.options, [&](const LivePart& line) {
            EXPECT_EQ(line.start, next) << where;
            EXPECT_LE(line.liveEnd, line.end) << where;
            for (size_t s = line.start; s < line.end; s += w) {
              if (!starts.StartsChar(s)) continue;
              EXPECT_EQ(s < line.liveEnd,
                        oracle::CandidateAccepted(t, static_cast<int>(s),
                                                  marker, options.options))
                  << "offset " << s << " " << where;
            }
            next = line.end;
            return !::testing::Test::HasFailure();
          });
      ASSERT_FALSE(::testing::Test::HasFailure());
      EXPECT_EQ(next, text.size()) << where;
    }
  }
}

// The lines of LiveLineWalk, asked for one at a time and scanned a stretch
// at a time, are the lines ForEachLivePart gives from one scan: the same
// starts and live parts, each line's content without its line break, an
// empty last line behind a text that ends with a line break, nothing behind
// a NUL unit. On the line-structured texts, and on texts long enough that
// the stretches end inside them, markers that hold line breaks reaching
// over a stretch's end.
TEST(LineSearchTest, LiveLineWalkGivesTheLivePartsLineByLine) {
  for (const CodePage& cp : LineCodePages()) {
    LineGenerator gen(91 + static_cast<uint32_t>(cp.number()),
                      cp.IsDoubleByte());
    test::RandomInput optionGen(92, cp.IsDoubleByte());
    const size_t w = static_cast<size_t>(cp.UnitWidth());
    const std::string lf(LineBreakOf(Eol::kLf, cp));
    const std::string crLf(LineBreakOf(Eol::kCrLf, cp));
    for (int i = 0; i < 600; ++i) {
      const test::RandomOptions options = test::EncodedOptions(
          test::MakeRandomOptions(optionGen),
          [&](const std::string& m) { return InUnits(m, cp); });
      std::string narrow = gen.Text(120);
      if (i % 10 == 0) {
        // About 40 kB of lines without NUL bytes.
        while (narrow.size() < 40000) narrow += gen.Text(200);
        std::replace(narrow.begin(), narrow.end(), '\0', 'x');
      }
      const std::string text = InUnits(narrow, cp);
      const std::string marker = InUnits(gen.Needle(narrow, true), cp);
      const std::string_view searched = SearchedPart(text, cp);
      MatchOptions lineOptions = options.options;
      lineOptions.atLineStart = false;
      std::vector<LivePart> parts;
      ForEachLivePart(searched, marker, cp, lineOptions,
                      [&](const LivePart& part) {
                        parts.push_back(part);
                        return true;
                      });
      const std::string where = CodePageName(cp) + " case " +
                                std::to_string(i) + ": marker \"" +
                                Escaped(marker) + "\"" + options.Describe();
      LiveLineWalk walk(text, marker, cp, options.options);
      LiveLine line;
      for (const LivePart& part : parts) {
        ASSERT_TRUE(walk.Next(&line)) << where;
        ASSERT_EQ(line.start, part.start) << where;
        ASSERT_EQ(line.next, part.end) << where;
        const std::string lineBreak =
            text.substr(line.end, line.next - line.end);
        if (line.next < searched.size()) {
          EXPECT_TRUE(lineBreak == crLf ||
                      (lineBreak == lf && lineOptions.eol != Eol::kCrLf))
              << where << " line at " << line.start;
        }
        EXPECT_EQ(line.liveEnd, std::min(part.liveEnd, line.end))
            << where << " line at " << line.start;
      }
      const bool endsWithBreak = parts.empty() || line.end < line.next;
      if (endsWithBreak) {
        ASSERT_TRUE(walk.Next(&line)) << where;
        EXPECT_EQ(line.start, searched.size()) << where;
        EXPECT_EQ(line.next, searched.size()) << where;
      }
      EXPECT_FALSE(walk.Next(&line)) << where;
      EXPECT_GE(walk.bytesSearched(), searched.size() - searched.size() % w)
          << where;
      EXPECT_LE(walk.bytesSearched(), searched.size()) << where;
    }
  }
}

// The occurrences that the whole-line searches go through, from the end:
// every one that starts a unit, none twice, as a loop of rfind finds them,
// on random texts of a small alphabet (overlapping and periodic
// occurrences), on texts made of the removal families, in every unit width.
TEST(LineSearchTest, OccurrencesFromEndAreRfindsOccurrences) {
  std::mt19937 random(7);
  auto naive = [](const std::string& text, const std::string& units,
                  size_t width) {
    std::vector<size_t> out;
    for (size_t at = text.rfind(units); at != std::string::npos;
         at = at == 0 ? std::string::npos : text.rfind(units, at - 1)) {
      if (at % width == 0) out.push_back(at);
    }
    return out;
  };
  auto check = [&](const std::string& text, const std::string& units,
                   const CodePage& cp) {
    OccurrencesFromEnd occurrences(text, units, cp);
    std::vector<size_t> found;
    for (size_t at = occurrences.Next(); at != kNotFound;
         at = occurrences.Next()) {
      found.push_back(at);
    }
    ASSERT_EQ(found, naive(text, units, static_cast<size_t>(cp.UnitWidth())))
        << "text \"" << Escaped(text) << "\" units \"" << Escaped(units)
        << "\"";
  };
  const CodePage wide = CodePage::FromNumber(kUtf16LeCodePage);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 60, 'a');
    for (char& c : text) c = "ab\r\n"[random() % 4];
    std::string units(1 + random() % 6, 'a');
    for (char& c : units) c = "ab\r\n"[random() % 4];
    ASSERT_NO_FATAL_FAILURE(check(text, units, CodePage()));
    ASSERT_NO_FATAL_FAILURE(
        check(text, units + (units.size() % 2 ? "a" : ""), wide));
  }
  for (const test::CostFamily& family : test::CostFamilies()) {
    if (family.search != test::CostFamily::Search::kRemoval) continue;
    const std::string text = family.text(40000);
    ASSERT_NO_FATAL_FAILURE(check(text, family.pattern, CodePage()));
    ASSERT_NO_FATAL_FAILURE(check(
        text, family.pattern.substr(0, family.pattern.size() - 1), CodePage()));
  }
}

// The substring matcher on its own, both ways, with and without
// ignoreCase: every occurrence as comparing each window finds it, on random
// texts of a small alphabet of letters in both cases (periodic and
// overlapping occurrences, needles long enough for the blockwise compare).
TEST(LineSearchTest, MatcherFindsEveryOccurrenceBothWays) {
  std::mt19937 random(11);
  auto same = [](char a, char b, bool fold) {
    return fold ? ToAsciiLower(a) == ToAsciiLower(b) : a == b;
  };
  for (int round = 0; round < 6000; ++round) {
    const bool fold = round % 2 == 1;
    const bool backward = round % 4 >= 2;
    const size_t letters = round % 3 == 0 ? 2 : 5;
    std::string needle(1 + random() % 40, 'a');
    for (char& c : needle) c = "abAB\xc1"[random() % letters];
    // Pieces of the needle with a byte changed now and then: long partial
    // matches.
    std::string text;
    while (text.size() < 300) {
      text += needle.substr(random() % needle.size());
      if (random() % 2 == 0) text += "abAB\xc1"[random() % letters];
    }
    text.resize(random() % 300);
    std::vector<size_t> want;
    for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
      bool match = true;
      for (size_t k = 0; k < needle.size() && match; ++k) {
        match = same(text[at + k], needle[k], fold);
      }
      if (match) want.push_back(backward ? at + needle.size() : at);
    }
    if (backward) std::reverse(want.begin(), want.end());
    const SubstringMatcher matcher(needle, fold, backward);
    Occurrences occurrences(matcher, text);
    std::vector<size_t> found;
    for (size_t at = occurrences.Next(); at != kNotFound;
         at = occurrences.Next()) {
      found.push_back(at);
    }
    ASSERT_EQ(found, want) << "text \"" << Escaped(text) << "\" needle \""
                           << Escaped(needle) << "\" ignoreCase " << fold
                           << " backward " << backward;
  }
}

}  // namespace
}  // namespace addline
