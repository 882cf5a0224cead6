// What the tool's placements decide on a text in memory: INI sections, the
// line that set replaces (for a text anchor and a pattern), the whole lines
// that remove takes out, and the removal of many lines at once against one
// by one.
#include "locate/placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locate/ini_section.h"
#include "random_input.h"
#include "row_name.h"

namespace addline {
namespace {

using test::Escaped;

struct IniCase {
  const char* name;
  std::string text;
  const char* section;
  Eol eol;
  // The section's text, or nullptr when there is none.
  const char* expected;
};

class IniSectionTest : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniSectionTest, FindsTheSectionAsItsReadersDo) {
  const IniCase& c = GetParam();
  const SectionBounds bounds =
      FindIniSection(c.text, c.section, CodePage(), c.eol);
  if (c.expected == nullptr) {
    EXPECT_LT(bounds.start, 0);
    return;
  }
  ASSERT_GE(bounds.start, 0);
  ASSERT_GE(bounds.length, 0);
  EXPECT_EQ(Escaped(c.text.substr(static_cast<size_t>(bounds.start),
                                  static_cast<size_t>(bounds.length))),
            Escaped(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniSectionTest,
    ::testing::Values(
        IniCase{"UpToTheNextHeader", "[a]\r\nk=1\r\n[b]\r\nj=2\r\n", "a",
                Eol::kCrLf, "k=1"},
        IniCase{"LastSectionToTheEnd", "[a]\r\nk=1\r\n[b]\r\nj=2\r\n", "b",
                Eol::kCrLf, "j=2\r\n"},
        IniCase{"CaseOfAsciiLettersIgnored", "[Service]\nA=1\n[Install]\n",
                "service", Eol::kLf, "A=1"},
        IniCase{"BlanksAroundTheHeaderAndTheName",
                "  [ Paths ]\t\r\nbin=x\r\n [Other] \r\n", "Paths", Eol::kCrLf,
                "bin=x"},
        IniCase{"AHeaderWithTextBehindIsNone", "[a]\nk=1\n[b] ; x\nj=2\n", "a",
                Eol::kLf, "k=1\n[b] ; x\nj=2\n"},
        // systemd joins a line ending in a backslash with the next one,
        // which is then never a header.
        IniCase{"ContinuationLineIsNoHeader",
                "[Service]\nExecStart=/bin/sh -c 'x \\\n  [ -w /run ] && y'\n"
                "Type=simple\n[Install]\nWantedBy=x\n",
                "Service", Eol::kLf,
                "ExecStart=/bin/sh -c 'x \\\n  [ -w /run ] && y'\nType=simple"},
        // Windows' reader has no continuation lines: a value that ends in a
        // backslash leaves the header at the start of the next line one.
        IniCase{"ValueEndingInABackslashBeforeAHeader",
                "[Paths]\r\nbin=C:\\x\\\r\n[General]\r\nname=demo\r\n", "Paths",
                Eol::kCrLf, "bin=C:\\x\\"},
        IniCase{"CommentedHeaderIsNone", "; [a]\n[b]\nk=1\n", "a", Eol::kLf,
                nullptr},
        IniCase{"FirstOfTwoSameNamedSections", "[a]\nx=1\n[a]\ny=2\n", "a",
                Eol::kLf, "x=1"},
        IniCase{"EmptySection", "[a]\n[b]\n", "a", Eol::kLf, ""},
        IniCase{"HeaderIsTheLastLineWithoutBreak", "x=1\n[a]", "a", Eol::kLf,
                ""},
        IniCase{"MissingSection", "[a]\nk=1\n", "b", Eol::kLf, nullptr},
        IniCase{"NotASubstring", "[ab]\nk=1\n", "a", Eol::kLf, nullptr}),
    test::RowName<IniCase>);

// In code page 932 the second byte of a character may be ']' or '\':
// neither ends a header nor continues a line.
TEST(IniSectionTest, BracketsAndBackslashesInsideDoubleByteCharacters) {
  const CodePage cp = CodePage::FromNumber(932);
  // 0x83 0x5D is a katakana character whose second byte is ']'; 0x95 0x5C
  // one whose second byte is '\'.
  const std::string text = "[a\x83]\nk=1\x95\\\n[b]\nj=2\n";
  EXPECT_LT(FindIniSection(text, "a", cp, Eol::kLf).start, 0);
  const SectionBounds bounds = FindIniSection(text, "a\x83]", cp, Eol::kLf);
  EXPECT_LT(bounds.start, 0);
  const std::string header = "[x]\nk=\x95\\\n[b]\nj=2\n";
  const SectionBounds x = FindIniSection(header, "x", cp, Eol::kLf);
  ASSERT_GE(x.start, 0);
  EXPECT_EQ(header.substr(static_cast<size_t>(x.start),
                          static_cast<size_t>(x.length)),
            "k=\x95\\");
}

struct ReplaceCase {
  const char* name;
  std::string text;
  const char* anchor;
  bool last;
  const char* marker;
  bool atLineStart;
  // The line replaced, or nullptr when no line holds the anchor.
  const char* expected;
};

class ReplacementTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplacementTest, TakesTheLineThatHoldsTheAnchor) {
  const ReplaceCase& c = GetParam();
  MatchOptions options;
  options.eol = Eol::kLf;
  options.atLineStart = c.atLineStart;
  TextLine target;
  const Edit edit = PlanReplacement(c.text, "NEW", "", "", c.anchor, c.last,
                                    c.marker, CodePage(), options, {}, &target);
  if (c.expected == nullptr) {
    EXPECT_EQ(edit.outcome, EditOutcome::kLineNotFound);
    return;
  }
  ASSERT_EQ(edit.outcome, EditOutcome::kEdit);
  EXPECT_EQ(target.In(c.text), c.expected);
  EXPECT_EQ(edit.offset, target.start);
  EXPECT_EQ(edit.removed, target.end - target.start);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacementTest,
    ::testing::Values(
        ReplaceCase{"CommentedLineIsPassedOver",
                    "#PermitRootLogin yes\nPermitRootLogin no # x\nUsePAM yes",
                    "PermitRootLogin", false, "#", true,
                    "PermitRootLogin no # x"},
        ReplaceCase{"FirstOfTwo", "Port 22\nPort 2222\n", "Port ", false, "#",
                    true, "Port 22"},
        ReplaceCase{"LastWithAfter", "Port 22\nPort 2222\n", "Port ", true, "#",
                    true, "Port 2222"},
        ReplaceCase{"LastLineWithoutBreak", "a=1\nPort 2", "Port", true, "",
                    false, "Port 2"},
        ReplaceCase{"OnlyCommentedOnes", "#Port 22\n# Port 23\n", "Port", false,
                    "#", false, nullptr}),
    test::RowName<ReplaceCase>);

TEST(ReplacementTest, APatternPassesOverWhatIsCommentedOut) {
  const std::string text = "x=1 # Port 1\n  Port 22\nPort 2222\n";
  int calls = 0;
  const LinePredicate pattern = [&](std::string_view live) {
    ++calls;
    return live.find("Port") != std::string_view::npos;
  };
  PlacementChoices choices;
  choices.anchorPattern = &pattern;
  MatchOptions options;
  options.eol = Eol::kLf;
  TextLine target;
  const Edit edit = PlanReplacement(text, "Port 3", "", "", "", false, "#",
                                    CodePage(), options, choices, &target);
  ASSERT_EQ(edit.outcome, EditOutcome::kEdit);
  EXPECT_EQ(target.In(text), "  Port 22");
  EXPECT_EQ(calls, 2);  // the lines up to the first match
}

// What a pattern sees of each line: the text in front of the line's comment,
// the marker that begins it left out, whichever of several markers it is.
struct PatternSightCase {
  const char* name;
  std::string text;
  std::string marker;
  std::vector<std::string_view> moreMarkers;
  bool ignoreCase;
  bool atLineStart;
  int codePage;
  std::vector<std::string> seen;
};

void PrintTo(const PatternSightCase& c, std::ostream* os) { *os << c.name; }

class PatternSightTest : public ::testing::TestWithParam<PatternSightCase> {};

TEST_P(PatternSightTest, TheTextInFrontOfTheComment) {
  const PatternSightCase& c = GetParam();
  std::vector<std::string> seen;
  const LinePredicate pattern = [&](std::string_view live) {
    seen.emplace_back(live);
    return false;
  };
  PlacementChoices choices;
  choices.anchorPattern = &pattern;
  MatchOptions options;
  options.eol = Eol::kLf;
  options.ignoreCase = c.ignoreCase;
  options.atLineStart = c.atLineStart;
  options.moreCommentMarkers = c.moreMarkers;
  TextLine line;
  EXPECT_FALSE(FindAnchorLine(c.text, "", c.marker, false,
                              CodePage::FromNumber(c.codePage), options,
                              choices, &line));
  EXPECT_EQ(seen, c.seen);
}

INSTANTIATE_TEST_SUITE_P(
    , PatternSightTest,
    ::testing::Values(
        PatternSightCase{"CommentBehindAValue",
                         "Port 22 # old\n#Port 23\nPort 24\n",
                         "#",
                         {},
                         false,
                         false,
                         1252,
                         {"Port 22 ", "Port 24"}},
        PatternSightCase{"MarkerOfTwoBytes",
                         "a=1 //x\nb=/2\n",
                         "//",
                         {},
                         false,
                         false,
                         1252,
                         {"a=1 ", "b=/2"}},
        PatternSightCase{"TheMarkerThatComesFirst",
                         "a=1 ;b # c\nd=2 # e ; f\nx=1 REM y\n",
                         ";",
                         {"#", "rem"},
                         true,
                         false,
                         1252,
                         {"a=1 ", "d=2 ", "x=1 "}},
        PatternSightCase{"AMarkerAtTheLineEnd",
                         "a=1 #\n",
                         "#",
                         {},
                         false,
                         false,
                         1252,
                         {"a=1 "}},
        PatternSightCase{"OnlyAtLineStartAMarkerBehindAValueIsText",
                         "a=1 #\n  # b\n",
                         "#",
                         {},
                         false,
                         true,
                         1252,
                         {"a=1 #"}},
        // A comment line, indented or not, is no line of the pattern's; a
        // blank one is.
        PatternSightCase{"CommentLinesAreLeftOutBlankOnesAreNot",
                         "# a\n\t ; b\n \nc=1\n",
                         "#",
                         {";"},
                         false,
                         false,
                         1252,
                         {" ", "c=1"}},
        // The second byte of a two-byte character is no marker's start.
        PatternSightCase{"TrailByteThatLooksLikeTheMarker",
                         "\x83\x5c;a\n",
                         "\x5c;",
                         {";"},
                         false,
                         false,
                         932,
                         {"\x83\x5c"}}),
    test::RowName<PatternSightCase>);

TEST(WholeLinesTest, EveryCopyOfTheSectionAndNoOther) {
  const std::string text = "k=1\n[s]\nk=1\n k=1\nk=1 \n#k=1\nk=1\n[t]\nk=1\n";
  MatchOptions options;
  options.eol = Eol::kLf;
  const LocatedSection section =
      LocateSection(text, "[s]", "[", "", CodePage(), options, {});
  ASSERT_EQ(section.outcome, EditOutcome::kEdit);
  const std::vector<TextLine> copies =
      FindWholeLines(text, section, "k=1", CodePage(), Eol::kLf);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].start, 8u);
  EXPECT_EQ(copies[1].start, text.find("k=1\n[t]"));
  // The section's last line has the file's line break.
  EXPECT_EQ(copies[1].next, copies[1].end + 1);
}

// Removing many lines at once gives the bytes of removing them one by one,
// the last first, each with the line break that PlanRemoval takes.
TEST(LinesRemovalTest, AgreesWithRemovalsOneByOne) {
  test::RandomInput random(424242, false);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (size_t n = random.Pick(7); n > 0; --n) {
      text += random.Pick(2) != 0 ? "N" : random.Text(3, false);
      const size_t end = random.Pick(4);
      text += end == 0 ? "" : end == 1 ? "\r\n" : "\n";
    }
    for (const Eol eol : {Eol::kCrLf, Eol::kLf, Eol::kLfOrCrLf}) {
      MatchOptions options;
      options.eol = eol;
      const LocatedSection all =
          LocateSection(text, "", "", "", CodePage(), options, {});
      const std::vector<TextLine> copies =
          FindWholeLines(text, all, "N", CodePage(), eol);
      // Where a mixed file's last line loses only its LF, the CR left
      // behind makes the line in front of it another line: one by one the
      // removals stop there, all at once the lines go together.
      std::string oneByOne = text;
      bool each = true;
      for (size_t k = 0; k < copies.size() && each; ++k) {
        const Edit one =
            PlanRemoval(oneByOne, "N", "", "", "", CodePage(), options);
        each = one.outcome == EditOutcome::kEdit;
        if (each) oneByOne = ApplyEdit(oneByOne, one);
      }
      if (copies.empty() || !each) continue;
      const Edit together = LinesRemoval(text, copies, CodePage(), eol);
      ASSERT_EQ(Escaped(ApplyEdit(text, together)), Escaped(oneByOne))
          << "case " << i << " text \"" << Escaped(text) << "\" eol "
          << static_cast<int>(eol);
    }
  }
}

}  // namespace
}  // namespace addline
