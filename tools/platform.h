// What the tool needs of the system beyond the library's platform layer: one
// implementation per platform, chosen by the build.
#ifndef ADDLINE_TOOLS_PLATFORM_H_
#define ADDLINE_TOOLS_PLATFORM_H_

#include <string>
#include <string_view>

#include "platform/env.h"

namespace addline_tool {

// The system error `error` in words; empty for 0.
std::string DescribeSysError(addline::SysError error);

// Makes stdout pass bytes through unchanged, without line-end translation.
void UseBinaryStdout();

// Sets `*absolute` to `path` made absolute. With `followLinks` every symbolic
// link on the way, the last component's included, is resolved, so that the
// result names the file itself; without it only the directory is resolved
// and the last component stays as given. Fails with the system's error when
// a component is missing or cannot be read.
addline::SysError ResolvePath(const std::string& path, bool followLinks,
                              std::string* absolute);

// Creates `path` as an empty file (permissions 0666 less the umask, where
// the platform has them) when nothing of that name exists. A name that
// exists already, as a file or as anything else, is left alone and is no
// failure: what it is decides the later steps.
addline::SysError CreateFileIfMissing(const std::string& path);

// Whether anything at all is named `path`: a file, a directory, or a
// symbolic link, dangling or not, which is not followed.
bool NameExists(const std::string& path);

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
