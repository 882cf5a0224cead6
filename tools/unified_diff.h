// A unified diff of two texts, as the dry run of an insertion shows it.
#ifndef ADDLINE_TOOLS_UNIFIED_DIFF_H_
#define ADDLINE_TOOLS_UNIFIED_DIFF_H_

#include <string>
#include <string_view>

namespace addline_tool {

// The unified diff from `oldText` to `newText` with `context` lines of
// context, lines being split after each LF as diff and patch split them (so
// a CR LF line keeps its CR): one hunk covering everything between the
// common leading and trailing lines, which for a single insertion is the
// smallest diff. Empty when the texts are equal.
std::string UnifiedDiff(std::string_view oldText, std::string_view newText,
                        std::string_view oldName, std::string_view newName,
                        size_t context = 3);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_UNIFIED_DIFF_H_
