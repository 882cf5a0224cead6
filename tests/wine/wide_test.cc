// The extended and wide exports of the DLL, called as a host calls them:
// each flag on a real file through both the byte-string and the UTF-16
// form, and the last error that every result code leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "addline.h"
#include "export_table.h"
#include "host.h"
#include "row_name.h"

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
  bool nullFile = false;  // a null pointer for the file
  std::string line = "new=1";
  std::string logKey;
  std::string begin;
  std::string end;
  std::string anchor;
  unsigned char after = 0;
  std::string comment = ";";
  std::string logValue;
};

// The four exports: plain and extended, byte strings and UTF-16.
enum class Form { kA, kExA, kW, kExW };

std::string FormName(Form form) {
  static const char* const kNames[] = {"A", "ExA", "W", "ExW"};
  return kNames[static_cast<int>(form)];
}

// One call through `form` (the plain forms take no flags); *lastError is
// GetLastError() right after it, which is set to a decoy first.
int Call(Form form, const Args& a, unsigned flags, DWORD* lastError) {
  int result = -1;
  const char* file = a.nullFile ? nullptr : a.file.c_str();
  SetLastError(12345);
  if (form == Form::kA) {
    result = TheHost().AddLine()(
        file, a.line.c_str(), a.logKey.c_str(), a.begin.c_str(), a.end.c_str(),
        a.anchor.c_str(), a.after, a.comment.c_str(), a.logValue.c_str());
  } else if (form == Form::kExA) {
    const auto insert = Export<ExAFn>("AddLineToConfFileExA");
    if (insert == nullptr) return -1;
    result = insert(file, a.line.c_str(), a.logKey.c_str(), a.begin.c_str(),
                    a.end.c_str(), a.anchor.c_str(), a.after, a.comment.c_str(),
                    a.logValue.c_str(), flags);
  } else {
    const std::wstring w[] = {Wide(a.file),    Wide(a.line),    Wide(a.logKey),
                              Wide(a.begin),   Wide(a.end),     Wide(a.anchor),
                              Wide(a.comment), Wide(a.logValue)};
    const wchar_t* wideFile = a.nullFile ? nullptr : w[0].c_str();
    if (form == Form::kW) {
      const auto insert = Export<WFn>("AddLineToConfFileW");
      if (insert == nullptr) return -1;
      result = insert(wideFile, w[1].c_str(), w[2].c_str(), w[3].c_str(),
                      w[4].c_str(), w[5].c_str(), a.after, w[6].c_str(),
                      w[7].c_str());
    } else {
      const auto insert = Export<ExWFn>("AddLineToConfFileExW");
      if (insert == nullptr) return -1;
      result = insert(wideFile, w[1].c_str(), w[2].c_str(), w[3].c_str(),
                      w[4].c_str(), w[5].c_str(), a.after, w[6].c_str(),
                      w[7].c_str(), flags);
    }
  }
  *lastError = GetLastError();
  return result;
}

// --- Each flag --------------------------------------------------------------

// The last error that a failure with `result` leaves.
DWORD LastErrorOf(int result) {
  switch (result) {
    case ADDLINE_BAD_ARGUMENT:
      return ERROR_INVALID_PARAMETER;
    case ADDLINE_LOG_FAILED:
      return ERROR_FILE_NOT_FOUND;
    default:
      return ERROR_NOT_FOUND;
  }
}

// The log key of a row under the test's own key.
std::string LogKeyName(test::LogKey log, const TestKey& key) {
  switch (log) {
    case test::LogKey::kExisting:
      return key.name();
    case test::LogKey::kMissing:
      return key.name() + "\\none";
    case test::LogKey::kNone:
      break;
  }
  return std::string();
}

class FlagTest
    : public ::testing::TestWithParam<std::tuple<test::FlagCase, Form>> {};

TEST_P(FlagTest, FileAfterwards) {
  const test::FlagCase& c = std::get<0>(GetParam());
  const Form form = std::get<1>(GetParam());
  TempDir dir;
  TestKey key;
  Args args;
  args.file = dir.File("app.ini");
  args.begin = c.begin;
  args.end = c.end;
  args.after = c.after;
  args.logKey = LogKeyName(c.log, key);
  if (c.log != test::LogKey::kNone) args.logValue = "ChangeLog";
  WriteFile(args.file, std::string(c.before));
  DWORD error = 0;
  EXPECT_EQ(Call(form, args, c.flags, &error), c.result);
  if (c.result != ADDLINE_OK) {
    EXPECT_EQ(error, LastErrorOf(c.result));
  }
  EXPECT_EQ(Escaped(ReadFile(args.file)), Escaped(std::string(c.expected)));
  EXPECT_FALSE(Exists(args.file + ".temp"));
  EXPECT_EQ(key.Value("ChangeLog").has_value(),
            c.log == test::LogKey::kExisting && c.result == ADDLINE_OK);
}

std::string FlagCaseName(
    const ::testing::TestParamInfo<std::tuple<test::FlagCase, Form>>& row) {
  return test::TestName(std::get<0>(row.param).name) + "_" +
         FormName(std::get<1>(row.param));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, FlagTest,
    ::testing::Combine(::testing::ValuesIn(test::kFlagCases),
                       ::testing::Values(Form::kExA, Form::kExW)),
    FlagCaseName);

// --- The last error of every result code ------------------------------------

// One failure of the shared table, or a read-only file, which only Windows
// refuses to a caller as privileged as the tests.
struct ErrorCase {
  const char* name;
  std::optional<test::Failure> failure;  // nullopt: the read-only file
  int result;
};

std::vector<ErrorCase> ErrorCases() {
  std::vector<ErrorCase> out;
  for (const test::FailureCase& c : test::kFailureCases) {
    out.push_back({c.name, c.failure, c.result});
  }
  out.push_back({"ReadOnlyFile", std::nullopt, ADDLINE_WRITE_FAILED});
  return out;
}

class LastErrorTest
    : public ::testing::TestWithParam<std::tuple<ErrorCase, Form>> {};

TEST_P(LastErrorTest, EveryResultCodeLeavesItsError) {
  const ErrorCase& c = std::get<0>(GetParam());
  const Form form = std::get<1>(GetParam());
  TempDir dir;
  TestKey key;
  const std::string path = dir.File("app.ini");
  WriteFile(path, "[A]\r\na=1\r\n");
  Args args;
  args.file = path;
  DWORD expected = 0;  // 0: any error but the decoy
  if (!c.failure) {
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    expected = ERROR_ACCESS_DENIED;
  } else {
    switch (*c.failure) {
      case test::Failure::kEmptyLine:
        args.line.clear();
        expected = ERROR_INVALID_PARAMETER;
        break;
      case test::Failure::kLineWithCr:
        args.line = "x=1\ry=2";
        expected = ERROR_INVALID_PARAMETER;
        break;
      case test::Failure::kLineWithLf:
        args.line = "x=1\n";
        expected = ERROR_INVALID_PARAMETER;
        break;
      case test::Failure::kNullFile:
        args.nullFile = true;
        expected = ERROR_INVALID_PARAMETER;
        break;
      case test::Failure::kMissingFile:
        args.file = dir.File("missing.ini");
        expected = ERROR_FILE_NOT_FOUND;
        break;
      case test::Failure::kDirectory:
        args.file = dir.path();
        break;
      case test::Failure::kNoSectionBegin:
        args.begin = "[B]";
        expected = ERROR_NOT_FOUND;
        break;
      case test::Failure::kNoSectionEnd:
        args.begin = "[A]";
        args.end = "[B]";
        expected = ERROR_NOT_FOUND;
        break;
      case test::Failure::kMissingLogKey:
        args.logKey = LogKeyName(test::LogKey::kMissing, key);
        args.logValue = "ChangeLog";
        expected = ERROR_FILE_NOT_FOUND;
        break;
    }
  }
  DWORD error = 0;
  const int result = Call(form, args, 0, &error);
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(result, c.result);
  EXPECT_NE(error, 0u);
  EXPECT_NE(error, 12345u);
  if (expected != 0) {
    EXPECT_EQ(error, expected);
  }
  if (c.result != ADDLINE_LOG_FAILED) {
    EXPECT_EQ(ReadFile(path), "[A]\r\na=1\r\n");
  }
}

std::string ErrorCaseName(
    const ::testing::TestParamInfo<std::tuple<ErrorCase, Form>>& row) {
  return test::TestName(std::get<0>(row.param).name) + "_" +
         FormName(std::get<1>(row.param));
}

INSTANTIATE_TEST_SUITE_P(
    ResultCodes, LastErrorTest,
    ::testing::Combine(::testing::ValuesIn(ErrorCases()),
                       ::testing::Values(Form::kA, Form::kExA, Form::kW,
                                         Form::kExW)),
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

// --- Paths and text beyond the ANSI code page ------------------------------

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

// A tree named in UTF-16 below a fresh temporary directory, made and removed
// with the wide calls, which an ANSI name cannot reach.
class WideTree {
 public:
  WideTree() : root_(Wide(dir_.path())) {}
  ~WideTree() { RemoveBelow(root_); }
  const std::wstring& root() const { return root_; }

  // Makes every directory of `relative` below the root; returns its path.
  std::wstring Directory(const std::wstring& relative) const {
    std::wstring path = root_;
    size_t start = 0;
    while (start <= relative.size()) {
      const size_t end = std::min(relative.find(L'\\', start), relative.size());
      path += L"\\" + relative.substr(start, end - start);
      CreateDirectoryW(Long(path).c_str(), nullptr);
      start = end + 1;
    }
    return path;
  }

  // `path` in the form that the wide calls take at any length.
  static std::wstring Long(const std::wstring& path) {
    return path.size() < MAX_PATH ? path : L"\\\\?\\" + path;
  }

 private:
  static void RemoveBelow(const std::wstring& directory) {
    WIN32_FIND_DATAW entry;
    const HANDLE find =
        FindFirstFileW(Long(directory + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = directory + L"\\" + name;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveBelow(path);
        RemoveDirectoryW(Long(path).c_str());
      } else {
        SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(Long(path).c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }

  TempDir dir_;
  std::wstring root_;
};

void WriteWide(const std::wstring& path, const std::string& bytes) {
  const HANDLE file =
      CreateFileW(WideTree::Long(path).c_str(), GENERIC_WRITE, 0, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE)
      << GetLastError() << " " << Escaped(Utf8(path));
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
  CloseHandle(file);
  ASSERT_EQ(written, bytes.size());
}

// The file's bytes; "<missing>" when it cannot be opened.
std::string ReadWide(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(WideTree::Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  CloseHandle(file);
  return bytes;
}

// The names in `directory`, "." and ".." left out.
std::vector<std::wstring> NamesInWide(const std::wstring& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  const HANDLE find =
      FindFirstFileW(WideTree::Long(directory + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

// One call of AddLineToConfFileW with the usual arguments.
int InsertW(const std::wstring& file, const std::wstring& line,
            const std::wstring& begin, DWORD* lastError,
            const std::wstring& logKey = L"",
            const std::wstring& logValue = L"", unsigned char after = 1) {
  const auto insert = Export<WFn>("AddLineToConfFileW");
  if (insert == nullptr) return -1;
  SetLastError(12345);
  const int result =
      insert(file.c_str(), line.c_str(), logKey.c_str(), begin.c_str(), L"",
             L"", after, L";", logValue.c_str());
  *lastError = GetLastError();
  return result;
}

struct DirectoryCase {
  const char* name;
  const wchar_t* directory;
  const wchar_t* decoy;  // the name a best fit would make of it, or null
};

class UnicodeDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

// The file in the named directory is the one changed; a directory whose name
// a best fit of it would give stays as it was.
TEST_P(UnicodeDirectoryTest, TheNamedFileIsChanged) {
  const DirectoryCase& c = GetParam();
  WideTree tree;
  const std::string before = "[General]\r\nname=demo\r\n";
  const std::wstring file = tree.Directory(c.directory) + L"\\app.ini";
  WriteWide(file, before);
  std::wstring decoyFile;
  if (c.decoy != nullptr) {
    decoyFile = tree.Directory(c.decoy) + L"\\app.ini";
    WriteWide(decoyFile, before);
  }
  DWORD error = 0;
  ASSERT_EQ(InsertW(file, L"port=1", L"[General]", &error), ADDLINE_OK)
      << error;
  EXPECT_EQ(Escaped(ReadWide(file)),
            Escaped("[General]\r\nname=demo\r\nport=1\r\n"));
  EXPECT_EQ(NamesInWide(tree.root() + L"\\" + c.directory),
            std::vector<std::wstring>{L"app.ini"});
  if (c.decoy != nullptr) {
    EXPECT_EQ(Escaped(ReadWide(decoyFile)), Escaped(before));
  }
}

std::string DirectoryCaseName(
    const ::testing::TestParamInfo<DirectoryCase>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnicodeDirectoryTest,
    ::testing::Values(DirectoryCase{"Polish", L"\u0141ukasz", L"Lukasz"},
                      DirectoryCase{"Chinese", L"\u5F20\u4E09", nullptr},
                      DirectoryCase{"ChineseBesideLatin",
                                    L"caf\u00E9 \u5F20\u4E09", L"cafe"}),
    DirectoryCaseName);

// The line in the file's encoding, exactly, or refused with nothing written.
struct TextCase {
  const char* name;
  std::string before;
  int result;
  DWORD error;
  std::string after;  // for ADDLINE_OK
};

// "user=张三 Łukasz café" in each encoding.
const std::string kUtf8Line =
    "user=\xE5\xBC\xA0\xE4\xB8\x89 \xC5\x81ukasz caf\xC3\xA9";

// `text` as UTF-16 code units written by hand, not by the converters that
// the DLL uses, with the byte-order mark in front.
std::string MarkedUtf16(const std::wstring& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const wchar_t unit : text) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8 & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
  return out;
}

const std::wstring kWideLine = L"user=\u5F20\u4E09 \u0141ukasz caf\u00E9";

const TextCase kTextCases[] = {
    {"AnsiFileRefuses", "[General]\r\na=1\r\n", ADDLINE_BAD_ARGUMENT,
     ERROR_NO_UNICODE_TRANSLATION, ""},
    {"Utf8FileWithMark", "\xEF\xBB\xBF[General]\r\na=1\r\n", ADDLINE_OK, 0,
     "\xEF\xBB\xBF[General]\r\n" + kUtf8Line + "\r\na=1\r\n"},
    // As PowerShell 5 writes files: the line goes in as its own code units.
    {"Utf16LeFileWithMark", MarkedUtf16(L"[General]\r\na=1\r\n", false),
     ADDLINE_OK, 0,
     MarkedUtf16(L"[General]\r\n" + kWideLine + L"\r\na=1\r\n", false)},
    {"Utf16BeFileWithMark", MarkedUtf16(L"[General]\r\na=1\r\n", true),
     ADDLINE_OK, 0,
     MarkedUtf16(L"[General]\r\n" + kWideLine + L"\r\na=1\r\n", true)},
};

class WideTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(WideTextTest, LineInTheFilesEncoding) {
  const TextCase& c = GetParam();
  WideTree tree;
  const std::wstring file = tree.root() + L"\\app.ini";
  WriteWide(file, c.before);
  DWORD error = 0;
  // At the section's start, the line's break behind it.
  EXPECT_EQ(InsertW(file, kWideLine, L"[General]", &error, L"", L"", 0),
            c.result);
  if (c.result != ADDLINE_OK) {
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Escaped(ReadWide(file)), Escaped(c.before));
  } else {
    EXPECT_EQ(Escaped(ReadWide(file)), Escaped(c.after));
  }
  EXPECT_EQ(NamesInWide(tree.root()), std::vector<std::wstring>{L"app.ini"});
}

std::string TextCaseName(const ::testing::TestParamInfo<TextCase>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Encodings, WideTextTest,
                         ::testing::ValuesIn(kTextCases), TextCaseName);

// Paths beyond MAX_PATH, given plainly or with \\?\, through the wide and
// the byte-string export: the file is changed and no temporary name stays.
struct LongCase {
  const char* name;
  size_t length;  // of the whole path, in characters
  bool prefixed;
  bool wide;
};

class BeyondMaxPathTest : public ::testing::TestWithParam<LongCase> {};

TEST_P(BeyondMaxPathTest, InsertsAndLeavesNoTemporaryFile) {
  const LongCase& c = GetParam();
  WideTree tree;
  // Directories of 100 characters, then a name that makes the length.
  std::wstring directory = tree.root();
  std::wstring relative;
  while (directory.size() + 1 + 100 + 1 + 20 < c.length) {
    relative += (relative.empty() ? L"" : L"\\") + std::wstring(100, L'd');
    directory = tree.Directory(relative);
  }
  const size_t nameLength = c.length - directory.size() - 1;
  ASSERT_GE(nameLength, 5u);
  ASSERT_LE(nameLength, 255u);
  const std::wstring name = std::wstring(nameLength - 4, L'n') + L".ini";
  const std::wstring file = directory + L"\\" + name;
  ASSERT_EQ(file.size(), c.length);
  WriteWide(file, "a=1\r\n");
  const std::wstring given = c.prefixed ? L"\\\\?\\" + file : file;
  int result = -1;
  DWORD error = 0;
  if (c.wide) {
    const auto insert = Export<WFn>("AddLineToConfFileW");
    ASSERT_NE(insert, nullptr);
    SetLastError(12345);
    result = insert(given.c_str(), L"new=1", L"", L"", L"", L"", 0, L";", L"");
    error = GetLastError();
  } else {
    std::string ansi(given.begin(), given.end());  // ASCII only
    SetLastError(12345);
    result =
        TheHost().AddLine()(ansi.c_str(), "new=1", "", "", "", "", 0, ";", "");
    error = GetLastError();
  }
  EXPECT_EQ(result, ADDLINE_OK) << "error " << error;
  EXPECT_EQ(ReadWide(file), "new=1\r\na=1\r\n");
  EXPECT_EQ(NamesInWide(directory), std::vector<std::wstring>{name});
}

std::string LongCaseName(const ::testing::TestParamInfo<LongCase>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BeyondMaxPathTest,
    ::testing::Values(LongCase{"Wide261", MAX_PATH + 1, false, true},
                      LongCase{"WidePrefixed261", MAX_PATH + 1, true, true},
                      LongCase{"Wide400", 400, false, true},
                      LongCase{"WidePrefixed400", 400, true, true},
                      LongCase{"Ansi400", 400, false, false},
                      LongCase{"AnsiPrefixed400", 400, true, false},
                      LongCase{"WideLongestName", 500, false, true}),
    LongCaseName);

// --- The change-log records of wide calls ----------------------------------

std::string Counted(const std::string& bytes) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>((bytes.size() >> (8 * i)) & 0xFF);
  }
  return out + bytes;
}

// A 32-bit little-endian number.
std::string Number(uint32_t n) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out;
}

struct RecordCase {
  const char* name;
  const wchar_t* directory;
  const wchar_t* line;
};

class WideRecordTest : public ::testing::TestWithParam<RecordCase> {};

// The tagged record, whatever characters the strings hold: UTF-8 strings,
// the ANSI code page as that of a file without a mark, and the choices of
// the call (after, the line breaks of the export, CR LF), so that undo reads
// them as they were written after any change of the code page.
TEST_P(WideRecordTest, RecordOfTheCall) {
  const RecordCase& c = GetParam();
  WideTree tree;
  TestKey key;
  const std::wstring file = tree.Directory(c.directory) + L"\\app.ini";
  WriteWide(file, "\xEF\xBB\xBF[General]\r\n");
  DWORD error = 0;
  ASSERT_EQ(InsertW(file, c.line, L"[General]", &error, Wide(key.name()),
                    L"ChangeLog"),
            ADDLINE_OK)
      << error;
  const auto value = key.Value("ChangeLog");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->first, DWORD{REG_BINARY});
  std::string body =
      Number(0) + Number(0x80) + Number(65001) + Number(GetACP());
  for (const std::wstring& s :
       {file, std::wstring(c.line), std::wstring(L"[General]"), std::wstring(),
        std::wstring(L";")}) {
    body += Counted(Utf8(s));
  }
  const std::string record =
      "\xFE\xFF\xFF\xFF" + Number(static_cast<uint32_t>(body.size())) + body;
  EXPECT_EQ(Escaped(value->second), Escaped(record));
}

std::string RecordCaseName(const ::testing::TestParamInfo<RecordCase>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Records, WideRecordTest,
    ::testing::Values(RecordCase{"Ascii", L"plain", L"port=1"},
                      RecordCase{"AccentedLine", L"plain", L"name=caf\u00E9"},
                      RecordCase{"PolishDirectory", L"\u0141ukasz", L"port=1"},
                      RecordCase{"ChineseLine", L"plain",
                                 L"user=\u5F20\u4E09"}),
    RecordCaseName);

// --- Files without a mark that are UTF-8 (ADDLINE_UTF8) ---------------------

// A value beyond ASCII that the run's ANSI code page has: its ANSI bytes, its
// UTF-8 bytes and its characters.
struct RunValue {
  std::string ansi;
  std::string utf8;
  std::wstring text;
};

RunValue ValueOfTheRun() {
  if (GetACP() == 932) {
    return {"\x93\x8C\x8B\x9E", "\xE6\x9D\xB1\xE4\xBA\xAC", L"\u6771\u4EAC"};
  }
  return {"Z\xFCrich", "Z\xC3\xBCrich", L"Z\u00FCrich"};
}

// ADDLINE_UTF8 makes a file without a mark UTF-8 for both forms: the line
// goes in as UTF-8 (from the byte-string form converted out of the ANSI code
// page, strictly), also one that the ANSI code page cannot hold; a mark still
// decides. Without the flag such a file takes the ANSI bytes. The record of
// the call says that a file without a mark is UTF-8, so that undo reads the
// file so whatever the ANSI code page is then.
struct Utf8Case {
  const char* name;
  Form form;
  unsigned flags;
  bool beyondAnsi;  // the line is 张三, which no code page of the runs has
  std::string mark;
  int result;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

const Utf8Case kUtf8Cases[] = {
    {"ByteStringsIntoUtf8", Form::kExA, ADDLINE_UTF8, false, "", ADDLINE_OK},
    {"WideIntoUtf8", Form::kExW, ADDLINE_UTF8, false, "", ADDLINE_OK},
    {"WideBeyondAnsiIntoUtf8", Form::kExW, ADDLINE_UTF8, true, "", ADDLINE_OK},
    {"ByteStringsWithoutTheFlag", Form::kExA, 0, false, "", ADDLINE_OK},
    {"WideWithoutTheFlag", Form::kExW, 0, false, "", ADDLINE_OK},
    {"MarkStillDecides", Form::kExW, ADDLINE_UTF8, true, "\xFF\xFE",
     ADDLINE_OK},
};

class Utf8FlagTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8FlagTest, LineInTheFilesEncodingAndTheRecordSaysSo) {
  const Utf8Case& c = GetParam();
  const RunValue value = ValueOfTheRun();
  TempDir dir;
  TestKey key;
  const std::string file = dir.File("app.ini");
  const bool utf16 = !c.mark.empty();
  const std::wstring before = L"[General]\r\na=1\r\n";
  WriteFile(file, utf16 ? MarkedUtf16(before, false) : Utf8(before));
  const std::wstring text =
      L"city=" + (c.beyondAnsi ? std::wstring(L"\u5F20\u4E09") : value.text);
  const std::string ansiLine = "city=" + value.ansi;
  SetLastError(12345);
  int result = -1;
  if (c.form == Form::kExA) {
    const auto insert = Export<ExAFn>("AddLineToConfFileExA");
    ASSERT_NE(insert, nullptr);
    result = insert(file.c_str(), ansiLine.c_str(), key.name().c_str(),
                    "[General]", "", "", 0, ";", "log", c.flags);
  } else {
    const auto insert = Export<ExWFn>("AddLineToConfFileExW");
    ASSERT_NE(insert, nullptr);
    result = insert(Wide(file).c_str(), text.c_str(), Wide(key.name()).c_str(),
                    L"[General]", L"", L"", 0, L";", L"log", c.flags);
  }
  const DWORD error = GetLastError();
  ASSERT_EQ(result, c.result) << error;
  const bool utf8 = (c.flags & ADDLINE_UTF8) != 0;
  std::string line;
  if (utf16) {
    line = MarkedUtf16(text, false).substr(2);
  } else if (utf8) {
    line = Utf8(text);
  } else {
    line = ansiLine;
  }
  const std::string expected =
      utf16 ? MarkedUtf16(L"[General]\r\n", false) + line +
                  MarkedUtf16(L"\r\na=1\r\n", false).substr(2)
            : "[General]\r\n" + line + "\r\na=1\r\n";
  EXPECT_EQ(Escaped(ReadFile(file)), Escaped(expected));
  const auto log = key.Value("log");
  ASSERT_TRUE(log.has_value());
  if (c.form == Form::kExA && !utf8) {
    // A byte-string call that reads the file as the export without flags:
    // the ANSI record, which starts with the path, counted.
    EXPECT_EQ(log->second.substr(0, 4 + file.size()), Counted(file));
    return;
  }
  // The tagged record: mark, size, kind, flags, the strings' code page, and
  // then that of a file without a mark.
  ASSERT_GE(log->second.size(), 24u);
  EXPECT_EQ(log->second.substr(0, 4), "\xFE\xFF\xFF\xFF");
  EXPECT_EQ(Escaped(log->second.substr(20, 4)),
            Escaped(Number(utf8 ? 65001 : GetACP())));
}

INSTANTIATE_TEST_SUITE_P(UnmarkedFiles, Utf8FlagTest,
                         ::testing::ValuesIn(kUtf8Cases),
                         test::RowName<Utf8Case>);

// Bytes that are no text of the ANSI code page cannot become UTF-8: nothing
// is written.
TEST(Utf8FlagTest, ByteStringThatIsNoAnsiTextIsRefused) {
  if (GetACP() != 932) {
    GTEST_SKIP() << "every byte is a character in " << GetACP();
  }
  TempDir dir;
  const std::string file = dir.File("app.ini");
  WriteFile(file, "[General]\r\na=1\r\n");
  const auto insert = Export<ExAFn>("AddLineToConfFileExA");
  ASSERT_NE(insert, nullptr);
  SetLastError(12345);
  EXPECT_EQ(insert(file.c_str(), "city=\x93", "", "[General]", "", "", 1, ";",
                   "", ADDLINE_UTF8),
            ADDLINE_BAD_ARGUMENT);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_UNICODE_TRANSLATION});
  EXPECT_EQ(ReadFile(file), "[General]\r\na=1\r\n");
}

}  // namespace
}  // namespace addline::wintest
