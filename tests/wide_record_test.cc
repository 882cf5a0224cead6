// The change-log records of wide callers (the wide exports, the tool on
// Windows): always the tagged form with the strings in UTF-8 and the code
// page of a file without a mark, so that undo takes the line out of the same
// file byte for byte even after the system's ANSI code page changed; and of
// byte-string calls whose flags say how a file without a mark is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "addline.h"
#include "api/call_flags.h"
#include "api/file_encoding.h"
#include "api/insertion.h"
#include "removal/undo.h"
#include "store/change_log.h"
#include "test_util.h"

namespace addline {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr const char* kKey = "Software\\Test";
constexpr const char* kValue = "Log";

// The POSIX backend as Windows shows it: an ANSI code page of the test's
// choice, and names taken in UTF-8.
class AnsiEnv : public EnvWrapper {
 public:
  explicit AnsiEnv(int ansi) : EnvWrapper(Env::Default()), ansi_(ansi) {}
  CodePage AnsiCodePage() override { return CodePage::FromNumber(ansi_); }
  int PathCodePage() override { return kUtf8CodePage; }

 private:
  int ansi_;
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

class WideRecordFixture {
 protected:
  WideRecordFixture() {
    setenv("ADDLINE_REGISTRY_ROOT", dir_.path().c_str(), 1);
    mkdir(dir_.File("HKEY_LOCAL_MACHINE").c_str(), 0700);
    mkdir(dir_.File("HKEY_LOCAL_MACHINE/Software").c_str(), 0700);
    mkdir(dir_.File("HKEY_LOCAL_MACHINE/Software/Test").c_str(), 0700);
  }
  ~WideRecordFixture() { unsetenv("ADDLINE_REGISTRY_ROOT"); }

  std::string Log() const {
    // The stand-in keeps the value's type in front of its bytes.
    return ReadFile(dir_.File("HKEY_LOCAL_MACHINE/Software/Test/Log"))
        .substr(4);
  }

  // A wide call's insertion under the ANSI code page of `env`, with the
  // ADDLINE_* `flags`: UTF-8 strings, a file without a mark in the ANSI code
  // page unless ADDLINE_UTF8 says otherwise. A byte-string call (`wide`
  // false) passes ANSI strings.
  int Insert(AnsiEnv& env, const std::string& file, const char* line,
             const char* begin, unsigned flags = 0, bool wide = true) {
    InsertRequest request{file.c_str(), line,  kKey, begin, "",
                          "",           false, ";",  kValue};
    request.wideCaller = wide;
    EditOptions options;
    if (!ExportOptionsFromFlags(flags, &options)) return -1;
    if (wide && options.unmarkedCodePage == 0) {
      options.unmarkedCodePage = env.AnsiCodePage().number();
    }
    EditReport report;
    SysError error = 0;
    return InsertLine(
        env, wide ? CodePage::FromNumber(kUtf8CodePage) : env.AnsiCodePage(),
        request, options, &report, &error);
  }

  int Undo(AnsiEnv& env) {
    UndoReport undo;
    SysError error = 0;
    return UndoChangeLog(env, env.AnsiCodePage(), kKey, kValue, &undo, &error);
  }

  TempDir dir_;
  TempDir files_;
};

struct RecordCase {
  const char* name;
  const char* fileName;  // UTF-8, in a fresh directory
  const char* before;
  const char* line;  // UTF-8 for a wide call, code page 1252 otherwise
  const char* begin;
  const char* after;   // the file after the insertion, under code page 1252
  unsigned flags = 0;  // ADDLINE_* flags of the call
  bool wide = true;
  // What the record says: its flags, the code page of its strings and of a
  // file without a mark.
  uint32_t recordFlags = 0;
  uint32_t stringsCodePage = kUtf8CodePage;
  uint32_t unmarkedCodePage = 1252;
};

const RecordCase kRecordCases[] = {
    {"AsciiOnly", "app.ini", "[A]\r\na=1\r\n", "new=1", "[A]",
     "[A]\r\nnew=1\r\na=1\r\n"},
    {"LatinLetterInAnsi", "app.ini", "[A]\r\na=1\r\n", "user=Z\xC3\xBCrich",
     "[A]", "[A]\r\nuser=Z\xFCrich\r\na=1\r\n"},
    {"PathOutsideAnsi", "\xC5\x81ukasz.ini", "[A]\r\na=1\r\n", "new=1", "[A]",
     "[A]\r\nnew=1\r\na=1\r\n"},
    {"LineOutsideAnsiInUtf8File", "app.ini", "\xEF\xBB\xBF[A]\r\na=1\r\n",
     "user=\xE5\xBC\xA0\xE4\xB8\x89", "[A]",
     "\xEF\xBB\xBF[A]\r\nuser=\xE5\xBC\xA0\xE4\xB8\x89\r\na=1\r\n"},
    // A file of LF lines, read by its lines: the record says so.
    {"LfFile", "app.ini", "[A]\na=1\n", "new=1", "[A]", "[A]\nnew=1\na=1\n", 0,
     true, kRecordEolLf},
    // ADDLINE_UTF8: a file without a mark is UTF-8, from a wide call and from
    // a byte-string one, and undo reads it so.
    {"Utf8FlagOnUnmarkedFile", "app.ini", "[A]\r\na=1\r\n",
     "user=\xE5\xBC\xA0\xE4\xB8\x89", "[A]",
     "[A]\r\nuser=\xE5\xBC\xA0\xE4\xB8\x89\r\na=1\r\n", ADDLINE_UTF8, true, 0,
     kUtf8CodePage, kUtf8CodePage},
    {"Utf8FlagFromAnsiCaller", "app.ini", "[A]\r\na=1\r\n", "user=Z\xFCrich",
     "[A]", "[A]\r\nuser=Z\xC3\xBCrich\r\na=1\r\n", ADDLINE_UTF8, false, 0,
     1252, kUtf8CodePage},
};

class WideRecordTest : public WideRecordFixture,
                       public ::testing::TestWithParam<RecordCase> {};

TEST_P(WideRecordTest, RecordFormAndUndo) {
  const RecordCase& c = GetParam();
  AnsiEnv env(1252);
  const std::string file = files_.File(c.fileName);
  WriteFile(file, c.before);
  ASSERT_EQ(Insert(env, file, c.line, c.begin, c.flags, c.wide), ADDLINE_OK);
  EXPECT_EQ(ReadFile(file), c.after);

  const std::string log = Log();
  std::vector<ChangeLogEntry> entries;
  ChangeLogDefect defect;
  ASSERT_TRUE(DecodeChangeLog(log, &entries, &defect)) << defect.message;
  ASSERT_EQ(entries.size(), 1u);
  const ChangeLogRecord& record = entries[0].record;
  // The strings exactly as given, and nothing that an ANSI-only reader could
  // take for a record.
  EXPECT_TRUE(record.tagged);
  EXPECT_TRUE(record.known);
  EXPECT_EQ(record.kind, RecordKind::kInserted);
  EXPECT_EQ(record.stringsCodePage, c.stringsCodePage);
  EXPECT_EQ(record.unmarkedCodePage, c.unmarkedCodePage);
  EXPECT_EQ(record.flags, c.recordFlags);
  EXPECT_EQ(record.confFile, file);
  EXPECT_EQ(record.line, c.line);
  EXPECT_EQ(record.sectionBegin, c.begin);
  EXPECT_EQ(record.commentMarker, ";");
  EXPECT_FALSE(DecodesAsAnsiRecords(log));

  ASSERT_EQ(Undo(env), ADDLINE_OK);
  EXPECT_EQ(ReadFile(file), c.before);
  EXPECT_EQ(Log(), "");
}

std::string RecordCaseName(const ::testing::TestParamInfo<RecordCase>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(WideCallers, WideRecordTest,
                         ::testing::ValuesIn(kRecordCases), RecordCaseName);

// The ANSI code page changes between the installation and the
// uninstallation: undo reads the record's strings as they were written and
// converts the line into the code page that the file was written in, so it
// takes the line out of the file it went into, and not out of the file whose
// name the record's bytes would spell in the new code page.
struct CodePageChange {
  const char* name;
  int installedIn;
  int undoneIn;
  const char* folder;     // UTF-8
  const char* lookalike;  // UTF-8: the folder's ANSI bytes read in undoneIn
  const char* line;       // UTF-8
  const char* lineBytes;  // the line in the file, in installedIn
};

const CodePageChange kCodePageChanges[] = {
    {"From932To1252", 932, 1252, "\xE6\x9D\xB1\xE4\xBA\xAC",
     "\xE2\x80\x9C\xC5\x92\xE2\x80\xB9\xC5\xBE",
     "city=\xE6\x9D\xB1\xE4\xBA\xAC", "city=\x93\x8C\x8B\x9E"},
    {"From1252To932", 1252, 932, "Z\xC3\xBCrich", "Z\xEF\xBD\xB2rich",
     "city=Z\xC3\xBCrich", "city=Z\xFCrich"},
};

class CodePageChangeTest : public WideRecordFixture,
                           public ::testing::TestWithParam<CodePageChange> {};

TEST_P(CodePageChangeTest, UndoEditsTheFileItInsertedInto) {
  const CodePageChange& c = GetParam();
  const std::string before = "[A]\r\na=1\r\n";
  for (const char* folder : {c.folder, c.lookalike}) {
    ASSERT_EQ(mkdir(files_.File(folder).c_str(), 0700), 0) << folder;
  }
  const std::string file = files_.File(std::string(c.folder) + "/app.ini");
  const std::string lookalike =
      files_.File(std::string(c.lookalike) + "/app.ini");
  WriteFile(file, before);
  WriteFile(lookalike, "[A]\r\n" + std::string(c.lineBytes) + "\r\na=1\r\n");

  AnsiEnv installer(c.installedIn);
  ASSERT_EQ(Insert(installer, file, c.line, "[A]"), ADDLINE_OK);
  EXPECT_EQ(ReadFile(file),
            "[A]\r\n" + std::string(c.lineBytes) + "\r\na=1\r\n");

  AnsiEnv uninstaller(c.undoneIn);
  ASSERT_EQ(Undo(uninstaller), ADDLINE_OK);
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(ReadFile(lookalike),
            "[A]\r\n" + std::string(c.lineBytes) + "\r\na=1\r\n");
}

std::string CodePageChangeName(
    const ::testing::TestParamInfo<CodePageChange>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(WideCallers, CodePageChangeTest,
                         ::testing::ValuesIn(kCodePageChanges),
                         CodePageChangeName);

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
