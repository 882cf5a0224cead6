#include "base/code_page.h"

namespace addline {

void CodePage::AddLeadRange(unsigned char first, unsigned char last) {
  for (int b = first; b <= last; ++b) lead_[b] = true;
  doubleByte_ = true;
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
    case kUtf16LeCodePage:
      cp.unitWidth_ = 2;
      break;
    case kUtf16BeCodePage:
      cp.unitWidth_ = 2;
      cp.bigEndian_ = true;
      break;
    default:
      break;
  }
  return cp;
}

}  // namespace addline
