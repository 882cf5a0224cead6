// The lines of a text as the comment-aware searches see them, each with the
// end of its live part: the first offset of the line from which the comment
// test rejects every candidate, because a comment marker occurrence ends on
// the line at or in front of it (or at the very end of the line break in
// front, for a marker that ends with one). The part in front of it is where
// a regular-expression anchor is matched.
//
// Built on the public searches of search.h, so that the engine can offer
// the same walk from its own line verdicts and this file can go: a line
// break is the first occurrence of the break behind the line's start, a
// marker occurrence the first one behind where the last was looked for,
// each searched in a window of the text that doubles until it holds it.
// Each marker that holds no LF unit is looked for from the start of the
// line that needs it, so the bytes searched for it and for the breaks are a
// fixed multiple of the text; a marker holding an LF unit can cross lines
// and is looked for occurrence by occurrence. In a double-byte code page a
// marker that ends with a lead byte and holds more is left out: the comment
// test meets it only where the bytes behind that lead byte read backwards as
// the marker's characters in front of it.
#ifndef ADDLINE_LOCATE_LIVE_LINES_H_
#define ADDLINE_LOCATE_LIVE_LINES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_page.h"
#include "locate/match_options.h"

namespace addline {

// One line of a text as the searches split it: its content [start, end),
// the line break [end, next), and where its live part ends (start <=
// liveEnd <= end).
struct LiveLine {
  size_t start = 0;
  size_t end = 0;
  size_t next = 0;
  size_t liveEnd = 0;
};

class LiveLineWalk {
 public:
  // `text` is read up to its first NUL unit, as the searches read it: the
  // line that holds it ends there and no line follows. The comment markers
  // are `commentMarker` and options.moreCommentMarkers, each cut at its
  // first NUL unit, empty ones left out; ignoreCase folds them as the
  // searches do, atLineStart does not apply to them.
  LiveLineWalk(std::string_view text, std::string_view commentMarker,
               const CodePage& cp, const MatchOptions& options);

  // The next line, from the text's first on; false behind the last one.
  bool Next(LiveLine* line);

  // For the tests of the bound: the searches made and the bytes of the text
  // handed to them.
  size_t searches() const { return searches_; }
  size_t bytesSearched() const { return bytesSearched_; }

 private:
  struct Marker {
    std::string_view text;
    bool holdsLf = false;
    bool loneLead = false;  // one lead byte, which takes the byte behind it
    size_t next = 0;        // start of the next occurrence looked at, or npos
  };

  // The first occurrence of `pattern` at a character start at or behind
  // `from` (a character start), or npos.
  size_t Find(std::string_view pattern, size_t from,
              const MatchOptions& options);
  // The width of the character that starts at `at`.
  size_t CharWidth(size_t at) const;
  // Whether a CR unit starts a character right in front of the LF unit at
  // `lf`, the line starting at `start`.
  bool CrInFront(size_t start, size_t lf) const;

  std::string_view text_;
  CodePage cp_;
  Eol eol_;
  MatchOptions plain_;
  MatchOptions markerOptions_;
  std::string lineBreak_;
  std::vector<Marker> markers_;
  size_t at_ = 0;
  bool done_ = false;
  size_t searches_ = 0;
  size_t bytesSearched_ = 0;
};

}  // namespace addline

#endif  // ADDLINE_LOCATE_LIVE_LINES_H_
