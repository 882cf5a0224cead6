#include "output.h"

#include <cstdio>
#include <string>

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

std::string JsonText(std::string_view bytes, bool utf8) {
  if (!utf8) return JsonText(bytes);
  // Read a character at a time, so that a byte that starts none is shown
  // as DecodeText shows it and the rest still reads.
  std::u32string text;
  std::u16string units;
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
  }
  return JsonString(text);
}

namespace {

// The outcome as one JSON object on one line.
std::string JsonOutcome(const Outcome& outcome) {
  std::string out = "{\"changed\": ";
  out += outcome.changed ? "true" : "false";
  out += ", \"result\": " + std::to_string(outcome.result);
  out += ", \"file\": " + JsonText(outcome.file, ArgumentCodePage().number() ==
                                                     addline::kUtf8CodePage);
  if (outcome.encoding != 0) {
    out +=
        ", \"encoding\": \"" + addline::EncodingName(outcome.encoding) + "\"";
  }
  if (outcome.changed) out += ", \"offset\": " + std::to_string(outcome.offset);
  out += "}\n";
  return out;
}

}  // namespace

int Finish(const CommandLine& line, const Outcome& outcome) {
  // The report comes after the edit: one that stdout refuses does not
  // change what the edit did, and the exit status stays the edit's.
  if (line.json) static_cast<void>(WriteStdout(JsonOutcome(outcome)));
  return outcome.result;
}

namespace {

// `text`, a whole UTF-16 file text in the code page `encoding`, its mark
// left out, in the code page `to`; false when it does not convert.
bool DecodeUtf16(std::string_view text, int encoding, int to,
                 std::string* decoded) {
  const std::string_view mark =
      encoding == addline::kUtf16LeCodePage ? "\xFF\xFE" : "\xFE\xFF";
  if (text.substr(0, 2) == mark) text.remove_prefix(2);
  decoded->clear();
  return addline::Env::Default()->ConvertText(text, encoding, to, decoded) == 0;
}

// The diff that the dry run prints. Split at its LF bytes, a UTF-16 text
// would be cut inside its code units, so both texts are shown in the
// locale's codeset, or in UTF-8 where that cannot hold their characters;
// a text that is no UTF-16 (half a unit at its end) is shown as it is.
std::string PreviewDiff(std::string_view oldText, std::string_view newText,
                        int encoding, const std::string& file) {
  if (encoding == addline::kUtf16LeCodePage ||
      encoding == addline::kUtf16BeCodePage) {
    for (const int to : {addline::Env::Default()->AnsiCodePage().number(),
                         addline::kUtf8CodePage}) {
      std::string oldDecoded, newDecoded;
      if (DecodeUtf16(oldText, encoding, to, &oldDecoded) &&
          DecodeUtf16(newText, encoding, to, &newDecoded)) {
        return UnifiedDiff(oldDecoded, newDecoded, file, file);
      }
    }
  }
  return UnifiedDiff(oldText, newText, file, file);
}

}  // namespace

int Preview(
    const CommandLine& line, const std::string& file,
    const std::function<int(std::string_view, addline::Edit*,
                            addline::EditReport*, addline::SysError*)>& plan,
    const std::function<int()>& check) {
  addline::EditReport report;
  const FileOperation operation{file, line.operands[1], line.sectionBegin,
                                line.sectionEnd, &report};
  addline::FileText loaded;
  addline::SysError error = 0;
  if (!line.previewMissingFile &&
      !addline::ReadConfFile(*addline::Env::Default(), &loaded, file, &error)) {
    PrintError(DescribeFileResult(ADDLINE_READ_FAILED, operation, error));
    return ADDLINE_READ_FAILED;
  }
  const std::string_view fileText = loaded.view();
  addline::SysError planError = 0;
  addline::Edit edit;
  if (const int result = plan(fileText, &edit, &report, &planError)) {
    PrintError(DescribeFileResult(result, operation, planError));
    return result;
  }
  if (const int result = check()) return result;
  bool written;
  if (line.diff) {
    const std::string newText = addline::ApplyEdit(fileText, edit);
    written =
        WriteStdout(PreviewDiff(fileText, newText, report.encoding, file));
  } else {
    // The new content is printed as the three parts that make it up, never
    // built: a dry run costs the read of the file and the write of its bytes.
    written = WriteStdout({fileText.substr(0, edit.offset), edit.inserted,
                           fileText.substr(edit.offset + edit.removed)});
  }
  return written ? ADDLINE_OK : ADDLINE_WRITE_FAILED;
}

}  // namespace addline_tool
