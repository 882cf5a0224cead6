// Byte scanning shared by every search: the first and last occurrence of a
// byte, the cut at the first NUL byte, and the "no occurrence" offset.
#ifndef ADDLINE_LOCATE_BYTE_SCAN_H_
#define ADDLINE_LOCATE_BYTE_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace addline {

// An offset that stands for "no occurrence".
inline constexpr size_t kNone = static_cast<size_t>(-1);

// The result form of an offset: -1 for kNone.
inline int32_t ToResult(size_t offset) {
  return offset == kNone ? -1 : static_cast<int32_t>(offset);
}

// The part of `text` in front of its first NUL byte: all that the searches
// see of it.
std::string_view VisiblePart(std::string_view text);

// First `c` in [begin, end), or end.
const char* FindByte(const char* begin, const char* end, char c);

// Last `c` in [begin, end), or nullptr.
const char* FindLastByte(const char* begin, const char* end, char c);

// ASCII lower case of `c`; every other byte as it is.
inline char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool IsAsciiLetter(char c) {
  return FoldCase(c) >= 'a' && FoldCase(c) <= 'z';
}

}  // namespace addline

#endif  // ADDLINE_LOCATE_BYTE_SCAN_H_
