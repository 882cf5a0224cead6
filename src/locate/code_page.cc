/*
 * Builds the lead-byte table of a code page from a number or a locale string. The locale path
 * reduces the string to a codeset key, looks up its number and ends in the numeric path, which
 * fills the table range by range.
 */
#include "locate/code_page.h"

#include <string>

namespace addline {

void CodePage::AddLeadRange(unsigned char first, unsigned char last) {
  // The counter is an int because an unsigned char would wrap after 0xFF and the loop would not
  // end for last = 0xFF.
  for (int b = first; b <= last; ++b) lead_[b] = true;
  double_byte_ = true;
}

CodePage CodePage::FromNumber(int number) {
  CodePage cp;
  cp.number_ = number;
  switch (number) {
    case 932:
      cp.AddLeadRange(0x81, 0x9F);
      cp.AddLeadRange(0xE0, 0xFC);
      break;
    case 936:
    case 949:
    case 950:
      cp.AddLeadRange(0x81, 0xFE);
      break;
    default:
      break;
  }
  return cp;
}

CodePage CodePage::FromLocaleName(std::string_view locale) {
  // The codeset sits between the first '.' and an optional '@modifier'; a
  // bare codeset name is accepted too.
  std::string_view codeset = locale;
  if (size_t dot = codeset.find('.'); dot != std::string_view::npos) {
    codeset.remove_prefix(dot + 1);
  }
  if (size_t at = codeset.find('@'); at != std::string_view::npos) {
    codeset = codeset.substr(0, at);
  }
  // Separators and case don't count: "ja_JP.Shift_JIS@x" gives the key SHIFTJIS, hence 932.
  std::string key;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  struct Alias {
    const char* name;
    int number;
  };
  static constexpr Alias kAliases[] = {
      {"SJIS", 932},  {"SHIFTJIS", 932}, {"CP932", 932}, {"WINDOWS31J", 932},
      {"GBK", 936},   {"GB2312", 936},   {"CP936", 936}, {"EUCKR", 949},
      {"CP949", 949}, {"UHC", 949},      {"BIG5", 950},  {"CP950", 950},
  };
  for (const Alias& alias : kAliases) {
    if (key == alias.name) return FromNumber(alias.number);
  }
  // An unlisted codeset ends up single-byte with number 0.
  return CodePage();
}

}  // namespace addline
