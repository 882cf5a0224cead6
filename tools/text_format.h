// Byte strings on the command line and in the tool's output.
#ifndef ADDLINE_TOOLS_TEXT_FORMAT_H_
#define ADDLINE_TOOLS_TEXT_FORMAT_H_

#include <optional>
#include <string>
#include <string_view>

namespace addline_tool {

// Replaces the escapes \r \n \t \\ \xHH by their bytes; nullopt for a
// malformed escape or for \x00, which a NUL-terminated string cannot carry.
std::optional<std::string> Unescape(std::string_view in);

// Shows every byte outside printable ASCII (0x20 to 0x7E) as \r, \n, \t or
// \xHH; everything else, the backslash included, stays as it is.
std::string Escape(std::string_view in);

// A JSON string literal, in UTF-8, for the code points of `in`. Quotes,
// backslashes, control characters and DEL are escaped, and so is every
// surrogate: a lone one (as DecodeText makes of a byte that it cannot read)
// stays visible as its \uXXXX escape.
std::string JsonString(std::u32string_view in);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_TEXT_FORMAT_H_
