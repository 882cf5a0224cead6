// What the tool needs of the system beyond the library's platform layer: one
// implementation per platform, chosen by the build.
#ifndef ADDLINE_TOOLS_PLATFORM_H_
#define ADDLINE_TOOLS_PLATFORM_H_

#include <string>
#include <string_view>

#include "platform/env.h"

namespace addline_tool {

// The code page of the command line's arguments, which the tool hands to
// the library as the caller's: UTF-8 on Windows, where the arguments arrive
// as UTF-16 (wmain) and every name goes to the library in UTF-8; the
// locale's codeset elsewhere.
addline::CodePage ArgumentCodePage();

// Whether the command line's arguments arrived as UTF-16 (Windows), so that
// change-log records keep them in UTF-8 whatever the ANSI code page is.
bool ArgumentsAreWide();

// The code page of a file without a byte-order mark when --encoding does not
// name one: the system's ANSI code page on Windows, whose arguments are
// UTF-8 text; 0 (the arguments' own) elsewhere.
int DefaultUnmarkedCodePage();

// The system error `error` in words; empty for 0.
std::string DescribeSysError(addline::SysError error);

// Makes stdout pass bytes through unchanged, without line-end translation.
void UseBinaryStdout();

// Whether `path` names one file wherever the process runs: it starts at the
// root ("/"), or on Windows at a drive's root ("C:\\", "C:/") or a share or
// device ("\\\\"). A path relative to the current directory, or to the
// current drive ("\\x", "C:x"), is not.
bool IsAbsolutePath(std::string_view path);

// Sets `*absolute` to `path` with the current directory put in front of a
// relative one, without looking at what it names; for naming a file that
// could not be located.
[[nodiscard]] addline::SysError MakeAbsolute(const std::string& path,
                                             std::string* absolute);

// Sleeps for about `milliseconds`.
void SleepFor(int milliseconds);

// The characters of `bytes` read in the code page of the process's locale
// (the system's ANSI code page on Windows), as Unicode code points. A byte
// that does not begin a character of the code page becomes the lone
// surrogate U+DC00 + byte, which no decoded character can be, so that the
// bytes can be recovered.
std::u32string DecodeText(std::string_view bytes);

// Where the change log's key `logKey` is looked for, in words.
std::string ChangeLogKeyLocation(std::string_view logKey);

}  // namespace addline_tool

#endif  // ADDLINE_TOOLS_PLATFORM_H_
