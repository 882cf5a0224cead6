// The lines of a file text as insertion, removal and replacement see them:
// the line breaks of `eol` in the code units of the code page, found byte by
// byte at unit starts (the searches' own line breaks, which also respect
// the characters of a double-byte code page, are in line_breaks.h). Under
// Eol::kLfOrCrLf an LF unit ends a line and a CR unit right in front of it
// belongs to the break. Everything here is linear in the bytes it passes
// over and keeps nothing that grows with the text.
#ifndef ADDLINE_LOCATE_FILE_LINES_H_
#define ADDLINE_LOCATE_FILE_LINES_H_

#include <cstddef>
#include <string_view>

#include "base/code_page.h"
#include "locate/match_options.h"

namespace addline {

// One line of a text: its content [start, end) and its line break
// [end, next); next == end for a last line without one.
struct TextLine {
  size_t start = 0;
  size_t end = 0;
  size_t next = 0;
  std::string_view In(std::string_view text) const {
    return text.substr(start, end - start);
  }
};

// The first occurrence of `units`, one or two whole code units (a line
// break), in `text` that starts a unit at or behind `from`, or npos: a scan
// of the text's units, linear whatever it holds.
size_t FindUnits(std::string_view text, std::string_view units, size_t from,
                 const CodePage& cp);
// The last occurrence of `units` that starts a unit in front of `before`, or
// npos.
size_t FindLastUnits(std::string_view text, std::string_view units,
                     size_t before, const CodePage& cp);

class FileLines {
 public:
  FileLines(std::string_view text, const CodePage& cp, Eol eol);

  std::string_view text() const { return text_; }
  const CodePage& cp() const { return cp_; }
  Eol eol() const { return eol_; }

  // The break that ends at `offset`, empty when none does.
  std::string_view BreakEndingAt(size_t offset) const;
  // The break that starts at `offset` (a unit start), empty when none does.
  std::string_view BreakStartingAt(size_t offset) const;
  bool IsLineStart(size_t offset) const {
    return offset == 0 || !BreakEndingAt(offset).empty();
  }
  bool IsLineEnd(size_t offset) const {
    return offset == text_.size() || !BreakStartingAt(offset).empty();
  }

  // The break a line inserted at `offset` gets. Under kCrLf and kLf, the
  // one they name. Under kLfOrCrLf the break of the line the new line
  // follows: the break at `offset` where the new line goes behind it
  // (`breakFirst`) or in front of it otherwise, else the nearest break in
  // front, else the first one behind (the new line goes first); CR LF in a
  // file without breaks.
  std::string_view BreakForInsertion(size_t offset, bool breakFirst) const;

  // The line that starts at `start`, a line start (the text's size gives
  // the empty line behind a text that ends with a break).
  TextLine LineAt(size_t start) const;
  // The line that holds `offset`: the one whose content or break it lies
  // in, or whose end it is.
  TextLine LineHolding(size_t offset) const;
  // The line in front of `line` (line.start > 0).
  TextLine LineBefore(const TextLine& line) const;
  // The number of line breaks that end at or in front of `offset`: the
  // 0-based number of the line that starts there.
  size_t BreaksBefore(size_t offset) const;
  // The same for [from, to), for counting on from an earlier offset.
  size_t BreaksBetween(size_t from, size_t to) const;

 private:
  // The offset of the first LF unit at or behind `from` that ends a line,
  // or the text's size.
  size_t NextBreakLf(size_t from) const;
  bool UnitIs(size_t at, char c) const;

  std::string_view text_;
  CodePage cp_;
  Eol eol_;
  size_t width_;
  std::string_view lf_;
  std::string_view crLf_;
};

}  // namespace addline

#endif  // ADDLINE_LOCATE_FILE_LINES_H_
