#include "locate/byte_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "locate/block_masks.h"
#include "locate/examined.h"

namespace addline {
namespace {

// The part of `text` in front of its first NUL byte.
std::string_view BeforeNulByte(std::string_view text) {
  // An empty view may have no data at all, which memchr must not be given.
  if (text.empty()) return text;
  const void* nul = std::memchr(text.data(), 0, text.size());
  Examined(nul == nullptr ? text.size()
                          : static_cast<size_t>(static_cast<const char*>(nul) -
                                                text.data()));
  return nul == nullptr
             ? text
             : text.substr(0, static_cast<size_t>(
                                  static_cast<const char*>(nul) - text.data()));
}

}  // namespace

std::string_view BeforeNulUnit(std::string_view text, const CodePage& cp) {
  if (cp.UnitWidth() == 1) return BeforeNulByte(text);
  // NUL bytes are everywhere in UTF-16 text: the NUL units are looked for
  // as pairs of them at even offsets, a block of 64 bytes at a time.
  constexpr uint64_t kEven = 0x5555555555555555ULL;
  const size_t n = text.size();
  for (size_t at = 0; at + 1 < n; at += kClassBlock) {
    const size_t length = std::min(kClassBlock, n - at);
    const uint64_t nul =
        ClassifyBlock(text.data() + at, length, '\0', '\0', '\0').a;
    Examined(length / 2);
    const uint64_t units = nul & (nul >> 1) & kEven;
    if (units != 0) return text.substr(0, at + std::countr_zero(units));
  }
  return text;
}

std::string_view SearchedPart(std::string_view text, const CodePage& cp) {
  const std::string_view visible = BeforeNulUnit(text, cp);
  return visible.substr(
      0, visible.size() - visible.size() % static_cast<size_t>(cp.UnitWidth()));
}

ByteCounts SampleByteCounts(std::string_view text) {
  constexpr size_t kStretch = 256;
  constexpr size_t kStretches = 64;
  ByteCounts counts;
  auto add = [&](std::string_view part) {
    Examined(part.size());
    for (char c : part) ++counts.count[static_cast<unsigned char>(c)];
  };
  if (text.size() <= kStretch * kStretches) {
    add(text);
    return counts;
  }
  const size_t step = text.size() / kStretches;
  for (size_t i = 0; i < kStretches; ++i) {
    add(text.substr(i * step, kStretch));
  }
  return counts;
}

const char* FindByte(const char* begin, const char* end, char c) {
  if (end - begin < 16) {
    while (begin < end && *begin != c) ++begin;
    return begin;
  }
  const void* hit = std::memchr(begin, c, static_cast<size_t>(end - begin));
  return hit != nullptr ? static_cast<const char*>(hit) : end;
}

const char* FindLastByte(const char* begin, const char* end, char c) {
  const char* p = end;
  // Eight bytes at a time: the standard library has no backward memchr.
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t spread = kSpreadOnes * static_cast<unsigned char>(c);
    while (p - begin >= 8) {
      uint64_t word;
      std::memcpy(&word, p - 8, 8);
      const uint64_t zero = EqualBytes(word, spread);
      if (zero != 0) return p - 1 - (std::countl_zero(zero) >> 3);
      p -= 8;
    }
  }
  while (p > begin) {
    if (*--p == c) return p;
  }
  return nullptr;
}

size_t FindUnitFrom(std::string_view text, std::string_view unit, size_t from) {
  const size_t w = unit.size();
  // The unit's last byte, found a byte at a time, then its alignment and
  // its other byte.
  const char* const base = text.data();
  const char* const end = base + text.size();
  for (const char* p = base + std::min(text.size(), from + w - 1); p < end;) {
    const char* hit = FindByte(p, end, unit[w - 1]);
    Examined(static_cast<size_t>(hit - p) / w);
    if (hit == end) break;
    const size_t at = static_cast<size_t>(hit - base) + 1 - w;
    if (at % w == 0 && at >= from && text.substr(at, w) == unit) return at;
    p = hit + 1;
  }
  return kNotFound;
}

size_t FindLastUnitBefore(std::string_view text, std::string_view unit,
                          size_t before) {
  const size_t w = unit.size();
  const char* const base = text.data();
  for (const char* p = base + std::min(before, text.size()); p > base;) {
    const char* hit = FindLastByte(base, p, unit[0]);
    Examined(static_cast<size_t>(p - (hit == nullptr ? base : hit)) / w);
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(hit - base);
    if (at % w == 0 && at + w <= text.size() && text.substr(at, w) == unit) {
      return at;
    }
    p = hit;
  }
  return kNotFound;
}

}  // namespace addline
