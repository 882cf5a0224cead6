// What the tool needs of the system beyond the library's platform layer: one
// implementation per platform, chosen by the build.
#ifndef ADDLINE_TOOLS_PLATFORM_H_
#define ADDLINE_TOOLS_PLATFORM_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "locate/match_options.h"
#include "platform/env.h"

namespace addline_tool {

// The code page of the command line's arguments, which the tool hands to
// the library as the caller's: UTF-8 on Windows, where the arguments arrive
// as UTF-16 (wmain) and every name goes to the library in UTF-8; the
// locale's codeset elsewhere, and UTF-8 where that is the ASCII of the C
// and POSIX locales (cron jobs, systemd services), in which no byte beyond
// ASCII could be an argument at all.
addline::CodePage ArgumentCodePage();

// The line break of the system's own text files: LF, CR LF on Windows.
addline::Eol NativeLineBreak();

// The highest N of the numbered backups FILE.~N~ beside `path` (a path
// whose directory is resolved), 0 when there is none.
[[nodiscard]] addline::SysError HighestNumberedBackup(const std::string& path,
                                                      unsigned long* highest);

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

// Sets `*absolute` to `path` made absolute. With `followLinks` every symbolic
// link on the way, the last component's included, is resolved, so that the
// result names the file itself; without it only the directory is resolved
// and the last component stays as given. Fails with the system's error when
// a component is missing or cannot be read.
[[nodiscard]] addline::SysError ResolvePath(const std::string& path,
                                            bool followLinks,
                                            std::string* absolute);

// Whether `path` names one file wherever the process runs: it starts at the
// root ("/"), or on Windows at a drive's root ("C:\\", "C:/") or a share or
// device ("\\\\"). A path relative to the current directory, or to the
// current drive ("\\x", "C:x"), is not.
bool IsAbsolutePath(std::string_view path);

// Sets `*absolute` to `path` with the current directory put in front of a
// relative one, without looking at what it names; for naming a file that
// ResolvePath could not resolve.
[[nodiscard]] addline::SysError MakeAbsolute(const std::string& path,
                                             std::string* absolute);

// The file that CreateFileIfMissing made, if it made one: enough to know it
// again, so that a call that then fails can take it back.
struct CreatedFile {
  bool made = false;
  uint64_t volume = 0;  // POSIX: the device; Windows: the volume serial
  uint64_t file = 0;    // POSIX: the inode; Windows: the file index
};

// Creates `path` as an empty file (permissions 0666 less the umask, where
// the platform has them) when nothing of that name exists, and says in
// *created whether it did. A name that exists already, as a file or as
// anything else, is left alone and is no failure: what it is decides the
// later steps.
[[nodiscard]] addline::SysError CreateFileIfMissing(const std::string& path,
                                                    CreatedFile* created);

// Removes the file at `path` when it is still the empty file that `created`
// tells of; anything else there (the file with content, another file put in
// its place, nothing) is left alone.
void RemoveCreatedFile(const std::string& path, const CreatedFile& created);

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
