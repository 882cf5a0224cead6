#include "locate/ini_section.h"

#include <cstdint>

#include "base/bytes.h"
#include "locate/byte_scan.h"
#include "locate/file_lines.h"

namespace addline {
namespace {

// One character of a text: where it starts and its width in bytes.
struct Char {
  size_t at;
  size_t width;
};

// Reads a text's characters in the code page: units of UTF-16, the pairs of
// a double-byte code page (a lead byte takes the byte behind it), bytes.
class Chars {
 public:
  Chars(std::string_view text, const CodePage& cp)
      : text_(text), cp_(cp), unit_(static_cast<size_t>(cp.UnitWidth())) {}

  // The character at `at` (a character start) of a line that ends at `to`.
  Char At(size_t at, size_t to) const {
    const bool pair = unit_ == 1 &&
                      cp_.IsLead(static_cast<unsigned char>(text_[at])) &&
                      at + 1 < to;
    return {at, pair ? 2 : unit_};
  }
  bool Fits(size_t at, size_t to) const { return at + unit_ <= to; }

  // The ASCII character that the character is, or 0 for any other.
  char Ascii(const Char& c) const {
    if (c.width == 1) {
      const char b = text_[c.at];
      return static_cast<unsigned char>(b) < 0x80 ? b : '\0';
    }
    if (unit_ != 2) return '\0';
    const char low = text_[c.at + (cp_.IsBigEndian() ? 1 : 0)];
    const char high = text_[c.at + (cp_.IsBigEndian() ? 0 : 1)];
    return high == '\0' && static_cast<unsigned char>(low) < 0x80 ? low : '\0';
  }

  std::string_view Bytes(const Char& c) const {
    return text_.substr(c.at, c.width);
  }

 private:
  std::string_view text_;
  const CodePage& cp_;
  size_t unit_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Whether two characters are the same, ASCII letters of either case.
bool SameChar(const Chars& a, const Char& x, const Chars& b, const Char& y) {
  const char p = a.Ascii(x);
  const char q = b.Ascii(y);
  if (p != '\0' || q != '\0') return ToAsciiLower(p) == ToAsciiLower(q);
  return a.Bytes(x) == b.Bytes(y);
}

// What a line's characters show: the first and the last one that is no
// blank (width 0 when there is none).
struct LineShape {
  Char first{0, 0};
  Char last{0, 0};
};

LineShape ShapeOf(const Chars& chars, size_t from, size_t to) {
  LineShape shape;
  for (size_t at = from; chars.Fits(at, to);) {
    const Char c = chars.At(at, to);
    if (!IsBlank(chars.Ascii(c))) {
      if (shape.first.width == 0) shape.first = c;
      shape.last = c;
    }
    at += c.width;
  }
  return shape;
}

// Whether the characters of [from, to) of a line, blanks at both ends
// aside, are those of `name` (blanks at both ends aside too).
bool NamesMatch(const Chars& chars, size_t from, size_t to,
                const Chars& nameChars, std::string_view name) {
  const LineShape inner = ShapeOf(chars, from, to);
  const LineShape wanted = ShapeOf(nameChars, 0, name.size());
  if (inner.first.width == 0 || wanted.first.width == 0) {
    return inner.first.width == wanted.first.width;
  }
  size_t a = inner.first.at;
  size_t b = wanted.first.at;
  const size_t aEnd = inner.last.at + inner.last.width;
  const size_t bEnd = wanted.last.at + wanted.last.width;
  while (a < aEnd && b < bEnd) {
    const Char x = chars.At(a, aEnd);
    const Char y = nameChars.At(b, bEnd);
    if (!SameChar(chars, x, nameChars, y)) return false;
    a += x.width;
    b += y.width;
  }
  return a == aEnd && b == bEnd;
}

}  // namespace

SectionBounds FindIniSection(std::string_view text, std::string_view name,
                             const CodePage& cp, Eol eol) {
  const std::string_view seen = SearchedPart(text, cp);
  const FileLines lines(seen, cp, eol);
  const Chars chars(seen, cp);
  const Chars nameChars(name, cp);
  SectionBounds bounds{-1, -1};
  bool continued = false;
  for (TextLine line = lines.LineAt(0);; line = lines.LineAt(line.next)) {
    const LineShape shape = ShapeOf(chars, line.start, line.end);
    // A continuation is indented: a header-shaped line at the start of its
    // line is a header behind any line.
    const bool indented = chars.Fits(line.start, line.end) &&
                          (chars.Ascii(chars.At(line.start, line.end)) == ' ' ||
                           chars.Ascii(chars.At(line.start, line.end)) == '\t');
    const bool header = !(continued && indented) && shape.first.width != 0 &&
                        shape.first.at != shape.last.at &&
                        chars.Ascii(shape.first) == '[' &&
                        chars.Ascii(shape.last) == ']';
    continued = shape.last.width != 0 && chars.Ascii(shape.last) == '\\';
    if (header && bounds.start >= 0) {
      // The section ends with the line break in front of this header.
      const size_t start = static_cast<size_t>(bounds.start);
      const size_t breakStart =
          line.start - lines.BreakEndingAt(line.start).size();
      bounds.length =
          static_cast<int32_t>(breakStart > start ? breakStart - start : 0);
      return bounds;
    }
    if (header && NamesMatch(chars, shape.first.at + shape.first.width,
                             shape.last.at, nameChars, name)) {
      bounds.start =
          static_cast<int32_t>(line.next == line.end ? text.size() : line.next);
    }
    if (line.next == line.end) break;
  }
  if (bounds.start >= 0) {
    bounds.length =
        static_cast<int32_t>(text.size() - static_cast<size_t>(bounds.start));
  }
  return bounds;
}

}  // namespace addline
