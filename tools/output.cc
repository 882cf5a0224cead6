#include "output.h"

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "addline.h"
#include "api/file_encoding.h"
#include "api/utf16.h"
#include "messages.h"
#include "platform.h"
#include "store/conf_file.h"
#include "text_format.h"
#include "unified_diff.h"

namespace addline_tool {

bool WriteStdout(std::string_view bytes) { return WriteStdout({bytes}); }

bool WriteStdout(std::initializer_list<std::string_view> pieces) {
  UseBinaryStdout();
  bool written = true;
  for (std::string_view piece : pieces) {
    // An empty piece may have no data at all, which fwrite must not be given.
    written =
        written && (piece.empty() || std::fwrite(piece.data(), 1, piece.size(),
                                                 stdout) == piece.size());
  }
  if (written && std::fflush(stdout) == 0) return true;
  PrintError("cannot write to the standard output");
  return false;
}

std::string JsonText(std::string_view bytes) {
  return JsonString(DecodeText(bytes));
}

namespace {

// Writes the bytes, UTF-8 (see JsonText), as a JSON string through
// `write`, a bounded stretch of characters at a time: a diff of a file's
// size is never held in its escaped form or as characters of four bytes.
bool WriteUtf8Json(std::string_view bytes,
                   const std::function<bool(std::string_view)>& write) {
  constexpr size_t kStretch = size_t{1} << 16;
  std::u32string text;
  std::u16string units;
  const auto flush = [&] {
    // Each character is escaped on its own, so the quotes of each
    // stretch's string are all that come off.
    const std::string escaped = JsonString(text);
    text.clear();
    return write(std::string_view(escaped).substr(1, escaped.size() - 2));
  };
  if (!write("\"")) return false;
  // Read a character at a time, so that a byte that starts none is shown
  // as DecodeText shows it and the rest still reads.
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const size_t width = lead < 0xC0   ? 1
                         : lead < 0xE0 ? 2
                         : lead < 0xF0 ? 3
                                       : 4;
    if (i + width <= bytes.size() &&
        addline::Utf8ToUtf16(bytes.substr(i, width), &units)) {
      text += units.size() == 1
                  ? char32_t{units[0]}
                  : 0x10000 + ((char32_t{units[0]} - 0xD800) << 10) +
                        (char32_t{units[1]} - 0xDC00);
      i += width;
    } else {
      text += char32_t{0xDC00u + lead};
      ++i;
    }
    if (text.size() >= kStretch && !flush()) return false;
  }
  return flush() && write("\"");
}

}  // namespace

std::string JsonText(std::string_view bytes, bool utf8) {
  if (!utf8) return JsonText(bytes);
  std::string out;
  WriteUtf8Json(bytes, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

namespace {

// "line 12", "lines 3, 7 and 9".
std::string LineWords(const addline::EditReport& report) {
  if (report.lines.size() <= 1) return "line " + std::to_string(report.line);
  std::string out = "lines ";
  for (size_t i = 0; i < report.lines.size(); ++i) {
    if (i > 0) out += i + 1 == report.lines.size() ? " and " : ", ";
    out += std::to_string(report.lines[i]);
  }
  return out;
}

}  // namespace

std::string SuccessMessage(const CommandLine& line,
                           const addline::EditReport& report) {
  const std::string& command = line.command;
  if (!report.changed) {
    if (command == "remove") {
      return "no change: no whole line of the section is the line";
    }
    return "no change: line " + std::to_string(report.line) +
           (command == "set" && !line.once
                ? " is the line already"
                : " of the section holds the line already");
  }
  const std::string done = command == "remove" ? "removed"
                           : report.replaced   ? "replaced"
                                               : "inserted";
  const std::string would = command == "remove" ? "remove"
                            : report.replaced   ? "replace"
                                                : "insert";
  std::string out =
      (line.dryRun ? "would " + would : done) + " " + LineWords(report);
  if (!report.backup.empty())
    out += ", the old content kept as " + Escape(report.backup);
  if (report.inPlace) {
    out += line.dryRun ? ", to be rewritten in place (a mount point)"
                       : ", rewritten in place (a mount point)";
  }
  return out;
}

namespace {

// The outcome as one JSON object on one line: the part in front of the
// diff's string and the part behind it (all of it without --diff).
struct JsonObject {
  std::string head;
  std::string tail;
};

JsonObject JsonOutcome(const CommandLine& line, const Outcome& outcome) {
  const bool utf8 = ArgumentCodePage().number() == addline::kUtf8CodePage;
  const addline::EditReport* report = outcome.report;
  const bool changed = report != nullptr && report->changed &&
                       (outcome.result == 0 || !line.dryRun);
  std::string out = "{\"command\": " + JsonText(line.command) +
                    ", \"changed\": " + (changed ? "true" : "false") +
                    ", \"result\": " + std::to_string(outcome.result);
  const std::string message = outcome.result == 0 && report != nullptr
                                  ? SuccessMessage(line, *report)
                                  : outcome.message;
  out += ", \"message\": " + JsonText(message, utf8);
  out += ", \"file\": " + JsonText(outcome.file, utf8);
  // The line numbers tell what was done, or would be: a call that failed
  // did nothing.
  const bool done = report != nullptr && outcome.result == 0;
  if (done && report->line != 0) {
    out += ", \"line\": " + std::to_string(report->line);
  }
  if (done && !report->lines.empty()) {
    out += ", \"lines\": [";
    for (size_t i = 0; i < report->lines.size(); ++i) {
      if (i > 0) out += ", ";
      out += std::to_string(report->lines[i]);
    }
    out += "]";
  }
  if (report != nullptr && report->encoding != 0) {
    out +=
        ", \"encoding\": \"" + addline::EncodingName(report->encoding) + "\"";
  }
  if (report != nullptr && !report->backup.empty()) {
    out += ", \"backup\": " + JsonText(report->backup, utf8);
  }
  if (line.diff) out += ", \"diff\": ";
  std::string tail =
      std::string(", \"dryRun\": ") + (line.dryRun ? "true" : "false") + "}\n";
  return {std::move(out), std::move(tail)};
}

}  // namespace

int Finish(const CommandLine& line, const Outcome& outcome) {
  // The report comes after the edit: one that stdout refuses does not
  // change what the edit did, and the exit status stays the edit's.
  if (line.json) {
    const JsonObject json = JsonOutcome(line, outcome);
    const std::string_view diff =
        outcome.diff != nullptr ? std::string_view(*outcome.diff) : "";
    static_cast<void>(WriteStdout(json.head) &&
                      (!line.diff || WriteUtf8Json(diff,
                                                   [](std::string_view piece) {
                                                     return WriteStdout(piece);
                                                   })) &&
                      WriteStdout(json.tail));
  }
  return outcome.result;
}

namespace {

// Whether `units` (UTF-16 in the code page `encoding`) converts to the
// code page `to`, a bounded stretch at a time: ASCII units do in every code
// page that a locale or Windows names.
bool Converts(std::string_view units, int encoding, int to) {
  constexpr size_t kStretch = size_t{1} << 20;
  const size_t high = encoding == addline::kUtf16BeCodePage ? 0 : 1;
  std::string scratch;
  for (size_t at = 0; at < units.size();) {
    size_t end = std::min(units.size(), at + kStretch);
    if (end < units.size()) {
      // Never behind the high half of a surrogate pair.
      const unsigned char hi =
          static_cast<unsigned char>(units[end - 2 + high]);
      if (hi >= 0xD8 && hi <= 0xDB) end -= 2;
    }
    const std::string_view stretch = units.substr(at, end - at);
    bool ascii = stretch.size() % 2 == 0;
    for (size_t i = 0; i < stretch.size() && ascii; i += 2) {
      ascii = stretch[i + high] == '\0' &&
              static_cast<unsigned char>(stretch[i + 1 - high]) < 0x80;
    }
    if (!ascii) {
      scratch.clear();
      if (addline::Env::Default()->ConvertText(stretch, encoding, to,
                                               &scratch) != 0) {
        return false;
      }
    }
    at = end;
  }
  return true;
}

// Writes the diff of an edit through `write`, worked out and written as it
// goes: the new content is never built. Split at its LF bytes, a UTF-16
// text would be cut inside its code units, so both texts are shown in the
// locale's codeset, or in UTF-8 where that cannot hold their characters; a
// text that is no UTF-16 (half a unit at its end) is shown as it is.
bool WriteDiff(std::string_view oldText, const addline::Edit& edit,
               int encoding, const std::string& file,
               const std::function<bool(std::string_view)>& write) {
  DiffFormat format;
  format.write = write;
  size_t mark = 0;
  if (encoding == addline::kUtf16LeCodePage ||
      encoding == addline::kUtf16BeCodePage) {
    const std::string_view bytes =
        encoding == addline::kUtf16LeCodePage ? "\xFF\xFE" : "\xFE\xFF";
    // The mark is left out of both texts; an edit never goes in front of
    // it.
    const size_t body =
        oldText.substr(0, 2) == bytes && edit.offset >= 2 ? 2 : 0;
    const std::string_view before = oldText.substr(body);
    for (const int to : {addline::Env::Default()->AnsiCodePage().number(),
                         addline::kUtf8CodePage}) {
      if (Converts(before, encoding, to) &&
          Converts(edit.inserted, encoding, to)) {
        format.unitWidth = 2;
        format.bigEndian = encoding == addline::kUtf16BeCodePage;
        format.show = [encoding, to](std::string_view units,
                                     std::string* shown) {
          shown->clear();
          return addline::Env::Default()->ConvertText(units, encoding, to,
                                                      shown) == 0;
        };
        mark = body;
        break;
      }
    }
  }
  return WriteEditDiff(oldText.substr(mark), edit.offset - mark, edit.removed,
                       edit.inserted, file, file, format);
}

}  // namespace

std::string EditDiff(std::string_view oldText, const addline::Edit& edit,
                     int encoding, const std::string& file) {
  std::string diff;
  WriteDiff(oldText, edit, encoding, file, [&diff](std::string_view bytes) {
    diff.append(bytes);
    return true;
  });
  return diff;
}

bool PrintDiff(std::string_view oldText, const addline::Edit& edit,
               int encoding, const std::string& file) {
  UseBinaryStdout();
  return WriteDiff(oldText, edit, encoding, file,
                   [](std::string_view bytes) {
                     return bytes.empty() ||
                            std::fwrite(bytes.data(), 1, bytes.size(),
                                        stdout) == bytes.size();
                   }) &&
         std::fflush(stdout) == 0;
}

}  // namespace addline_tool
