// Where the new line goes: comment-aware marker searches and the section
// start, section length and insertion offset derived from them.
//
// Every routine is pure and linear in the size of its text, and keeps
// nothing that grows with it. Offsets count bytes from the start of the text
// handed in; -1 means "no occurrence". In UTF-16 (a code page of unit width
// 2) the text, patterns and markers are code units in the code page's byte
// order: matches start at unit starts, line breaks and blanks are units, and
// a text ends at its first NUL unit. Each routine takes the MatchOptions
// last; default-constructed ones give the behaviour described here.
#ifndef ADDLINE_LOCATE_SEARCH_H_
#define ADDLINE_LOCATE_SEARCH_H_

#include <cstdint>
#include <string_view>

#include "base/code_page.h"
#include "locate/match_options.h"

namespace addline {

// Offset of the first occurrence of `pattern` in `text` that `commentMarker`
// does not comment out: no marker occurrence ends on the occurrence's line in
// front of it (on the first line: anywhere in front of it), and none ends at
// the very end of the line break in front of it. -1 when there is none or
// `text` is empty; 0 for an empty `pattern`. An empty marker accepts all.
int32_t FindUncommented(std::string_view text, std::string_view pattern,
                        std::string_view commentMarker, const CodePage& cp,
                        const MatchOptions& options);

// End offset (one past the last byte) of the last occurrence of `pattern` that
// the same comment test accepts, the occurrences being tried from the one
// that ends last. -1 when there is none or `text` is empty; 0 for an empty
// `pattern`.
int32_t FindLastUncommented(std::string_view text, std::string_view pattern,
                            std::string_view commentMarker, const CodePage& cp,
                            const MatchOptions& options);

// Start of the line after the line on which the first live `sectionBegin`
// begins; 0 when `sectionBegin` is empty; the length of `text` when that line
// has no line break; -1 when there is no live occurrence.
int32_t FindSectionBegin(std::string_view text, std::string_view sectionBegin,
                         std::string_view commentMarker, const CodePage& cp,
                         const MatchOptions& options);

// Length of the section in `rest` (the text from the section start on): the
// offset of the line break in front of the line of the first live
// `sectionEnd`; 0 when that line is the first; the length of `rest` when
// `sectionEnd` is empty; -1 when there is no live occurrence.
int32_t FindSectionLength(std::string_view rest, std::string_view sectionEnd,
                          std::string_view commentMarker, const CodePage& cp,
                          const MatchOptions& options);

// Where the section delimited by `sectionBegin` and `sectionEnd` lies in the
// whole file text: `start` as FindSectionBegin gives it and `length` as
// FindSectionLength gives it for the text from there on. A start of -1 means
// the begin marker is missing (and the length is then not looked for); a
// length of -1 that the end marker is missing.
struct SectionBounds {
  int32_t start;
  int32_t length;
};
SectionBounds FindSection(std::string_view text, std::string_view sectionBegin,
                          std::string_view sectionEnd,
                          std::string_view commentMarker, const CodePage& cp,
                          const MatchOptions& options);

// Offset inside `section` where the new text goes: with `insertAfter`, the
// line break ending the line on which the last live `anchor` ends, or the
// section's end; without, the start of the line on which the first live
// `anchor` begins, or 0.
int32_t FindInsertOffset(std::string_view section, std::string_view anchor,
                         std::string_view commentMarker, bool insertAfter,
                         const CodePage& cp, const MatchOptions& options);

}  // namespace addline

#endif  // ADDLINE_LOCATE_SEARCH_H_
