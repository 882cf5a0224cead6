// The code page of a POSIX locale name, as the C library's codeset for it.
#ifndef ADDLINE_PLATFORM_POSIX_LOCALE_CODE_PAGE_H_
#define ADDLINE_PLATFORM_POSIX_LOCALE_CODE_PAGE_H_

#include <string_view>

#include "base/code_page.h"

namespace addline {

// The code page named by a locale's codeset ("SJIS", "ja_JP.CP932@x", ...):
// a double-byte one where the codeset is double-byte, single-byte otherwise.
CodePage CodePageFromLocaleName(std::string_view locale);

}  // namespace addline

#endif  // ADDLINE_PLATFORM_POSIX_LOCALE_CODE_PAGE_H_
