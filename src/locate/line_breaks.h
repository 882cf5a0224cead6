// The line breaks of a text as the searches see them. An LF unit ends a
// line; under Eol::kCrLf only an LF unit with a CR unit right in front of it
// does, and the CR belongs to the break; under Eol::kLfOrCrLf every LF unit
// ends a line and a CR unit right in front of it belongs to the break. A unit
// counts only where it starts a character, counted from the text's start.
#ifndef ADDLINE_LOCATE_LINE_BREAKS_H_
#define ADDLINE_LOCATE_LINE_BREAKS_H_

#include <cstddef>
#include <string_view>

#include "base/code_page.h"
#include "locate/block_masks.h"
#include "locate/byte_scan.h"
#include "locate/double_byte.h"
#include "locate/examined.h"
#include "locate/match_options.h"

namespace addline {

class LineBreaks {
 public:
  LineBreaks(const CodePage& cp, Eol eol)
      : width_(static_cast<size_t>(cp.UnitWidth())),
        low_(cp.UnitWidth() == 2 && cp.IsBigEndian() ? 1 : 0),
        eol_(eol) {}

  size_t width() const { return width_; }
  // The offset of a unit's low byte: 1 in UTF-16BE, 0 otherwise.
  size_t low() const { return low_; }
  Eol eol() const { return eol_; }
  // Whether a line ends only where a CR unit precedes the LF unit.
  bool NeedsCr() const { return eol_ == Eol::kCrLf; }
  // The bytes of the break that the searches look for: CR LF or LF.
  size_t SearchedSize() const { return NeedsCr() ? 2 * width_ : width_; }

  // Whether the unit at x (a unit start) is the ASCII character `c`.
  bool UnitIs(std::string_view text, size_t x, char c) const {
    if (width_ == 1) return text[x] == c;
    if (x + 1 >= text.size()) return false;
    return text[x + low_] == c && text[x + 1 - low_] == '\0';
  }

  // The end of the first line break that ends behind x, or kNotFound.
  size_t EndAfter(std::string_view text, size_t x, CharStarts& starts) const {
    const char* const base = text.data();
    const char* const end = base + text.size();
    // The LF byte of a unit that ends behind x lies at or behind
    // x + 1 - width + low.
    size_t from = x + 1 + low_ >= width_ ? x + 1 + low_ - width_ : 0;
    // After an LF that ends no line, lone LFs are passed over many at a
    // time.
    bool lone = false;
    for (const char* p = base + from; p < end;) {
      const char* lf = p;
      if (lone) {
        lf = FindPair(base, p, end, '\r', '\n', width_);
      } else {
        // Most lines are short: a few bytes one by one before a memchr.
        for (const char* stop = std::min(end, p + 64);
             lf < stop && *lf != '\n';) {
          ++lf;
        }
        if (lf < end && *lf != '\n') lf = FindByte(lf, end, '\n');
      }
      Examined(static_cast<size_t>(lf - p) / width_);
      if (lf == end) return kNotFound;
      const size_t q = static_cast<size_t>(lf - base);
      const size_t unit = LfUnitAt(text, q);
      if (unit != kNotFound && EndsLine(text, unit, starts))
        return unit + width_;
      lone = NeedsCr();
      p = lf + 1;
    }
    return kNotFound;
  }

  // The end of the last line break that ends in (lo, x], or kNotFound.
  size_t LastEndIn(std::string_view text, size_t lo, size_t x,
                   CharStarts& starts) const {
    if (x < width_) return kNotFound;
    const char* const base = text.data();
    // LF bytes of units ending in (lo, x]: from lo + 1 - width + low up to
    // x - width + low.
    const size_t first = lo + 1 + low_ >= width_ ? lo + 1 + low_ - width_ : 0;
    const char* const stop = base + first;
    bool lone = false;  // as in EndAfter
    for (const char* end = base + (x - width_ + low_ + 1); end > stop;) {
      const char* lf = lone ? FindLastPair(base, stop, end, '\r', '\n', width_)
                            : FindLastByte(stop, end, '\n');
      Examined(static_cast<size_t>(end - (lf == nullptr ? stop : lf)) / width_);
      if (lf == nullptr) break;
      const size_t unit = LfUnitAt(text, static_cast<size_t>(lf - base));
      if (unit != kNotFound && EndsLine(text, unit, starts))
        return unit + width_;
      lone = NeedsCr();
      end = lf;
    }
    return kNotFound;
  }

  // The start of the line break that ends at `end`: under kLfOrCrLf a CR unit
  // in front of the LF belongs to it where it lies at or behind `floor`.
  size_t StartOf(std::string_view text, size_t end, size_t floor,
                 CharStarts& starts) const {
    const size_t lf = end - width_;
    if (eol_ == Eol::kCrLf) return lf - width_;
    if (eol_ == Eol::kLfOrCrLf && lf >= floor + width_ &&
        UnitIs(text, lf - width_, '\r') && starts.StartsChar(lf - width_)) {
      return lf - width_;
    }
    return lf;
  }

  // The start of the LF unit whose LF byte is at q, or kNotFound.
  size_t LfUnitAt(std::string_view text, size_t q) const {
    if (width_ == 1) return q;
    if (q % 2 != low_) return kNotFound;
    const size_t unit = q - low_;
    return UnitIs(text, unit, '\n') ? unit : kNotFound;
  }

  // Whether the LF unit at `unit` ends a line.
  bool EndsLine(std::string_view text, size_t unit, CharStarts& starts) const {
    if (!NeedsCr()) return starts.StartsChar(unit);
    return unit >= width_ && UnitIs(text, unit - width_, '\r') &&
           starts.StartsChar(unit - width_);
  }

 private:
  size_t width_;
  size_t low_;  // offset of the low byte in a unit
  Eol eol_;
};

}  // namespace addline

#endif  // ADDLINE_LOCATE_LINE_BREAKS_H_
