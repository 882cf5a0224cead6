#include "unified_diff.h"

#include <algorithm>
#include <string>
#include <vector>

namespace addline_tool {
namespace {

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// A hunk range: the first line (counted from 1) and the number of lines; an
// empty range names the line in front of it.
std::string Range(size_t first, size_t count) {
  if (count == 1) return std::to_string(first + 1);
  return std::to_string(count == 0 ? first : first + 1) + "," +
         std::to_string(count);
}

void AppendLine(char marker, std::string_view line, std::string* out) {
  *out += marker;
  out->append(line);
  if (line.empty() || line.back() != '\n') {
    *out += "\n\\ No newline at end of file\n";
  }
}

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

std::string UnifiedDiff(std::string_view oldText, std::string_view newText,
                        std::string_view oldName, std::string_view newName,
                        size_t context) {
  const std::vector<std::string_view> a = SplitLines(oldText);
  const std::vector<std::string_view> b = SplitLines(newText);
  const size_t shorter = std::min(a.size(), b.size());
  size_t prefix = 0;
  while (prefix < shorter && a[prefix] == b[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < shorter - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  if (prefix == a.size() && prefix == b.size()) return std::string();

  const size_t first = prefix - std::min(prefix, context);
  const size_t after = std::min(suffix, context);
  const size_t oldChanged = a.size() - suffix;
  const size_t newChanged = b.size() - suffix;
  std::string out;
  out += "--- " + HeaderName(oldName);
  out += "\n+++ " + HeaderName(newName);
  out += "\n@@ -" + Range(first, oldChanged + after - first) + " +" +
         Range(first, newChanged + after - first) + " @@\n";
  for (size_t i = first; i < prefix; ++i) AppendLine(' ', a[i], &out);
  for (size_t i = prefix; i < oldChanged; ++i) AppendLine('-', a[i], &out);
  for (size_t i = prefix; i < newChanged; ++i) AppendLine('+', b[i], &out);
  for (size_t i = oldChanged; i < oldChanged + after; ++i) {
    AppendLine(' ', a[i], &out);
  }
  return out;
}

}  // namespace addline_tool
