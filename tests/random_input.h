// Random inputs for comparing the routines with the oracle, byte strings
// from table cells, and a readable form of byte strings for the messages of
// such comparisons.
#ifndef ADDLINE_TESTS_RANDOM_INPUT_H_
#define ADDLINE_TESTS_RANDOM_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace addline::testing {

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

}  // namespace addline::testing

#endif  // ADDLINE_TESTS_RANDOM_INPUT_H_
