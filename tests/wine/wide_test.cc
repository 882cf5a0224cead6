// The extended and wide exports of the DLL, called as a host calls them:
// each flag on a real file through both the byte-string and the UTF-16
// form, and the last error that every result code leaves.
#include <gtest/gtest.h>

#include <string>

#include "addline.h"
#include "host.h"

namespace addline::wintest {
namespace {

using ExAFn = int(__cdecl*)(const char*, const char*, const char*, const char*,
                            const char*, const char*, unsigned char,
                            const char*, const char*, unsigned int);
using WFn = int(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*,
                          const wchar_t*, const wchar_t*, const wchar_t*,
                          unsigned char, const wchar_t*, const wchar_t*);
using ExWFn = int(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*,
                            const wchar_t*, const wchar_t*, const wchar_t*,
                            unsigned char, const wchar_t*, const wchar_t*,
                            unsigned int);

template <typename Fn>
Fn Export(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(TheHost().module, name)));
}

// UTF-8 text as UTF-16.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                      static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The arguments of one call as text; ASCII, so that the byte-string and the
// UTF-16 forms get the same characters.
struct Args {
  std::string file;
  std::string line = "new=1";
  std::string logKey;
  std::string begin;
  std::string end;
  std::string anchor;
  unsigned char after = 0;
  std::string comment = ";";
  std::string logValue;
};

enum class Form { kExA, kExW };

// One call through `form`; *lastError is GetLastError() right after it,
// which is set to a decoy first.
int Call(Form form, const Args& a, unsigned flags, DWORD* lastError) {
  int result = -1;
  SetLastError(12345);
  if (form == Form::kExA) {
    const auto insert = Export<ExAFn>("AddLineToConfFileExA");
    if (insert == nullptr) return -1;
    result = insert(a.file.c_str(), a.line.c_str(), a.logKey.c_str(),
                    a.begin.c_str(), a.end.c_str(), a.anchor.c_str(), a.after,
                    a.comment.c_str(), a.logValue.c_str(), flags);
  } else {
    const auto insert = Export<ExWFn>("AddLineToConfFileExW");
    if (insert == nullptr) return -1;
    const std::wstring w[] = {Wide(a.file),    Wide(a.line),    Wide(a.logKey),
                              Wide(a.begin),   Wide(a.end),     Wide(a.anchor),
                              Wide(a.comment), Wide(a.logValue)};
    result = insert(w[0].c_str(), w[1].c_str(), w[2].c_str(), w[3].c_str(),
                    w[4].c_str(), w[5].c_str(), a.after, w[6].c_str(),
                    w[7].c_str(), flags);
  }
  *lastError = GetLastError();
  return result;
}

std::string FormName(Form form) { return form == Form::kExA ? "ExA" : "ExW"; }

// --- Each flag --------------------------------------------------------------

enum class Log { kNone, kMissingKey, kTestKey };

struct FlagCase {
  const char* name;
  unsigned flags;
  const char* before;
  const char* begin;
  const char* end;
  unsigned char after;
  Log log;
  int result;
  DWORD error;  // GetLastError() after a failure
  const char* expected;
};

const char kValueFile[] =
    "[Notes]\r\ntext=see [General] below\r\n[General]\r\nname=demo\r\n";
const char kTwoSections[] = "[A]\r\na=1\r\n[B]\r\nb=1\r\n";

const FlagCase kFlagCases[] = {
    {"MarkerInAValue", 0, kValueFile, "[General]", "", 0, Log::kNone, 0, 0,
     "[Notes]\r\ntext=see [General] below\r\nnew=1\r\n[General]\r\n"
     "name=demo\r\n"},
    {"MarkerInAValueAtLineStart", ADDLINE_AT_LINE_START, kValueFile,
     "[General]", "", 0, Log::kNone, 0, 0,
     "[Notes]\r\ntext=see [General] below\r\n[General]\r\nnew=1\r\n"
     "name=demo\r\n"},
    {"OtherCase", 0, kTwoSections, "[b]", "", 0, Log::kNone,
     ADDLINE_NO_SECTION_BEGIN, ERROR_NOT_FOUND, kTwoSections},
    {"OtherCaseIgnored", ADDLINE_IGNORE_CASE, kTwoSections, "[b]", "", 0,
     Log::kNone, 0, 0, "[A]\r\na=1\r\n[B]\r\nnew=1\r\nb=1\r\n"},
    {"LastSection", 0, kTwoSections, "[B]", "[", 1, Log::kNone,
     ADDLINE_NO_SECTION_END, ERROR_NOT_FOUND, kTwoSections},
    {"LastSectionEndOptional", ADDLINE_END_OPTIONAL, kTwoSections, "[B]", "[",
     1, Log::kNone, 0, 0, "[A]\r\na=1\r\n[B]\r\nb=1\r\nnew=1\r\n"},
    {"RepeatedLine", 0, "[A]\r\nnew=1\r\n", "[A]", "", 1, Log::kNone, 0, 0,
     "[A]\r\nnew=1\r\nnew=1\r\n"},
    {"RepeatedLineOnce", ADDLINE_ONCE, "[A]\r\nnew=1\r\n", "[A]", "", 1,
     Log::kNone, 0, 0, "[A]\r\nnew=1\r\n"},
    {"OnceLogsNothingForALineThere", ADDLINE_ONCE, "[A]\r\nnew=1\r\n", "[A]",
     "", 1, Log::kMissingKey, 0, 0, "[A]\r\nnew=1\r\n"},
    {"LfFile", 0, "[A]\na=1\n[B]\nb=1\n", "[A]", "[B]", 1, Log::kNone,
     ADDLINE_NO_SECTION_END, ERROR_NOT_FOUND, "[A]\na=1\n[B]\nb=1\n"},
    {"LfFileEolAuto", ADDLINE_EOL_AUTO, "[A]\na=1\n[B]\nb=1\n", "[A]", "[B]", 1,
     Log::kNone, 0, 0, "[A]\na=1\nnew=1\n[B]\nb=1\n"},
    {"MissingLogKey", 0, "a=1\r\n", "", "", 0, Log::kMissingKey,
     ADDLINE_LOG_FAILED, ERROR_FILE_NOT_FOUND, "new=1\r\na=1\r\n"},
    {"MissingLogKeyLogFirst", ADDLINE_LOG_FIRST, "a=1\r\n", "", "", 0,
     Log::kMissingKey, ADDLINE_LOG_FAILED, ERROR_FILE_NOT_FOUND, "a=1\r\n"},
    {"WorkingLogKeyLogFirst", ADDLINE_LOG_FIRST, "a=1\r\n", "", "", 0,
     Log::kTestKey, 0, 0, "new=1\r\na=1\r\n"},
    {"UnknownFlag", 0x40, "a=1\r\n", "", "", 0, Log::kNone,
     ADDLINE_BAD_ARGUMENT, ERROR_INVALID_PARAMETER, "a=1\r\n"},
    {"InsertAfterNotABoolean", 0, "a=1\r\n", "", "", 2, Log::kNone,
     ADDLINE_BAD_ARGUMENT, ERROR_INVALID_PARAMETER, "a=1\r\n"},
};

class FlagTest : public ::testing::TestWithParam<std::tuple<FlagCase, Form>> {};

TEST_P(FlagTest, FileAfterwards) {
  const FlagCase& c = std::get<0>(GetParam());
  const Form form = std::get<1>(GetParam());
  TempDir dir;
  TestKey key;
  Args args;
  args.file = dir.File("app.ini");
  args.begin = c.begin;
  args.end = c.end;
  args.after = c.after;
  if (c.log != Log::kNone) {
    args.logKey = c.log == Log::kTestKey ? key.name() : key.name() + "\\none";
    args.logValue = "ChangeLog";
  }
  WriteFile(args.file, c.before);
  DWORD error = 0;
  EXPECT_EQ(Call(form, args, c.flags, &error), c.result);
  if (c.result != ADDLINE_OK) {
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(Escaped(ReadFile(args.file)), Escaped(c.expected));
  EXPECT_FALSE(Exists(args.file + ".temp"));
  EXPECT_EQ(key.Value("ChangeLog").has_value(),
            c.log == Log::kTestKey && c.result == ADDLINE_OK);
}

std::string FlagCaseName(
    const ::testing::TestParamInfo<std::tuple<FlagCase, Form>>& row) {
  return std::string(std::get<0>(row.param).name) + "_" +
         FormName(std::get<1>(row.param));
}

INSTANTIATE_TEST_SUITE_P(Flags, FlagTest,
                         ::testing::Combine(::testing::ValuesIn(kFlagCases),
                                            ::testing::Values(Form::kExA,
                                                              Form::kExW)),
                         FlagCaseName);

// --- The last error of every result code ------------------------------------

struct ErrorCase {
  const char* name;
  int result;
  DWORD error;
};

const ErrorCase kErrorCases[] = {
    {"BadArgument", ADDLINE_BAD_ARGUMENT, ERROR_INVALID_PARAMETER},
    {"MissingFile", ADDLINE_READ_FAILED, ERROR_FILE_NOT_FOUND},
    {"ReadOnlyFile", ADDLINE_WRITE_FAILED, ERROR_ACCESS_DENIED},
    {"NoSectionBegin", ADDLINE_NO_SECTION_BEGIN, ERROR_NOT_FOUND},
    {"NoSectionEnd", ADDLINE_NO_SECTION_END, ERROR_NOT_FOUND},
    {"MissingLogKey", ADDLINE_LOG_FAILED, ERROR_FILE_NOT_FOUND},
};

enum class Entry { kA, kExA, kW, kExW };

class LastErrorTest
    : public ::testing::TestWithParam<std::tuple<ErrorCase, Entry>> {};

TEST_P(LastErrorTest, EveryResultCodeLeavesItsError) {
  const ErrorCase& c = std::get<0>(GetParam());
  const Entry which = std::get<1>(GetParam());
  TempDir dir;
  TestKey key;
  Args args;
  args.file = dir.File("app.ini");
  WriteFile(args.file, "[A]\r\na=1\r\n");
  switch (c.result) {
    case ADDLINE_BAD_ARGUMENT:
      args.line.clear();
      break;
    case ADDLINE_READ_FAILED:
      args.file = dir.File("missing.ini");
      break;
    case ADDLINE_WRITE_FAILED:
      ASSERT_TRUE(
          SetFileAttributesA(args.file.c_str(), FILE_ATTRIBUTE_READONLY));
      break;
    case ADDLINE_NO_SECTION_BEGIN:
      args.begin = "[B]";
      break;
    case ADDLINE_NO_SECTION_END:
      args.begin = "[A]";
      args.end = "[B]";
      break;
    case ADDLINE_LOG_FAILED:
      args.logKey = key.name() + "\\none";
      args.logValue = "ChangeLog";
      break;
  }
  DWORD error = 0;
  int result = -1;
  if (which == Entry::kA || which == Entry::kW) {
    SetLastError(12345);
    if (which == Entry::kA) {
      result = TheHost().AddLine()(args.file.c_str(), args.line.c_str(),
                                   args.logKey.c_str(), args.begin.c_str(),
                                   args.end.c_str(), args.anchor.c_str(), 0,
                                   args.comment.c_str(), args.logValue.c_str());
    } else {
      const auto insert = Export<WFn>("AddLineToConfFileW");
      ASSERT_NE(insert, nullptr);
      result = insert(Wide(args.file).c_str(), Wide(args.line).c_str(),
                      Wide(args.logKey).c_str(), Wide(args.begin).c_str(),
                      Wide(args.end).c_str(), L"", 0,
                      Wide(args.comment).c_str(), Wide(args.logValue).c_str());
    }
    error = GetLastError();
  } else {
    result =
        Call(which == Entry::kExA ? Form::kExA : Form::kExW, args, 0, &error);
  }
  SetFileAttributesA(args.file.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(error, c.error);
}

std::string ErrorCaseName(
    const ::testing::TestParamInfo<std::tuple<ErrorCase, Entry>>& row) {
  static const char* const kNames[] = {"A", "ExA", "W", "ExW"};
  return std::string(std::get<0>(row.param).name) + "_" +
         kNames[static_cast<int>(std::get<1>(row.param))];
}

INSTANTIATE_TEST_SUITE_P(
    ResultCodes, LastErrorTest,
    ::testing::Combine(::testing::ValuesIn(kErrorCases),
                       ::testing::Values(Entry::kA, Entry::kExA, Entry::kW,
                                         Entry::kExW)),
    ErrorCaseName);

// --- Strings that the wide form refuses -------------------------------------

TEST(WideArgumentsTest, IllFormedUtf16IsRefusedAndNothingIsWritten) {
  const auto insert = Export<WFn>("AddLineToConfFileW");
  ASSERT_NE(insert, nullptr);
  TempDir dir;
  const std::string file = dir.File("app.ini");
  WriteFile(file, "[A]\r\na=1\r\n");
  const std::wstring path = Wide(file);
  const struct {
    const char* name;
    const wchar_t* line;
    const wchar_t* begin;
  } cases[] = {
      {"lone high surrogate in the line", L"a=\xD83D", L"[A]"},
      {"lone low surrogate in a marker", L"a=2", L"[\xDE00]"},
  };
  for (const auto& c : cases) {
    SetLastError(12345);
    EXPECT_EQ(
        insert(path.c_str(), c.line, L"", c.begin, L"", L"", 1, L";", L""),
        ADDLINE_BAD_ARGUMENT)
        << c.name;
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER}) << c.name;
  }
  EXPECT_EQ(ReadFile(file), "[A]\r\na=1\r\n");
}

}  // namespace
}  // namespace addline::wintest
