// The change-log records of callers whose strings are UTF-8 while the ANSI
// code page is another one, as the wide exports' are: the ANSI record when
// every string has an exact ANSI form, the marked UTF-8 form otherwise, and
// undo that takes either out again byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "addline.h"
#include "api/file_encoding.h"
#include "api/insertion.h"
#include "removal/undo.h"
#include "store/change_log.h"
#include "test_util.h"

namespace addline {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr const char* kKey = "Software\\Test";
constexpr const char* kValue = "Log";

// The POSIX backend with code page 1252 as its ANSI code page.
class Ansi1252Env : public EnvWrapper {
 public:
  Ansi1252Env() : EnvWrapper(Env::Default()) {}
  CodePage AnsiCodePage() override { return CodePage::FromNumber(1252); }
};

// A reader that knows only the ANSI records: five counted strings each.
bool DecodesAsAnsiRecords(std::string_view log) {
  size_t at = 0;
  while (at < log.size()) {
    for (int f = 0; f < 5; ++f) {
      if (log.size() - at < 4) return false;
      const uint32_t count = DecodeCount(log.substr(at, 4));
      if (count > log.size() - at - 4) return false;
      at += 4 + size_t{count};
    }
  }
  return true;
}

struct RecordCase {
  const char* name;
  const char* fileName;  // UTF-8, in a fresh directory
  const char* before;
  const char* line;  // UTF-8
  const char* begin;
  bool utf8Record;
  const char* ansiLine;  // the line of the ANSI record, for !utf8Record
  const char* after;     // the file after the insertion
};

const RecordCase kRecordCases[] = {
    {"AsciiOnly", "app.ini", "[A]\r\na=1\r\n", "new=1", "[A]", false, "new=1",
     "[A]\r\nnew=1\r\na=1\r\n"},
    {"LatinLetterInAnsi", "app.ini", "[A]\r\na=1\r\n", "user=Z\xC3\xBCrich",
     "[A]", false, "user=Z\xFCrich", "[A]\r\nuser=Z\xFCrich\r\na=1\r\n"},
    {"PathOutsideAnsi", "\xC5\x81ukasz.ini", "[A]\r\na=1\r\n", "new=1", "[A]",
     true, nullptr, "[A]\r\nnew=1\r\na=1\r\n"},
    {"LineOutsideAnsiInUtf8File", "app.ini", "\xEF\xBB\xBF[A]\r\na=1\r\n",
     "user=\xE5\xBC\xA0\xE4\xB8\x89", "[A]", true, nullptr,
     "\xEF\xBB\xBF[A]\r\nuser=\xE5\xBC\xA0\xE4\xB8\x89\r\na=1\r\n"},
};

class WideRecordTest : public ::testing::TestWithParam<RecordCase> {
 protected:
  WideRecordTest() {
    setenv("ADDLINE_REGISTRY_ROOT", dir_.path().c_str(), 1);
    mkdir(dir_.File("HKEY_LOCAL_MACHINE").c_str(), 0700);
    mkdir(dir_.File("HKEY_LOCAL_MACHINE/Software").c_str(), 0700);
    mkdir(dir_.File("HKEY_LOCAL_MACHINE/Software/Test").c_str(), 0700);
  }
  ~WideRecordTest() override { unsetenv("ADDLINE_REGISTRY_ROOT"); }

  std::string Log() const {
    // The stand-in keeps the value's type in front of its bytes.
    return ReadFile(dir_.File("HKEY_LOCAL_MACHINE/Software/Test/Log"))
        .substr(4);
  }

  TempDir dir_;
  TempDir files_;
  Ansi1252Env env_;
};

TEST_P(WideRecordTest, RecordFormAndUndo) {
  const RecordCase& c = GetParam();
  const std::string file = files_.File(c.fileName);
  WriteFile(file, c.before);
  const InsertRequest request{file.c_str(), c.line, kKey, c.begin, "",
                              "",           false,  ";",  kValue};
  EditOptions options;
  options.unmarkedCodePage = 1252;
  EditReport report;
  SysError error = 0;
  ASSERT_EQ(InsertLine(env_, CodePage::FromNumber(kUtf8CodePage), request,
                       options, &report, &error),
            ADDLINE_OK)
      << error;
  EXPECT_EQ(ReadFile(file), c.after);

  const std::string log = Log();
  std::vector<ChangeLogEntry> entries;
  ChangeLogDefect defect;
  ASSERT_TRUE(DecodeChangeLog(log, &entries, &defect)) << defect.message;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].record.utf8, c.utf8Record);
  if (c.utf8Record) {
    // The strings exactly as given, and nothing that an ANSI-only reader
    // could take for a record.
    EXPECT_EQ(entries[0].record.confFile, file);
    EXPECT_EQ(entries[0].record.line, c.line);
    EXPECT_FALSE(DecodesAsAnsiRecords(log));
  } else {
    // The very bytes that a byte-string call with the ANSI strings writes.
    std::string ansiFile;
    ASSERT_EQ(env_.ConvertText(file, kUtf8CodePage, 1252, &ansiFile), 0);
    std::string expected;
    ASSERT_TRUE(EncodeChangeLogRecord({ansiFile, c.ansiLine, c.begin, "", ";"},
                                      &expected));
    EXPECT_EQ(test::Escaped(log), test::Escaped(expected));
  }

  UndoReport undo;
  ASSERT_EQ(
      UndoChangeLog(env_, env_.AnsiCodePage(), kKey, kValue, &undo, &error),
      ADDLINE_OK)
      << error;
  EXPECT_EQ(ReadFile(file), c.before);
  EXPECT_EQ(Log(), "");
}

std::string RecordCaseName(const ::testing::TestParamInfo<RecordCase>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Utf8Callers, WideRecordTest,
                         ::testing::ValuesIn(kRecordCases), RecordCaseName);

// A UTF-8 record among ANSI ones: a reader that knows the form reads all of
// them, in order.
TEST(WideRecordDecodeTest, MarkedRecordsReadBackAmongAnsiOnes) {
  const ChangeLogRecord records[] = {
      {"C:\\a.ini", "a=1", "[A]", "[", ";"},
      {"C:\\\xE5\xBC\xA0\xE4\xB8\x89\\b.ini", "b=1", "", "", ";", true},
      {"C:\\c.ini", "c=\xE9", "", "", "", false},
      {"", "", "", "", "", true},
  };
  std::string log;
  for (const ChangeLogRecord& record : records) {
    ASSERT_TRUE(EncodeChangeLogRecord(record, &log));
  }
  std::vector<ChangeLogEntry> entries;
  ChangeLogDefect defect;
  ASSERT_TRUE(DecodeChangeLog(log, &entries, &defect)) << defect.message;
  ASSERT_EQ(entries.size(), std::size(records));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].record.utf8, records[i].utf8) << i;
    EXPECT_EQ(entries[i].record.confFile, records[i].confFile) << i;
    EXPECT_EQ(entries[i].record.line, records[i].line) << i;
    EXPECT_EQ(entries[i].record.commentMarker, records[i].commentMarker) << i;
  }
  EXPECT_EQ(log.substr(entries[1].offset, 4), "\xFF\xFF\xFF\xFF");
  // The UTF-8 record cut short inside its mark or its first count is a
  // defect at its own offset, not a record of another shape.
  for (size_t keep : {entries[1].offset + 2, entries[1].offset + 6}) {
    EXPECT_FALSE(DecodeChangeLog(log.substr(0, keep), &entries, &defect));
    EXPECT_EQ(entries.size(), 1u) << keep;
  }
}

}  // namespace
}  // namespace addline
