// Files as Notepad and PowerShell write them: UTF-8 and UTF-16 with a
// byte-order mark. The caller's strings arrive in its own code page and go
// into the file in the file's encoding; the mark stays the first bytes; a
// string that is no text in the caller's code page writes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "addline.h"
#include "api/insertion.h"
#include "edit_request.h"
#include "removal/removal.h"
#include "removal/undo.h"
#include "store/change_log.h"
#include "test_util.h"

namespace addline {
namespace {

using test::Bytes;
using test::Escaped;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// UTF-8 text as UTF-16 code units in byte order, written out here rather
// than by the converter under test.
std::string Utf16(std::string_view utf8, bool bigEndian) {
  std::string out;
  auto unit = [&](unsigned u) {
    const char high = static_cast<char>(u >> 8);
    const char low = static_cast<char>(u & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    unsigned cp = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

struct FileForm {
  const char* name;
  int codePage;
  // The file's bytes for UTF-8 text.
  std::string (*write)(std::string_view utf8);
};

const FileForm kUtf8Marked{"Utf8Mark", 65001, [](std::string_view text) {
                             return "\xEF\xBB\xBF" + std::string(text);
                           }};
const FileForm kUtf16LeMarked{"Utf16LeMark", 1200, [](std::string_view text) {
                                return "\xFF\xFE" + Utf16(text, false);
                              }};
const FileForm kUtf16BeMarked{"Utf16BeMark", 1201, [](std::string_view text) {
                                return "\xFE\xFF" + Utf16(text, true);
                              }};

// A caller's code page and a line in it, with the line's characters.
struct Caller {
  const char* name;
  int codePage;
  const char* line;  // in the caller's code page
  const char* utf8;  // the same characters
};

const Caller kCallers[] = {
    {"Cp1252", 1252, "city=Z\xFCrich", "city=Z\xC3\xBCrich"},
    {"Cp932", 932, "city=\x93\x8C\x8B\x9E", "city=\xE6\x9D\xB1\xE4\xBA\xAC"},
    {"Utf8", 65001, "city=Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC",
     "city=Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC"},
};

// Where the line goes: the text before, the markers, and the text after
// with "@" standing for the line's characters.
struct Position {
  const char* name;
  const char* before;
  const char* begin;
  const char* end;
  const char* anchor;
  bool after;
  const char* expected;
};

const Position kPositions[] = {
    {"FirstLine", "[General]\r\nkey=1\r\n", "", "", "", false,
     "@\r\n[General]\r\nkey=1\r\n"},
    {"SectionStart", "[General]\r\nkey=1\r\n[Paths]\r\np=1\r\n", "[General]",
     "[Paths]", "", false, "[General]\r\n@\r\nkey=1\r\n[Paths]\r\np=1\r\n"},
    {"AfterAnchor", "[General]\r\nkey=1\r\nx=2\r\n[Paths]\r\np=1\r\n",
     "[General]", "[Paths]", "key=", true,
     "[General]\r\nkey=1\r\n@\r\nx=2\r\n[Paths]\r\np=1\r\n"},
    {"EndWithFinalBreak", "[General]\r\nkey=1\r\n", "", "", "", true,
     "[General]\r\nkey=1\r\n@\r\n"},
    {"EndWithoutFinalBreak", "[General]\r\nkey=1", "", "", "", true,
     "[General]\r\nkey=1\r\n@"},
    {"EmptyBehindTheMark", "", "", "", "", false, "@\r\n"},
};

// `text` with every "@" replaced by `line`.
std::string WithLine(std::string_view text, std::string_view line) {
  std::string out;
  for (const char c : text) {
    if (c == '@') {
      out += line;
    } else {
      out += c;
    }
  }
  return out;
}

using Case = std::tuple<FileForm, Caller, Position>;

class EncodedFileTest : public ::testing::TestWithParam<Case> {};

// Every insertion into a marked file lands behind the mark, written in the
// file's encoding, and its removal gives back the original bytes.
TEST_P(EncodedFileTest, InsertsInTheFilesEncodingAndRemovesItAgain) {
  const auto& [form, caller, position] = GetParam();
  TempDir dir;
  const std::string conf = dir.File("app.ini");
  const std::string original = form.write(position.before);
  WriteFile(conf, original);
  const CodePage cp = CodePage::FromNumber(caller.codePage);
  const InsertRequest request{conf.c_str(),   caller.line,  "",
                              position.begin, position.end, position.anchor,
                              position.after, ";",          ""};
  EditReport report;
  SysError error = 0;
  ASSERT_EQ(
      InsertLine(*Env::Default(), cp, request, EditOptions(), &report, &error),
      ADDLINE_OK)
      << error;
  EXPECT_EQ(report.encoding, form.codePage);
  EXPECT_EQ(Escaped(ReadFile(conf)),
            Escaped(form.write(WithLine(position.expected, caller.utf8))));

  const EditRequest removal =
      test::Removal(conf, caller.line, position.begin, position.end, ";");
  ASSERT_EQ(RemoveLine(*Env::Default(), cp, removal, &error), ADDLINE_OK);
  EXPECT_EQ(Escaped(ReadFile(conf)), Escaped(original));
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const auto& [form, caller, position] = info.param;
  return std::string(form.name) + "_" + caller.name + "_" + position.name;
}

INSTANTIATE_TEST_SUITE_P(MarkedFiles, EncodedFileTest,
                         ::testing::Combine(::testing::Values(kUtf8Marked,
                                                              kUtf16LeMarked,
                                                              kUtf16BeMarked),
                                            ::testing::ValuesIn(kCallers),
                                            ::testing::ValuesIn(kPositions)),
                         CaseName);

// Four logged insertions of one line into one marked file, at the file's
// start, the section's start, behind an anchor and at the end of a file
// without a final break; undoing the change log takes the copies out
// newest first, each converted as its insertion was, back to the original
// bytes. The records hold the caller's strings as given.
class EncodedUndoTest
    : public ::testing::TestWithParam<std::tuple<FileForm, Caller>> {
 protected:
  EncodedUndoTest() {
    setenv("ADDLINE_REGISTRY_ROOT", dir_.path().c_str(), 1);
    mkdir(dir_.File("HKEY_LOCAL_MACHINE").c_str(), 0700);
    mkdir(dir_.File("HKEY_LOCAL_MACHINE/Software").c_str(), 0700);
    mkdir(dir_.File("HKEY_LOCAL_MACHINE/Software/Test").c_str(), 0700);
  }
  ~EncodedUndoTest() override { unsetenv("ADDLINE_REGISTRY_ROOT"); }

  TempDir dir_;
};

TEST_P(EncodedUndoTest, UndoGivesBackTheOriginalBytes) {
  const auto& [form, caller] = GetParam();
  const std::string conf = dir_.File("app.ini");
  const std::string original =
      form.write("[General]\r\nkey=1\r\nx=2\r\n[Paths]\r\np=1");
  WriteFile(conf, original);
  const CodePage cp = CodePage::FromNumber(caller.codePage);
  struct Step {
    const char* begin;
    const char* end;
    const char* anchor;
    bool after;
  };
  const Step steps[] = {{"", "", "", false},
                        {"[General]", "[Paths]", "", false},
                        {"[General]", "[Paths]", "key=", true},
                        {"", "", "", true}};
  for (const Step& step : steps) {
    const InsertRequest request{conf.c_str(), caller.line, "Software\\Test",
                                step.begin,   step.end,    step.anchor,
                                step.after,   ";",         "Log"};
    SysError error = 0;
    ASSERT_EQ(InsertLine(*Env::Default(), cp, request, &error), ADDLINE_OK)
        << error;
  }
  EXPECT_EQ(
      Escaped(ReadFile(conf)),
      Escaped(form.write(WithLine("@\r\n[General]\r\n@\r\nkey=1\r\n@\r\nx=2\r\n"
                                  "[Paths]\r\np=1\r\n@",
                                  caller.utf8))));

  const std::string value =
      ReadFile(dir_.File("HKEY_LOCAL_MACHINE/Software/Test/Log"));
  std::vector<ChangeLogEntry> entries;
  ChangeLogDefect defect;
  ASSERT_TRUE(
      DecodeChangeLog(std::string_view(value).substr(4), &entries, &defect))
      << defect.message;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(Escaped(std::string(entries[2].record.line)), Escaped(caller.line));
  EXPECT_EQ(entries[2].record.sectionBegin, "[General]");

  UndoReport report;
  SysError error = 0;
  EXPECT_EQ(UndoChangeLog(*Env::Default(), cp, "Software\\Test", "Log", &report,
                          &error),
            ADDLINE_OK)
      << (report.failures.empty() ? 0 : report.failures.front().result);
  EXPECT_EQ(report.undone, 4u);
  EXPECT_EQ(Escaped(ReadFile(conf)), Escaped(original));
}

INSTANTIATE_TEST_SUITE_P(
    MarkedFiles, EncodedUndoTest,
    ::testing::Combine(::testing::Values(kUtf8Marked, kUtf16LeMarked,
                                         kUtf16BeMarked),
                       ::testing::ValuesIn(kCallers)),
    [](const ::testing::TestParamInfo<std::tuple<FileForm, Caller>>& row) {
      return std::string(std::get<0>(row.param).name) + "_" +
             std::get<1>(row.param).name;
    });

// The line break taken from the file (the tool's --eol auto) is read in
// the file's code units: in UTF-16 a CR LF is the units 000D 000A, whose
// bytes never put a CR byte right in front of an LF byte. In a file that
// mixes LF and CR LF the line gets the break of the line it follows.
struct BreakFromText {
  const char* name;
  FileForm form;
  const char* before;
  const char* begin;
  const char* end;
  bool after;
  const char* expected;
};

class BreakFromTextTest : public ::testing::TestWithParam<BreakFromText> {};

TEST_P(BreakFromTextTest, IsTheBreakOfTheFilesUnits) {
  const BreakFromText& c = GetParam();
  TempDir dir;
  const std::string conf = dir.File("app.ini");
  const std::string original = c.form.write(c.before);
  WriteFile(conf, original);
  const CodePage cp = CodePage::FromNumber(65001);
  const InsertRequest request{conf.c_str(), "n=1",   "",  c.begin, c.end,
                              "",           c.after, ";", ""};
  EditOptions options;
  options.eolFromText = true;
  EditReport report;
  SysError error = 0;
  ASSERT_EQ(InsertLine(*Env::Default(), cp, request, options, &report, &error),
            ADDLINE_OK);
  EXPECT_EQ(Escaped(ReadFile(conf)),
            Escaped(c.form.write(WithLine(c.expected, "n=1"))));

  const EditRequest removal = test::Removal(conf, "n=1", c.begin, c.end, ";");
  ASSERT_EQ(RemoveLine(*Env::Default(), cp, removal, options, &report, &error),
            ADDLINE_OK);
  EXPECT_EQ(Escaped(ReadFile(conf)), Escaped(original));
}

INSTANTIATE_TEST_SUITE_P(
    MarkedFiles, BreakFromTextTest,
    ::testing::Values(BreakFromText{"Utf16LeCrLf", kUtf16LeMarked,
                                    "[A]\r\nx=1\r\n", "", "", true,
                                    "[A]\r\nx=1\r\n@\r\n"},
                      BreakFromText{"Utf16BeCrLf", kUtf16BeMarked, "[A]\r\nx=1",
                                    "", "", true, "[A]\r\nx=1\r\n@"},
                      BreakFromText{"Utf16LeLf", kUtf16LeMarked, "[A]\nx=1\n",
                                    "[A]", "", false, "[A]\n@\nx=1\n"},
                      BreakFromText{"Utf16LeMixedAfterCrLf", kUtf16LeMarked,
                                    "[A]\nx=1\n[B]\r\ny=1\r\n", "[B]", "",
                                    false, "[A]\nx=1\n[B]\r\n@\r\ny=1\r\n"},
                      BreakFromText{"Utf16BeMixedAfterLf", kUtf16BeMarked,
                                    "[A]\nx=1\n[B]\r\ny=1\r\n", "[A]", "[B]",
                                    true, "[A]\nx=1\n@\n[B]\r\ny=1\r\n"},
                      BreakFromText{"Utf8MarkMixedAfterLf", kUtf8Marked,
                                    "[A]\r\nx=1\n[B]\r\ny=1\r\n", "[A]", "[B]",
                                    true, "[A]\r\nx=1\n@\n[B]\r\ny=1\r\n"},
                      // A last line that ends in a bare CR has no line
                      // break: the new line gets the nearest one in front,
                      // and an LF behind the CR reads as CR LF afterwards.
                      BreakFromText{"Utf8MarkBareCrLastAfterLf", kUtf8Marked,
                                    "[A]\r\nx=1\ny=1\r", "", "", true,
                                    "[A]\r\nx=1\ny=1\r\n@"},
                      BreakFromText{"Utf16LeBareCrLastAfterLf", kUtf16LeMarked,
                                    "[A]\r\nx=1\ny=1\r", "", "", true,
                                    "[A]\r\nx=1\ny=1\r\n@"},
                      BreakFromText{"Utf16BeBareCrLastAfterCrLf",
                                    kUtf16BeMarked, "[A]\nx=1\r\ny=1\r", "", "",
                                    true, "[A]\nx=1\r\ny=1\r\r\n@"}),
    [](const ::testing::TestParamInfo<BreakFromText>& row) {
      return std::string(row.param.name);
    });

// A UTF-16 file cut short by a byte ends in half a code unit. The line goes
// in whole units in front of it, never behind it, where each of its units
// would be read shifted by a byte; the half unit stays the last byte, and
// the removal finds the line again.
struct HalfUnit {
  const char* name;
  FileForm form;
  const char* before;  // UTF-8, written in the form and followed by "X"
  const char* anchor;
  bool after;
  const char* expected;  // the same, "@" standing for the line
};

class HalfUnitTest : public ::testing::TestWithParam<HalfUnit> {};

TEST_P(HalfUnitTest, LineGoesInWholeUnitsInFrontOfIt) {
  const HalfUnit& c = GetParam();
  TempDir dir;
  const std::string conf = dir.File("app.ini");
  const std::string original = c.form.write(c.before) + "X";
  WriteFile(conf, original);
  const CodePage cp = CodePage::FromNumber(1252);
  const InsertRequest request{conf.c_str(), "n=1",   "",  "", "",
                              c.anchor,     c.after, ";", ""};
  SysError error = 0;
  ASSERT_EQ(InsertLine(*Env::Default(), cp, request, &error), ADDLINE_OK);
  EXPECT_EQ(Escaped(ReadFile(conf)),
            Escaped(c.form.write(WithLine(c.expected, "n=1")) + "X"));

  const EditRequest removal = test::Removal(conf, "n=1", "", "", ";");
  ASSERT_EQ(RemoveLine(*Env::Default(), cp, removal, &error), ADDLINE_OK);
  EXPECT_EQ(Escaped(ReadFile(conf)), Escaped(original));
}

INSTANTIATE_TEST_SUITE_P(
    OddLength, HalfUnitTest,
    ::testing::Values(
        HalfUnit{"LeFirstLine", kUtf16LeMarked, "[G]\r\nk=1\r\n", "", false,
                 "@\r\n[G]\r\nk=1\r\n"},
        HalfUnit{"LeEndWithFinalBreak", kUtf16LeMarked, "[G]\r\nk=1\r\n", "",
                 true, "[G]\r\nk=1\r\n@\r\n"},
        HalfUnit{"LeEndWithoutFinalBreak", kUtf16LeMarked, "[G]\r\nk=1", "",
                 true, "[G]\r\nk=1\r\n@"},
        HalfUnit{"BeEndWithoutFinalBreak", kUtf16BeMarked, "[G]\r\nk=1", "",
                 true, "[G]\r\nk=1\r\n@"},
        // The anchor's last character would match if the half unit were
        // read as one with the byte in front of it.
        HalfUnit{"BeAfterAnchorOnTheLastLine", kUtf16BeMarked, "[G]\r\nk=1",
                 "k=", true, "[G]\r\nk=1\r\n@"},
        HalfUnit{"LeMarkAlone", kUtf16LeMarked, "", "", true, "@\r\n"}),
    [](const ::testing::TestParamInfo<HalfUnit>& row) {
      return std::string(row.param.name);
    });

// A string that is no text in the caller's code page fails the call with
// the system's "no translation" error and writes nothing; the message names
// the string.
struct Untranslatable {
  const char* name;
  FileForm form;
  int codePage;
  const char* line;
  const char* begin;
  const char* anchor;
  const char* comment;
  const char* what;
};

class UntranslatableTest : public ::testing::TestWithParam<Untranslatable> {};

TEST_P(UntranslatableTest, LeavesTheFileAsItWas) {
  const Untranslatable& c = GetParam();
  TempDir dir;
  const std::string conf = dir.File("app.ini");
  const std::string original = c.form.write("[General]\r\nkey=1\r\n");
  WriteFile(conf, original);
  const InsertRequest request{conf.c_str(), c.line, "",        c.begin, "",
                              c.anchor,     false,  c.comment, ""};
  EditReport report;
  SysError error = 0;
  EXPECT_EQ(InsertLine(*Env::Default(), CodePage::FromNumber(c.codePage),
                       request, EditOptions(), &report, &error),
            ADDLINE_BAD_ARGUMENT);
  EXPECT_EQ(error, Env::ErrorCode(ErrorKind::kNoTranslation));
  ASSERT_NE(report.untranslatable, nullptr);
  EXPECT_STREQ(report.untranslatable, c.what);
  EXPECT_EQ(Escaped(ReadFile(conf)), Escaped(original));
  EXPECT_FALSE(test::Exists(conf + ".temp"));
}

INSTANTIATE_TEST_SUITE_P(
    Strings, UntranslatableTest,
    ::testing::Values(
        // A Latin-1 byte from a UTF-8 caller: not UTF-8, so not copied into
        // a UTF-8 file either.
        Untranslatable{"Latin1ByteFromUtf8Caller", kUtf8Marked, 65001,
                       "city=Z\xFCrich", "", "", ";", "line"},
        // A Shift-JIS lead byte with nothing behind it.
        Untranslatable{"CutShiftJisCharacter", kUtf8Marked, 932, "city=\x93",
                       "", "", ";", "line"},
        Untranslatable{"NonAsciiFromTheCLocale", kUtf8Marked, 20127,
                       "city=Z\xC3\xBCrich", "", "", ";", "line"},
        Untranslatable{"InTheSectionBegin", kUtf8Marked, 932, "k=1", "[\x82]",
                       "", ";", "section begin"},
        Untranslatable{"InTheAnchor", kUtf8Marked, 932, "k=1", "", "key\x81",
                       ";", "anchor"},
        Untranslatable{"InTheCommentMarker", kUtf8Marked, 65001, "k=1", "", "",
                       "\xC3", "comment marker"}),
    [](const ::testing::TestParamInfo<Untranslatable>& row) {
      return std::string(row.param.name);
    });

// The conversion itself: exact or not at all. Best fit would turn each of
// these characters into a look-alike.
struct Conversion {
  const char* name;
  int from;
  int to;
  const char* text;
  std::string expected;  // empty: refused
};

class ConvertTextTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(ConvertTextTest, IsExactOrRefused) {
  const Conversion& c = GetParam();
  std::string converted = "kept";
  const SysError error =
      Env::Default()->ConvertText(c.text, c.from, c.to, &converted);
  if (c.expected.empty()) {
    EXPECT_EQ(error, Env::ErrorCode(ErrorKind::kNoTranslation));
    EXPECT_EQ(converted, "kept");
  } else {
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Escaped(converted), Escaped("kept" + c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Characters, ConvertTextTest,
    ::testing::Values(
        Conversion{"Cp1252ToUtf16Le", 1252, 1200, "Z\xFC\x80",
                   Bytes("Z\0\xFC\0\xAC\x20")},
        Conversion{"Cp932ToUtf16Be", 932, 1201, "\x93\x8C", "\x67\x71"},
        Conversion{"Utf8ToUtf8IsChecked", 65001, 65001, "\xE2\x82\xAC",
                   "\xE2\x82\xAC"},
        Conversion{"InfinityIsNoEight", 65001, 1252, "\xE2\x88\x9E", ""},
        Conversion{"UmlautIsNoPlainU", 65001, 20127, "\xC3\xBC", ""},
        Conversion{"EncodedSurrogate", 65001, 1200, "\xED\xA0\x80", ""},
        Conversion{"OverlongSlash", 65001, 1200, "\xC0\xAF", ""}),
    [](const ::testing::TestParamInfo<Conversion>& row) {
      return std::string(row.param.name);
    });

}  // namespace
}  // namespace addline
