// A file's encoding, decided from its first bytes, and the caller's strings
// of one edit written in it. The searches and the composition run on the
// text behind the byte-order mark, which stays the file's first bytes.
#ifndef ADDLINE_API_FILE_ENCODING_H_
#define ADDLINE_API_FILE_ENCODING_H_

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "api/edit.h"
#include "base/code_page.h"
#include "locate/placement.h"
#include "platform/env.h"

namespace addline {

// The strings of an edit request written in a file's encoding, and the
// matching options for its text.
struct EncodedRequest {
  std::string_view line;
  std::string_view sectionBegin;
  std::string_view sectionEnd;
  std::string_view anchor;  // left as given with options.anchorPattern
  std::string_view commentMarker;
  std::string_view oldLine;
  MatchOptions match;
};

// How a file text is written.
struct FileEncoding {
  int codePage = 0;     // of the text behind the mark
  size_t markSize = 0;  // 3 for UTF-8, 2 for UTF-16, 0 without a mark
  // The caller's strings are written in another encoding, or must be shown
  // to be valid UTF-8, before they are looked for or inserted.
  bool converts = false;
};

// The encoding of `fileText`: EF BB BF is UTF-8, FF FE UTF-16LE, FE FF
// UTF-16BE; a text without a mark is in the code page `unmarked`, or in
// the caller's code page `caller` when `unmarked` is 0.
FileEncoding FileEncodingOf(std::string_view fileText, const CodePage& caller,
                            int unmarked);

// The caller's strings of one edit of one file text, in the file's
// encoding, and the edits planned on the text behind the mark turned into
// edits of the whole file.
class EncodedEdit {
 public:
  EncodedEdit(Env& env, std::string_view fileText, const CodePage& caller,
              const EditOptions& options);
  EncodedEdit(const EncodedEdit&) = delete;
  EncodedEdit& operator=(const EncodedEdit&) = delete;

  const FileEncoding& encoding() const { return encoding_; }
  // The text behind the mark in whole code units (a UTF-16 text's trailing
  // half unit left out), and the code page the engine reads it in.
  std::string_view body() const { return body_; }
  const CodePage& codePage() const { return codePage_; }

  // `text`, one of the caller's strings, in the file's encoding in
  // *encoded, valid while this object lives. False when it cannot be
  // written there exactly; `what` names it in report().
  [[nodiscard]] bool Encode(std::string_view text, const char* what,
                            std::string_view* encoded);
  // The matching options for body(), their comment markers encoded.
  [[nodiscard]] bool EncodeMatch(const EditOptions& options,
                                 MatchOptions* match);
  // Every string of `request` and the matching options, each string as
  // Encode writes it; false at the first that cannot be written.
  [[nodiscard]] bool EncodeRequest(const EditRequest& request,
                                   const EditOptions& options,
                                   EncodedRequest* encoded);
  // `text`, bytes of body(), in the caller's code page in *decoded; where
  // they have no exact form there, in UTF-8 with *utf8 set. False when they
  // are no text of the file's encoding.
  [[nodiscard]] bool Decode(std::string_view text, std::string* decoded,
                            bool* utf8) const;
  // The 1-based number of the line of body() that starts at or holds
  // `offset`, under the matching options' line breaks.
  size_t LineNumberAt(size_t offset, Eol eol) const;

  // `edit`, planned on body(), as an edit of the whole file text.
  Edit OfFile(Edit edit) const;

  // The encoding and, after a failed Encode, what did not convert, for the
  // caller's EditReport; the failure's system error.
  void Report(EditReport* report) const;
  SysError error() const { return error_; }

 private:
  Env& env_;
  const CodePage& caller_;
  FileEncoding encoding_;
  CodePage codePage_;
  std::string_view body_;
  // A deque keeps the strings in place while more are added.
  std::deque<std::string> converted_;
  const char* failed_ = nullptr;
  SysError error_ = 0;
};

// The name of an encoding for messages: "UTF-8", "UTF-16LE", "UTF-16BE",
// or "code page N".
std::string EncodingName(int codePage);

}  // namespace addline

#endif  // ADDLINE_API_FILE_ENCODING_H_
