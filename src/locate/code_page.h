// The ANSI code page as the text routines need it: which bytes lead a
// two-byte character.
#ifndef ADDLINE_LOCATE_CODE_PAGE_H_
#define ADDLINE_LOCATE_CODE_PAGE_H_

#include <array>
#include <string_view>

namespace addline {

class CodePage {
 public:
  // A single-byte code page: every byte is one character.
  CodePage() { lead_.fill(false); }

  // The code page with the given number; the double-byte ones known here are
  // 932, 936, 949 and 950, every other number is single-byte.
  static CodePage FromNumber(int number);

  // The code page named by a locale's codeset ("SJIS", "ja_JP.CP932@x", ...).
  static CodePage FromLocaleName(std::string_view locale);

  // Marks the bytes first..last (inclusive) as lead bytes.
  void AddLeadRange(unsigned char first, unsigned char last);

  bool IsLead(unsigned char byte) const { return lead_[byte]; }
  bool IsDoubleByte() const { return double_byte_; }
  int number() const { return number_; }

 private:
  std::array<bool, 256> lead_;
  bool double_byte_ = false;
  int number_ = 0;
};

}  // namespace addline

#endif  // ADDLINE_LOCATE_CODE_PAGE_H_
