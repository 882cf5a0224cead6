/*
 * Splits a text into lines on byte offsets, without an index: each query scans from the offset it
 * is given. NextBreakLf scans forward for the LF unit that ends a line, and LineAt and the
 * counting functions build on it. BreakEndingAt looks backward from an offset, which tells line
 * starts and measures how many bytes a break takes. Moving to an earlier line combines the two:
 * step back to a line start, then scan forward for the end.
 */
#include "locate/file_lines.h"

#include <cstring>

#include "locate/byte_scan.h"

namespace addline {

size_t FindUnits(std::string_view text, std::string_view units, size_t from,
                 const CodePage& cp) {
  const size_t width = static_cast<size_t>(cp.UnitWidth());
  // A single unit goes straight to the scan; only CR LF needs the pairing below.
  if (units.size() == width) return FindUnitFrom(text, units, from);
  // A line break of two units: each LF unit behind a CR unit.
  const std::string_view cr = units.substr(0, width);
  const std::string_view lf = units.substr(width);
  // Starting one unit late keeps the CR at or behind `from`, and means that a unit always lies in
  // front of `at`.
  for (size_t at = FindUnitFrom(text, lf, from + width); at != kNotFound;
       at = FindUnitFrom(text, lf, at + width)) {
    if (text.substr(at - width, width) == cr) return at - width;
  }
  return kNotFound;
}

size_t FindLastUnits(std::string_view text, std::string_view units,
                     size_t before, const CodePage& cp) {
  const size_t width = static_cast<size_t>(cp.UnitWidth());
  if (units.size() == width) return FindLastUnitBefore(text, units, before);
  const std::string_view cr = units.substr(0, width);
  const std::string_view lf = units.substr(width);
  // A CR that starts in front of `before` has its LF in front of `before + width`. The test of
  // `at` against `width` keeps the subtraction below from wrapping.
  for (size_t at = FindLastUnitBefore(text, lf, before + width);
       at != kNotFound && at >= width; at = FindLastUnitBefore(text, lf, at)) {
    if (text.substr(at - width, width) == cr) return at - width;
  }
  return kNotFound;
}

namespace {

// True when `lineBreak` ends at `offset` of `text`, starting a unit.
bool BreakEndsAt(std::string_view text, size_t offset,
                 std::string_view lineBreak, const CodePage& cp) {
  // Checked first, as the subtraction below would wrap for an offset smaller than the break.
  if (offset < lineBreak.size() || offset > text.size()) return false;
  const size_t at = offset - lineBreak.size();
  return at % static_cast<size_t>(cp.UnitWidth()) == 0 &&
         text.substr(at, lineBreak.size()) == lineBreak;
}

// True when `lineBreak` starts at `offset` of `text`, a unit start.
bool BreakStartsAt(std::string_view text, size_t offset,
                   std::string_view lineBreak) {
  return text.substr(offset).substr(0, lineBreak.size()) == lineBreak;
}

}  // namespace

FileLines::FileLines(std::string_view text, const CodePage& cp, Eol eol)
    : text_(text),
      cp_(cp),
      eol_(eol),
      width_(static_cast<size_t>(cp.UnitWidth())),
      lf_(LineBreakOf(Eol::kLf, cp)),
      crLf_(LineBreakOf(Eol::kCrLf, cp)) {}

std::string_view FileLines::BreakEndingAt(size_t offset) const {
  // CR LF goes first: under kLfOrCrLf the LF test would match its tail too and leave the CR in the
  // line's content.
  if (eol_ != Eol::kLf && BreakEndsAt(text_, offset, crLf_, cp_)) {
    return crLf_;
  }
  if (eol_ != Eol::kCrLf && BreakEndsAt(text_, offset, lf_, cp_)) return lf_;
  return {};
}

std::string_view FileLines::BreakStartingAt(size_t offset) const {
  if (eol_ != Eol::kLf && BreakStartsAt(text_, offset, crLf_)) return crLf_;
  if (eol_ != Eol::kCrLf && BreakStartsAt(text_, offset, lf_)) return lf_;
  return {};
}

std::string_view FileLines::BreakForInsertion(size_t offset,
                                              bool breakFirst) const {
  if (eol_ != Eol::kLfOrCrLf) return LineBreakOf(eol_, cp_);
  const std::string_view here =
      breakFirst ? BreakStartingAt(offset) : BreakEndingAt(offset);
  if (!here.empty()) return here;
  size_t lf = FindLastUnits(text_, lf_, offset, cp_);
  if (lf == std::string_view::npos) lf = FindUnits(text_, lf_, offset, cp_);
  if (lf == std::string_view::npos) return crLf_;
  // The search found only the LF; asking for the break that ends behind it adds a CR in front. In
  // single-byte "abcd\r\n" the LF is at 5, and the break ending at 6 is CR LF.
  return BreakEndingAt(lf + lf_.size());
}

bool FileLines::UnitIs(size_t at, char c) const {
  if (width_ == 1) return text_[at] == c;
  return cp_.IsBigEndian() ? text_[at] == '\0' && text_[at + 1] == c
                           : text_[at] == c && text_[at + 1] == '\0';
}

size_t FileLines::NextBreakLf(size_t from) const {
  // The LF byte of a unit: its low byte, the second one in UTF-16BE.
  const size_t low = width_ == 2 && cp_.IsBigEndian() ? 1 : 0;
  // An odd last byte of a UTF-16 text is left out, so UnitIs can read both bytes of a unit.
  const size_t units = text_.size() - text_.size() % width_;
  const char* const base = text_.data();
  for (size_t at = from + low; at < units;) {
    const void* found = std::memchr(base + at, '\n', units - at);
    if (found == nullptr) break;
    const size_t byte =
        static_cast<size_t>(static_cast<const char*>(found) - base);
    const size_t unit = byte - low;
    at = byte + 1;
    // In UTF-16 a 0x0A byte may be half of another character, such as the high byte of U+0A05.
    if (byte < low || unit % width_ != 0 || !UnitIs(unit, '\n')) continue;
    if (eol_ == Eol::kCrLf && (unit < width_ || !UnitIs(unit - width_, '\r'))) {
      continue;
    }
    return unit;
  }
  return text_.size();
}

TextLine FileLines::LineAt(size_t start) const {
  TextLine line;
  line.start = start;
  const size_t lf = NextBreakLf(start);
  if (lf == text_.size()) {
    line.end = line.next = text_.size();
    return line;
  }
  line.next = lf + width_;
  // In single-byte "ab\r\ncd" the LF at 3 gives next 4; end is 2 under kLfOrCrLf, but 3 under kLf,
  // where the CR is content.
  line.end = line.next - BreakEndingAt(line.next).size();
  return line;
}

TextLine FileLines::LineHolding(size_t offset) const {
  // Back to the end of the line break in front; a break of which `offset`
  // lies inside is this line's own.
  size_t start = offset - offset % width_;
  while (start > 0 && !IsLineStart(start)) start -= width_;
  return LineAt(start);
}

TextLine FileLines::LineBefore(const TextLine& line) const {
  const size_t breakSize = BreakEndingAt(line.start).size();
  // Without taking off the break, LineHolding would return `line` itself.
  return LineHolding(line.start - breakSize);
}

size_t FileLines::BreaksBetween(size_t from, size_t to) const {
  size_t count = 0;
  // A break counts once its LF unit ends by `to`. With `to` inside the text, the size returned for
  // no break fails this test and ends the loop.
  for (size_t lf = NextBreakLf(from); lf + width_ <= to;
       lf = NextBreakLf(lf + width_)) {
    ++count;
  }
  return count;
}

size_t FileLines::BreaksBefore(size_t offset) const {
  return BreaksBetween(0, offset);
}

}  // namespace addline
