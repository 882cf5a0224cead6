#include "unified_diff.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "locate/block_masks.h"
#include "locate/byte_scan.h"

namespace addline_tool {

void PieceText::ForEachPiece(
    size_t from, size_t to,
    const std::function<void(std::string_view)>& out) const {
  size_t base = 0;
  for (std::string_view piece : {a_, b_, c_}) {
    const size_t lo = std::max(from, base);
    const size_t hi = std::min(to, base + piece.size());
    if (lo < hi) out(piece.substr(lo - base, hi - lo));
    base += piece.size();
  }
}

size_t PieceText::Find(char c, size_t from) const {
  size_t base = 0;
  for (std::string_view piece : {a_, b_, c_}) {
    if (from < base + piece.size()) {
      const size_t lo = from > base ? from - base : 0;
      const char* begin = piece.data() + lo;
      const char* end = piece.data() + piece.size();
      const char* hit = addline::FindByte(begin, end, c);
      if (hit != end) return base + static_cast<size_t>(hit - piece.data());
    }
    base += piece.size();
  }
  return size();
}

size_t PieceText::FindLast(char c, size_t before) const {
  const std::string_view pieces[] = {a_, b_, c_};
  size_t base = size();
  for (size_t k = 3; k-- > 0;) {
    const std::string_view piece = pieces[k];
    base -= piece.size();
    if (before <= base) continue;
    const size_t hi = std::min(before - base, piece.size());
    const char* hit = addline::FindLastByte(piece.data(), piece.data() + hi, c);
    if (hit != nullptr) return base + static_cast<size_t>(hit - piece.data());
  }
  return std::string_view::npos;
}

namespace {

// Lines are converted and written this many bytes at a time at most.
constexpr size_t kChunk = size_t{1} << 20;

// The lines of a text: each ends behind an LF unit, the last one possibly
// without.
class Lines {
 public:
  Lines(const PieceText& text, const DiffFormat& format)
      : text_(text), width_(format.unitWidth), bigEndian_(format.bigEndian) {}

  // The end of the line that starts at `start`: behind its LF unit, or the
  // text's end.
  size_t EndOf(size_t start) const {
    for (size_t q = text_.Find('\n', start); q < text_.size();
         q = text_.Find('\n', q + 1)) {
      const size_t unit = q - q % width_;
      if (unit >= start && IsLf(unit)) return unit + width_;
    }
    return text_.size();
  }

  // The start of the line that ends at `end` (end > 0): behind the last LF
  // unit in front of the line's last unit, or 0.
  size_t StartOf(size_t end) const {
    const size_t lastUnit = end - std::min(end, width_);
    for (size_t q = text_.FindLast('\n', lastUnit); q != std::string_view::npos;
         q = text_.FindLast('\n', q)) {
      const size_t unit = q - q % width_;
      if (unit + width_ <= lastUnit && IsLf(unit)) return unit + width_;
      if (q == 0) break;
    }
    return 0;
  }

  bool EndsWithLf(size_t end) const {
    return end >= width_ && IsLf(end - width_);
  }

 private:
  bool IsLf(size_t q) const {
    if (width_ == 1) return text_.At(q) == '\n';
    if (q + 1 >= text_.size()) return false;
    const char hi = text_.At(bigEndian_ ? q : q + 1);
    const char lo = text_.At(bigEndian_ ? q + 1 : q);
    return hi == '\0' && lo == '\n';
  }
  const PieceText& text_;
  size_t width_;
  bool bigEndian_;
};

// Whether [a, a + length) of `x` equals [b, b + length) of `y`.
bool SameBytes(const PieceText& x, size_t a, const PieceText& y, size_t b,
               size_t length) {
  // Chunks of x compared with y's bytes at the same distance.
  bool same = true;
  size_t done = 0;
  x.ForEachPiece(a, a + length, [&](std::string_view piece) {
    if (!same) return;
    size_t offset = 0;
    y.ForEachPiece(b + done, b + done + piece.size(), [&](std::string_view p) {
      if (same && std::memcmp(p.data(), piece.data() + offset, p.size()) != 0) {
        same = false;
      }
      offset += p.size();
    });
    done += piece.size();
  });
  return same;
}

// A hunk range: the first line (counted from 1) and the number of lines; an
// empty range names the line in front of it.
std::string Range(size_t first, size_t count) {
  if (count == 1) return std::to_string(first + 1);
  return std::to_string(count == 0 ? first : first + 1) + "," +
         std::to_string(count);
}

class DiffWriter {
 public:
  explicit DiffWriter(const DiffFormat& format) : format_(format) {}

  bool Write(std::string_view bytes) {
    return ok_ && (ok_ = format_.write(bytes));
  }

  // The lines of `text` in [from, to), each behind `marker`.
  bool WriteLines(const PieceText& text, const Lines& lines, size_t from,
                  size_t to, char marker) {
    for (size_t start = from; start < to && ok_;) {
      const size_t end = lines.EndOf(start);
      Write(std::string_view(&marker, 1));
      WriteShown(text, start, end);
      if (!lines.EndsWithLf(end)) Write("\n\\ No newline at end of file\n");
      start = end;
    }
    return ok_;
  }

 private:
  // [from, to) of `text`, shown as the format shows it, in chunks.
  void WriteShown(const PieceText& text, size_t from, size_t to) {
    const size_t w = format_.unitWidth;
    for (size_t at = from; at < to && ok_;) {
      size_t end = std::min(to, at + kChunk);
      if (end < to && w == 2) {
        end -= (end - from) % 2;
        // A chunk ends in front of a high surrogate, never behind it.
        const unsigned char hi = static_cast<unsigned char>(
            text.At(format_.bigEndian ? end - 2 : end - 1));
        if (hi >= 0xD8 && hi <= 0xDB) end -= 2;
      }
      if (!format_.show) {
        text.ForEachPiece(at, end, [&](std::string_view p) { Write(p); });
      } else {
        std::string units;
        text.ForEachPiece(at, end,
                          [&](std::string_view p) { units.append(p); });
        std::string shown;
        ok_ = ok_ && format_.show(units, &shown);
        Write(shown);
      }
      at = end;
    }
  }

  const DiffFormat& format_;
  bool ok_ = true;
};

// A file name in a header line: as it is when it holds only printable
// ASCII other than quotes, and otherwise in double quotes with C escapes, as
// diff writes such a name and patch reads it back. A name that the call
// found through another user's links could otherwise carry a line break
// that splits the header, or a terminal's escape. A backslash alone, the
// separator of a Windows path, leaves the name as it is.
std::string HeaderName(std::string_view name) {
  const auto printable = [](char c) { return c >= 0x20 && c < 0x7f; };
  if (std::all_of(name.begin(), name.end(),
                  [&](char c) { return printable(c) && c != '"'; })) {
    return std::string(name);
  }
  const auto plain = [&](char c) {
    return printable(c) && c != '"' && c != '\\';
  };
  std::string out = "\"";
  for (const char c : name) {
    if (plain(c)) {
      out += c;
      continue;
    }
    // The bytes that C names by a letter, each followed by its letter.
    constexpr std::string_view kNamed = "\"\"\\\\\aa\bb\tt\nn\vv\ff\rr";
    out += '\\';
    const size_t at = kNamed.find(c);
    if (at != std::string_view::npos && at % 2 == 0) {
      out += kNamed[at + 1];
      continue;
    }
    const unsigned byte = static_cast<unsigned char>(c);
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
  }
  out += '"';
  return out;
}

}  // namespace

size_t CountLfUnits(std::string_view text, const DiffFormat& format) {
  size_t count = 0;
  const size_t w = format.unitWidth;
  const char* const base = text.data();
  const size_t n = text.size() - text.size() % w;
  size_t at = 0;
#ifdef ADDLINE_HAVE_SSE2
  const __m128i lf = w == 1             ? _mm_set1_epi8('\n')
                     : format.bigEndian ? _mm_set1_epi16(0x0A00)
                                        : _mm_set1_epi16(0x000A);
  for (; at + 16 <= n; at += 16) {
    const __m128i x = addline::Load16(base + at);
    const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
        w == 1 ? _mm_cmpeq_epi8(x, lf) : _mm_cmpeq_epi16(x, lf)));
    count += static_cast<size_t>(std::popcount(hits)) / w;
  }
#endif
  for (; at + w <= n; at += w) {
    const bool isLf = w == 1 ? base[at] == '\n'
                      : format.bigEndian
                          ? base[at] == '\0' && base[at + 1] == '\n'
                          : base[at] == '\n' && base[at + 1] == '\0';
    if (isLf) ++count;
  }
  return count;
}

bool WriteUnifiedDiff(const PieceText& oldText, const PieceText& newText,
                      std::string_view oldName, std::string_view newName,
                      const DiffFormat& format, size_t context,
                      const KnownSame& known) {
  const Lines a(oldText, format);
  const Lines b(newText, format);
  // The lines that are known to be the same are counted, the others read.
  const size_t behindOld = std::min(known.sameBehindOld, oldText.size());
  const size_t behindNew = std::min(known.sameBehindNew, newText.size());
  size_t linesFront = 0;
  oldText.ForEachPiece(0, known.same, [&](std::string_view p) {
    linesFront += CountLfUnits(p, format);
  });
  size_t linesBehind = 0;
  oldText.ForEachPiece(behindOld, oldText.size(), [&](std::string_view p) {
    linesBehind += CountLfUnits(p, format);
  });
  if (behindOld < oldText.size() && !a.EndsWithLf(oldText.size())) {
    ++linesBehind;
  }
  size_t linesA = linesFront + linesBehind;
  for (size_t at = known.same; at < behindOld; at = a.EndOf(at)) ++linesA;
  size_t linesB = linesFront + linesBehind;
  for (size_t at = known.same; at < behindNew; at = b.EndOf(at)) ++linesB;
  const size_t shorter = std::min(linesA, linesB);
  // The common leading lines: `prefix` of them, ending at pa and pb.
  size_t prefix = linesFront, pa = known.same, pb = known.same;
  while (prefix < shorter) {
    const size_t ea = a.EndOf(pa);
    const size_t eb = b.EndOf(pb);
    if (ea - pa != eb - pb || !SameBytes(oldText, pa, newText, pb, ea - pa)) {
      break;
    }
    ++prefix;
    pa = ea;
    pb = eb;
  }
  if (prefix == linesA && prefix == linesB) return true;
  // The common trailing lines, which start at sa and sb.
  size_t suffix = std::min(linesBehind, shorter - prefix);
  size_t sa = oldText.size(), sb = newText.size();
  if (suffix == linesBehind) {
    sa = behindOld;
    sb = behindNew;
  } else {
    for (size_t i = 0; i < suffix; ++i) {
      sa = a.StartOf(sa);
      sb = b.StartOf(sb);
    }
  }
  while (suffix < shorter - prefix) {
    const size_t ba = a.StartOf(sa);
    const size_t bb = b.StartOf(sb);
    if (sa - ba != sb - bb || !SameBytes(oldText, ba, newText, bb, sa - ba)) {
      break;
    }
    ++suffix;
    sa = ba;
    sb = bb;
  }
  const size_t before = std::min(prefix, context);
  const size_t after = std::min(suffix, context);
  const size_t first = prefix - before;
  size_t contextStart = pa;
  for (size_t i = 0; i < before; ++i) contextStart = a.StartOf(contextStart);
  size_t contextEnd = sa;
  for (size_t i = 0; i < after; ++i) contextEnd = a.EndOf(contextEnd);
  const size_t oldChanged = linesA - suffix;
  const size_t newChanged = linesB - suffix;
  DiffWriter out(format);
  std::string head = "--- " + HeaderName(oldName);
  head += "\n+++ " + HeaderName(newName);
  head += "\n@@ -" + Range(first, oldChanged + after - first) + " +" +
          Range(first, newChanged + after - first) + " @@\n";
  return out.Write(head) && out.WriteLines(oldText, a, contextStart, pa, ' ') &&
         out.WriteLines(oldText, a, pa, sa, '-') &&
         out.WriteLines(newText, b, pb, sb, '+') &&
         out.WriteLines(oldText, a, sa, contextEnd, ' ');
}

bool WriteEditDiff(std::string_view oldText, size_t offset, size_t removed,
                   std::string_view inserted, std::string_view oldName,
                   std::string_view newName, const DiffFormat& format,
                   size_t context) {
  const PieceText before(oldText);
  const PieceText after(oldText.substr(0, offset), inserted,
                        oldText.substr(offset + removed));
  const Lines lines(before, format);
  // The lines in front of the one that holds the edit's start are the same,
  // and so are those behind the one that holds its end.
  KnownSame known;
  known.same = lines.StartOf(offset + format.unitWidth);
  known.sameBehindOld = lines.EndOf(offset + removed);
  known.sameBehindNew = known.sameBehindOld - removed + inserted.size();
  return WriteUnifiedDiff(before, after, oldName, newName, format, context,
                          known);
}

std::string UnifiedDiff(std::string_view oldText, std::string_view newText,
                        std::string_view oldName, std::string_view newName,
                        size_t context) {
  std::string out;
  DiffFormat format;
  format.write = [&](std::string_view bytes) {
    out.append(bytes);
    return true;
  };
  WriteUnifiedDiff(PieceText(oldText), PieceText(newText), oldName, newName,
                   format, context);
  return out;
}

}  // namespace addline_tool
