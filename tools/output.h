// What the tool writes to stdout: bytes as they are, JSON for --json, and
// the text or the diff that a dry run shows.
#ifndef ADDLINE_TOOLS_OUTPUT_H_
#define ADDLINE_TOOLS_OUTPUT_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "api/edit.h"
#include "options.h"
#include "platform/env.h"

namespace addline_tool {

// Writes the bytes to stdout unchanged, without any line-end translation;
// false, with the failure reported, when they could not all be written.
[[nodiscard]] bool WriteStdout(std::string_view bytes);
[[nodiscard]] bool WriteStdout(std::initializer_list<std::string_view> pieces);

// A JSON string for the bytes of a file name, line or marker, read in the
// code page (see DecodeText).
std::string JsonText(std::string_view bytes);
// The same for bytes that are UTF-8 when `utf8` is set (a change-log record
// in that form), in the code page otherwise.
std::string JsonText(std::string_view bytes, bool utf8);

// The diff of an edit of `oldText`, a whole file text in the code page
// `encoding` (a UTF-16 text is shown in the locale's codeset, or in UTF-8
// where that cannot hold its characters), as --diff prints it.
std::string EditDiff(std::string_view oldText, const addline::Edit& edit,
                     int encoding, const std::string& file);

// The same diff written to the standard output as it is worked out, within
// a bounded memory whatever the file's size; false when the standard output
// refused it.
[[nodiscard]] bool PrintDiff(std::string_view oldText,
                             const addline::Edit& edit, int encoding,
                             const std::string& file);

// What one command did to one file, for --json.
struct Outcome {
  int result;
  std::string_view file;
  // The edit's report, once the edit ran; nullptr before.
  const addline::EditReport* report = nullptr;
  // The failure, as stderr got it without the "addline: " prefix; empty on
  // success, when the report gives the sentence.
  std::string message;
  // With --diff: the diff of the change.
  const std::string* diff = nullptr;
};

// The sentence that says what a successful command did, or why it changed
// nothing.
std::string SuccessMessage(const CommandLine& line,
                           const addline::EditReport& report);

// Prints the outcome as JSON when --json asks for it; returns its result.
int Finish(const CommandLine& line, const Outcome& outcome);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_OUTPUT_H_
