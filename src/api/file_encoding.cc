/*
 * Works out from a text's leading bytes how it is encoded, then carries the caller's strings into
 * that encoding and pieces of the text back out. The EncodedEdit constructor settles the encoding
 * and the body behind the mark, and the later calls build on both. Offsets count from behind the
 * mark until OfFile shifts them. A failed Encode leaves its error and the string's name for
 * error() and Report.
 */
#include "api/file_encoding.h"

#include <new>

#include "locate/file_lines.h"

namespace addline {

FileEncoding FileEncodingOf(std::string_view fileText, const CodePage& caller,
                            int unmarked) {
  FileEncoding encoding;
  // substr clamps at the end of the text, so an empty file or one shorter than a mark just fails
  // these comparisons and counts as unmarked.
  if (fileText.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding = {kUtf8CodePage, 3, true};
  } else if (fileText.substr(0, 2) == "\xFF\xFE") {
    encoding = {kUtf16LeCodePage, 2, true};
  } else if (fileText.substr(0, 2) == "\xFE\xFF") {
    encoding = {kUtf16BeCodePage, 2, true};
  } else if (unmarked == 0 || unmarked == caller.number()) {
    // Today's files: the caller's bytes go in as they are. UTF-8 is the
    // exception below, asked for by number: its strings are checked.
    encoding = {caller.number(), 0, unmarked == kUtf8CodePage};
  } else {
    // With a UTF-8 caller and `unmarked` 1252 this gives {1252, 0, true}: no mark to skip, and
    // strings are converted.
    encoding = {unmarked, 0, true};
  }
  return encoding;
}

// Members are initialized in the order the class declares them; codePage_ and body_ read
// encoding_, so it must stay declared ahead of both. body_ is a view, so the bytes of `fileText`
// must outlive this object.
EncodedEdit::EncodedEdit(Env& env, std::string_view fileText,
                         const CodePage& caller, const EditOptions& options)
    : env_(env),
      caller_(caller),
      encoding_(FileEncodingOf(fileText, caller, options.unmarkedCodePage)),
      codePage_(encoding_.converts ? CodePage::FromNumber(encoding_.codePage)
                                   : caller),
      body_(fileText.substr(encoding_.markSize)) {
  // A UTF-16 text of odd length ends in half a code unit, which no search
  // can match and no line may be put behind: the line would start inside
  // the unit and every one of its units would be read shifted by a byte.
  // The edits are planned on the whole units; the half unit stays last.
  const size_t width = static_cast<size_t>(codePage_.UnitWidth());
  // Five bytes behind a UTF-16 mark give 5 - 5 % 2 = 4; a width of 1 cuts nothing.
  body_ = body_.substr(0, body_.size() - body_.size() % width);
}

bool EncodedEdit::Encode(std::string_view text, const char* what,
                         std::string_view* encoded) {
  if (!encoding_.converts || text.empty()) {
    *encoded = text;
    return true;
  }
  // Each conversion gets its own string, since views handed out earlier still point into the
  // others.
  converted_.emplace_back();
  std::string& out = converted_.back();
  error_ = env_.ConvertText(text, caller_.number(), encoding_.codePage, &out);
  if (error_ != 0) {
    failed_ = what;
    return false;
  }
  *encoded = out;
  return true;
}

bool EncodedEdit::EncodeMatch(const EditOptions& options, MatchOptions* match) {
  *match = options.MatchFor(body_, codePage_);
  for (std::string_view& marker : match->moreCommentMarkers) {
    if (!Encode(marker, "comment marker", &marker)) return false;
  }
  return true;
}

bool EncodedEdit::EncodeRequest(const EditRequest& request,
                                const EditOptions& options,
                                EncodedRequest* encoded) {
  encoded->anchor = request.anchor;
  // The && chain stops at the first failure, so failed_ and error_ keep describing that string.
  return Encode(request.line, "line", &encoded->line) &&
         Encode(request.sectionBegin,
                options.iniSection ? "INI section" : "section begin",
                &encoded->sectionBegin) &&
         Encode(request.sectionEnd, "section end", &encoded->sectionEnd) &&
         (options.anchorPattern != nullptr ||
          Encode(request.anchor, "anchor", &encoded->anchor)) &&
         Encode(request.commentMarker, "comment marker",
                &encoded->commentMarker) &&
         Encode(request.oldLine, "line replaced", &encoded->oldLine) &&
         EncodeMatch(options, &encoded->match);
}

bool EncodedEdit::Decode(std::string_view text, std::string* decoded,
                         bool* utf8) const {
  *utf8 = false;
  decoded->clear();
  if (!encoding_.converts || text.empty()) {
    decoded->assign(text);
    return true;
  }
  if (env_.ConvertText(text, encoding_.codePage, caller_.number(), decoded) ==
      0) {
    return true;
  }
  *utf8 = true;
  decoded->clear();
  return encoding_.codePage == kUtf8CodePage
             ? (decoded->assign(text), true)
             : env_.ConvertText(text, encoding_.codePage, kUtf8CodePage,
                                decoded) == 0;
}

size_t EncodedEdit::LineNumberAt(size_t offset, Eol eol) const {
  return FileLines(body_, codePage_, eol).BreaksBefore(offset) + 1;
}

Edit EncodedEdit::OfFile(Edit edit) const {
  // Behind a 3-byte mark, offset 10 of the body is offset 13 of the file.
  edit.offset += encoding_.markSize;
  return edit;
}

void EncodedEdit::Report(EditReport* report) const {
  report->encoding = encoding_.codePage;
  report->untranslatable = failed_;
}

std::string EncodingName(int codePage) {
  switch (codePage) {
    case kUtf8CodePage:
      return "UTF-8";
    case kUtf16LeCodePage:
      return "UTF-16LE";
    case kUtf16BeCodePage:
      return "UTF-16BE";
    case kAsciiCodePage:
      return "ASCII";
    case 0:
      return "an unknown code page";
    default:
      return "code page " + std::to_string(codePage);
  }
}

}  // namespace addline
