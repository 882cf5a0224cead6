// The location routines on the example tables, in a single-byte and in the
// 932 code page, in UTF-16 and on files that mix LF and CR LF lines.
#include <gtest/gtest.h>

#include <string>

#include "addline.h"
#include "api/edit_outcome.h"
#include "base/code_page.h"
#include "locate/double_byte.h"
#include "locate/placement.h"
#include "locate/search.h"
#include "platform/posix/locale_code_page.h"
#include "test_util.h"

namespace addline {
namespace {

using test::Bytes;

// A default CodePage takes each byte as a character of its own. The tables use it for plain ASCII
// texts, and the double-byte tests use it for contrast with 932 on the same bytes.
const CodePage kSingleByte;
// In this page 0x81 and 0x83 are lead bytes, so each forms one character with the byte behind it.
const CodePage k932 = CodePage::FromNumber(932);

// A row for either search direction. `expected` is a byte offset or -1, but its meaning follows
// the routine: the start of the match for the forward search, the offset behind the match for the
// backward one.
struct SearchCase {
  std::string name, text, pattern, marker;
  int32_t expected;
};

// An occurrence counts as commented out when a marker ends at or in front of it on the same line.
// In "#key" with the marker "#k" the marker would reach into the candidate at 1, so the result is
// 1. With "\n" as the marker, the break in front of "key" is itself a marker behind the line's
// start, so "key" is skipped. The default options split lines at CR LF only, which is why a lone
// LF or CR leaves the comment open.
TEST(FindUncommentedTest, Table) {
  const SearchCase cases[] = {
      {"empty text before empty pattern", "", "", ";", -1},
      {"empty pattern", "abc", "", ";", 0},
      {"no comment handling", "a;key\r\nkey", "key", "", 2},
      {"commented first line skipped", ";key=1\r\nkey=2", "key", ";", 8},
      {"marker behind does not matter", "key=1 ;c", "key", ";", 0},
      {"first line, marker in front", "# key", "key", "#", -1},
      {"marker directly in front", "a//b\r\nc", "b", "//", -1},
      {"lone LF does not end a comment", "#\nkey", "key", "#", -1},
      {"lone CR does not end a comment", "#\rkey", "key", "#", -1},
      {"marker on the line before", "x#\r\n# y\r\nkey", "key", "#", 9},
      {"own bytes are not the marker", "REM a\r\nREMARK=1", "REMARK", "REM", 7},
      {"overlapping marker unseen", "#key", "key", "#k", 1},
      {"overlapping candidates tried", ";aaa", "aa", ";", -1},
      {"tie with LF marker", "x\r\nkey", "key", "\n", -1},
      {"tie with CRLF marker", "x\r\nkey", "key", "\r\n", -1},
      {"CRLF marker, first line", "key\r\nx", "key", "\r\n", 0},
      {"occurrence behind a NUL unseen", Bytes("a\0key"), "key", "", -1},
  };
  for (const SearchCase& c : cases) {
    EXPECT_EQ(FindUncommented(c.text, c.pattern, c.marker, kSingleByte,
                              MatchOptions()),
              c.expected)
        << c.name;
  }
}

// The result is the end of the last live match: in "key=1\r\nkey=2\r\nb=3" the second "key" starts
// at 7 and ends at 10. An empty pattern gives 0, not the end of the text. A NUL cuts off what is
// searched but does not shift the offset: "k=" at 5 still ends at 7.
TEST(FindLastUncommentedTest, Table) {
  const SearchCase cases[] = {
      {"empty text", "", "k", "", -1},
      {"empty pattern", "x", "", "", 0},
      {"end offset of the last", "key=1\r\nkey=2\r\nb=3", "key", "", 10},
      // The comment test looks in front of the occurrence, as the forward
      // search does: a trailing comment does not hide a live key.
      {"trailing comment keeps it live", "key=1\r\nkey=2 ;old\r\n", "key", ";",
       10},
      {"commented occurrence skipped", ";key\r\n", "key", ";", -1},
      {"live on the first line", "key\r\n;x", "key", ";", 3},
      {"marker behind on the last line", "key ;x", "key", ";", 3},
      {"commented last, live first", "key=1\r\n;key=2\r\nb=3", "key", ";", 3},
      {"overlapping candidates", ";aaa", "aa", ";", -1},
      {"tie with LF marker", "x\r\nkey", "key", "\n", -1},
      {"CRLF marker on the last line", "x\r\nkey", "key", "\r\n", -1},
      {"true end offset behind a NUL", Bytes("k=1\r\nk=2\0tail"), "k=", "", 7},
  };
  for (const SearchCase& c : cases) {
    EXPECT_EQ(FindLastUncommented(c.text, c.pattern, c.marker, kSingleByte,
                                  MatchOptions()),
              c.expected)
        << c.name;
  }
}

// The byte behind a lead byte belongs to its character, even when it looks like an ASCII letter. A
// match that started there would cut a character in two.
TEST(DoubleByteSearchTest, TrailBytesNeverStartMatches) {
  // 0x81 and the first 'k' are one character, so the match is the "k=" of the second line, behind
  // the six bytes of the first.
  EXPECT_EQ(
      FindUncommented("\x81k=1\r\nk=2\r\n", "k=", "", k932, MatchOptions()), 6);
  // Read byte by byte, the same text has its first "k=" at 1.
  EXPECT_EQ(FindUncommented("\x81k=1\r\nk=2\r\n", "k=", "", kSingleByte,
                            MatchOptions()),
            1);
  // The "k=" of the second line starts on a trail byte, so the last match is the one on the first
  // line, ending at 2.
  EXPECT_EQ(FindLastUncommented("k=1\r\n\x81k=2\r\n", "k=", ";", k932,
                                MatchOptions()),
            2);
  // Without lead bytes the second line matches: 0x81 is at 5, "k=" at 6, and the end is at 8.
  EXPECT_EQ(FindLastUncommented("k=1\r\n\x81k=2\r\n", "k=", ";", kSingleByte,
                                MatchOptions()),
            8);
}

TEST(DoubleByteSearchTest, ReverseKeepsCharactersWhole) {
  // The characters change places while the two bytes of a pair keep their order. The literals are
  // split in front of 'b' because it is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(ReverseCharacters("a\x81\x82"
                              "b",
                              k932),
            "b\x81\x82"
            "a");
  // A lead byte with nothing behind it is moved as a character of one byte.
  EXPECT_EQ(ReverseCharacters("ab\x81", k932),
            "\x81"
            "ba");
}

// `marker` is the text that opens or closes the section, and `comment` is the comment marker.
// `expected` is an offset for the begin table and a length for the length table, with -1 for a
// marker that has no live occurrence.
struct SectionCase {
  std::string name, text, marker, comment;
  int32_t expected;
};

// The section starts on the line behind the marker's line, wherever in its line the marker stands:
// "x [b] y\r\nz" gives 7 + 2 = 9. When no break follows, the start is the end of the text. An
// empty begin marker means the start of the text, so it succeeds even on an empty one.
TEST(FindSectionBeginTest, Table) {
  const SectionCase cases[] = {
      {"empty begin, empty text", "", "", "", 0},
      {"empty text", "", "[b]", "", -1},
      {"start of the next line", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n", "[b]", "", 15},
      {"marker inside its line", "x [b] y\r\nz", "[b]", "", 9},
      {"last line without break", "x=1\r\n[b]", "[b]", "", 8},
      {"last line with break", "x=1\r\n[b]\r\n", "[b]", "", 10},
      {"no occurrence", "x=1\r\n", "[b]", "", -1},
      {"commented first skipped", ";[b]\r\nx\r\n[b]\r\ny", "[b]", ";", 14},
      {"only occurrence commented", ";[b]\r\nx", "[b]", ";", -1},
  };
  for (const SectionCase& c : cases) {
    EXPECT_EQ(FindSectionBegin(c.text, c.marker, c.comment, kSingleByte,
                               MatchOptions()),
              c.expected)
        << c.name;
  }
}

// The text given here already starts at the section. The length stops in front of the break that
// precedes the end marker's line: in "y=2\r\nz=3\r\n[c]\r\n" the marker's line starts at 10, so
// the length is 8. An end marker on the first line has no break in front of it and gives 0. An
// empty end marker takes everything, while one that is not found gives -1, even for an empty rest.
TEST(FindSectionLengthTest, Table) {
  const SectionCase cases[] = {
      {"to the end", "y=2\r\nz=3\r\n", "", "", 10},
      {"empty rest", "", "", "", 0},
      {"empty rest with end marker", "", "[c]", "", -1},
      {"break in front is outside", "y=2\r\nz=3\r\n[c]\r\n", "[c]", "", 8},
      {"end marker on the first line", "[c]\r\ny=2\r\n", "[c]", "", 0},
      {"whole end line is outside", "a\r\nb [c]\r\n", "[c]", "", 1},
      {"no occurrence", "a\r\nb\r\n", "[c]", "", -1},
      {"commented first skipped", "y=2\r\n;[c]\r\nz\r\n[c]\r\n", "[c]", ";",
       12},
  };
  for (const SectionCase& c : cases) {
    EXPECT_EQ(FindSectionLength(c.text, c.marker, c.comment, kSingleByte,
                                MatchOptions()),
              c.expected)
        << c.name;
  }
}

// `after` chooses between the end of the anchor's line and its start. No row expects -1, because a
// missing or empty anchor falls back to the section's end or its start.
struct OffsetCase {
  std::string name, section, anchor, comment;
  bool after;
  int32_t expected;
};

TEST(FindInsertOffsetTest, Table) {
  // The lines start at 0, 5 and 12 and the text is 15 bytes long. For the anchor "key", in front
  // is 5 and behind is 10, which is still in front of the line's CR LF.
  const std::string s = "a=1\r\nkey=2\r\nb=3";
  const OffsetCase cases[] = {
      {"anchor, before", s, "key", "", false, 5},
      {"anchor, after", s, "key", "", true, 10},
      {"missing anchor, before", s, "zzz", "", false, 0},
      {"missing anchor, after", s, "zzz", "", true, 15},
      {"no anchor, before", s, "", "", false, 0},
      {"no anchor, after", s, "", "", true, 15},
      {"empty section, after", "", "key", "", true, 0},
      {"empty section, before", "", "key", "", false, 0},
      {"anchor on the last line", "a=1\r\nkey=2", "key", "", true, 10},
      {"break of the anchor line", "key=1\r\nb=2\r\nc=3", "key", "", true, 5},
      {"anchor on the last of three", "a=1\r\nb=2\r\nkey=3", "key", "", true,
       15},
      {"anchor on the first line", "key=1\r\na=2", "key", "", false, 0},
      {"anchor inside its line", "a=1\r\nx key\r\n", "key", "", false, 5},
      {"commented anchor line skipped, after", "key=1\r\n;key=2\r\nb=3", "key",
       ";", true, 5},
      {"commented first line skipped", ";key=1\r\nkey=2\r\nb=3", "key", ";",
       false, 8},
      {"trailing comment keeps the line", "key=1\r\nkey=2 ;x\r\nb=3", "key",
       ";", true, 15},
      {"occurrence behind the marker", "k=1 ; k=2\r\nz\r\n", "k=", ";", true,
       9},
      {"occurrence in front of the marker", "k=1 ; k=2\r\nz\r\n", "k=", ";",
       false, 0},
      {"anchor spanning lines", "a\r\nb\r\nc\r\n", "a\r\nb", ";", true, 4},
  };
  for (const OffsetCase& c : cases) {
    EXPECT_EQ(FindInsertOffset(c.section, c.anchor, c.comment, c.after,
                               kSingleByte, MatchOptions()),
              c.expected)
        << c.name;
  }
}

// Each step works on the piece that the step before cut out, so its offsets count from that piece.
// Here the insertion behind "y=2" is at 8 in the section, which is 5 + 8 = 13 in the whole text.
TEST(LocateTest, AllThreeAsTheInsertionUsesThem) {
  const std::string text = "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n";
  const int32_t start =
      FindSectionBegin(text, "[A]", ";", kSingleByte, MatchOptions());
  // This must stop the test on a mismatch: a start of -1 would become a huge position in the
  // substr below, which then throws.
  ASSERT_EQ(start, 5);
  const std::string rest = text.substr(start);
  const int32_t length =
      FindSectionLength(rest, "[B]", ";", kSingleByte, MatchOptions());
  // A length of -1 would turn into npos in the substr below and quietly take the whole rest as the
  // section.
  ASSERT_EQ(length, 8);
  const std::string section = rest.substr(0, length);
  // The section is "x=1\r\ny=2". The anchor's line runs from 5 to 8, where the section ends.
  EXPECT_EQ(
      FindInsertOffset(section, "y=", ";", true, kSingleByte, MatchOptions()),
      8);
  EXPECT_EQ(
      FindInsertOffset(section, "y=", ";", false, kSingleByte, MatchOptions()),
      5);
}

// Each match option against the default on inputs where it decides.
TEST(MatchOptionsTest, Table) {
  // Each of these objects changes one option from its default, so a row that uses it shows the
  // effect of that option alone.
  MatchOptions lf;
  lf.eol = Eol::kLf;
  MatchOptions ignoreCase;
  ignoreCase.ignoreCase = true;
  MatchOptions atLineStart;
  atLineStart.atLineStart = true;
  MatchOptions endOptional;
  endOptional.sectionEndOptional = true;
  MatchOptions hash;
  hash.moreCommentMarkers = {"#"};
  // The routine that a row calls. kOffsetAfter runs FindInsertOffset with `after` set; the other
  // side is not covered in this table.
  enum Routine { kFirst, kLast, kBegin, kLength, kOffsetAfter };
  struct Case {
    std::string name;
    Routine routine;
    std::string text, pattern, marker;
    // The rows hold references, so the options and code pages they name have to be declared ahead
    // of the table and outlive it.
    const MatchOptions& options;
    const CodePage& cp;
    // The result with the row's options, then the one with default options on the same input.
    int32_t expected, withDefaults;
  };
  // In the first row the LF lines put the section start at 4 + 4 + 4 = 12. By default the text has
  // no CR LF and is a single line, so the start is its end, 16. In the trail byte rows 0x61 and
  // 0x41 differ only in ASCII case: under 932 they belong to two different characters and the
  // match is at 5, while single bytes fold and match at 0.
  const Case cases[] = {
      {"LF lines: section start", kBegin, "[a]\nx=1\n[b]\ny=2\n", "[b]", "", lf,
       kSingleByte, 12, 16},
      {"LF lines: the comment ends at LF", kFirst, ";key=1\nkey=2", "key", ";",
       lf, kSingleByte, 7, -1},
      {"LF lines: section length", kLength, "y=2\nz=3\n[c]\n", "[c]", "", lf,
       kSingleByte, 7, 0},
      {"LF lines: after the anchor's line", kOffsetAfter, "a=1\nkey=2\nb=3",
       "key", "", lf, kSingleByte, 9, 13},
      {"case of a section marker", kBegin, "[General]\r\nport=1\r\n",
       "[general]", "", ignoreCase, kSingleByte, 11, -1},
      {"case of an anchor", kFirst, "PORT=1", "port=", "", ignoreCase,
       kSingleByte, 0, -1},
      {"a trail byte keeps its case", kFirst, "\x83\x61x\r\n\x83\x41",
       "\x83\x41", "", ignoreCase, k932, 5, 5},
      {"a trail byte keeps its case, single-byte", kFirst,
       "\x83\x61x\r\n\x83\x41", "\x83\x41", "", ignoreCase, kSingleByte, 0, 5},
      {"anchor at a line start", kFirst, "support=1\r\n  port=2", "port=", "",
       atLineStart, kSingleByte, 13, 3},
      {"anchor behind a tab", kFirst, "x port=1\r\n\tport=2", "port=", "",
       atLineStart, kSingleByte, 11, 2},
      {"last anchor at a line start", kLast, "port=1\r\nx port=2", "port=", "",
       atLineStart, kSingleByte, 5, 15},
      {"missing end marker", kLength, "y=2\r\nz=3", "[c]", "", endOptional,
       kSingleByte, 8, -1},
      {"a second comment marker", kFirst, "#key=1\r\n;key=2\r\nkey=3", "key",
       ";", hash, kSingleByte, 16, 1},
      {"a second marker alone", kFirst, "#key=1\r\nkey=2", "key", "", hash,
       kSingleByte, 8, 1},
      {"a second marker, backward", kLast, "key=1\r\n#key=2\r\n", "key", ";",
       hash, kSingleByte, 3, 11},
  };
  for (const Case& c : cases) {
    // Every row runs twice. The run with defaults keeps a row from passing merely because its
    // option is ignored, wherever the two expected values differ.
    for (bool defaults : {false, true}) {
      // The conditional yields a temporary in both cases. Binding it to a const reference keeps it
      // alive to the end of this pass of the loop.
      const MatchOptions& options = defaults ? MatchOptions() : c.options;
      int32_t actual = 0;
      switch (c.routine) {
        case kFirst:
          actual = FindUncommented(c.text, c.pattern, c.marker, c.cp, options);
          break;
        case kLast:
          actual =
              FindLastUncommented(c.text, c.pattern, c.marker, c.cp, options);
          break;
        case kBegin:
          actual = FindSectionBegin(c.text, c.pattern, c.marker, c.cp, options);
          break;
        case kLength:
          actual =
              FindSectionLength(c.text, c.pattern, c.marker, c.cp, options);
          break;
        case kOffsetAfter:
          actual = FindInsertOffset(c.text, c.pattern, c.marker, true, c.cp,
                                    options);
          break;
      }
      EXPECT_EQ(actual, defaults ? c.withDefaults : c.expected)
          << c.name << (defaults ? " (defaults)" : "");
    }
  }
}

// A charset in the name decides, in either letter case, and several charsets share a page: EUC-KR
// and UHC are both 949. Without a charset the territory decides for zh_TW, zh_HK, zh_CN and ko_KR,
// but ja_JP alone gives 0. A modifier behind '@' changes nothing.
TEST(CodePageTest, LocaleNames) {
  const struct {
    const char* locale;
    int number;
  } cases[] = {
      {"ja_JP.SJIS", 932},
      {"ja_JP.Shift_JIS", 932},
      {"C.CP932", 932},
      {"ja_JP.windows-31j@x", 932},
      {"zh_CN.GBK", 936},
      {"zh_CN.gb2312", 936},
      {"ko_KR.EUC-KR", 949},
      {"ko_KR.UHC", 949},
      {"zh_TW.Big5", 950},
      {"zh_CN.GB18030", 936},
      {"zh_HK.BIG5-HKSCS", 950},
      {"zh_TW", 950},
      {"zh_CN", 936},
      {"zh_HK", 950},
      {"ko_KR", 949},
      {"zh_TW@radical", 950},
      {"ja_JP", 0},
      {"en_US.UTF-8", 0},
      {"C", 0},
      {"ja_JP.UTF-8", 0},
  };
  for (const auto& c : cases) {
    const CodePage cp = CodePageFromLocaleName(c.locale);
    EXPECT_EQ(cp.number(), c.number) << c.locale;
    // The number 0 stands for text without double-byte characters, so the two properties must
    // agree.
    EXPECT_EQ(cp.IsDoubleByte(), c.number != 0) << c.locale;
  }
  // The lead bytes of 932 lie in two ranges, 0x81 to 0x9F and 0xE0 to 0xFC, and 0xA0 falls into
  // the gap between them. If CR counted as a lead byte, it would swallow the LF behind it and the
  // line break would be lost.
  EXPECT_TRUE(k932.IsLead(0x81));
  EXPECT_TRUE(k932.IsLead(0xFC));
  EXPECT_FALSE(k932.IsLead(0xA0));
  EXPECT_FALSE(k932.IsLead('\r'));
}

// The text forms that the searches understand besides bytes: UTF-16 in
// either byte order, whose strings the rows give as ASCII and the test widens
// to units, and single-byte text with LF and CR LF lines mixed.
struct Encoding {
  // Becomes the end of a test's name, so it may hold only letters, digits and underscores.
  const char* name;
  int codePage;  // 0, 1200 or 1201
};

// Widening turns each ASCII character into a unit of two bytes, so every offset in the text
// doubles. Rows that go through here therefore compare whole texts or line-break kinds, never
// offsets.
std::string InForm(const std::string& ascii, const CodePage& cp) {
  return cp.UnitWidth() == 2 ? test::Widen(ascii, cp.IsBigEndian()) : ascii;
}

// One insertion, written in ASCII. An empty `begin`, `end` or `anchor` means that there is none.
// The inserted line is "N" in every row and the comment marker is ";". No row's text has an "N" of
// its own, so it is clear which line the removal has to take.
struct PlacementCase {
  const char* name;
  Eol eol;
  std::string text, begin, end, anchor;
  bool after;
  std::string expected;
};

// The parameter pairs a row with an encoding, so each row runs in every form.
class PlacementTest
    : public ::testing::TestWithParam<std::tuple<PlacementCase, Encoding>> {};

// The insertion gives the expected file, in the units of the file's
// encoding, and the removal of the same line gives the original back.
TEST_P(PlacementTest, InsertsAndRemovesInUnits) {
  const auto& [c, form] = GetParam();
  const CodePage cp = CodePage::FromNumber(form.codePage);
  MatchOptions options;
  options.eol = c.eol;
  const std::string text = InForm(c.text, cp);
  const std::string line = InForm("N", cp);
  // The line, the section markers, the anchor and the comment marker must all be in the units of
  // the text; a narrow marker would not match in UTF-16.
  const Edit plan = PlanInsertion(text, line, InForm(c.begin, cp),
                                  InForm(c.end, cp), InForm(c.anchor, cp),
                                  c.after, InForm(";", cp), cp, options);
  // The plan is applied only once it is known to be an edit, since the checks below mean nothing
  // for another outcome.
  ASSERT_EQ(plan.outcome, EditOutcome::kEdit);
  const std::string inserted = ApplyEdit(text, plan);
  EXPECT_EQ(test::Escaped(inserted), test::Escaped(InForm(c.expected, cp)));
  // The removal is planned on the new text and gets no anchor: it has to find the line by its
  // content within the section.
  const Edit removal =
      PlanRemoval(inserted, line, InForm(c.begin, cp), InForm(c.end, cp),
                  InForm(";", cp), cp, options);
  ASSERT_EQ(removal.outcome, EditOutcome::kEdit);
  // The round trip must also undo the line break that came with the line. For "k=1" the insertion
  // gives "k=1\r\nN", and since N has no break behind it, the one in front has to go with it.
  EXPECT_EQ(test::Escaped(ApplyEdit(inserted, removal)), test::Escaped(text));
}

// The Mixed rows settle which break the new line gets when both kinds occur. It is the one of the
// line in front: behind "a\n" it is LF, behind "b\r\n" it is CR LF. At the start of the text there
// is no line in front, so the next break is taken. With a section end "[t]" the line goes in ahead
// of the whole CR LF, so that the pair is not split.
const PlacementCase kPlacementCases[] = {
    {"AfterAnchor", Eol::kCrLf, "[s]\r\nk=1\r\n[t]\r\n", "[s]", "[", "k=", true,
     "[s]\r\nk=1\r\nN\r\n[t]\r\n"},
    {"BeforeLiveAnchor", Eol::kCrLf, ";k=0\r\nk=1\r\n", "", "", "k=", false,
     ";k=0\r\nN\r\nk=1\r\n"},
    {"EndWithoutBreak", Eol::kCrLf, "k=1", "", "", "", true, "k=1\r\nN"},
    {"LfLines", Eol::kLf, "[s]\nk=1\n", "[s]", "", "k=", true, "[s]\nk=1\nN\n"},
    {"MixedAfterLfLine", Eol::kLfOrCrLf, "a\nb\r\nc\n", "", "", "a", true,
     "a\nN\nb\r\nc\n"},
    {"MixedAfterCrLfLine", Eol::kLfOrCrLf, "a\nb\r\nc\n", "", "", "b", true,
     "a\nb\r\nN\r\nc\n"},
    {"MixedBeforeAnchorTakesTheBreakInFront", Eol::kLfOrCrLf, "a\r\nb\nc\r\n",
     "", "", "c", false, "a\r\nb\nN\nc\r\n"},
    {"MixedFirstLineTakesTheNextBreak", Eol::kLfOrCrLf, "a\nb\r\n", "", "", "",
     false, "N\na\nb\r\n"},
    {"MixedEndWithoutBreakTakesTheLastBreak", Eol::kLfOrCrLf, "a\r\nb\nc", "",
     "", "", true, "a\r\nb\nc\nN"},
    {"MixedSectionEndInFrontOfItsCr", Eol::kLfOrCrLf, "[s]\nk=1\r\n[t]\n",
     "[s]", "[t]", "", true, "[s]\nk=1\r\nN\r\n[t]\n"},
    {"MixedSectionStartBehindItsLf", Eol::kLfOrCrLf, "[s]\r\nk=1\n", "[s]", "",
     "", false, "[s]\r\nN\r\nk=1\n"},
};

const Encoding kEncodings[] = {
    {"Bytes", 0}, {"Utf16Le", 1200}, {"Utf16Be", 1201}};

INSTANTIATE_TEST_SUITE_P(
    Forms, PlacementTest,
    ::testing::Combine(::testing::ValuesIn(kPlacementCases),
                       ::testing::ValuesIn(kEncodings)),
    [](const auto& param) {
      // The two names joined, such as AfterAnchorUtf16Le, are unique within the suite, as gtest
      // requires.
      return std::string(std::get<0>(param.param).name) +
             std::get<1>(param.param).name;
    });

// UTF-16 searches in units: the rows are little-endian bytes.
TEST(Utf16SearchTest, Table) {
  const CodePage le = CodePage::FromNumber(1200);
  MatchOptions ignoreCase;
  ignoreCase.ignoreCase = true;
  MatchOptions atLineStart;
  atLineStart.atLineStart = true;
  // Offsets are in bytes here too, so a match in the second unit is at 2. Literals with NUL bytes
  // go through Bytes, because a std::string made from a plain literal ends at the first NUL.
  const struct {
    const char* name;
    std::string text, pattern, marker;
    MatchOptions options;
    int32_t expected;
  } cases[] = {
      {"match at a unit start", Bytes("k\0=\0"), Bytes("=\0"), "",
       MatchOptions(), 2},
      // U+3D6B holds the bytes "k=", U+6B00 the bytes "\0k".
      {"bytes across units do not match", Bytes("\x6b\x3d\0\x6b\0"),
       Bytes("=\0"), "", MatchOptions(), -1},
      // U+3B41 and U+2000 hold the bytes of ';' as a unit between them.
      {"marker across units does not comment out", Bytes("\x41\x3b\0\x20k\0"),
       Bytes("k\0"), Bytes(";\0"), MatchOptions(), 4},
      {"marker unit comments out", Bytes(";\0k\0"), Bytes("k\0"), Bytes(";\0"),
       MatchOptions(), -1},
      {"CR LF units end a comment", Bytes(";\0\r\0\n\0k\0"), Bytes("k\0"),
       Bytes(";\0"), MatchOptions(), 6},
      // U+0A0D holds the bytes of CR and LF but is no line break.
      {"lookalike break unit does not", Bytes(";\0\r\n\0\0k\0"), Bytes("k\0"),
       Bytes(";\0"), MatchOptions(), -1},
      {"ASCII letters fold", Bytes("K\0"), Bytes("k\0"), "", ignoreCase, 0},
      // U+0141 and U+0161 differ in their low byte by the ASCII case bit.
      {"other letters do not fold", Bytes("\x41\x01"), Bytes("\x61\x01"), "",
       ignoreCase, -1},
      {"blank units at the line start", Bytes(" \0\t\0k\0"), Bytes("k\0"), "",
       atLineStart, 4},
      {"NUL unit ends what is searched", Bytes("a\0\0\0k\0"), Bytes("k\0"), "",
       MatchOptions(), -1},
      {"NUL bytes inside units do not", Bytes("a\0\0\x01k\0"), Bytes("k\0"), "",
       MatchOptions(), 4},
      {"incomplete unit matches nothing", Bytes("k\0k"), Bytes("k"), "",
       MatchOptions(), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindUncommented(c.text, c.pattern, c.marker, le, c.options),
              c.expected)
        << c.name;
  }
}

// A text without any break counts as CR LF, the same answer as for one that has only such breaks.
TEST(DetectEolTest, Table) {
  const struct {
    const char* name;
    std::string text;
    Eol expected;
  } cases[] = {
      {"no break", "a", Eol::kCrLf},
      {"CR LF only", "a\r\nb\r\n", Eol::kCrLf},
      {"LF only", "a\nb\n", Eol::kLf},
      {"both", "a\r\nb\nc", Eol::kLfOrCrLf},
      {"lone CR is no break", "a\rb\n", Eol::kLf},
      // The text is read 64 bytes at a time.
      {"CR LF across blocks", std::string(63, 'a') + "\r\nb\r\n", Eol::kCrLf},
      {"CR LF units across blocks", std::string(31, 'a') + "\r\nb\r\n",
       Eol::kCrLf},
      {"bare LF in a later block", std::string(64, 'a') + "\nb\r\n",
       Eol::kLfOrCrLf},
  };
  // Widening moves the breaks, so two rows share the work of splitting a pair between blocks: 63
  // letters put the LF at byte 64 in the single-byte form, and 31 letters do so in UTF-16, where
  // the LF unit starts at 64.
  for (const Encoding& form : kEncodings) {
    const CodePage cp = CodePage::FromNumber(form.codePage);
    for (const auto& c : cases) {
      EXPECT_EQ(DetectEol(InForm(c.text, cp), cp), c.expected)
          << c.name << " " << form.name;
    }
  }
  // U+0A0D holds the bytes of CR and LF; U+0D0A those of LF and CR.
  const CodePage le = CodePage::FromNumber(1200);
  // Neither unit is a break, so the answer is that of a text without one. A search by bytes would
  // see an LF here.
  EXPECT_EQ(DetectEol(Bytes("a\0\r\n\n\r"), le), Eol::kCrLf);
  // A byte left over at the end is no unit, though the byte behind the text
  // would make it an LF unit.
  EXPECT_EQ(DetectEol(Bytes("a\0\r\0\n\0\n"), le), Eol::kCrLf);
}

// The text is read many bytes at a time from the first unit on: a break at
// every offset of the first blocks, alone and behind a later one of the
// other kind, so that a pair split between two reads or a lone LF in the
// last, short part is not missed.
TEST(DetectEolTest, BreakAtEveryOffset) {
  for (const Encoding& form : kEncodings) {
    const CodePage cp = CodePage::FromNumber(form.codePage);
    // 600 letters span more than nine blocks of 64 bytes, and twice as many in UTF-16, so the
    // break meets every position within a block several times.
    for (size_t pad = 0; pad < 600; ++pad) {
      const std::string a(pad, 'a');
      // Longer than one block, so that the first break lies in a later block than the start of the
      // text.
      const std::string b(70, 'b');
      EXPECT_EQ(DetectEol(InForm(a + "\r\n", cp), cp), Eol::kCrLf)
          << pad << " " << form.name;
      EXPECT_EQ(DetectEol(InForm(a + "\n", cp), cp), Eol::kLf)
          << pad << " " << form.name;
      // A lone LF behind a CR LF has to be noticed however far back the pair is. With no padding
      // the text ends in "\r\n\n", where the second LF has an LF in front of it, not a CR.
      EXPECT_EQ(DetectEol(InForm(b + "\r\n" + a + "\n", cp), cp),
                Eol::kLfOrCrLf)
          << pad << " " << form.name;
      // The reverse order: having seen a lone LF must not end the search before the CR LF is
      // found.
      EXPECT_EQ(DetectEol(InForm(b + "\n" + a + "\r\n", cp), cp),
                Eol::kLfOrCrLf)
          << pad << " " << form.name;
      // A CR counts only when it is directly in front of the LF. Here 70 letters lie between them,
      // so a CR seen in an earlier block must not be paired with this LF.
      EXPECT_EQ(DetectEol(InForm(a + "\r" + b + "\n", cp), cp), Eol::kLf)
          << pad << " " << form.name;
    }
  }
}

}  // namespace
}  // namespace addline
