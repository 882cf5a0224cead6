#include "platform/posix/locale_code_page.h"

#include <string>

#include "base/bytes.h"

namespace addline {
namespace {

// The code page of a codeset name, compared without case, '-' and '_'; 0
// for a single-byte or unknown one.
int CodePageOfCodeset(std::string_view codeset) {
  std::string key;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    key += c;
  }
  struct Alias {
    const char* name;
    int number;
  };
  // GB18030's four-byte characters are two pairs of a lead byte and a digit,
  // so stepping over them two bytes at a time keeps to character starts.
  static constexpr Alias kAliases[] = {
      {"SJIS", 932},  {"SHIFTJIS", 932},  {"CP932", 932},   {"WINDOWS31J", 932},
      {"GBK", 936},   {"GB2312", 936},    {"GB18030", 936}, {"EUCCN", 936},
      {"CP936", 936}, {"EUCKR", 949},     {"CP949", 949},   {"UHC", 949},
      {"BIG5", 950},  {"BIG5HKSCS", 950}, {"CP950", 950},
  };
  for (const Alias& alias : kAliases) {
    if (EqualIgnoringAsciiCase(key, alias.name)) return alias.number;
  }
  return 0;
}

// The code page of the codeset that the C library gives a locale named
// without one, where that codeset is double-byte; 0 otherwise.
int CodePageOfBareLocale(std::string_view name) {
  struct Default {
    const char* locale;
    int number;
  };
  static constexpr Default kDefaults[] = {
      {"zh_CN", 936},  // GB2312
      {"zh_SG", 936},  // GB2312
      {"zh_TW", 950},  // BIG5
      {"zh_HK", 950},  // BIG5-HKSCS
      {"ko_KR", 949},  // EUC-KR
  };
  for (const Default& d : kDefaults) {
    if (name == d.locale) return d.number;
  }
  return 0;
}

}  // namespace

CodePage CodePageFromLocaleName(std::string_view locale) {
  // A locale name is language[_territory][.codeset][@modifier]; a bare
  // codeset name is accepted too.
  std::string_view name = locale;
  if (size_t at = name.find('@'); at != std::string_view::npos) {
    name = name.substr(0, at);
  }
  const size_t dot = name.find('.');
  int number = CodePageOfCodeset(
      dot == std::string_view::npos ? name : name.substr(dot + 1));
  if (number == 0 && dot == std::string_view::npos) {
    number = CodePageOfBareLocale(name);
  }
  return number != 0 ? CodePage::FromNumber(number) : CodePage();
}

}  // namespace addline
