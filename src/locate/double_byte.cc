/*
 * Finds character boundaries in double-byte text, and turns patterns into their reversed or
 * text-order form along with marks for the bytes that ignore no case. The conversions count
 * characters from the start of the string they are given, so a lead byte that comes last stands
 * alone.
 */
#include "locate/double_byte.h"

#include <algorithm>
#include <vector>

#include "locate/examined.h"

namespace addline {

std::string ReverseCharacters(std::string_view text, const CodePage& cp) {
  std::string out(text.size(), '\0');
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const size_t width = CharWidthAt(text, i, cp);
    out.replace(n - i - width, width, text.substr(i, width));
    i += width;
  }
  return out;
}

bool CharStarts::DoubleByteStartsChar(size_t x) {
  if (x >= lo_ && x <= hi_) return (x - lo_) % 2 == 0;
  // Scan back over lead bytes from x; above hi_, the known run continues
  // the scan.
  const size_t stop = x > hi_ ? hi_ : 0;
  size_t p = x;
  while (p > stop && IsLead(cp_, text_[p - 1])) --p;
  Examined(x - p + 1);
  // A scan that stops at the old hi_ has only lengthened the known run, so lo_ must stay or the
  // parity below would be counted from the wrong byte.
  if (!(x > hi_ && p == hi_)) lo_ = p;
  hi_ = x;
  // Lead bytes pair up from lo_: with lo_ = 4, offset 6 starts a character and 7 is a trail byte.
  return (x - lo_) % 2 == 0;
}

std::string ExactBytes(std::string_view s, const CodePage& cp) {
  if (cp.UnitWidth() == 1) return TrailBytes(s, cp);
  std::string exact(s.size(), '\1');
  const size_t low = cp.IsBigEndian() ? 1 : 0;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    if (s[i + 1 - low] == '\0') exact[i + low] = '\0';
  }
  return exact;
}

std::string TrailBytes(std::string_view s, const CodePage& cp) {
  std::string trail(s.size(), '\0');
  for (size_t i = 0; i < s.size();) {
    if (IsLead(cp, s[i]) && i + 1 < s.size()) {
      trail[i + 1] = 1;
      i += 2;
    } else {
      ++i;
    }
  }
  return trail;
}

PatternInText FormOfReversed(std::string_view reversed, const CodePage& cp) {
  // The characters of `reversed`, counted from its start.
  std::vector<std::string_view> units;
  for (size_t i = 0; i < reversed.size();) {
    const size_t width = CharWidthAt(reversed, i, cp);
    units.push_back(reversed.substr(i, width));
    i += width;
  }
  PatternInText form;
  size_t last = units.size();
  if (cp.UnitWidth() == 2) {
    for (size_t u = last; u-- > 0;) form.bytes += units[u];
    form.exact = ExactBytes(form.bytes, cp);
    return form;
  }
  // In code page 932, reversed bytes 41 81 give lead 0x81, bytes "A" and length 3.
  if (last > 0 && units.back().size() == 1 && IsLead(cp, units.back()[0])) {
    form.pairLead = true;
    form.lead = units.back()[0];
    --last;
  }
  for (size_t u = last; u-- > 0;) {
    form.bytes += units[u];
    // The explicit length keeps the mark that follows the NUL.
    form.exact +=
        units[u].size() == 2 ? std::string("\0\1", 2) : std::string(1, '\0');
  }
  return form;
}

}  // namespace addline
