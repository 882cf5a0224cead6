#include "oracle.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace oracle {

int Text::width() const { return cp_->UnitWidth(); }

unsigned Text::unit(int x) const {
  const unsigned char a = static_cast<unsigned char>(bytes_[x]);
  const unsigned char b = static_cast<unsigned char>(bytes_[x + 1]);
  return cp_->IsBigEndian() ? (a << 8 | b) : (b << 8 | a);
}

int Text::visible() const {
  if (width() == 1) {
    const size_t nul = bytes_.find('\0');
    return static_cast<int>(nul == std::string::npos ? bytes_.size() : nul);
  }
  // UTF-16: up to the first NUL unit, whole units only.
  int v = 0;
  while (v + 2 <= len() && unit(v) != 0) v += 2;
  return v;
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
  if (width() == 2) {
    // Unit by unit; an incomplete unit matches nothing, and only ASCII
    // letters fold.
    const int v = visible();
    const int m = pattern.len();
    if (m % 2 != 0) return -1;
    for (int x = 0; x < v; x += 2) {
      bool same = x + m <= v;
      for (int i = 0; i < m && same; i += 2) {
        const unsigned t = unit(x + i);
        const unsigned p = pattern.unit(i);
        same = t == p ||
               (ignoreCase && t < 0x80 && p < 0x80 &&
                Lower(static_cast<char>(t)) == Lower(static_cast<char>(p)));
      }
      if (same) return x;
    }
    return -1;
  }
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
  if (width() == 2) {
    for (int x = 0; x < v; x += 2) out.insert(0, bytes_.substr(x, 2));
    out += bytes_.substr(v);
    return Text(out, *cp_);
  }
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

// The line break that the steps look for: under LF-or-CR-LF lines the LF.
Text LineBreak(const Text& text, const MatchOptions& options) {
  const addline::Eol eol = options.eol == addline::Eol::kCrLf
                               ? addline::Eol::kCrLf
                               : addline::Eol::kLf;
  return Text(std::string(addline::LineBreakOf(eol, CodePageOf(text))),
              CodePageOf(text));
}

// `s` up to its first NUL unit.
std::string BeforeNul(const std::string& s, const CodePage& cp) {
  if (cp.UnitWidth() == 1) return s.substr(0, s.find('\0'));
  for (size_t x = 0; x + 1 < s.size(); x += 2) {
    if (s[x] == '\0' && s[x + 1] == '\0') return s.substr(0, x);
  }
  return s;
}

// Whether `t` holds the unit `c` (ASCII) at offset x.
bool UnitIs(const Text& t, int x, char c) {
  const std::string& b = t.bytes();
  if (t.cp().UnitWidth() == 1) return x < t.len() && b[x] == c;
  if (x + 2 > t.len()) return false;
  return t.cp().IsBigEndian() ? b[x] == '\0' && b[x + 1] == c
                              : b[x] == c && b[x + 1] == '\0';
}

// Under LF-or-CR-LF lines: whether the character of `t` (counted from its
// start) that ends at `lf`, where an LF starts, is a CR, which then belongs
// to the line break.
bool CrBelongsToBreak(const Text& t, int lf, const MatchOptions& options) {
  if (options.eol != addline::Eol::kLfOrCrLf) return false;
  const int w = t.cp().UnitWidth();
  for (int x = 0; x < lf;) {
    const bool pair = w == 1 &&
                      t.cp().IsLead(static_cast<unsigned char>(t.bytes()[x])) &&
                      x + 1 < t.len();
    const int width = pair ? 2 : w;
    if (x + width == lf) return !pair && UnitIs(t, x, '\r');
    x += width;
  }
  return false;
}

// The comment markers in use, reversed.
std::vector<Text> ReversedMarkers(const Text& text,
                                  const std::string& commentMarker,
                                  const MatchOptions& options) {
  std::vector<Text> markers;
  auto add = [&](std::string marker) {
    marker = BeforeNul(marker, CodePageOf(text));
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
    const int w = text.cp().UnitWidth();
    for (int i = 0; i < end; i += w) {
      if (!UnitIs(before, i, ' ') && !UnitIs(before, i, '\t')) return false;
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

bool CandidateAccepted(const Text& text, int pos,
                       const std::string& commentMarker,
                       const MatchOptions& options) {
  return ForwardTestAccepts(text, pos,
                            ReversedMarkers(text, commentMarker, options),
                            LineBreak(text, options).reverse(), options);
}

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
    pos += text.cp().UnitWidth();
  }
}

int FindLastUncommented(const Text& text, const Text& pattern,
                        const std::string& commentMarker,
                        const MatchOptions& options) {
  if (text.len() == 0) return -1;
  if (pattern.len() == 0) return 0;
  // End offsets count from the start of the text in front of any NUL unit.
  const int visible = text.visibleLength();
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
    i += text.cp().UnitWidth();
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
  const int start = k - (j + lineBreak.len());
  return CrBelongsToBreak(rest, start, options) ? start - lineBreak.len()
                                                : start;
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
    const Text behind = section.right(size - c);
    int j = behind.find(lineBreak);
    if (j == -1) return size;
    if (CrBelongsToBreak(behind, j, options)) j -= lineBreak.len();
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
  int start = FindSectionBegin(text, sectionBegin, commentMarker, options);
  if (start == -1) {
    *result = 4;
    return std::string();
  }
  const int w = cp.UnitWidth();
  const std::string searchedBreak = LineBreak(text, options).bytes();
  const int breakSize = static_cast<int>(searchedBreak.size());
  // Whether the bytes at `at` of `t` are the searched line break.
  auto breakAt = [&](const Text& t, int at) {
    return at % w == 0 && at + breakSize <= t.len() &&
           t.bytes().compare(at, breakSize, searchedBreak) == 0;
  };
  // Whether `t` holds a NUL unit, where what find sees of it ends.
  auto holdsNul = [&](const Text& t) {
    return t.visibleLength() + w <= t.len();
  };
  // A begin marker on the line of the text's first NUL unit: the section
  // starts behind the first line break behind that unit, if there is one.
  if (!sectionBegin.empty() && start == text.len() && holdsNul(text)) {
    for (int at = text.visibleLength(); at < text.len(); at += w) {
      if (breakAt(text, at)) {
        start = at + breakSize;
        break;
      }
    }
  }
  const Text rest = text.right(text.len() - start);
  int length = FindSectionLength(rest, sectionEnd, commentMarker, options);
  if (length == -1) {
    *result = 5;
    return std::string();
  }
  // An optional end marker that is not seen in front of a NUL unit: the
  // section ends in front of the line of that unit.
  if (!sectionEnd.empty() && options.sectionEndOptional &&
      length == rest.len() && holdsNul(rest)) {
    length = 0;
    for (int at = rest.visibleLength() - w; at >= 0; at -= w) {
      if (breakAt(rest, at)) {
        length = CrBelongsToBreak(rest, at, options) ? at - w : at;
        break;
      }
    }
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
  const std::string lf(addline::LineBreakOf(addline::Eol::kLf, cp));
  const std::string crLf(addline::LineBreakOf(addline::Eol::kCrLf, cp));
  const bool mixed = options.eol == addline::Eol::kLfOrCrLf;
  // Whether `lineBreak` ends at or starts at `at`, starting a unit.
  auto endsAt = [&](int at, const std::string& lineBreak) {
    const int b = static_cast<int>(lineBreak.size());
    return at >= b && (at - b) % w == 0 && at <= text.len() &&
           fileText.compare(at - b, b, lineBreak) == 0;
  };
  auto startsAt = [&](int at, const std::string& lineBreak) {
    return fileText.compare(at, lineBreak.size(), lineBreak) == 0;
  };
  const std::string searched = mixed ? lf : LineBreak(text, options).bytes();
  const bool endsWithBreak = endsAt(text.len(), searched);
  if (length == 0 && text.len() > 0 && offset == text.len() && !endsWithBreak) {
    breakFirst = true;
  }
  if (insertAfter && offset == text.len() && endsWithBreak) breakFirst = false;
  std::string lineBreak(addline::LineBreakOf(options.eol, cp));
  if (mixed) {
    // The break of the line that the new line follows: at the place itself,
    // else the nearest LF in front, else the first behind, else CR LF.
    auto breakEndingAt = [&](int at) { return endsAt(at, crLf) ? crLf : lf; };
    if (breakFirst ? startsAt(offset, crLf) : endsAt(offset, crLf)) {
      lineBreak = crLf;
    } else if (breakFirst ? startsAt(offset, lf) : endsAt(offset, lf)) {
      lineBreak = lf;
    } else {
      int found = -1;
      for (int at = (offset - 1) / w * w; offset > 0 && at >= 0 && found < 0;
           at -= w) {
        if (at + w <= text.len() && startsAt(at, lf)) found = at;
      }
      for (int at = (offset + w - 1) / w * w; found < 0 && at + w <= text.len();
           at += w) {
        if (startsAt(at, lf)) found = at;
      }
      lineBreak = found < 0 ? crLf : breakEndingAt(found + w);
    }
  }
  const std::string inserted = breakFirst ? lineBreak + line : line + lineBreak;
  *result = 0;
  return text.left(offset).bytes() + inserted +
         text.right(text.len() - offset).bytes();
}

}  // namespace oracle
