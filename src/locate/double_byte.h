// Characters of a double-byte code page: a lead byte and the byte after it
// form one character. Character starts are counted from the start of a text;
// a byte behind one that cannot lead always starts a character, so a start
// is recovered by scanning back over lead bytes to such a byte.
#ifndef ADDLINE_LOCATE_DOUBLE_BYTE_H_
#define ADDLINE_LOCATE_DOUBLE_BYTE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/code_page.h"
#include "locate/byte_scan.h"

namespace addline {

inline bool IsLead(const CodePage& cp, char c) {
  return cp.IsLead(static_cast<unsigned char>(c));
}

// The characters of `text` in reverse order, each two-byte character keeping
// its byte order; a lead byte at the end is a character of its own. Meant
// for patterns and markers, not for file texts.
std::string ReverseCharacters(std::string_view text, const CodePage& cp);

// Whether an offset of a text is a character start, the characters counted
// from the text's start. Remembers the run of lead bytes it last scanned, so
// that queries that move steadily in one direction cost a constant amortized
// number of byte reads each.
class CharStarts {
 public:
  CharStarts(std::string_view text, const CodePage& cp)
      : text_(text),
        cp_(cp),
        doubleByte_(cp.IsDoubleByte()),
        wide_(cp.UnitWidth() == 2) {}

  bool IsDoubleByte() const { return doubleByte_; }

  // Whether offset x (at most the text's size) starts a character; the
  // text's size counts as a start.
  bool StartsChar(size_t x) {
    if (wide_) return x % 2 == 0 || x >= text_.size();
    // A byte behind one that cannot lead starts a character.
    return !doubleByte_ || x == 0 || x >= text_.size() ||
           !IsLead(cp_, text_[x - 1]) || DoubleByteStartsChar(x);
  }

 private:
  bool DoubleByteStartsChar(size_t x);

  std::string_view text_;
  const CodePage& cp_;
  bool doubleByte_;
  bool wide_;  // UTF-16: every even offset starts a unit
  // lo_ starts a character and text[lo_..hi_) are lead bytes.
  size_t lo_ = 0;
  size_t hi_ = 0;
};

// What an occurrence of a reversed string (a pattern or marker with its
// characters reversed, as the searches see them in a reversed text) stands
// for in the text itself: the characters in text order, starting at a
// character start. When the reversed string ends with a lone lead byte, the
// text holds a two-byte character with that lead byte in front of `bytes`.
struct PatternInText {
  std::string bytes;
  // Non-zero for the trail bytes of two-byte characters, which compare
  // exactly under ignoreCase.
  std::string exact;
  bool pairLead = false;
  char lead = 0;
  size_t length() const { return bytes.size() + (pairLead ? 2 : 0); }
};

// The form of `reversed` in the text.
PatternInText FormOfReversed(std::string_view reversed, const CodePage& cp);

// Marks the trail bytes of the two-byte characters of `s`, counted from its
// start, with 1.
std::string TrailBytes(std::string_view s, const CodePage& cp);

// Marks with 1 the bytes of `s` that compare exactly under ignoreCase: in a
// double-byte code page the trail bytes; in UTF-16 every byte but the low
// byte of a unit whose high byte is 0, so that only ASCII letters fold.
std::string ExactBytes(std::string_view s, const CodePage& cp);

// Whether the bytes that `byteAt` gives for the offsets 0 to the size of
// `pattern` equal `pattern`, ASCII letters of either case alike under
// `ignoreCase` except where `exact` marks a byte (the trail bytes of
// two-byte characters). Every comparison of a pattern or marker with text
// read in another order than the text's own (a restarted count of
// characters, a reversed text, the text in front of a candidate) goes
// through here.
template <typename ByteAt>
bool SameBytes(ByteAt byteAt, std::string_view pattern, std::string_view exact,
               bool ignoreCase) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char t = byteAt(i);
    const bool same = (ignoreCase && exact[i] == 0)
                          ? ToAsciiLower(t) == ToAsciiLower(pattern[i])
                          : t == pattern[i];
    if (!same) return false;
  }
  return true;
}

// The width of the character at offset i of `s`, counted from its start.
inline size_t CharWidthAt(std::string_view s, size_t i, const CodePage& cp) {
  if (cp.UnitWidth() == 2) return i + 1 < s.size() ? 2 : 1;
  return IsLead(cp, s[i]) && i + 1 < s.size() ? 2 : 1;
}

}  // namespace addline

#endif  // ADDLINE_LOCATE_DOUBLE_BYTE_H_
