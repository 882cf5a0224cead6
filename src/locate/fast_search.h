// Fast forms of the two comment-aware searches for the inputs that real
// files are made of. Each gives exactly the result of the generic engine in
// search.cc, or gives up (std::nullopt) once it has done more work than a few
// passes over its text would cost, so that pathological inputs (long
// periodic patterns or markers, candidates by the million on one line) fall
// back to the generic engine and every search stays linear.
#ifndef ADDLINE_LOCATE_FAST_SEARCH_H_
#define ADDLINE_LOCATE_FAST_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "locate/code_page.h"

namespace addline {

// FindUncommented for a single-byte code page. `pattern` and `marker` are
// non-empty and hold no NUL byte; `text` is the whole text, NUL bytes and
// all.
std::optional<int32_t> SingleByteFindUncommented(std::string_view text,
                                                 std::string_view pattern,
                                                 std::string_view marker);

// FindLastUncommented for a single-byte code page, with the same conditions;
// an empty `marker` switches the comment test off.
std::optional<int32_t> SingleByteFindLastUncommented(std::string_view text,
                                                     std::string_view pattern,
                                                     std::string_view marker);

// FindUncommented for a double-byte code page, with the same conditions; an
// empty `marker` switches the comment test off. The comment test reverses
// windows of the text in front of a candidate, the first reaching
// `firstWindow` bytes beyond what the candidate's line and the marker's
// length need, widened as needed.
std::optional<int32_t> DoubleByteFindUncommented(std::string_view text,
                                                 std::string_view pattern,
                                                 std::string_view marker,
                                                 const CodePage& cp,
                                                 size_t firstWindow = 16);

// FindLastUncommented for a double-byte code page, with the same conditions;
// an empty `marker` switches the comment test off. The reversed text that
// its candidates are found in is built `chunk` bytes at a time from the end
// and dropped behind the search, so it never holds a copy of the text.
std::optional<int32_t> DoubleByteFindLastUncommented(
    std::string_view text, std::string_view pattern, std::string_view marker,
    const CodePage& cp, size_t firstWindow = 16,
    size_t chunk = size_t{64} << 10);

}  // namespace addline

#endif  // ADDLINE_LOCATE_FAST_SEARCH_H_
