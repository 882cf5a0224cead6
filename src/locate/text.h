// Byte-string operations with the semantics of the ANSI text routines: in a
// double-byte code page only character starts are match starts, reversal
// keeps two-byte characters whole, and everything stops at the first NUL.
#ifndef ADDLINE_LOCATE_TEXT_H_
#define ADDLINE_LOCATE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "locate/code_page.h"

namespace addline {

inline constexpr std::string_view kLineBreak = "\r\n";
inline constexpr std::string_view kReversedLineBreak = "\n\r";

// Length of the part of `text` in front of its first NUL byte.
size_t VisibleLength(std::string_view text);

// The characters of `text` in reverse order, each two-byte character keeping
// its byte order; a lead byte at the end of the visible part is one
// character, and the first NUL and everything after it stay in place.
std::string Reverse(std::string_view text, const CodePage& cp);

// Offset, relative to `from`, of the first occurrence of the non-empty
// `pattern` in text[from..], counting characters afresh from `from`; -1 when
// there is none in front of the first NUL. `from` must have no NUL byte in
// front of it, as every offset that a search has found has. Costs
// O(n * |pattern|) in a double-byte code page, so it is meant for short
// patterns such as kLineBreak.
int32_t FindFrom(std::string_view text, size_t from, std::string_view pattern,
                 const CodePage& cp);

// find(reverse(text[0..end)), pattern) for a short pattern, without keeping a
// reversed copy where the code page makes that unnecessary.
int32_t FindInReversedPrefix(std::string_view text, size_t end,
                             std::string_view pattern, const CodePage& cp);

}  // namespace addline

#endif  // ADDLINE_LOCATE_TEXT_H_
