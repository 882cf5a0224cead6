// Random inputs for comparing the routines with the oracle, byte strings
// from table cells, and a readable form of byte strings for the messages of
// such comparisons.
#ifndef ADDLINE_TESTS_RANDOM_INPUT_H_
#define ADDLINE_TESTS_RANDOM_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace addline::test {

// Makes a C++ string from a table cell, where a NUL byte must survive.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// `bytes` with every byte outside printable ASCII, and the backslash, as \xHH.
inline std::string Escaped(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Texts and markers rich in the bytes that matter to the searches: markers,
// CR and LF apart and together, NUL bytes and, for a double-byte code page,
// lead bytes everywhere.
class RandomInput {
 public:
  RandomInput(uint32_t seed, bool doubleByte)
      : random_(seed), doubleByte_(doubleByte) {}

  // A text of up to maxLength bytes; NUL bytes only where allowed, since
  // patterns and markers are C strings.
  std::string Text(size_t maxLength, bool allowNul) {
    static constexpr char kBytes[] = {'a',  'k',  '=', ';', '#',
                                      '\r', '\n', '[', ']', 'x'};
    static constexpr unsigned char kLead[] = {0x81, 0x9F, 0xE0};
    const size_t n = Pick(maxLength + 1);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      const size_t roll = Pick(20);
      if (roll == 0 && allowNul) {
        out += '\0';
      } else if (roll <= 3 && doubleByte_) {
        out += static_cast<char>(kLead[Pick(3)]);
      } else if (roll == 4) {
        out += "\r\n";
      } else {
        out += kBytes[Pick(sizeof kBytes)];
      }
    }
    return out;
  }

  std::string Marker() {
    static const char* const kMarkers[] = {"",     ";",  "#",  "\r",  "\n",
                                           "\r\n", "//", ";;", "\n;", "a;"};
    if (Pick(3) == 0) return Text(3, false);
    return kMarkers[Pick(sizeof kMarkers / sizeof kMarkers[0])];
  }

  // A number from 0 to n - 1.
  size_t Pick(size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random_);
  }

 private:
  std::mt19937 random_;
  bool doubleByte_;
};

// `narrow` as UTF-16 (little-endian, or big-endian with `bigEndian`): every
// byte the code unit of the same value. With `gen`, some units become
// non-ASCII units whose bytes look like the ones that matter (CR, LF, ';',
// letters) in the wrong place, and a text may end in an incomplete unit.
inline std::string Widen(const std::string& narrow, bool bigEndian,
                         RandomInput* gen = nullptr, bool text = false) {
  static constexpr unsigned kLookalikes[] = {
      0x0D0A, 0x0A0D, 0x0A00, 0x0D00, 0x3B00, 0x4100, 0x0141,
      0x0161, 0x00C1, 0x00E1, 0x203B, 0x0A3B, 0x200A, 0x0D20};
  std::string out;
  auto put = [&](unsigned unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  };
  for (char c : narrow) {
    if (gen != nullptr && gen->Pick(14) == 0) {
      put(kLookalikes[gen->Pick(sizeof kLookalikes / sizeof kLookalikes[0])]);
    } else {
      put(static_cast<unsigned char>(c));
    }
  }
  if (gen != nullptr && text && gen->Pick(8) == 0) {
    out += "\n\r;a"[gen->Pick(4)];
  }
  return out;
}

}  // namespace addline::test

#endif  // ADDLINE_TESTS_RANDOM_INPUT_H_
