#include "oracle.h"

#include <algorithm>
#include <cstring>

namespace oracle {

int Text::visible() const {
  const size_t nul = bytes_.find('\0');
  return static_cast<int>(nul == std::string::npos ? bytes_.size() : nul);
}

Text Text::left(int n) const {
  n = std::clamp(n, 0, len());
  return Text(bytes_.substr(0, n), *cp_);
}

Text Text::right(int n) const {
  n = std::clamp(n, 0, len());
  return Text(bytes_.substr(bytes_.size() - n), *cp_);
}

Text Text::operator+(const Text& other) const {
  return Text(bytes_ + other.bytes_, *cp_);
}

int Text::find(const Text& pattern) const {
  if (pattern.len() == 0) return len() > 0 ? 0 : -1;
  const int v = visible();
  const int m = pattern.len();
  for (int x = 0; x < v;) {
    if (x + m <= v && std::memcmp(bytes_.data() + x, pattern.bytes_.data(),
                                  static_cast<size_t>(m)) == 0) {
      return x;
    }
    x += cp_->IsLead(static_cast<unsigned char>(bytes_[x])) ? 2 : 1;
  }
  return -1;
}

Text Text::reverse() const {
  const int v = visible();
  std::string out;
  for (int x = 0; x < v;) {
    const int width =
        cp_->IsLead(static_cast<unsigned char>(bytes_[x])) && x + 1 < v ? 2 : 1;
    out.insert(0, bytes_.substr(x, width));
    x += width;
  }
  out += bytes_.substr(v);
  return Text(out, *cp_);
}

namespace {

const CodePage& CodePageOf(const Text& text) { return text.cp(); }

// Steps 7 to 10 of the forward search: whether the candidate at pos survives
// the comment test.
bool ForwardTestAccepts(const Text& text, int pos, const Text& reversedMarker,
                        const Text& reversedLineBreak) {
  const Text before = text.left(pos).reverse();
  const int dm = before.find(reversedMarker);
  if (dm == -1) return true;
  int dn = before.find(reversedLineBreak);
  if (dn == -1) dn = pos + 1;
  return dn < dm;
}

}  // namespace

int FindUncommented(const Text& text, const Text& pattern,
                    const std::string& commentMarker) {
  if (text.len() == 0) return -1;
  if (pattern.len() == 0) return 0;
  if (commentMarker.empty()) return text.find(pattern);
  const Text marker(commentMarker, CodePageOf(text));
  const Text reversedMarker = marker.reverse();
  const Text reversedLineBreak = Text("\r\n", CodePageOf(text)).reverse();
  int pos = 0;
  for (;;) {
    const int k = text.right(text.len() - pos).find(pattern);
    if (k == -1) return -1;
    pos += k;
    if (ForwardTestAccepts(text, pos, reversedMarker, reversedLineBreak)) {
      return pos;
    }
    pos += 1;
  }
}

int FindLastUncommented(const Text& text, const Text& pattern,
                        const std::string& commentMarker) {
  if (text.len() == 0) return -1;
  if (pattern.len() == 0) return 0;
  // End offsets count from the start of the text in front of any NUL byte.
  const size_t nul = text.bytes().find('\0');
  const int visible =
      static_cast<int>(nul == std::string::npos ? text.bytes().size() : nul);
  const Text reversed = text.reverse();
  const Text reversedPattern = pattern.reverse();
  if (commentMarker.empty()) {
    const int i = reversed.find(reversedPattern);
    return i == -1 ? -1 : visible - i;
  }
  const Text marker(commentMarker, CodePageOf(text));
  const Text reversedMarker = marker.reverse();
  const Text reversedLineBreak = Text("\r\n", CodePageOf(text)).reverse();
  int i = 0;
  for (;;) {
    const int k = reversed.right(reversed.len() - i).find(reversedPattern);
    if (k == -1) return -1;
    i += k;
    const int end = visible - i;
    if (ForwardTestAccepts(text, end - pattern.len(), reversedMarker,
                           reversedLineBreak)) {
      return end;
    }
    i += 1;
  }
}

int FindSectionBegin(const Text& text, const std::string& sectionBegin,
                     const std::string& commentMarker) {
  if (sectionBegin.empty()) return 0;
  const int k = FindUncommented(text, Text(sectionBegin, CodePageOf(text)),
                                commentMarker);
  if (k == -1) return -1;
  const int j = text.right(text.len() - k).find(Text("\r\n", CodePageOf(text)));
  if (j == -1) return text.len();
  return k + j + 2;
}

int FindSectionLength(const Text& rest, const std::string& sectionEnd,
                      const std::string& commentMarker) {
  if (sectionEnd.empty()) return rest.len();
  const int k =
      FindUncommented(rest, Text(sectionEnd, CodePageOf(rest)), commentMarker);
  if (k == -1) return -1;
  const int j =
      rest.left(k).reverse().find(Text("\r\n", CodePageOf(rest)).reverse());
  if (j == -1) return 0;
  return k - (j + 2);
}

int FindInsertOffset(const Text& section, const std::string& anchor,
                     const std::string& commentMarker, bool insertAfter) {
  const int size = section.len();
  if (size <= 0) return 0;
  const Text pattern(anchor, CodePageOf(section));
  const int c = insertAfter
                    ? FindLastUncommented(section, pattern, commentMarker)
                    : FindUncommented(section, pattern, commentMarker);
  if (c == -1 || anchor.empty()) return insertAfter ? size : 0;
  const Text lineBreak("\r\n", CodePageOf(section));
  if (insertAfter) {
    int j = section.right(size - c).find(lineBreak);
    if (j == -1) j = size - c;
    return c + j;
  }
  const int j = section.left(c).reverse().find(lineBreak.reverse());
  return j == -1 ? 0 : c - j;
}

std::string InsertIntoText(const std::string& fileText, const std::string& line,
                           const std::string& sectionBegin,
                           const std::string& sectionEnd,
                           const std::string& anchor, bool insertAfter,
                           const std::string& commentMarker, const CodePage& cp,
                           int* result) {
  const Text text(fileText, cp);
  const int start = FindSectionBegin(text, sectionBegin, commentMarker);
  if (start == -1) {
    *result = 4;
    return std::string();
  }
  const Text rest = text.right(text.len() - start);
  const int length = FindSectionLength(rest, sectionEnd, commentMarker);
  if (length == -1) {
    *result = 5;
    return std::string();
  }
  const Text section = rest.left(length);
  const int offset =
      start + FindInsertOffset(section, anchor, commentMarker, insertAfter);
  // The line break goes in front of the line after an anchor or at the end
  // of a section, behind it otherwise; an empty file or section takes it
  // behind. Two rules at the end of the file: an empty section there
  // whose last line has no line break takes it in front, so that the line is
  // not glued to the marker line, and an insertion after that lands at the
  // end of a file ending in a line break takes it behind, as a new last line.
  bool breakFirst = insertAfter;
  if (text.len() == 0 || length == 0) breakFirst = false;
  const bool endsWithBreak =
      fileText.size() >= 2 &&
      fileText.compare(fileText.size() - 2, 2, "\r\n") == 0;
  if (length == 0 && text.len() > 0 && offset == text.len() && !endsWithBreak) {
    breakFirst = true;
  }
  if (insertAfter && offset == text.len() && endsWithBreak) breakFirst = false;
  const std::string inserted = breakFirst ? "\r\n" + line : line + "\r\n";
  *result = 0;
  return text.left(offset).bytes() + inserted +
         text.right(text.len() - offset).bytes();
}

}  // namespace oracle
