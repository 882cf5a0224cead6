#include "locate/text.h"

#include <cstring>

namespace addline {

size_t VisibleLength(std::string_view text) {
  // An empty view may have no data at all, which memchr must not be given.
  if (text.empty()) return 0;
  const void* nul = std::memchr(text.data(), 0, text.size());
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text.data())
             : text.size();
}

std::string Reverse(std::string_view text, const CodePage& cp) {
  const size_t visible = VisibleLength(text);
  std::string out(text.size(), '\0');
  if (!cp.IsDoubleByte()) {
    for (size_t i = 0; i < visible; ++i) out[visible - 1 - i] = text[i];
  } else {
    size_t i = 0;
    while (i < visible) {
      const bool pair =
          cp.IsLead(static_cast<unsigned char>(text[i])) && i + 1 < visible;
      const size_t width = pair ? 2 : 1;
      std::memcpy(&out[visible - i - width], text.data() + i, width);
      i += width;
    }
  }
  std::memcpy(out.data() + visible, text.data() + visible,
              text.size() - visible);
  return out;
}

int32_t FindFrom(std::string_view text, size_t from, std::string_view pattern,
                 const CodePage& cp) {
  if (from >= text.size() || pattern.empty()) return -1;
  size_t hit = std::string_view::npos;
  if (!cp.IsDoubleByte()) {
    hit = text.find(pattern, from);
  } else {
    for (size_t x = from; x + pattern.size() <= text.size();) {
      if (std::memcmp(text.data() + x, pattern.data(), pattern.size()) == 0) {
        hit = x;
        break;
      }
      x += cp.IsLead(static_cast<unsigned char>(text[x])) ? 2 : 1;
    }
  }
  // An occurrence behind a NUL byte is not seen; the pattern itself holds
  // none, so only the bytes in front of the occurrence can.
  if (hit == std::string_view::npos ||
      std::memchr(text.data() + from, 0, hit - from) != nullptr) {
    return -1;
  }
  return static_cast<int32_t>(hit - from);
}

int32_t FindInReversedPrefix(std::string_view text, size_t end,
                             std::string_view pattern, const CodePage& cp) {
  end = VisibleLength(text.substr(0, end));
  if (!cp.IsDoubleByte()) {
    // Reversing bytes maps an occurrence of reverse(pattern) ending at e to
    // offset end - e of the reversed prefix; the nearest one is wanted.
    const std::string reversed(pattern.rbegin(), pattern.rend());
    const size_t m = reversed.size();
    for (size_t e = end; e >= m; --e) {
      if (std::memcmp(text.data() + e - m, reversed.data(), m) == 0) {
        return static_cast<int32_t>(end - e);
      }
    }
    return -1;
  }
  return FindFrom(Reverse(text.substr(0, end), cp), 0, pattern, cp);
}

}  // namespace addline
