// Windows' own INI reader on files that the DLL changed: UTF-8 with a mark,
// as Notepad writes it, and UTF-16LE with a mark, as PowerShell 5 writes
// it, with a key whose value is not ASCII, passed in the ANSI code page of
// the run.
#include <gtest/gtest.h>

#include <cwchar>
#include <ostream>
#include <string>
#include <vector>

#include "addline.h"
#include "host.h"
#include "row_name.h"

namespace addline::wintest {
namespace {

// The value of `key` in `section` as GetPrivateProfileStringW reads it.
std::wstring ProfileString(const std::string& file, const wchar_t* section,
                           const wchar_t* key) {
  wchar_t value[256] = {};
  const std::wstring path(file.begin(), file.end());
  GetPrivateProfileStringW(section, key, L"<missing>", value, 256,
                           path.c_str());
  return value;
}

// The section names, one after the other, as
// GetPrivateProfileSectionNamesW lists them.
std::vector<std::wstring> SectionNames(const std::string& file) {
  wchar_t names[512] = {};
  const std::wstring path(file.begin(), file.end());
  const DWORD length = GetPrivateProfileSectionNamesW(names, 512, path.c_str());
  std::vector<std::wstring> out;
  for (const wchar_t* p = names; p < names + length && *p != 0;
       p += out.back().size() + 1) {
    out.emplace_back(p);
  }
  return out;
}

// A value in the run's ANSI code page and the characters it stands for.
struct AnsiValue {
  const char* bytes;
  const wchar_t* text;
};

AnsiValue ValueOfTheRun() {
  if (GetACP() == 932) return {"\x93\x8C\x8B\x9E", L"\u6771\u4EAC"};
  return {"Z\xFCrich", L"Z\u00FCrich"};
}

// Text written by hand, not by the converters the DLL uses: UTF-16LE code
// units, or UTF-8 (the test's characters are all in the BMP).
std::string Utf16Le(const std::wstring& text) {
  std::string out;
  for (const wchar_t unit : text) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8 & 0xFF);
  }
  return out;
}

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (const wchar_t unit : text) {
    const unsigned c = unit;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Files as the programs that make them write them.
struct Form {
  const char* name;
  std::string mark;
  std::string (*write)(const std::wstring& text);
  bool finalBreak;
};

const Form kForms[] = {
    // Notepad's "UTF-8 with BOM": a mark, CR LF, no break behind the last
    // line.
    {"NotepadUtf8WithMark", "\xEF\xBB\xBF", Utf8, false},
    {"Utf8WithMarkAndFinalBreak", "\xEF\xBB\xBF", Utf8, true},
    // PowerShell 5's Out-File and Set-Content -Encoding Unicode: UTF-16LE
    // with a mark, every line ending in CR LF.
    {"PowerShellUtf16Le", "\xFF\xFE", Utf16Le, true},
    {"Utf16LeWithoutFinalBreak", "\xFF\xFE", Utf16Le, false},
};

class IniReaderTest : public ::testing::TestWithParam<Form> {};

TEST_P(IniReaderTest, ReadsTheInsertedKeyBack) {
  const Form& form = GetParam();
  TempDir dir;
  const std::string conf = dir.File("app.ini");
  const std::wstring before = L"[General]\r\nkey=1\r\n[Paths]\r\np=1";
  const std::wstring lastBreak = form.finalBreak ? L"\r\n" : L"";
  WriteFile(conf, form.mark + form.write(before + lastBreak));
  const AnsiValue value = ValueOfTheRun();
  const std::string line = std::string("city=") + value.bytes;
  Call call;
  call.line = line.c_str();
  call.sectionBegin = "[Paths]";
  call.insertAfter = true;
  DWORD error = 0;
  ASSERT_EQ(Insert(conf.c_str(), call, &error), 0) << error;

  EXPECT_EQ(ProfileString(conf, L"Paths", L"city"), value.text);
  // The mark still leads the file, so the first section is still found.
  EXPECT_EQ(ProfileString(conf, L"General", L"key"), L"1");
  EXPECT_EQ(ProfileString(conf, L"Paths", L"p"), L"1");
  EXPECT_EQ(SectionNames(conf),
            (std::vector<std::wstring>{L"General", L"Paths"}));
  // The line went in as the file's own characters, with the file's break.
  const std::wstring city = std::wstring(L"city=") + value.text;
  EXPECT_EQ(
      Escaped(ReadFile(conf)),
      Escaped(form.mark + form.write(form.finalBreak
                                         ? before + L"\r\n" + city + L"\r\n"
                                         : before + L"\r\n" + city)));
}

// Bytes that are no character of the ANSI code page write nothing.
TEST_P(IniReaderTest, RefusesBytesThatAreNoTextInTheCodePage) {
  if (GetACP() != 932)
    GTEST_SKIP() << "every byte is a character in " << GetACP();
  const Form& form = GetParam();
  TempDir dir;
  const std::string conf = dir.File("app.ini");
  const std::string original =
      form.mark + form.write(L"[General]\r\nkey=1\r\n");
  WriteFile(conf, original);
  Call call;
  call.line = "city=\x93";  // a lead byte with nothing behind it
  DWORD error = 0;
  EXPECT_EQ(Insert(conf.c_str(), call, &error), 1);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(Escaped(ReadFile(conf)), Escaped(original));
}

INSTANTIATE_TEST_SUITE_P(Forms, IniReaderTest, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& row) {
                           return std::string(row.param.name);
                         });

// Files of LF lines, as editors and tools from elsewhere write them: every
// export reads them by their lines, so the key lands in the section asked
// for, with an LF, with or without ADDLINE_END_OPTIONAL, and Windows' own
// reader finds it there, the other sections as they were.
struct LfCase {
  const char* name;
  unsigned flags;
  const wchar_t* begin;
  const wchar_t* end;
  const char* before;
  const char* after;  // with the line "city=x"
};

void PrintTo(const LfCase& c, std::ostream* os) { *os << c.name; }

const LfCase kLfCases[] = {
    {"MiddleSectionWithEndOptional", ADDLINE_END_OPTIONAL, L"[General]", L"[",
     "[General]\nkey=1\n[Paths]\np=1\n",
     "[General]\nkey=1\ncity=x\n[Paths]\np=1\n"},
    {"LastSectionWithEndOptional", ADDLINE_END_OPTIONAL, L"[Paths]", L"[",
     "[General]\nkey=1\n[Paths]\np=1\n",
     "[General]\nkey=1\n[Paths]\np=1\ncity=x\n"},
    {"LastSectionWithoutFinalBreak", ADDLINE_END_OPTIONAL, L"[Paths]", L"[",
     "[General]\nkey=1\n[Paths]\np=1",
     "[General]\nkey=1\n[Paths]\np=1\ncity=x"},
    {"EndMarkerNamed", 0, L"[General]", L"[Paths]",
     "[General]\nkey=1\n[Paths]\np=1\n",
     "[General]\nkey=1\ncity=x\n[Paths]\np=1\n"},
};

class LfIniTest : public ::testing::TestWithParam<LfCase> {};

TEST_P(LfIniTest, KeyLandsInItsSection) {
  using ExWFn = int(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*,
                              const wchar_t*, const wchar_t*, const wchar_t*,
                              unsigned char, const wchar_t*, const wchar_t*,
                              unsigned int);
  const auto insert = reinterpret_cast<ExWFn>(reinterpret_cast<void*>(
      GetProcAddress(TheHost().module, "AddLineToConfFileExW")));
  ASSERT_NE(insert, nullptr);
  const LfCase& c = GetParam();
  TempDir dir;
  const std::string conf = dir.File("app.ini");
  WriteFile(conf, c.before);
  const std::wstring path(conf.begin(), conf.end());
  ASSERT_EQ(insert(path.c_str(), L"city=x", L"", c.begin, c.end, L"", 1, L";",
                   L"", c.flags),
            0);
  EXPECT_EQ(Escaped(ReadFile(conf)), Escaped(c.after));
  const std::wstring section(c.begin + 1, std::wcslen(c.begin) - 2);
  EXPECT_EQ(ProfileString(conf, section.c_str(), L"city"), L"x");
  EXPECT_EQ(ProfileString(conf, L"General", L"key"), L"1");
  EXPECT_EQ(ProfileString(conf, L"Paths", L"p"), L"1");
  EXPECT_EQ(ProfileString(conf, section == L"General" ? L"Paths" : L"General",
                          L"city"),
            L"<missing>");
}

INSTANTIATE_TEST_SUITE_P(Files, LfIniTest, ::testing::ValuesIn(kLfCases),
                         test::RowName<LfCase>);

}  // namespace
}  // namespace addline::wintest
