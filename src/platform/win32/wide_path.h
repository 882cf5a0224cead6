// Paths between the layers' UTF-8 and the wide calls' UTF-16, for the Win32
// backend and the tool's Win32 platform file. Windows code only.
#ifndef ADDLINE_PLATFORM_WIN32_WIDE_PATH_H_
#define ADDLINE_PLATFORM_WIN32_WIDE_PATH_H_

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/env.h"

namespace addline {

// The thread's last error after a failed call, never 0.
inline SysError LastWin32Error() {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? static_cast<SysError>(error)
                                : ERROR_GEN_FAILURE;
}

// `utf8` as UTF-16 in *wide. Text that is not UTF-8 gives the "no
// translation" error: no character is guessed.
inline SysError WideFromUtf8(std::string_view utf8, std::wstring* wide) {
  wide->clear();
  if (utf8.empty()) return 0;
  const int size = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                        utf8.data(), size, nullptr, 0);
  if (units == 0) return ERROR_NO_UNICODE_TRANSLATION;
  wide->resize(static_cast<size_t>(units));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size,
                      wide->data(), units);
  return 0;
}

// A path as UTF-8. A name with an unpaired surrogate (NTFS allows them) has
// no UTF-8 form, and a path cut in front of it would name another file, so
// it gives the "no translation" error.
inline SysError Utf8FromWide(std::wstring_view wide, std::string* out) {
  out->clear();
  if (wide.empty()) return 0;
  const int size = static_cast<int>(wide.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                          nullptr, 0, nullptr, nullptr);
  if (bytes == 0) return ERROR_NO_UNICODE_TRANSLATION;
  out->resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                      out->data(), bytes, nullptr, nullptr);
  return 0;
}

// `path` made whole by GetFullPathNameW, in UTF-8; nothing is looked up.
inline SysError FullPathOf(const std::string& path, std::string* full) {
  std::wstring wide;
  if (const SysError error = WideFromUtf8(path, &wide)) return error;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return LastWin32Error();
  std::wstring buffer(size, L'\0');
  const DWORD length =
      GetFullPathNameW(wide.c_str(), size, buffer.data(), nullptr);
  if (length == 0 || length >= size) return LastWin32Error();
  buffer.resize(length);
  return Utf8FromWide(buffer, full);
}

}  // namespace addline

#endif  // ADDLINE_PLATFORM_WIN32_WIDE_PATH_H_
