/*
 * Converts between raw text and its printable forms: Unescape reads backslash escapes, Escape
 * makes bytes visible, and JsonString writes code points as a quoted literal. Each is a single
 * pass over its input that keeps no state. Escape does not undo Unescape, because it leaves
 * backslashes single: an LF and a typed backslash with n look the same in its output.
 */
#include "text_format.h"

#include <cstdint>

#include "base/bytes.h"

namespace addline_tool {
namespace {}  // namespace

std::optional<std::string> Unescape(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    // Steps onto the character behind the backslash; a backslash at the very end has none and is
    // malformed.
    if (++i == in.size()) return std::nullopt;
    switch (in[i]) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        // `i` is at the x, so both digits must lie inside the input: "\x4" is refused, "\x41"
        // gives 4 * 16 + 1 = 65, the letter A.
        if (i + 2 >= in.size()) return std::nullopt;
        const int hi = addline::HexValue(in[i + 1]);
        const int lo = addline::HexValue(in[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own increment then moves behind them.
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::string Escape(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (const char c : in) {
    // Unsigned, since a plain char may be negative from 0x80 on and would then give wrong digits
    // when shifted.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += addline::HexDigit(byte >> 4);
      out += addline::HexDigit(byte & 0xF);
    }
  }
  return out;
}

std::string JsonString(std::u32string_view in) {
  std::string out = "\"";
  for (const char32_t c : in) {
    switch (c) {
      case U'"':
        out += "\\\"";
        // Goes on with the next code point of the loop, past the general encoding below the
        // switch.
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) {
      // A value beyond Unicode becomes U+FFFD, so four hex digits are enough for whatever reaches
      // this branch.
      const uint32_t unit = c > 0x10FFFF ? 0xFFFD : c;
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) {
        out += addline::HexDigit((unit >> shift) & 0xF);
      }
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The shift binds tighter than the bitwise or: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 |
      // 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out += '"';
  return out;
}

}  // namespace addline_tool
