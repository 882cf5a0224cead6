// The comment test of a candidate occurrence at offset s of a text. Read
// the text in front of s backwards, character by character: the candidate is
// live when no comment marker is met there, or when a line break is met
// before the nearest marker (both read backwards too).
//
// Where s starts a character (counted from the text's start), this means: no
// marker occurrence that starts a character ends on the candidate's line at
// or in front of s, a line being what follows the end of the last line break
// that starts a character (the first line: the whole text in front of s).
// The answer for one line is found once and serves every candidate on it.
// Where s is the trail byte of a two-byte character, the backward reading
// starts with a lone lead byte, which pairs with the byte behind it; its
// characters differ from the text's up to the lead bytes in front of s,
// which are looked at directly, and agree from there on.
#ifndef ADDLINE_LOCATE_COMMENT_TEST_H_
#define ADDLINE_LOCATE_COMMENT_TEST_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_page.h"
#include "locate/byte_scan.h"
#include "locate/double_byte.h"
#include "locate/line_breaks.h"
#include "locate/match_options.h"
#include "locate/substring_matcher.h"

namespace addline {

class CommentTest {
 public:
  // `text` holds no NUL byte; empty markers are left out.
  CommentTest(std::string_view text, std::string_view commentMarker,
              const CodePage& cp, const MatchOptions& options);
  ~CommentTest();

  // Whether any marker is in use.
  bool active() const { return !markers_.empty(); }

  // Whether a candidate at s (s < the text's size) survives the comment test
  // and, with atLineStart, starts its line after spaces and tabs. When s
  // starts a character and is rejected, *deadFrom is an offset in front of
  // or at s from which every candidate up to the end of s's line that starts
  // a character is rejected as well; otherwise it is kNotFound.
  bool Accepts(size_t s, size_t* deadFrom = nullptr);

  // For a candidate at s: the distance from s back to the end of the nearest
  // line break, read backwards as the comment test reads, or kNotFound.
  size_t LineBreakDistance(size_t s);

  // The end of the last line break that ends at or in front of x and starts
  // a character; 0 with *found false when there is none.
  size_t LineStartAt(size_t x, bool* found);

 private:
  struct Marker;

  // Whether a marker occurrence ends in [lo, x]; *end is the last such end.
  bool MarkerEndsIn(size_t lo, size_t x, size_t* end);
  size_t LastEndIn(Marker& marker, size_t lo, size_t x);
  bool AcceptsAtTrail(size_t s);
  // For a candidate at a trail byte s: the lead run in front of s.
  struct TrailView;
  TrailView ViewAtTrail(size_t s);
  size_t MisalignedLineBreak(const TrailView& view);
  size_t MisalignedMarker(const TrailView& view);
  size_t FirstNonBlank(size_t lineStart);

  std::string_view text_;
  const CodePage& cp_;
  const MatchOptions& options_;
  // The searched line break, for the candidates at trail bytes of
  // double-byte code pages.
  std::string_view lineBreak_;
  LineBreaks breaks_;
  std::vector<std::unique_ptr<Marker>> markers_;
  size_t longestMarker_ = 0;

  CharStarts lineStarts_;
  // lineStart_ is the start of the line that holds [lineStart_, lineHi_].
  bool lineKnown_ = false;
  bool lineFound_ = false;
  size_t lineStart_ = 0;
  size_t lineHi_ = 0;
  size_t blankStart_ = kNotFound;
  size_t blankEnd_ = 0;

  // For candidates at trail bytes: the lead run [runLo_, runHi_) and the
  // first bytes of the reversed text in front of runLo_.
  CharStarts runStarts_;
  size_t runLo_ = 0;
  size_t runHi_ = 0;
  size_t reversedFor_ = kNotFound;
  std::string reversedBefore_;
};

}  // namespace addline

#endif  // ADDLINE_LOCATE_COMMENT_TEST_H_
