#include "locate/double_byte.h"

#include <algorithm>
#include <vector>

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
  if (!(x > hi_ && p == hi_)) lo_ = p;
  hi_ = x;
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
  if (last > 0 && units.back().size() == 1 && IsLead(cp, units.back()[0])) {
    form.pairLead = true;
    form.lead = units.back()[0];
    --last;
  }
  for (size_t u = last; u-- > 0;) {
    form.bytes += units[u];
    form.exact +=
        units[u].size() == 2 ? std::string("\0\1", 2) : std::string(1, '\0');
  }
  return form;
}

size_t FormEnds::Next() {
  const size_t length = form_.length();
  if (occurrences_) {
    for (size_t e = occurrences_->Next(); e != kNotFound;
         e = occurrences_->Next()) {
      if (e < length || e < floor_) return kNotFound;
      const size_t b = e - length;
      if (form_.pairLead && text_[b] != form_.lead) continue;
      if (starts_.StartsChar(b)) return e;
    }
    return kNotFound;
  }
  // Any two-byte character with the lead byte.
  const char* const base = text_.data();
  while (limit_ >= 2) {
    const char* p = FindLastByte(base, base + limit_ - 1, form_.lead);
    if (p == nullptr) break;
    const size_t b = static_cast<size_t>(p - base);
    if (b + 2 < floor_) break;
    limit_ = b + 1;
    if (starts_.StartsChar(b)) return b + 2;
  }
  limit_ = 0;
  return kNotFound;
}

void FormEnds::SkipTo(size_t end) {
  if (occurrences_) {
    occurrences_->SkipTo(end);
  } else {
    limit_ = std::min(limit_, end);
  }
}

}  // namespace addline
