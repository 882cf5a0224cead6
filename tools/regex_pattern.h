// -E: the anchor as a regular expression, by RE2, whose matching takes time
// linear in the text for any pattern (no backtracking); a build without RE2
// has none.
#ifndef ADDLINE_TOOLS_REGEX_PATTERN_H_
#define ADDLINE_TOOLS_REGEX_PATTERN_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "api/edit.h"

namespace addline_tool {

// Whether this build has regular expressions.
bool RegexAvailable();

// The pattern `pattern` (UTF-8, RE2's syntax) as an anchor: it matches a
// line's live part where it matches anywhere in it, or with `atLineStart`
// only where it matches at its start, after spaces and tabs; `ignoreCase`
// folds case as RE2 does (Unicode's simple case folding). nullptr, with
// *why RE2's reason, for a pattern that does not compile or whose program
// is larger than kMaxProgramSize; nullptr with *why saying so in a build
// without RE2.
std::unique_ptr<addline::AnchorPattern> CompileAnchorPattern(
    std::string_view pattern, bool ignoreCase, bool atLineStart,
    std::string* why);

// The largest compiled program that CompileAnchorPattern takes: the
// matching of a line costs at most about its length times this many steps.
inline constexpr int kMaxProgramSize = 20000;

// For the tests of the bound: the size of the program of a pattern that
// CompileAnchorPattern made, and the bytes it was asked to match so far.
int ProgramSizeOf(const addline::AnchorPattern& pattern);
size_t BytesMatched(const addline::AnchorPattern& pattern);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_REGEX_PATTERN_H_
