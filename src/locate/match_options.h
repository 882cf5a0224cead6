// How the marker searches and the composition read a file text. A
// default-constructed value is the export's behaviour: CR LF lines, exact
// byte comparison, markers anywhere on a line, one comment marker (the one
// passed beside the options), and a section that needs its end marker.
#ifndef ADDLINE_LOCATE_MATCH_OPTIONS_H_
#define ADDLINE_LOCATE_MATCH_OPTIONS_H_

#include <string_view>
#include <vector>

#include "base/code_page.h"

namespace addline {

enum class Eol {
  kCrLf,      // "\r\n" ends a line; a lone CR or LF is an ordinary byte
  kLf,        // "\n" ends a line; a CR in front of it is part of the line
  kLfOrCrLf,  // "\n" ends a line; a CR right in front of it is part of the
              // line break
};

struct MatchOptions {
  Eol eol = Eol::kCrLf;
  // ASCII letters of markers and anchor match either case; the bytes of a
  // double-byte character are compared as they are.
  bool ignoreCase = false;
  // Markers and anchor count only where they start a line, after spaces and
  // tabs.
  bool atLineStart = false;
  // When no live end marker follows the begin line, the section runs to the
  // end of the text instead of being missing.
  bool sectionEndOptional = false;
  // Comment markers besides the one passed with the call: a position is
  // commented out when any of them comments it out. Empty ones are ignored.
  std::vector<std::string_view> moreCommentMarkers;
};

// The bytes of the line break that a new line gets under `eol`, in the code
// units of `cp`: LF under kLf, CR LF otherwise (under kLfOrCrLf, the
// composition takes the break of a neighbouring line instead where there is
// one).
inline std::string_view LineBreakOf(Eol eol, const CodePage& cp = CodePage()) {
  const bool lf = eol == Eol::kLf;
  if (cp.UnitWidth() == 1) return lf ? "\n" : "\r\n";
  if (cp.IsBigEndian()) {
    return lf ? std::string_view("\0\n", 2) : std::string_view("\0\r\0\n", 4);
  }
  return lf ? std::string_view("\n\0", 2) : std::string_view("\r\0\n\0", 4);
}

}  // namespace addline

#endif  // ADDLINE_LOCATE_MATCH_OPTIONS_H_
