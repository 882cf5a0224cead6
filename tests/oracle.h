// The location algorithms written out step by step on a text type with the
// semantics of an ANSI string class (copies, reversals and tails made per
// candidate). The backward search applies the forward comment test at the
// candidate's start and reports end offsets against the text in front of a
// NUL byte, as the production routines do. Quadratic and slow; the
// production routines must agree with it.
//
// The match options read as follows, step by step. The line break is
// LineBreakOf(eol) wherever the steps name it. With ignoreCase, find
// compares an ASCII letter of the pattern with either case of the text's
// byte, unless the letter is the trail byte of a two-byte character of the
// pattern. With atLineStart, a candidate is accepted only where `before` up
// to the reversed line break (all of it when there is none) holds nothing
// but spaces and tabs. The comment markers are the one passed and
// moreCommentMarkers, empty ones left out; a candidate is rejected when any
// of them rejects it. With sectionEndOptional, a missing end marker gives a
// section that runs to the end of the text.
//
// Under Eol::kLfOrCrLf the line break the steps look for is the LF; where
// a step takes the start of a line break (the section's end, the place after
// an anchor), a CR character right in front of the LF belongs to it. The
// inserted line then gets the break of the line it follows.
//
// In UTF-16 (a code page whose UnitWidth() is 2) every step works on 16-bit
// code units in the code page's byte order: find tries unit starts only and
// compares unit by unit, folding only units below 0x80; one step further is
// one unit; the text ends at its first NUL unit, and an incomplete unit at
// its end, or at the end of a pattern, matches nothing.
#ifndef ADDLINE_TESTS_ORACLE_H_
#define ADDLINE_TESTS_ORACLE_H_

#include <string>
#include <string_view>

#include "base/code_page.h"
#include "locate/match_options.h"

namespace oracle {

using addline::CodePage;
using addline::MatchOptions;

class Text {
 public:
  Text(std::string_view bytes, const CodePage& cp) : bytes_(bytes), cp_(&cp) {}
  int len() const { return static_cast<int>(bytes_.size()); }
  Text left(int n) const;
  Text right(int n) const;
  Text operator+(const Text& other) const;
  int find(const Text& pattern, bool ignoreCase = false) const;
  Text reverse() const;
  const std::string& bytes() const { return bytes_; }
  const CodePage& cp() const { return *cp_; }
  // The bytes in front of the first NUL unit, in whole units: all that find
  // sees of the text.
  int visibleLength() const { return visible(); }

 private:
  int visible() const;
  int width() const;
  // The UTF-16 code unit at offset x (x + 1 < len()).
  unsigned unit(int x) const;
  std::string bytes_;
  const CodePage* cp_;
};

int FindUncommented(const Text& text, const Text& pattern,
                    const std::string& commentMarker,
                    const MatchOptions& options = {});
int FindLastUncommented(const Text& text, const Text& pattern,
                        const std::string& commentMarker,
                        const MatchOptions& options = {});
// Whether a candidate at offset pos of `text` survives the comment test
// and the line-start rule (steps 7 to 10 of the forward search).
bool CandidateAccepted(const Text& text, int pos,
                       const std::string& commentMarker,
                       const MatchOptions& options = {});
int FindSectionBegin(const Text& text, const std::string& sectionBegin,
                     const std::string& commentMarker,
                     const MatchOptions& options = {});
int FindSectionLength(const Text& rest, const std::string& sectionEnd,
                      const std::string& commentMarker,
                      const MatchOptions& options = {});
int FindInsertOffset(const Text& section, const std::string& anchor,
                     const std::string& commentMarker, bool insertAfter,
                     const MatchOptions& options = {});

// The whole insertion on a file text: the new content, or the result code
// 4 or 5 in *result with an empty return.
std::string InsertIntoText(const std::string& fileText, const std::string& line,
                           const std::string& sectionBegin,
                           const std::string& sectionEnd,
                           const std::string& anchor, bool insertAfter,
                           const std::string& commentMarker, const CodePage& cp,
                           int* result, const MatchOptions& options = {});

}  // namespace oracle

#endif  // ADDLINE_TESTS_ORACLE_H_
