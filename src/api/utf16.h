// UTF-16 strings of the wide exports as the UTF-8 that the flows take.
#ifndef ADDLINE_API_UTF16_H_
#define ADDLINE_API_UTF16_H_

#include <string>
#include <string_view>

namespace addline {

// Sets *out to the UTF-8 form of `text`. False, with *out unspecified, when
// `text` is not well-formed UTF-16: a high surrogate not followed by a low
// one, or a low surrogate not preceded by a high one. Nothing is replaced
// or dropped, so that the UTF-8 names exactly the characters given.
[[nodiscard]] bool Utf16ToUtf8(std::u16string_view text, std::string* out);

// The inverse: false for bytes that are not well-formed UTF-8 (overlong
// forms, surrogates and values beyond U+10FFFF among them).
[[nodiscard]] bool Utf8ToUtf16(std::string_view text, std::u16string* out);

}  // namespace addline

#endif  // ADDLINE_API_UTF16_H_
