// What the tool writes to stdout: bytes as they are, JSON for --json, and
// the text or the diff that a dry run shows.
#ifndef ADDLINE_TOOLS_OUTPUT_H_
#define ADDLINE_TOOLS_OUTPUT_H_

#include <cstddef>
#include <functional>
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

// A dry run: loads the file at `location` (named `file`; none for the
// missing file that --create would make, shown empty), plans the edit of
// its text with `plan` (which
// tells the encoding and, for a string that does not convert, the error), runs
// `check` (which prints why it fails) and prints the text after the edit, or
// with --diff the diff to it. Returns the first failing result: the load's,
// the plan's, the check's, or ADDLINE_WRITE_FAILED when stdout takes not
// all of it.
int Preview(
    const CommandLine& line, const std::string& file,
    const addline::FileLocation* location,
    const std::function<int(std::string_view, addline::Edit*,
                            addline::EditReport*, addline::SysError*)>& plan,
    const std::function<int()>& check);

// What one command did to one file, for --json.
struct Outcome {
  int result;
  bool changed;  // the file holds new content
  std::string_view file;
  size_t offset;  // where the change starts, when changed
  int encoding;   // the file's, once it was loaded; 0 before
};

// Prints the outcome as JSON when --json asks for it; returns its result.
int Finish(const CommandLine& line, const Outcome& outcome);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_OUTPUT_H_
