#include "locate/fast_search.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

namespace addline {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// The work a fast search may do, in bytes looked at, before it gives up: a
// few passes over its text. Every scan and comparison is charged, each call
// of a library routine with a flat fee for its set-up.
class Budget {
 public:
  explicit Budget(size_t textSize)
      : left_(static_cast<int64_t>(16 * textSize) + (int64_t{1} << 16)) {}
  void Charge(size_t bytes) { left_ -= static_cast<int64_t>(bytes) + 16; }
  bool Exhausted() const { return left_ < 0; }

 private:
  int64_t left_;
};

// First `c` in [begin, end), or end.
const char* FindByte(const char* begin, const char* end, char c) {
  if (end - begin < 16) {
    while (begin < end && *begin != c) ++begin;
    return begin;
  }
  const void* hit = std::memchr(begin, c, static_cast<size_t>(end - begin));
  return hit != nullptr ? static_cast<const char*>(hit) : end;
}

// Last `c` in [begin, end), or nullptr. Eight bytes at a time: the standard
// library has no backward memchr.
const char* FindLastByte(const char* begin, const char* end, char c) {
  const char* p = end;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t spread =
        0x0101010101010101ULL * static_cast<unsigned char>(c);
    while (p - begin >= 8) {
      uint64_t word;
      std::memcpy(&word, p - 8, 8);
      const uint64_t x = word ^ spread;
      // The top bit of each byte of x that is zero, and of no other byte.
      const uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
      if (zero != 0) return p - 1 - (std::countl_zero(zero) >> 3);
      p -= 8;
    }
  }
  while (p > begin) {
    if (*--p == c) return p;
  }
  return nullptr;
}

// Last byte in [begin, end) that is `a` or `b`, or nullptr.
const char* FindLastOfTwo(const char* begin, const char* end, char a, char b) {
  const char* p = end;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    const uint64_t spreadA = kOnes * static_cast<unsigned char>(a);
    const uint64_t spreadB = kOnes * static_cast<unsigned char>(b);
    while (p - begin >= 8) {
      uint64_t word;
      std::memcpy(&word, p - 8, 8);
      const uint64_t x = word ^ spreadA;
      const uint64_t y = word ^ spreadB;
      const uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7) |
                            ~(((y & kLow7) + kLow7) | y | kLow7);
      if (zero != 0) return p - 1 - (std::countl_zero(zero) >> 3);
      p -= 8;
    }
  }
  while (p > begin) {
    --p;
    if (*p == a || *p == b) return p;
  }
  return nullptr;
}

// How common a byte is in configuration text, higher for more common; the
// needle searches run on the least common byte of their pattern.
int Commonness(unsigned char c) {
  if (c >= 'a' && c <= 'z') return 9;
  if (c == ' ') return 9;
  if (c == '\r' || c == '\n') return 8;
  if (c >= '0' && c <= '9') return 7;
  if (c == '=') return 7;
  if (c >= 'A' && c <= 'Z') return 6;
  if (c == '_' || c == '-' || c == '.' || c == ',' || c == ':' || c == '\t') {
    return 5;
  }
  if (c == ';' || c == '#' || c == '/') return 4;
  if (c >= 0x80) return 3;
  return 2;
}

// A non-empty pattern prepared for repeated byte-level searches: each scans
// for its least common byte and compares the rest where that byte is found.
class Needle {
 public:
  explicit Needle(std::string_view pattern) : pattern_(pattern) {
    for (size_t i = 1; i < pattern.size(); ++i) {
      if (Commonness(static_cast<unsigned char>(pattern[i])) <
          Commonness(static_cast<unsigned char>(pattern[rare_]))) {
        rare_ = i;
      }
    }
  }

  size_t size() const { return pattern_.size(); }
  char back() const { return pattern_.back(); }

  // Whether the pattern occurs at `start`; short patterns are compared in
  // line, since a call costs more than the comparison.
  bool OccursAt(const char* start) const {
    const size_t m = pattern_.size();
    if (m > 16) return std::memcmp(start, pattern_.data(), m) == 0;
    for (size_t i = 0; i < m; ++i) {
      if (start[i] != pattern_[i]) return false;
    }
    return true;
  }

  // Start of the first occurrence at or after `from` that lies wholly in
  // `text`; kNone when there is none or the budget runs out.
  size_t Next(std::string_view text, size_t from, Budget& budget) const {
    const size_t m = pattern_.size();
    if (from > text.size() || text.size() - from < m) return kNone;
    const char* const base = text.data();
    const char* p = base + from + rare_;
    const char* const end = base + text.size() - m + rare_ + 1;
    const char key = pattern_[rare_];
    while (!budget.Exhausted()) {
      const char* hit = FindByte(p, end, key);
      budget.Charge(static_cast<size_t>(hit - p));
      if (hit == end) return kNone;
      const char* start = hit - rare_;
      budget.Charge(m);
      if (OccursAt(start)) {
        return static_cast<size_t>(start - base);
      }
      p = hit + 1;
    }
    return kNone;
  }

  // Start of the last occurrence that ends at or before `limit`; kNone when
  // there is none or the budget runs out.
  size_t Prev(std::string_view text, size_t limit, Budget& budget) const {
    const size_t m = pattern_.size();
    if (limit > text.size()) limit = text.size();
    if (limit < m) return kNone;
    const char* const base = text.data();
    const char* const begin = base + rare_;
    const char* end = base + limit - m + rare_ + 1;
    const char key = pattern_[rare_];
    while (!budget.Exhausted()) {
      const char* hit = FindLastByte(begin, end, key);
      budget.Charge(static_cast<size_t>(end - (hit ? hit : begin)));
      if (hit == nullptr) return kNone;
      const char* start = hit - rare_;
      budget.Charge(m);
      if (OccursAt(start)) {
        return static_cast<size_t>(start - base);
      }
      end = hit;
    }
    return kNone;
  }

 private:
  std::string_view pattern_;
  size_t rare_ = 0;
};

// The comment test of a single-byte code page at candidate s: a marker
// occurrence that ends on the candidate's line, at or in front of s, comments
// it out. Scanning back from s for the nearer of a marker's end and a CR LF's
// end (a marker wins a tie, as when it ends with the line break), this gives
// the end of that marker occurrence, or kNone when the candidate is live.
size_t CommentingMarkerEnd(std::string_view text, size_t s,
                           const Needle& marker, Budget& budget) {
  const char* const base = text.data();
  const size_t k = marker.size();
  const char last = marker.back();
  for (const char* end = base + s; end > base;) {
    const char* q = FindLastOfTwo(base, end, last, '\n');
    budget.Charge(static_cast<size_t>(end - (q ? q : base)));
    if (q == nullptr) return kNone;
    const size_t at = static_cast<size_t>(q - base);
    if (*q == last && at + 1 >= k) {
      budget.Charge(k);
      if (marker.OccursAt(q + 1 - k)) return at + 1;
    }
    if (*q == '\n' && at > 0 && q[-1] == '\r') return kNone;
    end = q;
  }
  return kNone;
}

// Start of the line in front of the one that starts at `lineStart` (behind
// a CR LF): the end of the last CR LF that ends before that one, or 0.
size_t PreviousLineStart(std::string_view text, size_t lineStart,
                         Budget& budget) {
  const char* const base = text.data();
  for (const char* end = base + lineStart - 2; end > base + 1;) {
    const char* lf = FindLastByte(base + 1, end, '\n');
    budget.Charge(static_cast<size_t>(end - (lf ? lf : base)));
    if (lf == nullptr) return 0;
    if (lf[-1] == '\r') return static_cast<size_t>(lf + 1 - base);
    end = lf;
  }
  return 0;
}

// End of the first CR LF that ends after s, or kNone.
size_t NextLineBreakEnd(std::string_view text, size_t s, Budget& budget) {
  const char* const base = text.data();
  const char* const end = base + text.size();
  const char* p = base + (s > 0 ? s : 1);
  while (p < end) {
    const char* lf = FindByte(p, end, '\n');
    budget.Charge(static_cast<size_t>(lf - p));
    if (lf == end) return kNone;
    if (lf[-1] == '\r') return static_cast<size_t>(lf + 1 - base);
    p = lf + 1;
  }
  return kNone;
}

// Answers "is there no NUL byte in text[0..s)?" for growing s, scanning the
// text ahead in blocks so that many small questions cost few calls.
class NulGuard {
 public:
  explicit NulGuard(std::string_view text) : text_(text) {}
  bool VisibleAt(size_t s) {
    while (checked_ < s && first_nul_ == kNone) {
      const size_t block = std::max(s - checked_, size_t{1} << 16);
      const size_t end = std::min(text_.size(), checked_ + block);
      const void* nul = std::memchr(text_.data() + checked_, 0, end - checked_);
      if (nul != nullptr) {
        first_nul_ =
            static_cast<size_t>(static_cast<const char*>(nul) - text_.data());
      }
      checked_ = end;
    }
    return first_nul_ == kNone || s <= first_nul_;
  }

 private:
  std::string_view text_;
  size_t checked_ = 0;
  size_t first_nul_ = kNone;
};

// A marker that every CR LF ends ("\n" or "\r\n") rejects every candidate
// behind the end of its first occurrence, and no other.
bool EveryLineBreakEndsMarker(std::string_view marker) {
  return marker == "\n" || marker == "\r\n";
}

int32_t ToResult(size_t offset) {
  return offset == kNone ? -1 : static_cast<int32_t>(offset);
}

// --- Double-byte helpers ----------------------------------------------------

size_t CharWidth(const CodePage& cp, char c) {
  return cp.IsLead(static_cast<unsigned char>(c)) ? 2 : 1;
}

// find(text, pattern) with characters counted from text[0].
size_t FindOnChain(std::string_view text, std::string_view pattern,
                   const CodePage& cp, Budget& budget) {
  const size_t m = pattern.size();
  for (size_t x = 0; x < text.size(); x += CharWidth(cp, text[x])) {
    if (x + m <= text.size() && text[x] == pattern[0] &&
        std::memcmp(text.data() + x, pattern.data(), m) == 0) {
      budget.Charge(x + m);
      return x;
    }
  }
  budget.Charge(text.size());
  return kNone;
}

// Whether x is a character start when characters are counted from `from`:
// behind the last byte in [from, x) that cannot lead, only lead bytes
// follow, and they pair off exactly when their number is even.
bool StartsCharacter(std::string_view text, size_t from, size_t x,
                     const CodePage& cp, Budget& budget) {
  size_t p = x;
  while (p > from && cp.IsLead(static_cast<unsigned char>(text[p - 1]))) --p;
  budget.Charge(x - p);
  return (x - p) % 2 == 0;
}

// The nearest offset at or before t that is a character start whatever
// offset in front of it the characters are counted from: 0, or the offset
// behind a byte that cannot lead.
size_t SyncPointAtOrBefore(std::string_view text, size_t t, const CodePage& cp,
                           Budget& budget) {
  size_t p = t;
  while (p > 0 && cp.IsLead(static_cast<unsigned char>(text[p - 1]))) --p;
  budget.Charge(t - p);
  return p;
}

// Whether every lead byte of the code page is above 0x7F, so that a run of
// bytes without the top bit set holds one-byte characters only.
bool LeadsAboveAscii(const CodePage& cp) {
  for (int b = 0; b < 0x80; ++b) {
    if (cp.IsLead(static_cast<unsigned char>(b))) return false;
  }
  return true;
}

// Writes the characters of `s` in reverse order to out[0..s.size()), each
// two-byte character kept whole; a lead byte at the end is a character of
// its own. `leadsAboveAscii` is LeadsAboveAscii(cp).
void ReverseCharacters(std::string_view s, char* out, const CodePage& cp,
                       bool leadsAboveAscii) {
  // Eight bytes without the top bit are eight characters, reversed as one
  // word; any other character is placed with a width of one or two, without
  // a branch on it.
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    if (leadsAboveAscii && n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & kHigh) == 0) {
        word = ((word & 0x00000000FFFFFFFFULL) << 32) | (word >> 32);
        word = ((word & 0x0000FFFF0000FFFFULL) << 16) |
               ((word >> 16) & 0x0000FFFF0000FFFFULL);
        word = ((word & 0x00FF00FF00FF00FFULL) << 8) |
               ((word >> 8) & 0x00FF00FF00FF00FFULL);
        std::memcpy(out + n - 8 - i, &word, 8);
        i += 8;
        continue;
      }
    }
    const size_t width =
        1 + static_cast<size_t>(cp.IsLead(static_cast<unsigned char>(s[i])) &&
                                i + 1 < n);
    out[n - i - width] = s[i];
    out[n - i - 1] = s[i + width - 1];
    i += width;
  }
}

// The reversed text of a double-byte code page, reverse(text), built from
// its start (the text's end) on demand and dropped in front of what is
// still needed. Offsets are those of the whole reversed text.
class ReversedText {
 public:
  ReversedText(std::string_view text, const CodePage& cp, size_t chunk)
      : text_(text),
        cp_(cp),
        leadsAboveAscii_(LeadsAboveAscii(cp)),
        chunk_(std::max<size_t>(chunk, 1)),
        covered_(text.size()) {}

  // The built part: the reversed text from offset base() to end().
  std::string_view built() const { return built_; }
  size_t base() const { return base_; }
  size_t end() const { return base_ + built_.size(); }
  bool complete() const { return covered_ == 0; }

  // Builds about one chunk more. Characters never straddle the offsets of
  // the text it stops at, which follow a byte that cannot lead.
  void Extend(Budget& budget) {
    size_t w = covered_ > chunk_ ? covered_ - chunk_ : 0;
    while (w > 0 && cp_.IsLead(static_cast<unsigned char>(text_[w - 1]))) --w;
    const size_t old = built_.size();
    built_.resize(old + (covered_ - w));
    ReverseCharacters(text_.substr(w, covered_ - w), built_.data() + old, cp_,
                      leadsAboveAscii_);
    budget.Charge(covered_ - w);
    covered_ = w;
  }

  // Forgets the reversed text in front of offset `keep`.
  void DropBefore(size_t keep) {
    const size_t drop = keep - base_;
    if (drop < chunk_ || drop < built_.size() / 2) return;
    built_.erase(0, drop);
    base_ = keep;
  }

 private:
  std::string_view text_;
  const CodePage& cp_;
  bool leadsAboveAscii_;
  size_t chunk_;
  // The text from offset covered_ on is reversed, the rest is not yet.
  size_t covered_;
  std::string built_;
  size_t base_ = 0;
};

// Whether [begin, end) holds no byte above 0x7F, and so no lead byte.
bool AllSingleBytes(const char* begin, const char* end) {
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  for (; end - begin >= 8; begin += 8) {
    uint64_t word;
    std::memcpy(&word, begin, 8);
    if ((word & kHigh) != 0) return false;
  }
  for (; begin < end; ++begin) {
    if (static_cast<unsigned char>(*begin) >= 0x80) return false;
  }
  return true;
}

// The comment test of the forward search at candidate s in a double-byte
// code page, done literally on the reversed text in front of s: a marker
// occurrence reached before the nearest line break rejects. Only a window
// of that text is reversed, starting at an offset that is a character start
// however the text is read, and widened until the answer cannot depend on
// what lies in front of it.
class DoubleByteCommentTest {
 public:
  DoubleByteCommentTest(std::string_view text, std::string_view marker,
                        const CodePage& cp, size_t firstWindow)
      : text_(text),
        cp_(cp),
        leadsAboveAscii_(LeadsAboveAscii(cp)),
        reversedMarker_(ReversedMarker(marker)),
        firstWindow_(firstWindow) {}

  // Accepted, rejected, or nullopt when the budget ran out.
  std::optional<bool> Accepts(size_t s, Budget& budget) {
    const size_t k = reversedMarker_.size();
    // The first window reaches over the nearest CR LF in front of s and a
    // marker's length in front of that, which is enough unless a lead byte
    // in front of the CR makes it part of a character.
    size_t lineStart = 0;
    for (const char* end = text_.data() + s; end > text_.data() + 1;) {
      const char* lf = FindLastByte(text_.data() + 1, end, '\n');
      budget.Charge(static_cast<size_t>(end - (lf ? lf : text_.data())));
      if (lf == nullptr) break;
      if (lf[-1] == '\r') {
        lineStart = static_cast<size_t>(lf + 1 - text_.data());
        break;
      }
      end = lf;
    }
    size_t want = s - lineStart + 2 + k + firstWindow_;
    for (;;) {
      const size_t w =
          SyncPointAtOrBefore(text_, s > want ? s - want : 0, cp_, budget);
      if (budget.Exhausted()) return std::nullopt;
      ReverseInto(text_.substr(w, s - w), &window_);
      budget.Charge(window_.size());
      const std::string_view before = window_;
      const size_t dn = FindOnChain(before, "\n\r", cp_, budget);
      const size_t dm = FindOnChain(before, reversedMarker_, cp_, budget);
      if (budget.Exhausted()) return std::nullopt;
      const size_t size = before.size();
      if (w == 0) {
        return dm == kNone || (dn == kNone ? s + 1 : dn) < dm;
      }
      // Found in the window, an occurrence is found at the same offset in
      // the whole reversed text; one not found starts at or behind the
      // window's end less its length, plus one.
      if (dn != kNone && dm != kNone) return dn < dm;
      if (dn != kNone && dn + k <= size) return true;
      if (dn == kNone && dm != kNone) return false;
      want = want * 4 + 1;
    }
  }

 private:
  void ReverseInto(std::string_view s, std::string* out) const {
    out->resize(s.size());
    ReverseCharacters(s, out->data(), cp_, leadsAboveAscii_);
  }
  std::string ReversedMarker(std::string_view marker) const {
    std::string out;
    ReverseInto(marker, &out);
    return out;
  }

  std::string_view text_;
  const CodePage& cp_;
  bool leadsAboveAscii_;
  std::string reversedMarker_;
  size_t firstWindow_;
  std::string window_;
};

}  // namespace

std::optional<int32_t> SingleByteFindUncommented(std::string_view text,
                                                 std::string_view pattern,
                                                 std::string_view marker) {
  Budget budget(text.size());
  NulGuard visible(text);
  const Needle needle(pattern);
  if (marker.empty() || EveryLineBreakEndsMarker(marker)) {
    size_t bound = text.size();
    if (!marker.empty()) {
      const size_t first = Needle(marker).Next(text, 0, budget);
      if (first != kNone) bound = first + marker.size() - 1;
    }
    const size_t s =
        needle.Next(text.substr(0, bound + pattern.size()), 0, budget);
    if (budget.Exhausted()) return std::nullopt;
    return s != kNone && visible.VisibleAt(s) ? ToResult(s) : -1;
  }
  const Needle comment(marker);
  const bool shortMarker = marker.size() <= 16;
  for (size_t from = 0;;) {
    const size_t s = needle.Next(text, from, budget);
    if (budget.Exhausted()) return std::nullopt;
    if (s == kNone || !visible.VisibleAt(s)) return -1;
    if (CommentingMarkerEnd(text, s, comment, budget) == kNone) {
      return budget.Exhausted() ? std::nullopt : std::optional(ToResult(s));
    }
    // The marker comments out every candidate up to the end of the line.
    size_t next = NextLineBreakEnd(text, s, budget);
    // A marker that starts a line comments out every candidate behind it up
    // to the first CR LF that ends behind it (a line break inside it ends no
    // later than it does). When no occurrence of the pattern starts inside
    // the marker either, nothing up to that CR LF is live, and it is all
    // skipped unsearched.
    while (next != kNone && shortMarker &&
           text.size() - next >= marker.size() &&
           comment.OccursAt(text.data() + next)) {
      bool occurs = false;
      for (size_t i = 0; i < marker.size() && !occurs; ++i) {
        occurs = text.size() - next - i >= pattern.size() &&
                 needle.OccursAt(text.data() + next + i);
      }
      budget.Charge(marker.size() * pattern.size());
      if (occurs) break;
      next = NextLineBreakEnd(text, next + marker.size() - 1, budget);
    }
    if (next == kNone) return -1;
    from = next;
  }
}

std::optional<int32_t> SingleByteFindLastUncommented(std::string_view text,
                                                     std::string_view pattern,
                                                     std::string_view marker) {
  Budget budget(text.size());
  const void* nul = std::memchr(text.data(), 0, text.size());
  if (nul != nullptr) {
    text = text.substr(
        0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()));
  }
  const Needle needle(pattern);
  const size_t m = pattern.size();
  auto endOf = [m](size_t s) { return s == kNone ? -1 : ToResult(s + m); };
  if (marker.empty() || EveryLineBreakEndsMarker(marker)) {
    size_t limit = text.size();
    if (!marker.empty()) {
      const size_t first = Needle(marker).Next(text, 0, budget);
      if (first != kNone) limit = first + marker.size() - 1 + m;
    }
    const size_t s = needle.Prev(text, limit, budget);
    if (budget.Exhausted()) return std::nullopt;
    return endOf(s);
  }
  const Needle comment(marker);
  const size_t k = marker.size();
  const bool shortMarker = k <= 16;
  for (size_t limit = text.size();;) {
    const size_t s = needle.Prev(text, limit, budget);
    if (budget.Exhausted()) return std::nullopt;
    if (s == kNone) return -1;
    const size_t markerEnd = CommentingMarkerEnd(text, s, comment, budget);
    if (budget.Exhausted()) return std::nullopt;
    if (markerEnd == kNone) return endOf(s);
    // That marker comments out every candidate of the line from its end on;
    // the next one to try starts in front of it.
    limit = markerEnd - 1 + m;
    // Where the marker starts its line and no occurrence of the pattern
    // starts inside it, nothing on the line is live; so for every line in
    // front that starts the same way (see the forward search).
    for (size_t start = markerEnd - k;
         shortMarker &&
         (start == 0 ||
          (start >= 2 && text[start - 1] == '\n' && text[start - 2] == '\r')) &&
         text.size() - start >= k && comment.OccursAt(text.data() + start);) {
      bool occurs = false;
      for (size_t i = 0; i < k && !occurs; ++i) {
        occurs = text.size() - start - i >= m &&
                 needle.OccursAt(text.data() + start + i);
      }
      budget.Charge(k * m);
      if (occurs) break;
      if (start == 0) return -1;
      limit = start - 1 + m;
      start = PreviousLineStart(text, start, budget);
      if (budget.Exhausted()) return std::nullopt;
    }
  }
}

std::optional<int32_t> DoubleByteFindUncommented(std::string_view text,
                                                 std::string_view pattern,
                                                 std::string_view marker,
                                                 const CodePage& cp,
                                                 size_t firstWindow) {
  Budget budget(text.size());
  NulGuard visible(text);
  const Needle needle(pattern);
  DoubleByteCommentTest test(text, marker, cp, firstWindow);
  const char* const base = text.data();
  // A rejected candidate that starts a character of the text (counted from
  // its start) rejects every later one that does, up to the next LF byte:
  // the reversed text in front of the later one is the same with more
  // characters, none an LF, in front of it, so the marker occurrence that
  // came first still comes no later than the nearest line break. Up to and
  // including offset `rejectedTo`, such candidates need no test.
  size_t rejectedTo = 0;
  bool rejecting = false;
  const bool leadsAboveAscii = LeadsAboveAscii(cp);
  for (size_t from = 0;;) {
    size_t s = needle.Next(text, from, budget);
    while (s != kNone && !StartsCharacter(text, from, s, cp, budget)) {
      s = needle.Next(text, s + 1, budget);
    }
    if (budget.Exhausted()) return std::nullopt;
    if (s == kNone || !visible.VisibleAt(s)) return -1;
    if (marker.empty()) return ToResult(s);
    const bool startsCharacter = StartsCharacter(text, 0, s, cp, budget);
    if (!(rejecting && startsCharacter && s <= rejectedTo)) {
      const std::optional<bool> accepted = test.Accepts(s, budget);
      if (!accepted) return std::nullopt;
      if (*accepted) return ToResult(s);
      if (startsCharacter) {
        const char* lf = FindByte(base + s, base + text.size(), '\n');
        budget.Charge(static_cast<size_t>(lf - (base + s)));
        // Without lead bytes in between, every offset up to the LF starts a
        // character: the rest of the line holds no live candidate.
        const bool plain = leadsAboveAscii && AllSingleBytes(base + s, lf);
        budget.Charge(static_cast<size_t>(lf - (base + s)));
        if (plain && lf == base + text.size()) return -1;
        if (plain) {
          from = static_cast<size_t>(lf - base) + 1;
          continue;
        }
        rejecting = true;
        rejectedTo = static_cast<size_t>(lf - base);
      }
    }
    // The remainder is searched as a text of its own, its characters
    // counted afresh from the byte behind the rejected candidate.
    from = s + 1;
  }
}

std::optional<int32_t> DoubleByteFindLastUncommented(
    std::string_view text, std::string_view pattern, std::string_view marker,
    const CodePage& cp, size_t firstWindow, size_t chunk) {
  Budget budget(text.size());
  const void* nul = std::memchr(text.data(), 0, text.size());
  if (nul != nullptr) {
    text = text.substr(
        0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()));
  }
  const size_t n = text.size();
  const size_t m = pattern.size();
  std::string reversedPattern(m, '\0');
  ReverseCharacters(pattern, reversedPattern.data(), cp, LeadsAboveAscii(cp));
  const Needle needle(reversedPattern);
  DoubleByteCommentTest test(text, marker, cp, firstWindow);
  ReversedText reversed(text, cp, chunk);
  // The candidates are the occurrences of the reversed pattern in the
  // reversed text, characters counted from `from` (afresh behind each
  // rejected one); each is tried at the offset of the text where it starts.
  // Occurrences starting in front of `scanFrom` are known to be none.
  size_t from = 0;
  size_t scanFrom = 0;
  for (;;) {
    const std::string_view built = reversed.built();
    const size_t base = reversed.base();
    size_t x = needle.Next(built, scanFrom - base, budget);
    while (x != kNone && !StartsCharacter(built, from - base, x, cp, budget)) {
      x = needle.Next(built, x + 1, budget);
    }
    if (budget.Exhausted()) return std::nullopt;
    if (x == kNone) {
      if (reversed.complete()) return -1;
      // Only an occurrence that runs past the built part is still possible
      // there; the characters counted from `from` are those counted from
      // the last byte that cannot lead in front of it.
      scanFrom = std::max(
          scanFrom, reversed.end() >= m ? reversed.end() - m + 1 : size_t{0});
      size_t sync = scanFrom;
      while (sync > from &&
             cp.IsLead(static_cast<unsigned char>(built[sync - 1 - base]))) {
        --sync;
      }
      budget.Charge(scanFrom - sync);
      from = sync;
      reversed.DropBefore(from);
      reversed.Extend(budget);
      continue;
    }
    const size_t r = base + x;
    const size_t end = n - r;
    if (marker.empty()) return ToResult(end);
    const std::optional<bool> accepted = test.Accepts(end - m, budget);
    if (!accepted) return std::nullopt;
    if (*accepted) return ToResult(end);
    from = scanFrom = r + 1;
  }
}

}  // namespace addline
