#include "oracle.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

namespace {

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

int Text::find(const Text& pattern, bool ignoreCase) const {
  if (pattern.len() == 0) return len() > 0 ? 0 : -1;
  const int v = visible();
  const int m = pattern.len();
  // Which bytes of the pattern are trail bytes of its two-byte characters.
  std::string trail(static_cast<size_t>(m), '\0');
  for (int i = 0; i < m;) {
    const bool pair =
        cp_->IsLead(static_cast<unsigned char>(pattern.bytes_[i])) && i + 1 < m;
    if (pair) trail[i + 1] = 1;
    i += pair ? 2 : 1;
  }
  for (int x = 0; x < v;) {
    bool same = x + m <= v;
    for (int i = 0; i < m && same; ++i) {
      const char t = bytes_[x + i];
      const char p = pattern.bytes_[i];
      same = ignoreCase && trail[i] == 0 ? Lower(t) == Lower(p) : t == p;
    }
    if (same) return x;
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

Text LineBreak(const Text& text, const MatchOptions& options) {
  return Text(std::string(addline::LineBreakOf(options.eol)), CodePageOf(text));
}

// The comment markers in use, reversed.
std::vector<Text> ReversedMarkers(const Text& text,
                                  const std::string& commentMarker,
                                  const MatchOptions& options) {
  std::vector<Text> markers;
  auto add = [&](std::string marker) {
    marker = marker.substr(0, marker.find('\0'));
    if (!marker.empty())
      markers.push_back(Text(marker, CodePageOf(text)).reverse());
  };
  add(commentMarker);
  for (std::string_view marker : options.moreCommentMarkers) {
    add(std::string(marker));
  }
  return markers;
}

// Steps 7 to 10 of the forward search for every marker, and the line-start
// rule: whether the candidate at pos survives.
bool ForwardTestAccepts(const Text& text, int pos,
                        const std::vector<Text>& reversedMarkers,
                        const Text& reversedLineBreak,
                        const MatchOptions& options) {
  const Text before = text.left(pos).reverse();
  const int lineBreak = before.find(reversedLineBreak);
  if (options.atLineStart) {
    const int end = lineBreak == -1 ? before.len() : lineBreak;
    for (int i = 0; i < end; ++i) {
      if (before.bytes()[i] != ' ' && before.bytes()[i] != '\t') return false;
    }
  }
  for (const Text& reversedMarker : reversedMarkers) {
    const int dm = before.find(reversedMarker, options.ignoreCase);
    if (dm == -1) continue;
    const int dn = lineBreak == -1 ? pos + 1 : lineBreak;
    if (!(dn < dm)) return false;
  }
  return true;
}

}  // namespace

int FindUncommented(const Text& text, const Text& pattern,
                    const std::string& commentMarker,
                    const MatchOptions& options) {
  if (text.len() == 0) return -1;
  if (pattern.len() == 0) return 0;
  const std::vector<Text> reversedMarkers =
      ReversedMarkers(text, commentMarker, options);
  if (reversedMarkers.empty() && !options.atLineStart) {
    return text.find(pattern, options.ignoreCase);
  }
  const Text reversedLineBreak = LineBreak(text, options).reverse();
  int pos = 0;
  for (;;) {
    const int k =
        text.right(text.len() - pos).find(pattern, options.ignoreCase);
    if (k == -1) return -1;
    pos += k;
    if (ForwardTestAccepts(text, pos, reversedMarkers, reversedLineBreak,
                           options)) {
      return pos;
    }
    pos += 1;
  }
}

int FindLastUncommented(const Text& text, const Text& pattern,
                        const std::string& commentMarker,
                        const MatchOptions& options) {
  if (text.len() == 0) return -1;
  if (pattern.len() == 0) return 0;
  // End offsets count from the start of the text in front of any NUL byte.
  const size_t nul = text.bytes().find('\0');
  const int visible =
      static_cast<int>(nul == std::string::npos ? text.bytes().size() : nul);
  const Text reversed = text.reverse();
  const Text reversedPattern = pattern.reverse();
  const std::vector<Text> reversedMarkers =
      ReversedMarkers(text, commentMarker, options);
  if (reversedMarkers.empty() && !options.atLineStart) {
    const int i = reversed.find(reversedPattern, options.ignoreCase);
    return i == -1 ? -1 : visible - i;
  }
  const Text reversedLineBreak = LineBreak(text, options).reverse();
  int i = 0;
  for (;;) {
    const int k = reversed.right(reversed.len() - i)
                      .find(reversedPattern, options.ignoreCase);
    if (k == -1) return -1;
    i += k;
    const int end = visible - i;
    if (ForwardTestAccepts(text, end - pattern.len(), reversedMarkers,
                           reversedLineBreak, options)) {
      return end;
    }
    i += 1;
  }
}

int FindSectionBegin(const Text& text, const std::string& sectionBegin,
                     const std::string& commentMarker,
                     const MatchOptions& options) {
  if (sectionBegin.empty()) return 0;
  const int k = FindUncommented(text, Text(sectionBegin, CodePageOf(text)),
                                commentMarker, options);
  if (k == -1) return -1;
  const Text lineBreak = LineBreak(text, options);
  const int j = text.right(text.len() - k).find(lineBreak);
  if (j == -1) return text.len();
  return k + j + lineBreak.len();
}

int FindSectionLength(const Text& rest, const std::string& sectionEnd,
                      const std::string& commentMarker,
                      const MatchOptions& options) {
  if (sectionEnd.empty()) return rest.len();
  const int k = FindUncommented(rest, Text(sectionEnd, CodePageOf(rest)),
                                commentMarker, options);
  if (k == -1) return options.sectionEndOptional ? rest.len() : -1;
  const Text lineBreak = LineBreak(rest, options);
  const int j = rest.left(k).reverse().find(lineBreak.reverse());
  if (j == -1) return 0;
  return k - (j + lineBreak.len());
}

int FindInsertOffset(const Text& section, const std::string& anchor,
                     const std::string& commentMarker, bool insertAfter,
                     const MatchOptions& options) {
  const int size = section.len();
  if (size <= 0) return 0;
  const Text pattern(anchor, CodePageOf(section));
  const int c =
      insertAfter
          ? FindLastUncommented(section, pattern, commentMarker, options)
          : FindUncommented(section, pattern, commentMarker, options);
  if (c == -1 || anchor.empty()) return insertAfter ? size : 0;
  const Text lineBreak = LineBreak(section, options);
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
                           int* result, const MatchOptions& options) {
  const Text text(fileText, cp);
  const int start =
      FindSectionBegin(text, sectionBegin, commentMarker, options);
  if (start == -1) {
    *result = 4;
    return std::string();
  }
  const Text rest = text.right(text.len() - start);
  const int length =
      FindSectionLength(rest, sectionEnd, commentMarker, options);
  if (length == -1) {
    *result = 5;
    return std::string();
  }
  const Text section = rest.left(length);
  const int offset = start + FindInsertOffset(section, anchor, commentMarker,
                                              insertAfter, options);
  // The line break goes in front of the line after an anchor or at the end
  // of a section, behind it otherwise; an empty file or section takes it
  // behind. Two rules at the end of the file: an empty section there
  // whose last line has no line break takes it in front, so that the line is
  // not glued to the marker line, and an insertion after that lands at the
  // end of a file ending in a line break takes it behind, as a new last line.
  bool breakFirst = insertAfter;
  if (text.len() == 0 || length == 0) breakFirst = false;
  const std::string lineBreak(addline::LineBreakOf(options.eol));
  const bool endsWithBreak =
      fileText.size() >= lineBreak.size() &&
      fileText.compare(fileText.size() - lineBreak.size(), lineBreak.size(),
                       lineBreak) == 0;
  if (length == 0 && text.len() > 0 && offset == text.len() && !endsWithBreak) {
    breakFirst = true;
  }
  if (insertAfter && offset == text.len() && endsWithBreak) breakFirst = false;
  const std::string inserted = breakFirst ? lineBreak + line : line + lineBreak;
  *result = 0;
  return text.left(offset).bytes() + inserted +
         text.right(text.len() - offset).bytes();
}

}  // namespace oracle
