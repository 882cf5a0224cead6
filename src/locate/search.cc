#include "locate/search.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "locate/fast_search.h"
#include "locate/text.h"

namespace addline {
namespace {

constexpr size_t kNone = SIZE_MAX;

class Bitmap {
 public:
  explicit Bitmap(size_t size) : words_(size / 64 + 1, 0) {}
  void Set(size_t i) { words_[i >> 6] |= uint64_t{1} << (i & 63); }
  bool Get(size_t i) const { return (words_[i >> 6] >> (i & 63)) & 1; }

 private:
  std::vector<uint64_t> words_;
};

size_t CharWidth(const CodePage& cp, char c) {
  return cp.IsLead(static_cast<unsigned char>(c)) ? 2 : 1;
}

std::string_view Visible(std::string_view s) {
  return s.substr(0, VisibleLength(s));
}

int32_t ToOffset(size_t offset) {
  return offset == kNone ? -1 : static_cast<int32_t>(offset);
}

// Marks every offset of `hay` at which `needle` starts, whatever the code page
// says about character starts (Knuth-Morris-Pratt, linear in both sizes).
Bitmap MarkOccurrences(std::string_view hay, std::string_view needle) {
  Bitmap hits(hay.size() + 1);
  const size_t m = needle.size();
  if (m == 0 || m > hay.size()) return hits;
  std::vector<size_t> border(m, 0);
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  for (size_t i = 0, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = border[k - 1];
    if (hay[i] == needle[k]) ++k;
    if (k == m) {
      hits.Set(i + 1 - m);
      k = border[k - 1];
    }
  }
  return hits;
}

// First offset marked in `hits` among the character starts of text[from..],
// the characters being counted afresh from `from`.
size_t FirstOnChain(std::string_view text, size_t from, const Bitmap& hits,
                    const CodePage& cp) {
  for (size_t x = from; x < text.size(); x += CharWidth(cp, text[x])) {
    if (hits.Get(x)) return x;
  }
  return kNone;
}

// The comment test for a candidate that starts at offset s of `text`:
// dm = find(reverse(text[0..s)), reverse(marker)) and
// dn = find(reverse(text[0..s)), reverse(line break)), accepting when there
// is no marker or dn < dm. Rather than reversing each prefix, it works on one
// reversed copy R of the whole text: reverse(text[0..s)) is the suffix of R
// from P - s, except when text[s-1] is a lead byte cut off from its trail
// byte, where it is that lead byte followed by R[P-s+1..]. The nearest
// occurrence along R's character chain from any offset a follows from the
// ones from a+1 and a+2, so advancing s by one costs O(1).
class CommentTest {
 public:
  CommentTest(std::string_view text, const std::string& reversed,
              std::string_view marker, const CodePage& cp)
      : text_(text),
        reversed_(reversed),
        cp_(cp),
        reversed_marker_(Reverse(marker, cp)),
        marker_hits_(MarkOccurrences(reversed, reversed_marker_)),
        marker_tail_hits_(MarkOccurrences(
            reversed, std::string_view(reversed_marker_).substr(1))),
        line_break_hits_(MarkOccurrences(reversed, kReversedLineBreak)) {}

  // Whether a candidate at s is live. Successive calls never decrease s.
  bool Accepts(size_t s) {
    AdvanceTo(s);
    if (s == 0) return true;
    const size_t size = text_.size();
    const size_t a = size - s;
    size_t marker, line_break;
    if (!CutsLeadByte(s)) {
      marker = NearestMarker(a);
      line_break = NearestLineBreak(a);
    } else {
      const std::string_view rm = reversed_marker_;
      const bool at_start = s >= rm.size() && rm[0] == text_[s - 1] &&
                            (rm.size() == 1 || marker_tail_hits_.Get(a + 1));
      marker = at_start ? a : NearestMarker(a + 2);
      line_break = NearestLineBreak(a + 2);
    }
    if (marker == kNone) return true;
    const size_t dm = marker - a;
    const size_t dn = line_break == kNone ? s + 1 : line_break - a;
    return dn < dm;
  }

 private:
  // Whether text[0..s) ends with a lead byte whose trail byte is text[s].
  bool CutsLeadByte(size_t s) {
    while (next_start_ + 1 < s)
      next_start_ += CharWidth(cp_, text_[next_start_]);
    return next_start_ + 1 == s &&
           cp_.IsLead(static_cast<unsigned char>(text_[s - 1]));
  }

  size_t NearestMarker(size_t a) const {
    return a >= text_.size() ? kNone : nearest_marker_[a % 3];
  }
  size_t NearestLineBreak(size_t a) const {
    return a >= text_.size() ? kNone : nearest_line_break_[a % 3];
  }

  void AdvanceTo(size_t s) {
    while (done_ < s) {
      ++done_;
      const size_t a = text_.size() - done_;
      const size_t next = a + CharWidth(cp_, reversed_[a]);
      nearest_marker_[a % 3] = marker_hits_.Get(a) ? a : NearestMarker(next);
      nearest_line_break_[a % 3] =
          line_break_hits_.Get(a) ? a : NearestLineBreak(next);
    }
  }

  std::string_view text_;
  const std::string& reversed_;
  const CodePage& cp_;
  std::string reversed_marker_;
  Bitmap marker_hits_;
  Bitmap marker_tail_hits_;
  Bitmap line_break_hits_;
  size_t done_ = 0;
  size_t next_start_ = 0;
  size_t nearest_marker_[3] = {kNone, kNone, kNone};
  size_t nearest_line_break_[3] = {kNone, kNone, kNone};
};

}  // namespace

int32_t GenericFindUncommented(std::string_view text, std::string_view pattern,
                               std::string_view commentMarker,
                               const CodePage& cp) {
  if (text.empty()) return -1;
  pattern = Visible(pattern);
  commentMarker = Visible(commentMarker);
  if (pattern.empty()) return 0;
  const std::string_view visible = Visible(text);
  const Bitmap hits = MarkOccurrences(visible, pattern);
  if (commentMarker.empty())
    return ToOffset(FirstOnChain(visible, 0, hits, cp));
  const std::string reversed = Reverse(visible, cp);
  CommentTest test(visible, reversed, commentMarker, cp);
  for (size_t from = 0;;) {
    const size_t candidate = FirstOnChain(visible, from, hits, cp);
    if (candidate == kNone || test.Accepts(candidate))
      return ToOffset(candidate);
    from = candidate + 1;
  }
}

int32_t GenericFindLastUncommented(std::string_view text,
                                   std::string_view pattern,
                                   std::string_view commentMarker,
                                   const CodePage& cp) {
  if (text.empty()) return -1;
  pattern = Visible(pattern);
  commentMarker = Visible(commentMarker);
  if (pattern.empty()) return 0;
  // Offsets are reported against the visible part, so that a NUL byte and
  // what follows it do not shift them.
  const std::string_view visible = Visible(text);
  const size_t size = visible.size();
  const std::string reversed = Reverse(visible, cp);
  const Bitmap hits = MarkOccurrences(reversed, Reverse(pattern, cp));
  if (commentMarker.empty()) {
    const size_t r = FirstOnChain(reversed, 0, hits, cp);
    return r == kNone ? -1 : static_cast<int32_t>(size - r);
  }
  // The candidates come from the end backwards, the comment test wants its
  // offsets in increasing order: record it for every offset first.
  Bitmap live(size + 1);
  {
    CommentTest test(visible, reversed, commentMarker, cp);
    for (size_t s = 0; s <= size; ++s) {
      if (test.Accepts(s)) live.Set(s);
    }
  }
  for (size_t from = 0;;) {
    const size_t r = FirstOnChain(reversed, from, hits, cp);
    if (r == kNone) return -1;
    const size_t end = size - r;
    if (live.Get(end - pattern.size())) return static_cast<int32_t>(end);
    from = r + 1;
  }
}

int32_t FindUncommented(std::string_view text, std::string_view pattern,
                        std::string_view commentMarker, const CodePage& cp,
                        const MatchOptions& /*options*/) {
  if (text.empty()) return -1;
  pattern = Visible(pattern);
  commentMarker = Visible(commentMarker);
  if (pattern.empty()) return 0;
  const std::optional<int32_t> fast =
      cp.IsDoubleByte()
          ? DoubleByteFindUncommented(text, pattern, commentMarker, cp)
          : SingleByteFindUncommented(text, pattern, commentMarker);
  if (fast) return *fast;
  return GenericFindUncommented(text, pattern, commentMarker, cp);
}

int32_t FindLastUncommented(std::string_view text, std::string_view pattern,
                            std::string_view commentMarker, const CodePage& cp,
                            const MatchOptions& /*options*/) {
  if (text.empty()) return -1;
  pattern = Visible(pattern);
  commentMarker = Visible(commentMarker);
  if (pattern.empty()) return 0;
  const std::optional<int32_t> fast =
      cp.IsDoubleByte()
          ? DoubleByteFindLastUncommented(text, pattern, commentMarker, cp)
          : SingleByteFindLastUncommented(text, pattern, commentMarker);
  if (fast) return *fast;
  return GenericFindLastUncommented(text, pattern, commentMarker, cp);
}

int32_t FindSectionBegin(std::string_view text, std::string_view sectionBegin,
                         std::string_view commentMarker, const CodePage& cp,
                         const MatchOptions& options) {
  if (Visible(sectionBegin).empty()) return 0;
  const int32_t k =
      FindUncommented(text, sectionBegin, commentMarker, cp, options);
  if (k < 0) return -1;
  const int32_t j = FindFrom(text, static_cast<size_t>(k), kLineBreak, cp);
  if (j < 0) return static_cast<int32_t>(text.size());
  return k + j + 2;
}

int32_t FindSectionLength(std::string_view rest, std::string_view sectionEnd,
                          std::string_view commentMarker, const CodePage& cp,
                          const MatchOptions& options) {
  if (Visible(sectionEnd).empty()) return static_cast<int32_t>(rest.size());
  const int32_t k =
      FindUncommented(rest, sectionEnd, commentMarker, cp, options);
  if (k < 0)
    return options.sectionEndOptional ? static_cast<int32_t>(rest.size()) : -1;
  const int32_t j = FindInReversedPrefix(rest, static_cast<size_t>(k),
                                         kReversedLineBreak, cp);
  if (j < 0) return 0;
  return k - (j + 2);
}

SectionBounds FindSection(std::string_view text, std::string_view sectionBegin,
                          std::string_view sectionEnd,
                          std::string_view commentMarker, const CodePage& cp,
                          const MatchOptions& options) {
  const int32_t start =
      FindSectionBegin(text, sectionBegin, commentMarker, cp, options);
  if (start < 0) return {-1, -1};
  return {start, FindSectionLength(text.substr(static_cast<size_t>(start)),
                                   sectionEnd, commentMarker, cp, options)};
}

int32_t FindInsertOffset(std::string_view section, std::string_view anchor,
                         std::string_view commentMarker, bool insertAfter,
                         const CodePage& cp, const MatchOptions& options) {
  const int32_t size = static_cast<int32_t>(section.size());
  if (size <= 0) return 0;
  const int32_t c =
      Visible(anchor).empty()
          ? -1
          : (insertAfter ? FindLastUncommented(section, anchor, commentMarker,
                                               cp, options)
                         : FindUncommented(section, anchor, commentMarker, cp,
                                           options));
  if (c < 0) return insertAfter ? size : 0;
  if (insertAfter) {
    const int32_t j = FindFrom(section, static_cast<size_t>(c), kLineBreak, cp);
    return c + (j < 0 ? size - c : j);
  }
  const int32_t j = FindInReversedPrefix(section, static_cast<size_t>(c),
                                         kReversedLineBreak, cp);
  return j < 0 ? 0 : c - j;
}

}  // namespace addline
