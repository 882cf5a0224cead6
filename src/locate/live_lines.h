// The spine of the searches: which lines of a text may hold a live
// candidate, and the short drivers that find the first live candidate and
// the one that ends last on them. See README.md in this directory.
#ifndef ADDLINE_LOCATE_LIVE_LINES_H_
#define ADDLINE_LOCATE_LIVE_LINES_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/code_page.h"
#include "locate/match_options.h"

namespace addline {

// The comment markers in use: `commentMarker` and the options' more
// markers, each cut at its first NUL unit, the empty ones and those of an
// incomplete UTF-16 unit left out.
std::vector<std::string_view> MarkersInUse(std::string_view commentMarker,
                                           const CodePage& cp,
                                           const MatchOptions& options);

// One search of a text (a searched part: no NUL unit, whole units) for a
// non-empty pattern of whole units.
class LiveSearch {
 public:
  LiveSearch(std::string_view text, std::string_view pattern,
             std::string_view commentMarker, const CodePage& cp,
             const MatchOptions& options);

  // The start of the first live candidate, or kNotFound.
  size_t First() const;

  // The end of the live candidate that the backward search meets first
  // (the one that ends last), or kNotFound.
  size_t Last() const;

 private:
  std::string_view text_;
  std::string_view pattern_;
  std::vector<std::string_view> markers_;
  const CodePage& cp_;
  const MatchOptions& options_;
};

// A line of a text, and the part of it in which a candidate that starts a
// character survives the comment test and the line-start rule: every one in
// [start, liveEnd) does, every one from liveEnd to the line's end does not.
// `end` lies behind the line's line break (the text's end for a last line
// without one).
struct LivePart {
  size_t start;
  size_t liveEnd;
  size_t end;
};

// Calls `visit` with every line of `text` (a searched part: no NUL unit,
// whole units) in order, until it answers false, each with its live part
// under the comment markers (`commentMarker` and the options' more markers)
// and the options' line breaks and line-start rule. One pass of the exact
// scan over the text: linear in it, as the searches are. Made for matching
// other kinds of patterns within the live part of each line.
void ForEachLivePart(std::string_view text, std::string_view commentMarker,
                     const CodePage& cp, const MatchOptions& options,
                     const std::function<bool(const LivePart&)>& visit);

// A line of a text as the searches split it: its content [start, end), its
// line break [end, next), and the part [start, liveEnd) of it in which a
// candidate at a character start survives the comment test (liveEnd <=
// end). A text that ends with a line break, and an empty text, end with an
// empty line.
struct LiveLine {
  size_t start = 0;
  size_t end = 0;
  size_t next = 0;
  size_t liveEnd = 0;
};

// The lines of a text with their live parts, one at a time, as
// ForEachLivePart finds them, for the callers that ask for each line in
// turn: the searches of other kinds of patterns (regular expressions, INI
// keys, whole lines) within the live part of each line. The text is read up
// to its first NUL unit; the comment markers are `commentMarker` and the
// options' more markers; the line-start rule does not apply, only the
// comment test does. The exact scan is run a stretch of lines at a time and
// goes on from where it stopped, so that every byte is read once by it and
// once to find the stretch's end, and the lines held wait stay few.
class LiveLineWalk {
 public:
  LiveLineWalk(std::string_view text, std::string_view commentMarker,
               const CodePage& cp, const MatchOptions& options);
  ~LiveLineWalk();
  LiveLineWalk(const LiveLineWalk&) = delete;
  LiveLineWalk& operator=(const LiveLineWalk&) = delete;

  // The next line, from the text's first on; false behind the last one.
  bool Next(LiveLine* line);

  // The scans run so far and the bytes of the text they covered.
  size_t searches() const;
  size_t bytesSearched() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The occurrences of `units` (non-empty, whole units) in `text` that start
// at unit starts, from the text's end backwards: their starts in decreasing
// order, each found once, at a cost linear in the text whatever it holds
// (Two-Way matching, with a skip over the windows that cannot hold one). No
// comment test: the whole-line searches of a removal, of --once and of an
// undo go through it.
class OccurrencesFromEnd {
 public:
  OccurrencesFromEnd(std::string_view text, std::string_view units,
                     const CodePage& cp);
  ~OccurrencesFromEnd();

  // The start of the next occurrence, or kNotFound.
  size_t Next();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace addline

#endif  // ADDLINE_LOCATE_LIVE_LINES_H_
