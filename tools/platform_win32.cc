/*
 * Answers the tool's platform questions with Win32 calls: how a system error reads, whether a path
 * is absolute, how stdout treats line ends, and which characters a byte string holds. Arguments
 * count as UTF-8 here, while DecodeText reads the system's ANSI code page, one character at a
 * time, so that a bad byte costs only itself. System messages arrive as UTF-16 and pass through
 * Utf8 before they are trimmed.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "api/utf16.h"
#include "platform.h"
#include "platform/win32/wide_path.h"

namespace addline_tool {

addline::CodePage ArgumentCodePage() {
  return addline::CodePage::FromNumber(CP_UTF8);
}

bool ArgumentsAreWide() { return true; }

int DefaultUnmarkedCodePage() {
  return addline::Env::Default()->AnsiCodePage().number();
}

namespace {

// A system message as UTF-8: one with an unpaired surrogate comes out as the
// part in front of it, which is enough to read.
std::string Utf8(std::wstring_view wide) {
  std::string out;
  // The result is dropped on purpose: whatever was converted before a failure is still returned.
  static_cast<void>(addline::Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()),
                          wide.size()),
      &out));
  return out;
}

}  // namespace

std::string DescribeSysError(addline::SysError error) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_SUCCESS:
      return std::string();
    case ERROR_FILE_INVALID:
      return "the file was changed by another program during the call";
    case ERROR_SHARING_VIOLATION:
      return "the file is in use by another program";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_FILE_EXISTS:
      return "a file that is not ours is in the way";
    case ERROR_INVALID_DATA:
      return "the change log does not decode as whole records";
    case ERROR_DATATYPE_MISMATCH:
      return "the value is not REG_BINARY, so it is no change log (it is "
             "left as it is)";
    case ERROR_CANT_ACCESS_FILE:
      return "a step on its path is not safe to follow";
    default:
      break;
  }
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the function stores a buffer of its own in `text`, so the pointer's
  // address is passed in place of a buffer and LocalFree releases it. IGNORE_INSERTS leaves
  // placeholders such as %1 alone, as there are no arguments to fill them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text),
      0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    message = Utf8(std::wstring_view(text, length));
    // System messages end with a line break and often a full stop.
    while (!message.empty() &&
           (message.back() == '\r' || message.back() == '\n' ||
            message.back() == '.' || message.back() == ' ')) {
      message.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  // Covers both a code that the system has no text for and a message that conversion or trimming
  // left empty.
  if (message.empty()) message = "system error " + std::to_string(error);
  return message;
}

void UseBinaryStdout() {
  // Text still in the buffer was written under the old mode and has to leave before the mode
  // changes. In text mode each LF would go out as CR LF.
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool IsAbsolutePath(std::string_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // Two leading separators start a UNC or device path, such as \\server\share.
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
  const bool letter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') ||
                                           (path[0] >= 'a' && path[0] <= 'z'));
  // "C:\x" is absolute. "C:x" depends on the drive's current directory and "\x" on the current
  // drive, so both count as relative.
  return letter && path[1] == ':' && separator(path[2]);
}

addline::SysError MakeAbsolute(const std::string& path, std::string* absolute) {
  return addline::FullPathOf(path, absolute);
}

void SleepFor(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

std::u32string DecodeText(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out += char32_t{byte};
      ++i;
      continue;
    }
    // A lead byte takes the next byte with it; as the last byte of the input it has no partner and
    // is tried alone.
    const size_t width =
        IsDBCSLeadByteEx(CP_ACP, byte) && i + 1 < bytes.size() ? 2 : 1;
    wchar_t units[2];
    // MB_ERR_INVALID_CHARS makes a bad sequence return 0 instead of a substitute character, which
    // would hide the byte.
    const int count =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data() + i,
                            static_cast<int>(width), units, 2);
    if (count == 1) {
      out += static_cast<char32_t>(units[0]);
    } else if (count == 2 && units[0] >= 0xD800 && units[0] < 0xDC00) {
      // Joins a surrogate pair: 0xD840 and 0xDC0B give 0x10000 + 0x10000 + 0xB = U+2000B.
      out += static_cast<char32_t>(0x10000 + ((units[0] - 0xD800) << 10) +
                                   (units[1] - 0xDC00));
    } else {
      // Only the first byte is given up: the next one may start a
      // character of its own.
      out += char32_t{0xDC00u + byte};
      i += 1;
      continue;
    }
    i += width;
  }
  return out;
}

std::string ChangeLogKeyLocation(std::string_view logKey) {
  return "the registry key " +
         addline::Env::Default()->MachineKeyLocation(std::string(logKey));
}

}  // namespace addline_tool
