// Windows' own INI reader on files that the DLL changed: UTF-8 with a mark,
// as Notepad writes it, with a key whose value is not ASCII, passed in the
// ANSI code page of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"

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

struct Form {
  const char* name;
  std::string mark;
  std::string (*write)(const std::string& ascii);
};

const Form kForms[] = {
    {"Utf8WithMark", "\xEF\xBB\xBF", [](const std::string& s) { return s; }},
};

class IniReaderTest : public ::testing::TestWithParam<Form> {};

TEST_P(IniReaderTest, ReadsTheInsertedKeyBack) {
  const Form& form = GetParam();
  TempDir dir;
  const std::string conf = dir.File("app.ini");
  WriteFile(conf, form.mark + form.write("[General]\r\nkey=1\r\n[Paths]\r\n"
                                         "p=1\r\n"));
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
  EXPECT_EQ(SectionNames(conf),
            (std::vector<std::wstring>{L"General", L"Paths"}));
  EXPECT_EQ(ReadFile(conf).substr(0, form.mark.size()), form.mark);
}

// Bytes that are no character of the ANSI code page write nothing.
TEST_P(IniReaderTest, RefusesBytesThatAreNoTextInTheCodePage) {
  if (GetACP() != 932)
    GTEST_SKIP() << "every byte is a character in " << GetACP();
  const Form& form = GetParam();
  TempDir dir;
  const std::string conf = dir.File("app.ini");
  const std::string original = form.mark + form.write("[General]\r\nkey=1\r\n");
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

}  // namespace
}  // namespace addline::wintest
