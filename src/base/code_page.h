// How the bytes of a text form characters: a single-byte code page, a
// double-byte one (which bytes lead a two-byte character), or UTF-16, whose
// code units are two bytes wide in either byte order.
#ifndef ADDLINE_BASE_CODE_PAGE_H_
#define ADDLINE_BASE_CODE_PAGE_H_

#include <array>

namespace addline {

// Windows' numbers of the code pages that every layer names: the encodings
// that a byte-order mark names, and the codeset of the C and POSIX locales.
inline constexpr int kUtf8CodePage = 65001;
inline constexpr int kUtf16LeCodePage = 1200;
inline constexpr int kUtf16BeCodePage = 1201;
inline constexpr int kAsciiCodePage = 20127;

class CodePage {
 public:
  // A single-byte code page: every byte is one character.
  CodePage() { lead_.fill(false); }

  // The code page with the given number: 932, 936, 949 and 950 are
  // double-byte, 1200 and 1201 UTF-16 (little- and big-endian), every other
  // number single-byte (65001, UTF-8, included: its bytes are searched as
  // they are).
  static CodePage FromNumber(int number);

  // Marks the bytes first..last (inclusive) as lead bytes.
  void AddLeadRange(unsigned char first, unsigned char last);

  bool IsLead(unsigned char byte) const { return lead_[byte]; }
  bool IsDoubleByte() const { return doubleByte_; }
  // The bytes of one code unit: 2 for UTF-16, 1 otherwise.
  int UnitWidth() const { return unitWidth_; }
  // Whether a two-byte unit holds its high byte first (UTF-16BE).
  bool IsBigEndian() const { return bigEndian_; }
  int number() const { return number_; }

 private:
  std::array<bool, 256> lead_;
  bool doubleByte_ = false;
  int unitWidth_ = 1;
  bool bigEndian_ = false;
  int number_ = 0;
};

}  // namespace addline

#endif  // ADDLINE_BASE_CODE_PAGE_H_
