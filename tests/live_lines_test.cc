// The lines of a text and the ends of their live parts, against the oracle's
// comment test on random texts in every code page, on named cases, and
// within the bound that the walk keeps.
#include "locate/live_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locate_agreement.h"
#include "oracle.h"
#include "random_input.h"
#include "random_options.h"
#include "row_name.h"

namespace addline {
namespace {

using test::Escaped;

// The lines of `text` as the oracle's steps split it: each line break is
// the first one that find sees behind the line's start, and under LF-or-CR
// LF lines a CR character right in front of it belongs to it.
std::vector<LiveLine> OracleLines(const std::string& text, const CodePage& cp,
                                  const MatchOptions& options) {
  const oracle::Text whole(text, cp);
  const int visible = whole.visibleLength();
  const std::string lineBreak(
      LineBreakOf(options.eol == Eol::kCrLf ? Eol::kCrLf : Eol::kLf, cp));
  std::vector<LiveLine> lines;
  size_t start = 0;
  for (;;) {
    LiveLine line;
    line.start = start;
    const oracle::Text rest(
        text.substr(start, static_cast<size_t>(visible) - start), cp);
    const int k = rest.find(oracle::Text(lineBreak, cp));
    if (k < 0) {
      line.end = line.next = static_cast<size_t>(visible);
      lines.push_back(line);
      return lines;
    }
    line.end = start + static_cast<size_t>(k);
    line.next = line.end + lineBreak.size();
    if (options.eol == Eol::kLfOrCrLf) {
      // The characters of the line, read from its start.
      size_t at = start;
      size_t last = line.end;
      while (at < line.end) {
        last = at;
        const size_t w = cp.UnitWidth() == 2 ? 2
                         : cp.IsLead(static_cast<unsigned char>(text[at])) &&
                                 at + 1 < text.size()
                             ? 2
                             : 1;
        at += w;
      }
      const std::string_view cr =
          LineBreakOf(Eol::kCrLf, cp)
              .substr(0, static_cast<size_t>(cp.UnitWidth()));
      if (last < line.end && at == line.end &&
          text.substr(last, cr.size()) == cr) {
        line.end = last;
      }
    }
    lines.push_back(line);
    start = line.next;
  }
}

// Fails the test when the walk's lines are not the oracle's, or when a
// candidate at a character start of a line is accepted by the comment test
// other than in front of the line's live end.
void ExpectWalkAgrees(const std::string& text, const std::string& marker,
                      const CodePage& cp, MatchOptions options,
                      const std::string& where) {
  options.atLineStart = false;
  // A marker of more than one byte that ends with a lone lead byte is one
  // that the walk leaves out (see live_lines.h).
  auto loneLeadTail = [&](std::string_view m) {
    size_t at = 0;
    while (cp.IsDoubleByte() && at + 1 < m.size()) {
      at += cp.IsLead(static_cast<unsigned char>(m[at])) ? 2 : 1;
    }
    return cp.IsDoubleByte() && m.size() > 1 && at + 1 == m.size() &&
           cp.IsLead(static_cast<unsigned char>(m[at]));
  };
  if (loneLeadTail(marker.substr(0, marker.find('\0')))) return;
  for (std::string_view m : options.moreCommentMarkers) {
    if (loneLeadTail(m.substr(0, m.find('\0')))) return;
  }
  LiveLineWalk walk(text, marker, cp, options);
  const std::vector<LiveLine> expected = OracleLines(text, cp, options);
  const oracle::Text whole(text, cp);
  LiveLine line;
  for (const LiveLine& want : expected) {
    ASSERT_TRUE(walk.Next(&line)) << where;
    ASSERT_EQ(line.start, want.start) << where;
    ASSERT_EQ(line.end, want.end) << where << " line at " << line.start;
    ASSERT_EQ(line.next, want.next) << where << " line at " << line.start;
    ASSERT_LE(line.start, line.liveEnd) << where;
    ASSERT_LE(line.liveEnd, line.end) << where;
    for (size_t p = line.start; p < line.end;) {
      ASSERT_EQ(p < line.liveEnd,
                oracle::CandidateAccepted(whole, static_cast<int>(p), marker,
                                          options))
          << where << " line at " << line.start << " live end " << line.liveEnd
          << " candidate " << p;
      p += cp.UnitWidth() == 2 ? 2
           : cp.IsLead(static_cast<unsigned char>(text[p])) &&
                   p + 1 < text.size()
               ? 2
               : 1;
    }
  }
  EXPECT_FALSE(walk.Next(&line)) << where << ": more lines than the oracle's";
}

TEST(LiveLineWalkTest, AgreesWithTheOracleOnRandomTexts) {
  int cases = 0;
  for (const CodePage& cp : test::kAllCodePages) {
    test::RandomInput random(7000 + static_cast<uint32_t>(cp.number()),
                             cp.IsDoubleByte());
    for (int i = 0; i < 3000 && !::testing::Test::HasFatalFailure(); ++i) {
      const std::string text = random.Text(30, true);
      const std::string marker = random.Marker();
      const test::RandomOptions options = test::MakeRandomOptions(random);
      ExpectWalkAgrees(text, marker, cp, options.options,
                       "cp " + std::to_string(cp.number()) + " case " +
                           std::to_string(i) + ": text \"" + Escaped(text) +
                           "\" marker \"" + Escaped(marker) + "\"" +
                           options.Describe());
      ++cases;
    }
  }
  for (const CodePage& cp : test::kUtf16CodePages) {
    test::RandomInput random(7100 + static_cast<uint32_t>(cp.number()), false);
    for (int i = 0; i < 2000 && !::testing::Test::HasFatalFailure(); ++i) {
      const bool bigEndian = cp.IsBigEndian();
      const std::string text =
          test::Widen(random.Text(20, true), bigEndian, &random, true);
      const std::string marker = test::Widen(random.Marker(), bigEndian);
      const test::RandomOptions narrow = test::MakeRandomOptions(random);
      const test::RandomOptions options = test::EncodedOptions(
          narrow,
          [&](const std::string& m) { return test::Widen(m, bigEndian); });
      ExpectWalkAgrees(text, marker, cp, options.options,
                       "cp " + std::to_string(cp.number()) + " case " +
                           std::to_string(i) + ": text \"" + Escaped(text) +
                           "\" marker \"" + Escaped(marker) + "\"" +
                           options.Describe());
      ++cases;
    }
  }
  EXPECT_GT(cases, 10000);
}

struct LiveCase {
  const char* name;
  std::string text;
  const char* marker;
  Eol eol;
  bool ignoreCase;
  // The live part of each line.
  std::vector<std::string> live;
};

class LiveLineTableTest : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveLineTableTest, LiveParts) {
  const LiveCase& c = GetParam();
  MatchOptions options;
  options.eol = c.eol;
  options.ignoreCase = c.ignoreCase;
  LiveLineWalk walk(c.text, c.marker, CodePage(), options);
  std::vector<std::string> live;
  LiveLine line;
  while (walk.Next(&line)) {
    live.push_back(c.text.substr(line.start, line.liveEnd - line.start));
  }
  EXPECT_EQ(live, c.live);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveLineTableTest,
    ::testing::Values(
        // The marker itself is live: a candidate at it has no marker in
        // front of it.
        LiveCase{"MarkerEndsTheLivePartBehindItself",
                 "Port 22 # old\nPort 2222\n",
                 "#",
                 Eol::kLf,
                 false,
                 {"Port 22 #", "Port 2222", ""}},
        LiveCase{"CommentedLineIsLiveUpToItsMarker",
                 "#PermitRootLogin yes\nPermitRootLogin no",
                 "#",
                 Eol::kLf,
                 false,
                 {"#", "PermitRootLogin no"}},
        LiveCase{"NoMarkerEverythingLive",
                 "a=1\r\nb=2",
                 "",
                 Eol::kCrLf,
                 false,
                 {"a=1", "b=2"}},
        // Under CR LF lines a lone LF is part of the line.
        LiveCase{"LoneLfInsideACrLfLine",
                 "a\nb;c\r\nd",
                 ";",
                 Eol::kCrLf,
                 false,
                 {"a\nb;", "d"}},
        LiveCase{"CrOfTheBreakIsNoContent",
                 "k=1;x\r\nk=2\n",
                 ";",
                 Eol::kLfOrCrLf,
                 false,
                 {"k=1;", "k=2", ""}},
        // A marker that ends with the line break comments out the whole
        // next line.
        LiveCase{"MarkerEndingWithTheBreakKillsTheNextLine",
                 "a\\\nb=1\nc=1",
                 "\\\n",
                 Eol::kLf,
                 false,
                 {"a\\", "", "c=1"}},
        LiveCase{"IgnoreCaseFoldsTheMarker",
                 "a REM b\nrem c",
                 "rem",
                 Eol::kLf,
                 true,
                 {"a REM", "rem"}},
        LiveCase{"NulEndsTheText",
                 test::Bytes("a=1\nb;=\0c\nd"),
                 ";",
                 Eol::kLf,
                 false,
                 {"a=1", "b;"}}),
    test::RowName<LiveCase>);

// The bytes that the walk hands to the searches are within a fixed multiple
// of the text for markers that hold no LF: each search gets a window that
// doubles until it holds what it looks for, each marker's search starts
// where the last one's occurrence ended or at the line that needs it, and
// no line is looked at again for a marker already found behind it.
TEST(LiveLineWalkTest, SearchesStayWithinTheirBound) {
  const auto repeat = [](const std::string& piece, int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += piece;
    return t;
  };
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> markers;
  } families[] = {
      {"a marker on every line", repeat("key=value # note\n", 20000), {"#"}},
      {"empty lines", repeat("\n", 100000), {"#", ";"}},
      {"a long marker on every line, overlapping itself",
       repeat(std::string(100, ';') + "\n", 2000),
       {std::string(40, ';')}},
      {"a marker far behind many lines",
       repeat("a=1\n", 20000) + "#",
       {"#", ";", "//"}},
      {"a long marker that never comes, behind short lines",
       repeat("x\n", 50000),
       {std::string(500, 'x')}},
      {"one long line of near misses",
       std::string(200000, 'r') + "rem",
       {"rem", "rrrrrrrrrm"}},
  };
  for (const auto& family : families) {
    MatchOptions options;
    options.eol = Eol::kLf;
    for (size_t i = 1; i < family.markers.size(); ++i) {
      options.moreCommentMarkers.push_back(family.markers[i]);
    }
    LiveLineWalk walk(family.text, family.markers[0], CodePage(), options);
    size_t lines = 0;
    LiveLine line;
    while (walk.Next(&line)) ++lines;
    const size_t k = family.markers.size();
    EXPECT_LE(walk.bytesSearched(), 24 * (k + 1) * family.text.size())
        << family.name;
    EXPECT_LE(walk.searches(), 4 * (k + 1) * lines + 64 * k) << family.name;
  }
}

}  // namespace
}  // namespace addline
